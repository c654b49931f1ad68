/*
 * Turns command numbers and SDL controller events into game input bits, emulator switches and menu
 * calls. HandleDeviceEvent binds devices to two slots and feeds their buttons and axes to the
 * handlers, which look up a command for each press. Commands 1 to 24 are game buttons; the rest
 * end in HandleCommand. Direct commands and controllers write separate masks, g_input_state and
 * g_pad_buttons, so a release in one leaves the other alone. GamepadSlotsReset must run before
 * devices are bound, because a free slot is marked by -1, not by the initial zero.
 */
#include "host/input/hotkeys.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/audio/host_audio.h"
#include "host/diag/host_selftest.h"
#include "host/app/desktop_main.h"
#include "host/video/dorvak_capture.h"
#include "host/base/dorvak_log.h"
#include "host/game_loop_services.h"
#include "host/base/host_services.h"
#include "host/config/kyr_config.h"
#include "host/menu_services.h"
#include "host/video/presentation.h"
#include "host/recomp_game_host.h"
#include "host/recomp_menu.h"
#include "host/video/snes_osd.h"

uint32_t g_input_state = 0;
uint32_t g_pad_buttons = 0;
bool g_paused = false, g_turbo = false, g_rewind_hotkey = false, g_muted = false, g_volume_changed = false;
bool g_pause_dimmed = false;
bool g_overlay_modal = false;
GamepadSlot g_gamepad[2];

// Indexed by eighth of a turn, clockwise from stick up. Odd entries combine the bits of their two
// neighbours: 0x90 is 0x10 | 0x80.
const uint8_t kSegmentToButtons[8] = {0x10, 0x90, 0x80, 0xA0, 0x20, 0x60, 0x40, 0x50};

namespace {

constexpr uint64_t kWindowNoResize = SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED;

HostSecondsFn s_clock = nullptr;
// Far enough in the past that the first screenshot request passes the half-second limit.
double s_last_screenshot = -1e9;

double now_seconds() {
  if (s_clock) return s_clock();
  return static_cast<double>(SDL_GetPerformanceCounter()) / static_cast<double>(SDL_GetPerformanceFrequency());
}

void clear_slot(GamepadSlot& slot) {
  std::memset(&slot, 0, sizeof slot);
  slot.joystick_id = -1;
}

uint64_t window_flags() { return g_window ? SDL_GetWindowFlags(g_window) : 0; }

// While muted, the stored level still changes, but the mixer and the display stay at 0.
void change_volume(int delta) {
  g_config.volume = std::clamp(g_config.volume + delta, 0, 100);
  g_volume_changed = true;
  HostApplyVolume();
  snes_osd_note_volume(g_muted ? 0 : g_config.volume);
}

}  // namespace

void HostSetHotkeyClock(HostSecondsFn fn) { s_clock = fn; }

void HostApplyVolume() {
  // Maps 0..100 percent to 0..128, rounding to nearest: 35 gives 4530 / 100 = 45.
  g_sdl_audio_mixer_volume = g_muted ? 0 : (g_config.volume * 128 + 50) / 100;
}

void GamepadSlotsReset() {
  for (int i = 0; i < 2; ++i) clear_slot(g_gamepad[i]);
}

void ChangeWindowScale(int delta) {
  if (window_flags() & kWindowNoResize) return;
  RecompMenuSetWindowSize(RecompMenuWindowMultiplier() + delta);
}

void HandleCommand(int command, bool pressed) {
  if (command <= 0) return;
  if (command <= 24) {
    const int player = command > 12 ? 1 : 0;
    // Each player owns twelve bits. Command 14 belongs to the second player, takes kKbdRemap[1]
    // and adds 12.
    const uint32_t bit = 1u << (kKbdRemap[(command - 1) % 12] + 12 * player);
    if (pressed)
      g_input_state |= bit;
    else
      g_input_state &= ~bit;
    return;
  }
  // Turbo and rewind last as long as they are held, so they must be handled before releases are
  // dropped below.
  if (command == kCmdTurbo) {
    g_turbo = pressed;
    return;
  }
  if (command == kCmdRewind) {
    g_rewind_hotkey = pressed;
    return;
  }
  if (!pressed) return;
  // The ranges are half-open, and the distance from the first command is the slot number. Loading
  // replaces the running state, hence the extra call that saving does not need.
  if (command >= kCmdLoad && command < kCmdSave) {
    RtlSaveLoad(2, command - kCmdLoad);
    HostAfterStateChange();
    return;
  }
  if (command >= kCmdSave && command < kCmdFullscreen) {
    RtlSaveLoad(1, command - kCmdSave);
    return;
  }
  switch (command) {
    case kCmdFullscreen:
      RecompMenuSetFullscreen((window_flags() & SDL_WINDOW_FULLSCREEN) ? 0 : 1);
      break;
    case kCmdReset:
      RecompMenuCommand(102);
      HostAfterStateChange();
      break;
    case kCmdPause:
      g_paused = !g_paused;
      g_pause_dimmed = false;
      break;
    case kCmdPauseDimmed:
      g_paused = !g_paused;
      g_pause_dimmed = g_paused;
      // The dimming, black at 159/255 opacity, is painted once over the current picture and
      // presented at once, on entering the pause.
      if (g_paused) {
        if (SDL_Renderer* r = SdlRenderer_Get()) {
          SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
          SDL_SetRenderDrawColor(r, 0, 0, 0, 159);
          SDL_RenderFillRect(r, nullptr);
          SDL_RenderPresent(r);
          RecompMenuBootPresent(RecompMenuDialogActive());
        }
      }
      break;
    case kCmdWindowBigger:
      ChangeWindowScale(1);
      break;
    case kCmdWindowSmaller:
      ChangeWindowScale(-1);
      break;
    case kCmdDisplayPerf:
      snes_osd_toggle_fps();
      break;
    case kCmdToggleRenderer:
      g_ppu_render_flags ^= 1;
      DorvakLogPrintf("New renderer = %x\n", g_ppu_render_flags & 1);
      break;
    case kCmdToggleWidescreen:
      RecompMenuSetWidescreen(!g_config.widescreen);
      host_report_breadcrumb("Dorvak aspect: %s", DorvakVideoWidescreen() ? "adaptive widescreen" : "native 4:3");
      if (g_paused) DrawPpuFrameWithPerf();
      break;
    case kCmdVolumeUp:
      change_volume(5);
      break;
    case kCmdVolumeDown:
      change_volume(-5);
      break;
    case kCmdScreenshot: {
      const double now = now_seconds();
      // A refused request does not move the time stamp, so holding off repeats cannot extend the
      // wait.
      if (now - s_last_screenshot >= 0.5) {
        s_last_screenshot = now;
        DorvakCaptureRequest();
      }
      break;
    }
    case kCmdMute:
      // The configured volume survives muting, so unmuting brings the old level back.
      g_muted = !g_muted;
      g_config.volume = std::clamp(g_config.volume, 0, 100);
      HostApplyVolume();
      snes_osd_note_volume(g_muted ? 0 : g_config.volume);
      break;
    default:
      break;
  }
}

void DorvakHostHotkey(int command, bool pressed) { HandleCommand(command, pressed); }

void HandleGamepadInput(int slot_index, int button, bool pressed) {
  if (slot_index < 0 || slot_index > 1 || button < 0 || button > 16) return;
  GamepadSlot& slot = g_gamepad[slot_index];
  const uint32_t bit = 1u << button;
  // Drops repeats, such as a trigger reporting the same state on every motion. The toggle below
  // relies on the state really having changed.
  if (((slot.buttons & bit) != 0) == pressed) return;
  slot.buttons ^= bit;
  int command;
  if (pressed) {
    // The lookup sees the other held buttons as well. The result is remembered, so the release
    // ends the same command even if that combination has changed by then.
    command = FindCmdForGamepadButton(slot.index * kGamepadButtonsPerPlayer + button, slot.buttons);
    slot.commands[button] = static_cast<uint16_t>(command);
  } else {
    command = slot.commands[button];
  }
  if (command == 0) return;
  if (command <= 24) {
    const int player = command > 12 ? 1 : 0;
    const uint32_t pad_bit = 1u << (kKbdRemap[(command - 1) % 12] + 12 * player);
    if (pressed)
      g_pad_buttons |= pad_bit;
    else
      g_pad_buttons &= ~pad_bit;
    return;
  }
  // A modal overlay blocks controller hotkeys, while the game buttons above still get through.
  if (g_overlay_modal) return;
  HandleCommand(command, pressed);
}

void HandleGamepadAxisInput(int slot_index, int axis, int value) {
  if (slot_index < 0 || slot_index > 1) return;
  GamepadSlot& slot = g_gamepad[slot_index];
  if (axis == 0 || axis == 1) {
    (axis == 0 ? slot.last_x : slot.last_y) = static_cast<int16_t>(value);
    // An event carries one axis, so the direction is worked out from the latest value of both.
    const int64_t x = slot.last_x, y = slot.last_y;
    // Unsigned 64 bits hold the square of any 32-bit deadzone, even one read from "-1".
    const uint64_t dz = g_config.gamepad_deadzone;
    // Comparing squares gives a round deadzone without a square root.
    if (static_cast<uint64_t>(x * x + y * y) < dz * dz) {
      slot.stick = 0;
      return;
    }
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    // Approximates the angle within a quarter turn without trigonometry: 0 on the x axis, 0.5 on
    // the diagonal, 1 on the y axis. The small constant below avoids 0/0 when a deadzone of 0 lets
    // a centred stick through.
    const float l = std::fabs(0.596227f * fx * fy);
    // The product's sign bit decides, so a zero product keeps the sign of -0.0.
    const float t = std::copysign((fy * fy + l) / (fx * fx + l + fy * fy + l + 0.000001f), fx * fy);
    const float base = x < 0 ? 2.0f : (y < 0 ? 4.0f : 0.0f);
    // A full turn is 256 steps. Adding 64 starts the count at up, and 16 more centres the 32-step
    // sectors on their directions. Full right gives a = 0, sector 80 / 32 = 2; full up gives a =
    // 192, and 272 wraps to 16, sector 0.
    const int a = static_cast<int>((base + t) * 64.0f + 0.5f);
    const int sector = (((a + 80) % 256) + 256) % 256 / 32;
    slot.stick = kSegmentToButtons[sector];
    return;
  }
  if (axis == 4 || axis == 5) {
    // Triggers act as buttons 15 and 16. Between 12000 and 15999 the state is kept, so a value
    // hovering near one threshold does not flicker.
    const int button = axis == 4 ? 15 : 16;
    if (value >= 16000)
      HandleGamepadInput(slot_index, button, true);
    else if (value < 12000)
      HandleGamepadInput(slot_index, button, false);
  }
}

namespace {

GamepadSlot* slot_for(SDL_JoystickID id) {
  for (GamepadSlot& s : g_gamepad)
    if (s.joystick_id == static_cast<int32_t>(id) && s.joystick_id != -1) return &s;
  return nullptr;
}

}  // namespace

// Binding takes two steps: an added event requests the device, and a later event delivers it
// through RecompDevicesReady. The result is false for event types not handled here.
bool HandleDeviceEvent(const SDL_Event* event) {
  RecompDeviceInfo info{};
  if (RecompDevicesReady(event, &info)) {
    if (info.joystick_id == 0) return true;
    if (!SelftestPadAcceptsJoystick(info.joystick_id)) return true;
    // SDL announces a gamepad as a joystick too, so a device already bound must not take a second
    // slot.
    for (const GamepadSlot& s : g_gamepad)
      if (s.joystick_id == info.joystick_id) return true;
    int chosen = -1;
    const int pref = info.preferred_player;
    // The preferred player wins if enabled and free, then the first such slot. With none, the
    // device stays unbound.
    if ((pref == 0 || pref == 1) && g_config.enable_gamepad[pref] && g_gamepad[pref].joystick_id == -1)
      chosen = pref;
    else if (g_config.enable_gamepad[0] && g_gamepad[0].joystick_id == -1)
      chosen = 0;
    else if (g_config.enable_gamepad[1] && g_gamepad[1].joystick_id == -1)
      chosen = 1;
    if (chosen < 0) return true;
    GamepadSlot& slot = g_gamepad[chosen];
    // Clearing wipes the whole slot, so it must come before the fields are filled in.
    clear_slot(slot);
    slot.index = static_cast<uint8_t>(chosen);
    slot.joystick_id = info.joystick_id;
    slot.plain = info.gamepad == nullptr;
    slot.joystick = slot.plain ? info.joystick : nullptr;
    DorvakLogPrintf("[Gamepad] joystick %d bound to slot %d\n", info.joystick_id, chosen);
    return true;
  }
  switch (event->type) {
    case SDL_EVENT_JOYSTICK_AXIS_MOTION: {
      GamepadSlot* s = slot_for(event->jaxis.which);
      // SDL also sends raw joystick events for mapped gamepads. Taking them just for plain
      // joysticks keeps input from counting twice.
      if (s && s->plain) HandleGamepadAxisInput(s->index, event->jaxis.axis, event->jaxis.value);
      return true;
    }
    case SDL_EVENT_JOYSTICK_BUTTON_DOWN:
    case SDL_EVENT_JOYSTICK_BUTTON_UP: {
      GamepadSlot* s = slot_for(event->jbutton.which);
      // Raw buttons stop at 14 because 15 and 16 are reserved for the triggers.
      if (s && s->plain && event->jbutton.button <= 14)
        HandleGamepadInput(s->index, event->jbutton.button, event->type == SDL_EVENT_JOYSTICK_BUTTON_DOWN);
      return true;
    }
    case SDL_EVENT_JOYSTICK_ADDED:
      RecompDevicesRequest(event->jdevice.which);
      return true;
    case SDL_EVENT_GAMEPAD_ADDED:
      RecompDevicesRequest(event->gdevice.which);
      return true;
    case SDL_EVENT_JOYSTICK_REMOVED: {
      GamepadSlot* s = slot_for(event->jdevice.which);
      if (s && s->plain) clear_slot(*s);
      return true;
    }
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
      GamepadSlot* s = slot_for(event->gaxis.which);
      if (s) HandleGamepadAxisInput(s->index, event->gaxis.axis, event->gaxis.value);
      return true;
    }
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP: {
      GamepadSlot* s = slot_for(event->gbutton.which);
      if (s && event->gbutton.button <= 14)
        HandleGamepadInput(s->index, event->gbutton.button, event->type == SDL_EVENT_GAMEPAD_BUTTON_DOWN);
      return true;
    }
    case SDL_EVENT_GAMEPAD_REMOVED: {
      GamepadSlot* s = slot_for(event->gdevice.which);
      if (s) clear_slot(*s);
      return true;
    }
    default:
      return false;
  }
}
