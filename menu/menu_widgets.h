// The menu's row widgets on Dear ImGui: every row spans the available width, is one navigation
// stop, draws its own focus highlight, and registers for two menu-wide features: focusing the row
// under the mouse, and wrapping vertical navigation between the page's rows and the section tab
// bar ("Sections"). The library's ImGui::Checkbox and ImGui::CheckboxFlags are replaced process-wide
// by the menu's checkbox (the stock bodies are built as RecompStockCheckbox*). Menu thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imgui.h"
#include "menu/menu_conflict.h"
#include "menu/menu_icons.h"

// Per menu frame, after the library's new frame.
void RecompMenuBeginFocusFrame(bool shown, bool mouse_activity);
// Once per frame after the page, with the selected section tab.
void RecompMenuWrapVertical(ImGuiID tab_id, ImVec2 tab_min, ImVec2 tab_max);

void RecompMenuResetSelectorOptions();
void RecompMenuRegisterSelectorOptions(const char* const* labels, int count);
float RecompMenuSelectorWidth();
float RecompMenuRowPadding();

bool RecompMenuButton(const char* label, bool selected, bool compact, bool left_aligned);
bool RecompMenuModRow(const char* label, bool selected);
bool RecompMenuDropdown(const char* label, bool* open, bool selected, bool left_aligned, float indent);
bool RecompMenuActionButton(const char* label, bool selected);
bool RecompMenuCheckbox(const char* label, bool* value, bool selected, float indent);
bool RecompMenuSelector(const char* label, const char* const* options, int count, int* index);
bool RecompMenuBindingRow(const char* label, const char* binding, const char* conflict, bool selected, bool capturing,
                          const char* raw_binding, bool pad_binding, const RecompConflict* conflicts,
                          int conflict_count);

// One laid-out element of a conflict read-out, relative to its origin.
struct ConflictPiece {
  std::string text;
  RecompDeviceImage icon;
  bool is_icon;
  float x, y, width;
};
// "Already used in " and the conflicts, wrapped into `width` at font size `size`.
std::vector<ConflictPiece> RecompMenuConflictPieces(const RecompConflict* conflicts, int count, float width, float size);
