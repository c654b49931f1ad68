// libFuzzer target for the menu's binding readers: [KeyMap] values (the hotkey table) and
// [Controller.Keybinds.Player1] values (the SNES controls). A value that parses is written, and the
// written text must read back to a binding that writes the same text (SDL may read odd key names as
// some key, but what the menu writes is stable). The first byte picks the reader.
#include <SDL3/SDL.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "menu/menu_commands.h"
#include "menu/menu_controls.h"
#include "menu/menu_hotkeys.h"

// The hotkey code also drives the menu window, which this program does not build: a window that is
// never shown.
bool RecompMenuVisible() { return false; }
bool RecompMenuDialogActive() { return false; }
void RecompMenuUiToggle() {}
void RecompMenuUiLockMouseFocus() {}
// Nor its command layer, which words a failed config write for the pages.
std::string RecompMenuShownPath(const char* path) { return path; }
std::string RecompMenuConfigWriteReason() { return SDL_GetError(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  char written[256];
  if (data[0] & 1) {
    const RecompHotkeyBinding b = RecompHotkeysParse(text.c_str());
    if (b.kind == 0) return 0;
    RecompHotkeysFormat(b, written, sizeof written);
    std::string plain = written;
    if (plain.size() >= 2 && plain.front() == '"') plain = plain.substr(1, plain.size() - 2);
    const RecompHotkeyBinding again = RecompHotkeysParse(plain.c_str());
    char rewritten[256];
    RecompHotkeysFormat(again, rewritten, sizeof rewritten);
    if (again.kind != b.kind || std::string(rewritten) != written) std::abort();
    return 0;
  }
  RecompPadBinding b{};
  if (!RecompControlsParsePad(text.c_str(), &b)) return 0;
  if (b.kind >= 2 && b.kind <= 4 && (b.index < 0 || b.index > 255)) std::abort();
  RecompControlsFormatPad(b, written, sizeof written);
  char label[256];
  RecompGamepadLabel(written, label, sizeof label);
  RecompPadBinding again{};
  if (b.kind != 5 && (!RecompControlsParsePad(written, &again) || again.kind != b.kind || again.index != b.index ||
                      again.value != b.value))
    std::abort();
  return 0;
}
