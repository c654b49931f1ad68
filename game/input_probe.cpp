// The input self-test. An action at frame n is seen by the input reads of the frames after n. Each
// trace row shows one frame through the menu's device mapping, the runtime's pad word, the
// console's auto-joypad registers and the player's position in work RAM.
#include "game/input_probe.h"

#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>

#include "host/base/dorvak_log.h"
#include "host/game_loop_services.h"
#include "host/recomp_menu.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"
#include "runtime/recomp_hw.h"
#include "runtime/snapshot.h"

namespace {

constexpr int kKeyCount = 512;  // one per SDL scancode
constexpr int kButtonSouth = 0;
constexpr int kButtonDpadRight = 14;
constexpr int kAxisLeftX = 0;

// State of the one probe. A null pad stops the script and the trace, whether the test is off, the
// pad failed to attach or the script has ended.
struct Probe {
  bool initialized = false;
  bool armed = false;
  bool legacy = false;
  bool keyboard_left = false;
  FILE* trace = nullptr;
  SDL_Joystick* pad = nullptr;
  bool snapshot[kKeyCount] = {};
};
Probe s_probe;

// On failure the pad stays null and DorvakInputProbe does nothing further.
void attach_pad() {
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = 6;
  desc.nbuttons = 26;
  // One bit per declared button and axis: 26 low bits here, 6 in the axis mask.
  desc.button_mask = 0x03FFFFFF;
  desc.axis_mask = 0x3F;
  desc.name = "Dorvak gameplay regression pad (SDL seat 2)";
  const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
  if (!id) return;
  s_probe.pad = SDL_OpenJoystick(id);
  // Player indices count from 0, so 1 is the second seat.
  if (s_probe.pad) SDL_SetJoystickPlayerIndex(s_probe.pad, 1);
}

// Marks itself done before checking the environment, so the variables are looked at once even when
// the test is off.
void arm() {
  s_probe.initialized = true;
  const char* on = std::getenv("DORVAK_INPUT_SELFTEST");
  if (!on || std::strcmp(on, "1") != 0) return;
  s_probe.armed = true;
  s_probe.legacy = std::getenv("DORVAK_INPUT_LEGACY_SOURCE") != nullptr;
  if (const char* path = std::getenv("DORVAK_INPUT_TRACE")) s_probe.trace = DorvakLogOpen(path, "w");
  attach_pad();
  if (s_probe.trace) {
    DorvakLogFputs("frame,raw_p1,core_p1,joy4218,x,y\n", s_probe.trace);
    DorvakLogFlush(s_probe.trace);
  }
}

unsigned ram_word(uint32_t address) { return g_ram[address] | g_ram[address + 1] << 8; }

void write_row(unsigned frame) {
  const unsigned x = ram_word(0x0422);
  const unsigned y = ram_word(0x0426);
  // The low byte is read in its own statement, which fixes the order of the two register reads;
  // $01 in $4219 and $80 in $4218 give 0180.
  const unsigned low = ReadReg(0x4218);
  const unsigned joy = ReadReg(0x4219) * 256u + low;
  const unsigned core = RtlGetPadState(0);
  const unsigned raw = RecompControlsReadDevices();
  DorvakLogPrint(s_probe.trace, "%u,%04x,%04x,%04x,%u,%u\n", frame, raw, core, joy, x, y);
}

// Matches exact frame numbers, so a skipped number would lose its action. The holds do not
// overlap: pad right 40-80, keyboard left 100-140, pad right 220-260, stick 300-340, south button
// 380-400.
void act(unsigned frame) {
  switch (frame) {
    case 10:
      // Loaded well before the first press at frame 40; a failed load is only logged and the
      // script carries on from the current state.
      if (const char* path = std::getenv("DORVAK_INPUT_SAVE"); path && !RtlLoadSnapshot(path))
        DorvakLogPrint(stderr, "[input-probe] Fixture save unavailable: %s\n", path);
      break;
    case 40:
    case 220:
      SDL_SetJoystickVirtualButton(s_probe.pad, kButtonDpadRight, true);
      break;
    case 80:
    case 260:
      SDL_SetJoystickVirtualButton(s_probe.pad, kButtonDpadRight, false);
      break;
    case 100:
      s_probe.keyboard_left = true;
      break;
    case 140:
      s_probe.keyboard_left = false;
      break;
    case 300:
      SDL_SetJoystickVirtualAxis(s_probe.pad, kAxisLeftX, 24000);
      break;
    case 340:
      SDL_SetJoystickVirtualAxis(s_probe.pad, kAxisLeftX, 0);
      break;
    case 380:
      SDL_SetJoystickVirtualButton(s_probe.pad, kButtonSouth, true);
      break;
    case 400:
      SDL_SetJoystickVirtualButton(s_probe.pad, kButtonSouth, false);
      break;
    case 900: {
      // The id is taken before the close because the handle cannot be used afterwards. Clearing
      // the pad makes frame 900 the last trace row.
      const SDL_JoystickID id = SDL_GetJoystickID(s_probe.pad);
      SDL_CloseJoystick(s_probe.pad);
      s_probe.pad = nullptr;
      SDL_DetachVirtualJoystick(id);
      break;
    }
    default:
      break;
  }
}

}  // namespace

void DorvakInputProbe(unsigned frame) {
  if (!s_probe.initialized) arm();
  if (!s_probe.pad) return;
  // The row is written before the action, so an action at frame 40 can first show in row 41.
  if (s_probe.trace) write_row(frame);
  act(frame);
  if (s_probe.trace) DorvakLogFlush(s_probe.trace);
}

// Returns the caller's array untouched unless the scripted key is down. Otherwise it returns a
// static copy that the next such call overwrites; the caller's array must hold at least 512
// entries.
const bool* DorvakInputProbeKeyboard(const bool* keys) {
  if (!s_probe.keyboard_left || !keys) return keys;
  std::memcpy(s_probe.snapshot, keys, sizeof s_probe.snapshot);
  s_probe.snapshot[SDL_SCANCODE_LEFT] = true;
  return s_probe.snapshot;
}

// Does not depend on the pad, so the answer stays the same after frame 900.
bool DorvakInputProbeLegacy() { return s_probe.armed && s_probe.legacy; }

// Clearing the pointer makes a second call harmless and lets later frames run without a trace.
void DorvakInputProbeClose() {
  if (s_probe.trace) DorvakLogClose(s_probe.trace);
  s_probe.trace = nullptr;
}
