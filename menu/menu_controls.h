// Player 1's SNES controller mapping as the menu edits it: the gamepad/joystick binding of each of
// the twelve buttons (kept here, in [Controller.Keybinds.Player1]) and the keyboard binding (kept by
// the host's keyboard bindings, [Keyboard.Keybinds.Player1]), captured from the next key, button,
// axis or hat for one button or all twelve, labelled for the Controls page and read for the host
// every frame. Event/main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "menu/menu_conflict.h"

union SDL_Event;

constexpr int kSnesButtons = 12;  // Up, Down, Left, Right, A, B, X, Y, L, R, Select, Start

struct RecompPadBinding {
  int32_t kind;   // 0 gamepad button, 1 gamepad axis, 2 joystick button, 3 joystick axis, 4 joystick hat, 5 none
  int32_t index;  // button, axis or hat (0..255 for the joystick kinds)
  int32_t value;  // axis direction +1/-1; hat direction 1, 2, 4 or 8; 0 otherwise
};

extern const char* const RecompSnesButtonKeys[kSnesButtons];
extern const char* const RecompSnesButtonNames[kSnesButtons];
extern const int RecompSnesKeyboardIndices[kSnesButtons];
extern const int RecompSnesRunnerBits[kSnesButtons];

// A [Controller.Keybinds.Player1] value; false for text that is not one (the caller keeps the old
// binding). Joystick numbers must be 0..255.
bool RecompControlsParsePad(const char* text, RecompPadBinding* out);
void RecompControlsFormatPad(const RecompPadBinding& binding, char* out, size_t size);
RecompPadBinding RecompControlsBinding(int button);

void RecompControlsInit();
bool RecompControlsActive();
bool RecompControlsWizard();
bool RecompControlsCapturing(bool pad, int button);
const char* RecompControlsPrompt();
void RecompControlsBegin(bool pad);
void RecompControlsBeginSingle(bool pad, int button);
void RecompControlsCancel();
bool RecompControlsClear(bool pad, int button);
// Why the last capture or clear left the mapping as it was ("Mapping not applied: <file>: <reason>"),
// "" otherwise; cleared by the next capture or clear, and by the page when it is shown again.
const char* RecompControlsWriteError();
void RecompControlsForgetWriteError();
bool RecompControlsEvent(const SDL_Event* event);
bool RecompControlsInputBlocked();
// RecompControlsReadGamepad and RecompControlsReadDevices are the host's (host/recomp_menu.h).

const char* RecompControlsName(int button);
void RecompControlsRaw(bool pad, int button, char* out, size_t size);
void RecompControlsLabel(bool pad, int button, char* out, size_t size);
void RecompGamepadLabel(const char* text, char* out, size_t size);

size_t RecompControlsConflicts(bool pad, int button, RecompConflict* out, size_t max);
void RecompControlsConflict(bool pad, int button, char* out, size_t size);
