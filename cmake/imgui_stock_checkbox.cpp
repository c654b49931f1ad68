// Built into the imgui library target: imgui_widgets.cpp is compiled with Checkbox and CheckboxFlags
// renamed to RecompStockCheckbox and RecompStockCheckboxFlags, so the menu can give the process its
// own ImGui::Checkbox. These weak definitions keep programs that do not link the menu working with
// the library's own checkbox; the menu's strong definitions replace them where it is linked.
#include "imgui.h"

namespace ImGui {

bool RecompStockCheckbox(const char* label, bool* v);
bool RecompStockCheckboxFlags(const char* label, int* flags, int flags_value);
bool RecompStockCheckboxFlags(const char* label, unsigned int* flags, unsigned int flags_value);
bool RecompStockCheckboxFlags(const char* label, ImS64* flags, ImS64 flags_value);
bool RecompStockCheckboxFlags(const char* label, ImU64* flags, ImU64 flags_value);

__attribute__((weak)) bool Checkbox(const char* label, bool* v) { return RecompStockCheckbox(label, v); }
__attribute__((weak)) bool CheckboxFlags(const char* label, int* flags, int value) {
  return RecompStockCheckboxFlags(label, flags, value);
}
__attribute__((weak)) bool CheckboxFlags(const char* label, unsigned int* flags, unsigned int value) {
  return RecompStockCheckboxFlags(label, flags, value);
}
__attribute__((weak)) bool CheckboxFlags(const char* label, ImS64* flags, ImS64 value) {
  return RecompStockCheckboxFlags(label, flags, value);
}
__attribute__((weak)) bool CheckboxFlags(const char* label, ImU64* flags, ImU64 value) {
  return RecompStockCheckboxFlags(label, flags, value);
}

}  // namespace ImGui
