// The File page: ROM choice, the ten save and load slots, file saves, reboot and quit. Every row
// hands its command to the window, which runs it once the menu has closed.
#include <cstdio>

#include "imgui.h"
#include "menu/menu_page_parts.h"
#include "menu/menu_shortcut.h"
#include "menu/menu_widgets.h"
#include "menu/menu_window_state.h"

namespace {

// Ten compact slot rows under an open section; the chosen slot's command or 0.
int slot_rows(const char* scope, bool load, int base) {
  int command = 0;
  ImGui::PushID(scope);
  for (int i = 0; i < 10; ++i) {
    char shortcut[128] = "";
    RecompMenuShortcut(load, i, shortcut, sizeof shortcut);
    char label[192];
    std::snprintf(label, sizeof label, "Slot %d%s%s##slot%d", i + 1, shortcut[0] ? "    " : "", shortcut, i);
    if (RecompMenuButton(label, false, true, false)) command = base + i;
  }
  ImGui::PopID();
  return command;
}

}  // namespace

int MenuPageFile(MenuWindowState& window) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID save_id = ImGui::GetID("Save"), load_id = ImGui::GetID("Load");
  if (window.reset_sections) {
    ImGui::SetScrollY(0);
    storage->SetBool(save_id, false);
    storage->SetBool(load_id, false);
    window.reset_sections = false;
  }
  int command = 0;
  if (RecompMenuButton("Select ROM...", window.focus_first, false, false)) command = 100;
  MenuPageFocusFirst(window);

  bool open = storage->GetBool(save_id, false);
  RecompMenuDropdown("Save", &open, window.focus_first, false, 0);
  storage->SetBool(save_id, open);
  if (open)
    if (const int chosen = slot_rows("save", false, 200)) command = chosen;

  open = storage->GetBool(load_id, false);
  RecompMenuDropdown("Load", &open, window.focus_first, false, 0);
  storage->SetBool(load_id, open);
  if (open)
    if (const int chosen = slot_rows("load", true, 300)) command = chosen;

  static constexpr struct {
    const char* label;
    int command;
  } kRows[] = {{"Save to file...", 104}, {"Load save from file...", 101}, {"Reboot", 102}, {"Quit game", 103}};
  for (const auto& row : kRows)
    if (RecompMenuButton(row.label, window.focus_first, false, false)) command = row.command;
  return command;
}
