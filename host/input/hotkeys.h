// Hotkey commands and input devices: numbered commands from keys, gamepad buttons and the menu,
// the two gamepad slots, and the left stick and triggers turned into buttons. Main thread only.
#pragma once

#include <cstdint>

union SDL_Event;
struct SDL_Joystick;

extern uint32_t g_input_state;  // keyboard pad word, players 1 and 2
extern uint32_t g_pad_buttons;  // gamepad pad word
extern bool g_paused, g_turbo, g_rewind_hotkey, g_muted, g_volume_changed;
extern bool g_pause_dimmed;  // the pause came from PauseDimmed: every presentation dims the picture
extern bool g_overlay_modal;

struct GamepadSlot {
  uint32_t buttons;      // bit per button index
  int32_t joystick_id;   // -1: empty
  SDL_Joystick* joystick;  // plain joystick only
  uint8_t plain;
  uint8_t index;
  uint8_t stick;  // Up 0x10, Down 0x20, Left 0x40, Right 0x80
  uint16_t commands[17];
  int16_t last_x, last_y;
};
extern GamepadSlot g_gamepad[2];

// Stick directions of the eight sectors from up, clockwise.
extern const uint8_t kSegmentToButtons[8];

void HandleCommand(int command, bool pressed);
void DorvakHostHotkey(int command, bool pressed);
// True when the event was a joystick or gamepad event (consumed).
bool HandleDeviceEvent(const SDL_Event* event);
void HandleGamepadInput(int slot, int button, bool pressed);
void HandleGamepadAxisInput(int slot, int axis, int value);
void ChangeWindowScale(int delta);
// Empties both slots.
void GamepadSlotsReset();
// Recomputes the mixer volume from volume and mute.
void HostApplyVolume();

// Seconds source for the screenshot rate limit (null: the performance counter).
using HostSecondsFn = double (*)();
void HostSetHotkeyClock(HostSecondsFn fn);
