// The Controls and Hotkeys pages: binding tables whose rows start a capture, and the bookkeeping
// that puts the focus back on a row once its capture ends or Delete cleared it.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "imgui.h"
#include "menu/menu_controls.h"
#include "menu/menu_hotkeys.h"
#include "menu/menu_imgui_adapter.h"
#include "menu/menu_page_parts.h"
#include "menu/menu_widgets.h"
#include "menu/menu_window_state.h"

namespace {

// Serves as the label of a row being captured and as the text that sizes the Binding column, so a
// longer prompt widens that column even when no capture runs.
constexpr const char* kCapturePrompt = "Press button (press Esc to cancel or Del to clear)";
// The same string must reach IsPopupOpen, OpenPopup and BeginPopupModal, since ImGui derives the
// popup's identity from it and from the current ID stack.
constexpr const char* kWizardPopup = "Configure SNES buttons";
constexpr int kMaxConflicts = 64;

// Written by begin_binding_table and read by the full-width rows of the Controls page. Inside a
// column ImGui offers only that column's width, so the page width has to be kept from before the
// table began.
float binding_table_width = 0;

// Controls page: the two remapping sections (gamepad, keyboard).
bool controls_open[2] = {false, false};
// The row being captured or last captured: its section and SNES button (-1 the all-buttons row).
int capture_branch = 0;
// Only consulted while restore_controls_focus is set, so the starting -1 does not pull the focus
// to the all-buttons row by itself.
int capture_row = -1;
// The binding row that last held the keyboard/gamepad focus.
int selected_branch = -1;
int selected_row = -1;
// The ImGui ID of that row, 0 when none; Delete acts only while this is still the navigation ID.
ImGuiID selected_binding_id = 0;
// One-shot request: it stays set until the row named by capture_branch and capture_row is drawn,
// so a row in a closed section keeps it pending.
bool restore_controls_focus = false;
// The capture state at the end of the previous draw; comparing it with the current state reveals
// that a capture has just ended.
bool controls_was_capturing = false;

int capture_hotkey = -1;
int selected_hotkey = -1;
ImGuiID selected_hotkey_id = 0;
bool restore_hotkeys_focus = false;
bool hotkeys_was_capturing = false;

// Begins a three-column binding table as wide as the page; `first` names the first column and
// `names` are what it must fit.
bool begin_binding_table(const char* id, const char* first, const char* (*name)(int), int count) {
  const float pad = RecompMenuRowPadding();
  float widest = 0;
  for (int i = 0; i < count; ++i) widest = std::max(widest, ImGui::CalcTextSize(name(i)).x);
  const float w1 = std::ceil(widest) + 2 * pad;
  const float w2 = std::ceil(ImGui::CalcTextSize(kCapturePrompt).x) + 2 * pad;
  const float table = ImGui::GetContentRegionAvail().x;
  binding_table_width = table;
  // NoClip lets a widget placed in the first column draw across the other two. On false the caller
  // must skip both the rows and EndTable.
  if (!ImGui::BeginTable(id, 3, ImGuiTableFlags_NoPadOuterX | ImGuiTableFlags_NoPadInnerX | ImGuiTableFlags_NoClip,
                         ImVec2(table, 0)))
    return false;
  ImGui::TableSetupColumn(first, ImGuiTableColumnFlags_WidthFixed, 1.1f * w1);
  ImGui::TableSetupColumn("Binding", ImGuiTableColumnFlags_WidthFixed, w2);
  // Takes what the first two columns leave, floored at 1 so the width stays positive on a narrow
  // page. With table 1000, w1 200 and w2 400 the columns are 220, 400 and 0.9 * 400 = 360.
  ImGui::TableSetupColumn("Conflict", ImGuiTableColumnFlags_WidthFixed, 0.9f * std::max(table - w1 - w2, 1.0f));
  return true;
}

// A row of the table whose widget spans it.
void table_row() {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
}

// Draws one section's rows into the table the caller has begun. `s` is 0 for gamepad and 1 for
// keyboard, and also scopes the ImGui IDs so the same row names can appear in both sections.
// `open_popup` is only ever set to true here; the caller opens the popup.
void controls_section(int s, bool popup_open, bool* open_popup) {
  const bool pad = s == 0;
  ImGui::PushID(s);
  table_row();
  // Waits until the wizard popup is gone, because the row lies behind a modal until then; the
  // request simply survives to a later frame.
  const bool restore_here = restore_controls_focus && capture_branch == s && capture_row == -1 && !popup_open;
  ImGui::SetNextItemWidth(binding_table_width);
  if (RecompMenuActionButton("Configure all buttons", restore_here)) {
    RecompControlsBegin(pad);
    RecompMenuUiSuppressInput();
    capture_row = -1;
    capture_branch = s;
    *open_popup = true;
  }
  if (restore_here) {
    MenuImGuiFocusLastItem();
    restore_controls_focus = false;
  }
  for (int b = 0; b < kSnesButtons; ++b) {
    table_row();
    char raw[128], label[128] = "", conflict[256] = "";
    RecompConflict conflicts[kMaxConflicts];
    int count = 0;
    RecompControlsRaw(pad, b, raw, sizeof raw);
    const bool capturing = RecompControlsCapturing(pad, b);
    // A capturing row shows the prompt in place of its binding and leaves the conflict text empty
    // and the count 0, so no conflicts are looked up for it.
    if (capturing) {
      std::snprintf(label, sizeof label, "%s", kCapturePrompt);
    } else {
      RecompControlsLabel(pad, b, label, sizeof label);
      RecompControlsConflict(pad, b, conflict, sizeof conflict);
      count = static_cast<int>(RecompControlsConflicts(pad, b, conflicts, kMaxConflicts));
    }
    const bool selected = restore_controls_focus && capture_branch == s && capture_row == b;
    if (RecompMenuBindingRow(RecompControlsName(b), label, conflict, selected, capturing, raw, pad, conflicts, count)) {
      RecompControlsBeginSingle(pad, b);
      RecompMenuUiSuppressInput();
      capture_row = b;
      capture_branch = s;
    }
    // MenuImGuiFocusLastItem works on the item just submitted, so this must directly follow the
    // row, before any other widget.
    if (selected) {
      MenuImGuiFocusLastItem();
      restore_controls_focus = false;
    }
    // Runs each frame for the focused row, which keeps the section, button and ID in step for a
    // later Delete.
    if (ImGui::IsItemFocused()) {
      selected_row = b;
      selected_binding_id = ImGui::GetItemID();
      selected_branch = s;
    }
  }
  ImGui::PopID();
}

// Draws the modal while it is open and closes it once the wizard has stopped running. The close
// has to be issued from inside the popup, so a cancelled or finished wizard is noticed here and
// not where it ends.
void wizard_popup() {
  const ImGuiIO& io = ImGui::GetIO();
  const ImGuiStyle& style = ImGui::GetStyle();
  // At 1280x720 this is min(864, 1024) = 864 wide and 432 high; at 1024x768 the 0.8 limit wins,
  // giving 819.2 by 409.6.
  const float width = std::min(1.2f * io.DisplaySize.y, 0.8f * io.DisplaySize.x), height = width / 2;
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, io.DisplaySize.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
  ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(0, 0, 0, 0.9f));
  const bool open = ImGui::BeginPopupModal(kWizardPopup, nullptr,
                                           ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                               ImGuiWindowFlags_NoSavedSettings);
  // Popped before the early return so the colour stack balances whether or not the popup is open.
  ImGui::PopStyleColor();
  if (!open) return;
  if (!RecompControlsWizard()) {
    ImGui::CloseCurrentPopup();
  } else {
    char prompt[96];
    std::snprintf(prompt, sizeof prompt, "Press button for %s", RecompControlsPrompt());
    const char* lines[] = {prompt, "", "Press Esc to cancel"};
    // Centres three lines and the two gaps between them: with height 432, line height 20 and
    // spacing 4 the block is 68 high and starts at 182.
    ImGui::SetCursorPosY((height - (3 * ImGui::GetTextLineHeight() + 2 * style.ItemSpacing.y)) / 2);
    for (const char* line : lines) {
      ImGui::SetCursorPosX((width - ImGui::CalcTextSize(line).x) / 2);
      ImGui::TextUnformatted(line);
    }
  }
  ImGui::EndPopup();
}

// Delete's test: the remembered row still holds the focus, the key is Delete, and no Alt is down.
bool delete_on(ImGuiID remembered, const SDL_Event* event) {
  if (remembered == 0 || MenuImGuiNavId() != remembered) return false;
  // Releases pass as well as presses, so the caller can claim both halves of the keystroke while
  // clearing on the press alone.
  if (event->type != SDL_EVENT_KEY_DOWN && event->type != SDL_EVENT_KEY_UP) return false;
  if (event->key.key != SDLK_DELETE) return false;
  // Alt counts if either the event or SDL's current modifier state reports it.
  return !((event->key.mod | SDL_GetModState()) & SDL_KMOD_ALT);
}

}  // namespace

void MenuPageControls(MenuWindowState& window) {
  // The capture ended since the last draw, whether by a binding, a clear or a cancel, so the row
  // that began it gets the focus back.
  if (controls_was_capturing && !RecompControlsActive()) restore_controls_focus = true;
  const bool popup_open = ImGui::IsPopupOpen(kWizardPopup);
  bool open_popup = false;
  // Disables the rows behind the wizard; the scope ends before wizard_popup so that the modal
  // itself is not dimmed.
  ImGui::BeginDisabled(RecompControlsWizard());
  if (begin_binding_table("ControlsOptions", "Button", RecompControlsName, kSnesButtons)) {
    static constexpr const char* kSections[] = {"Gamepad Remapping", "Keyboard Remapping"};
    for (int s = 0; s < 2; ++s) {
      table_row();
      ImGui::SetNextItemWidth(binding_table_width);
      RecompMenuDropdown(kSections[s], &controls_open[s], window.focus_first, true, 0);
      if (s == 0) MenuPageFocusFirst(window);
      if (controls_open[s]) controls_section(s, popup_open, &open_popup);
    }
    ImGui::EndTable();
  }
  ImGui::EndDisabled();
  // Opened here and not at the button, because inside the section the pushed IDs would give the
  // popup a different identity from the one wizard_popup looks for.
  if (open_popup) ImGui::OpenPopup(kWizardPopup);
  wizard_popup();
  // Sampled last so that a capture started by a row in this same draw is already counted.
  controls_was_capturing = RecompControlsActive();
}

// Follows the same capture and focus cycle as the Controls page, but with one flat list and no
// wizard. Each row offers its binding or the prompt, a press begins the capture, and the
// remembered row regains the focus when the capture ends.
void MenuPageHotkeys(MenuWindowState& window) {
  if (hotkeys_was_capturing && !RecompHotkeysActive()) restore_hotkeys_focus = true;
  if (window.focus_first) ImGui::SetScrollY(0);
  if (begin_binding_table("HotkeyOptions", "Function", RecompHotkeysName, kHotkeyShownRows)) {
    for (int j = 0; j < kHotkeyShownRows; ++j) {
      table_row();
      char raw[128], label[128] = "", conflict[512] = "";
      RecompConflict conflicts[kMaxConflicts];
      int count = 0;
      RecompHotkeysRaw(j, raw, sizeof raw);
      const bool capturing = RecompHotkeysCapturing(j);
      if (capturing) {
        std::snprintf(label, sizeof label, "%s", kCapturePrompt);
      } else {
        RecompHotkeysLabel(j, label, sizeof label);
        RecompHotkeysConflict(j, conflict, sizeof conflict);
        count = static_cast<int>(RecompHotkeysConflicts(j, conflicts, kMaxConflicts));
      }
      // Matches only the row that began the capture or was cleared by Delete.
      const bool restore = restore_hotkeys_focus && capture_hotkey == j;
      if (RecompMenuBindingRow(RecompHotkeysName(j), label, conflict, restore || window.focus_first, capturing, raw,
                               false, conflicts, count)) {
        RecompHotkeysBegin(j);
        capture_hotkey = j;
        RecompMenuUiSuppressInput();
      }
      if (j == 0) MenuPageFocusFirst(window);
      if (restore) {
        MenuImGuiFocusLastItem();
        restore_hotkeys_focus = false;
      }
      if (ImGui::IsItemFocused()) {
        selected_hotkey = j;
        selected_hotkey_id = ImGui::GetItemID();
      }
    }
    ImGui::EndTable();
  }
  hotkeys_was_capturing = RecompHotkeysActive();
}

void MenuBindingPagesOpened() { controls_open[0] = controls_open[1] = false; }

// Drops the remembered rows and any pending focus request, so a later opening does not act on an
// old ID or see a capture end that belongs to the previous session. The open sections are left
// alone.
void MenuBindingPagesForget() {
  capture_branch = 0;
  capture_row = -1;
  selected_branch = selected_row = -1;
  selected_binding_id = 0;
  restore_controls_focus = controls_was_capturing = false;
  capture_hotkey = selected_hotkey = -1;
  selected_hotkey_id = 0;
  restore_hotkeys_focus = hotkeys_was_capturing = false;
}

// Returns true when the event is Delete on the remembered row, including repeats and the release,
// and false otherwise. Only the first press clears, so holding the key does not clear again. Tab 5
// uses the hotkey state and tab 4 the controls state.
bool MenuBindingPagesClear(int tab, const SDL_Event* event) {
  const bool first_press = event->type == SDL_EVENT_KEY_DOWN && !event->key.repeat;
  if (tab == 5) {
    if (!delete_on(selected_hotkey_id, event)) return false;
    if (first_press) {
      RecompHotkeysClear(selected_hotkey);
      // No capture took place, but the row is recorded as if one had, so the next draw's restore
      // path puts the focus back on it.
      capture_hotkey = selected_hotkey;
      restore_hotkeys_focus = true;
    }
    return true;
  }
  if (tab == 4) {
    if (!delete_on(selected_binding_id, event)) return false;
    if (first_press) {
      RecompControlsClear(selected_branch == 0, selected_row);
      // Section and button must be set together, since the restore test compares both.
      capture_branch = selected_branch;
      capture_row = selected_row;
      restore_controls_focus = true;
    }
    return true;
  }
  return false;
}
