// The menu's table of 36 hotkey functions bound in [KeyMap]: shown, captured and cleared by the
// Hotkeys page, gamepad bindings executed here (the host's key map knows only keys), the Menu binding
// toggling the menu, and press/release tracking that never leaves Turbo or Rewind stuck on.
// Commands reach the host through the `hotkey` service. Event/main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "menu/menu_conflict.h"

union SDL_Event;

constexpr int kHotkeyRows = 36;
constexpr int kHotkeyShownRows = 34;  // rows 34 and 35 are read and executed but not shown

struct RecompHotkeyItem {
  const char* label;
  const char* key;  // [KeyMap] key
  int command;      // host command
};

struct RecompHotkeyBinding {
  int32_t kind;       // 0 none, 1 keyboard, 2 gamepad button, 3 gamepad axis
  int32_t index;      // gamepad button or axis
  int32_t direction;  // +1 or -1 for an axis
  int32_t keycode;
  uint16_t modifiers;  // both bits of every modifier present
};

// Modifier masks with both sides set.
constexpr uint16_t kHotkeyShift = 0x0003, kHotkeyCtrl = 0x00C0, kHotkeyAlt = 0x0300, kHotkeyGui = 0x0C00;
// Each modifier pair present becomes its full mask; every other bit goes.
uint16_t RecompHotkeysNormalizeMods(uint32_t sdl_mods);
// A [KeyMap] value as a binding (kind 0 for none or text that does not parse).
RecompHotkeyBinding RecompHotkeysParse(const char* text);
// A binding in its written form ("" for none).
void RecompHotkeysFormat(const RecompHotkeyBinding& binding, char* out, size_t size);

const RecompHotkeyItem* RecompHotkeysItems();
void RecompHotkeysInit();
const char* RecompHotkeysName(int row);
const char* RecompHotkeysKey(int row);
RecompHotkeyBinding RecompHotkeysBinding(int row);
void RecompHotkeysRaw(int row, char* out, size_t size);
void RecompHotkeysLabel(int row, char* out, size_t size);

size_t RecompHotkeysConflicts(int row, RecompConflict* out, size_t max);
void RecompHotkeysConflict(int row, char* out, size_t size);
size_t RecompHotkeysGameplayConflicts(bool gamepad, int button, RecompConflict* out, size_t max);
void RecompHotkeysGameplayConflict(bool gamepad, int button, char* out, size_t size);

void RecompHotkeysBegin(int row);
void RecompHotkeysCancel();
bool RecompHotkeysActive();
bool RecompHotkeysCapturing(int row);
bool RecompHotkeysCaptureEvent(const SDL_Event* event);
bool RecompHotkeysInputBlocked();
bool RecompHotkeysClear(int row);
// Why the last capture or clear left the binding as it was ("Hotkey not applied: <file>: <reason>"),
// "" otherwise; cleared by the next capture or clear, and by the page when it is shown again.
const char* RecompHotkeysWriteError();
void RecompHotkeysForgetWriteError();

// In the order the menu's event hook calls them.
void RecompHotkeysReleaseRewindEvent(const SDL_Event* event);
bool RecompHotkeysFixedEvent(const SDL_Event* event, bool presses_allowed);
bool RecompHotkeysHostEvent(const SDL_Event* event);
