// The Shaders page: the shader switch and the tree of shader files by folder. Shaders apply only
// to the OpenGL output; otherwise the tree is grey and its files cannot be chosen, though its
// folders still open and close.
#include <map>
#include <string>

#include "host/config/kyr_config.h"
#include "host/recomp_menu.h"
#include "imgui.h"
#include "menu/menu_lists.h"
#include "menu/menu_page_parts.h"
#include "menu/menu_widgets.h"
#include "menu/menu_window_state.h"

namespace {

constexpr int kOpenGL = 2;
constexpr ImVec4 kGrey(0.4f, 0.4f, 0.4f, 1.0f);
constexpr ImVec4 kYellow(1.0f, 1.0f, 0.0f, 1.0f);

// Folder path (relative, ending in '/') -> open; every folder starts closed.
std::map<std::string, bool> shader_folders;

void tree_level(const std::vector<std::string>& shaders, const std::string& prefix, int depth,
                const std::function<bool(const std::string&)>& open, std::vector<MenuShaderRow>* rows) {
  std::map<std::string, bool> seen;
  int counter = 0;
  for (size_t i = 0; i < shaders.size(); ++i) {
    const std::string& path = shaders[i];
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = path.substr(prefix.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) {
      rows->push_back({rest, path, prefix, static_cast<int>(i), depth, counter++});
      continue;
    }
    const std::string folder = rest.substr(0, slash);
    if (!seen.emplace(folder, true).second) continue;
    const std::string key = prefix + folder + "/";
    rows->push_back({folder, key, prefix, -1, depth, counter++});
    if (open(key)) tree_level(shaders, key, depth + 1, open, rows);
  }
}

}  // namespace

std::vector<MenuShaderRow> MenuShaderTree(const std::vector<std::string>& shaders,
                                          const std::function<bool(const std::string&)>& open) {
  std::vector<MenuShaderRow> rows;
  tree_level(shaders, "", 0, open, &rows);
  return rows;
}

void MenuShaderFoldersReset() { shader_folders.clear(); }

void MenuPageShaders(MenuWindowState& window) {
  if (!MenuPageBeginSettings("ShaderOptionsTable")) return;
  const bool opengl = g_config.output_method == kOpenGL;
  MenuPageSettingsRow();
  bool enabled = g_config.enable_shaders;
  if (opengl) {
    if (RecompMenuCheckbox("Enable shaders", &enabled, window.focus_first, 0)) RecompMenuSetShaders(enabled);
    MenuPageFocusFirst(window);
  } else {
    ImGui::BeginDisabled();
    ImGui::PushStyleColor(ImGuiCol_Text, kGrey);
    RecompMenuCheckbox("Enable shaders", &enabled, false, 0);
    ImGui::PopStyleColor();
    ImGui::EndDisabled();
  }
  MenuPageSettingsRow();
  MenuPageSmallText("Shaders are only available when 'Output method' is set to OpenGL", IM_COL32_WHITE);

  const bool disabled = !opengl || !g_config.enable_shaders;
  std::vector<std::string> shaders;
  for (int i = 0; i < RecompMenuShaderCount(); ++i) shaders.emplace_back(RecompMenuShaderName(i));
  const std::string selected = g_config.selected_shader;
  const float two_spaces = ImGui::CalcTextSize("  ").x;
  // Disabled rows keep full opacity: the grey text is their only mark.
  ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, 1.0f);
  if (disabled) ImGui::PushStyleColor(ImGuiCol_Text, kGrey);
  const auto open = [](const std::string& key) { return shader_folders[key]; };
  for (const MenuShaderRow& row : MenuShaderTree(shaders, open)) {
    MenuPageSettingsRow();
    ImGui::PushID(row.prefix.c_str());
    ImGui::PushID(row.counter);
    ImGui::PushID(row.name.c_str());
    if (row.shader < 0) {
      const bool inside = !disabled && selected.compare(0, row.key.size(), row.key) == 0;
      if (inside) ImGui::PushStyleColor(ImGuiCol_Text, kYellow);
      RecompMenuDropdown(row.name.c_str(), &shader_folders[row.key], false, true, row.depth * two_spaces);
      if (inside) ImGui::PopStyleColor();
    } else {
      bool checked = row.key == selected;
      const float indent = row.depth > 0 ? row.depth * two_spaces + ImGui::GetFontSize() : 0.0f;
      ImGui::BeginDisabled(disabled);
      // The library still activates a disabled row that kept the keyboard focus.
      if (RecompMenuCheckbox(row.name.c_str(), &checked, false, indent) && !disabled) RecompMenuSelectShader(row.shader);
      ImGui::EndDisabled();
    }
    ImGui::PopID();
    ImGui::PopID();
    ImGui::PopID();
  }
  if (disabled) ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  MenuPageEndSettings();
  // No enabled first row takes the focus without OpenGL: the first frame consumes it.
  if (!opengl) window.focus_first = false;
}
