// The Mods page: the IPS conversion, the Available and Active lists with the transfer button
// between them, and the selected mod's metadata. Keyboard and gamepad focus select the mod they
// land on, so the metadata box follows the focus; the mouse selects only by clicking.
#include <algorithm>
#include <string>

#include "host/recomp_menu.h"
#include "host/recomp_menu_service_table.h"
#include "imgui.h"
#include "menu/menu_commands.h"
#include "menu/menu_imgui_adapter.h"
#include "menu/menu_lists.h"
#include "menu/menu_page_parts.h"
#include "menu/menu_widgets.h"
#include "menu/menu_window_state.h"

namespace {

constexpr ImU32 kErrorRed = IM_COL32(255, 64, 64, 255);

// One list box: the rows of the mods whose active flag is `active`.
void mod_list(const char* id, bool active, ImVec2 size, float pad) {
  // These overrides are for the child's own frame; they are popped right after BeginChild so the
  // rows inside use the normal style.
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(pad, pad));
  ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32_WHITE);
  // NavFlattened lets keyboard and gamepad navigation cross between this list and its neighbours
  // as if they shared one window.
  const bool visible = ImGui::BeginChild(
      id, size, ImGuiChildFlags_Borders | ImGuiChildFlags_AlwaysUseWindowPadding | ImGuiChildFlags_NavFlattened);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  if (visible) {
    const ImGuiIO& io = ImGui::GetIO();
    // Walks the whole mod list for both boxes, so `i` is the index in the full list and can go
    // straight to the select, click and activate calls.
    for (int i = 0; i < RecompMenuModsCount(); ++i) {
      if (RecompMenuModActive(i) != active) continue;
      ImGui::PushID(i);
      const bool pressed = RecompMenuModRow(RecompMenuModName(i), RecompMenuModHighlighted(i));
      // Selects the row that navigation has just reached. Mouse-driven moves are left out, an
      // already selected row is not selected again, and a pressed row is left to the branch below.
      if (MenuImGuiJustMovedTo(nullptr) == ImGui::GetItemID() && !MenuImGuiNavFromMouse() &&
          RecompMenuModSelected() != i && !pressed)
        RecompMenuModSelect(i);
      // A press that coincides with a left click or release came from the mouse and carries Ctrl
      // and Shift for the selection; any other press came from the keyboard or gamepad and
      // activates the mod.
      if (pressed) {
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseReleased(ImGuiMouseButton_Left))
          RecompMenuModClick(i, io.KeyCtrl, io.KeyShift);
        else
          RecompMenuModActivate(i);
      }
      ImGui::PopID();
    }
  }
  // ImGui requires EndChild even when BeginChild returned false, so it stays outside the
  // visibility test.
  ImGui::EndChild();
}

void metadata_box(ImVec2 size, float pad) {
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
  // Twice the row padding but at least 3: a pad of 4 gives 8, a pad of 1 gives 3.
  const float inner = std::max(2 * pad, 3.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(inner, inner));
  ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32_WHITE);
  const bool visible =
      ImGui::BeginChild("ModMetadata", size, ImGuiChildFlags_Borders | ImGuiChildFlags_AlwaysUseWindowPadding);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  if (visible) {
    // Looked up again on each draw, so a selection made by the lists earlier in the same frame
    // already shows here.
    const RecompModMetadata* meta = RecompMenuModMetadata(RecompMenuModSelected());
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    // A null value leaves just the prefix, so the line still takes its place.
    const auto line = [&](const char* prefix, const char* value) {
      std::string shown = prefix;
      if (value) shown += value;
      MenuPageSmallText(shown.c_str(), text);
    };
    line("Name: ", meta->title);
    line("Author: ", meta->author);
    line("Version: ", meta->version);
    MenuPageSmallText("Description:", text);
    if (meta->description) MenuPageSmallText(meta->description, text);
  }
  ImGui::EndChild();
}

}  // namespace

void MenuPageMods(MenuWindowState& window) {
  // The table and each of its entries used here may be null, so each is tested before use.
  const RecompMenuServiceTable* services = RecompMenuServices();
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  const float pad = RecompMenuRowPadding();
  if (services && services->mods_hint) MenuPageSmallText(services->mods_hint, text);
  // The file dialog opens over the menu, which stays open.
  if (RecompMenuActionButton("Load .ips file", window.focus_first)) RecompMenuQueueCommand(105);
  MenuPageFocusFirst(window);
  // A running conversion takes precedence: an error is asked for and shown only when none is in
  // progress.
  if (services && services->translation_busy && services->translation_busy()) {
    MenuPageSmallText("Converting translation...", text);
  } else if (services && services->translation_error) {
    const char* error = services->translation_error();
    if (error && *error) MenuPageSmallText(error, kErrorRed);
  }

  // Measured after the rows above, so the hint and status texts shrink the lists and not push the
  // boxes off the page.
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float font = ImGui::GetFontSize();
  const float line = 0.75f * font + 2 * style.ItemSpacing.y;
  const float t = ImGui::GetTextLineHeightWithSpacing();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float d = avail.y - std::max(0.43f * avail.y, 3 * ImGui::GetFrameHeight()) - line;
  // On a short page d can fall to 1 or below, even under zero, and the box then keeps a token 0.5,
  // because ImGui reads zero or negative child sizes as relative to the available space.
  const float meta_height = d > 1 ? d / 2 : 0.5f;
  const float lists = std::max(avail.y - line - meta_height, 1.0f);
  const float box = std::max(lists - t, 1.0f);
  // The two lists and the gap fill the width: 0.42 + 0.16 + 0.42 = 1, which puts the right list at
  // 0.58.
  const float side = 0.42f * avail.x, middle = 0.16f * avail.x, right = 0.58f * avail.x;

  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float small = 0.75f * font;
  // Draw-list text neither moves the cursor nor reserves space, so the boxes below are placed by
  // explicit positions from `origin`.
  draw->AddText(ImGui::GetFont(), small, ImVec2(origin.x + pad, origin.y), text, "Available");
  draw->AddText(ImGui::GetFont(), small, ImVec2(origin.x + right + pad, origin.y), text, "Active");

  const float top = origin.y + t;
  ImGui::SetCursorScreenPos(ImVec2(origin.x, top));
  mod_list("Available", false, ImVec2(side, box), pad);

  ImGui::SetCursorScreenPos(ImVec2(origin.x + side, top));
  // Flattened like the lists, so the focus can travel from one list over the button to the other.
  if (ImGui::BeginChild("Transfer", ImVec2(middle, box), ImGuiChildFlags_NavFlattened)) {
    const float width = ImGui::CalcTextSize("<->").x + 2 * pad;
    // Centres the button in the gap, using the same width that is set for it on the next line.
    ImGui::SetCursorPos(ImVec2((middle - width) / 2, (box - ImGui::GetFrameHeight()) / 2));
    ImGui::SetNextItemWidth(width);
    if (RecompMenuActionButton("<->", false)) RecompMenuModTransfer();
  }
  ImGui::EndChild();

  ImGui::SetCursorScreenPos(ImVec2(origin.x + right, top));
  mod_list("Active", true, ImVec2(side, box), pad);

  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + lists + style.ItemSpacing.y));
  metadata_box(ImVec2(avail.x, meta_height), pad);
}
