/*
 * Runs two scripted checks of the save-state browser and rewind, each tied to a frame number read
 * from the environment. The pad check splits its work: SelftestPadFrame presses the open gestures
 * and logs the verdict, while SelftestPadPump, called on passes of an open modal loop, lets go,
 * navigates and confirms. s_phase tells the pump which loop it is driving, and s_opened and
 * s_failed carry the outcome back to the verdict. The browser check bypasses the pad and hands pad
 * words straight to the menu. Both setup calls must come before their frame calls, or nothing is
 * armed.
 */
#include "host/diag/host_selftest.h"

#include <SDL3/SDL.h>

#include <cstdlib>

#include "host/app/desktop_main.h"
#include "host/base/dorvak_log.h"
#include "host/video/presentation.h"
#include "host/recomp_game_host.h"
#include "host/play/snes_rewind.h"
#include "host/play/snes_savestate_menu.h"

namespace {

constexpr int kPadButtons = 15, kPadAxes = 6;
// Virtual buttons are SDL's gamepad buttons: south, east, west, north, back, guide, start, left stick,
// right stick, left shoulder, right shoulder, d-pad up, down, left, right.
constexpr int kSouth = 0, kBack = 4, kRightStick = 8, kRightShoulder = 10, kDpadDown = 12, kDpadLeft = 13;
// Select (bit 2) and R (bit 11) of the pad word: the browser's open gesture.
constexpr uint32_t kSelectR = 2052;
constexpr uint32_t kPadA = 256, kPadX = 512;

SDL_JoystickID s_pad_id = 0;
SDL_Joystick* s_pad = nullptr;
long s_pad_frame = -1;
// Stays 0 until the first gesture frame, so a modal loop entered earlier gets no scripted input.
int s_phase = 0;        // 1 browser, 2 rewind
unsigned s_opened = 0;  // bit 0 browser, bit 1 rewind
bool s_failed = false;
// Wider than the frame counter so that -1 matches no frame and frame 0 still counts as new.
int64_t s_last_frame = -1;
unsigned s_rewind_pumps = 0;

struct BrowserTest {
  bool armed = false;
  bool done = false;
  long frame = 0;
  // Fires on an exact match only: a counter that is already past the frame, or a negative frame,
  // leaves the test idle.
  bool due(uint32_t counter) const { return armed && !done && frame >= 0 && static_cast<long>(counter) == frame; }
};
BrowserTest s_loadat, s_selftest;
bool s_saveonly = false, s_saveload = false;

void set_button(int button, bool down) {
  if (s_pad) SDL_SetJoystickVirtualButton(s_pad, button, down);
}

void release_all() {
  for (int b = 0; b < kPadButtons; ++b) set_button(b, false);
}

int32_t ticks_ms() { return static_cast<int32_t>(SDL_GetTicks()); }

// Navigates with one pad word at the current time and with nothing one tick later, as a press and
// release would.
void press_in_browser(uint32_t word) {
  const int32_t now = ticks_ms();
  snes_savestate_menu_poll_nav(word, now);
  snes_savestate_menu_poll_nav(0, now + 1);
}

// Setting the variable is enough to arm the test: strtol turns text without digits into 0, so such
// a value fires at frame 0.
BrowserTest read_frame_switch(const char* name) {
  BrowserTest t;
  if (const char* v = HostGetenv(name)) {
    t.armed = true;
    t.frame = std::strtol(v, nullptr, 10);
  }
  return t;
}

}  // namespace

void SelftestPadSetup() {
  const char* v = HostGetenv("OVERLAY_SELFTEST_PAD");
  if (!v) return;
  // Base 0 also takes hex and octal, unlike the browser switches: "0x10" is frame 16 and "010" is
  // frame 8.
  s_pad_frame = std::strtol(v, nullptr, 0);
  if (s_pad_frame < 0) {
    s_pad_frame = -1;
    return;
  }
  SDL_VirtualJoystickDesc desc;
  // Fills in the structure's version field, which SDL checks, and zeroes the rest.
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.nbuttons = kPadButtons;
  desc.naxes = kPadAxes;
  desc.name = "corvane self-test pad";
  s_pad_id = SDL_AttachVirtualJoystick(&desc);
  s_pad = s_pad_id ? SDL_OpenJoystick(s_pad_id) : nullptr;
  if (!s_pad) {
    // A pad that attached but did not open is taken away again, because the other functions judge
    // by s_pad alone.
    if (s_pad_id) SDL_DetachVirtualJoystick(s_pad_id);
    s_pad_id = 0;
    s_failed = true;
  }
  DorvakLogPrintf("[overlay_selftest_pad] virtual gamepad %s\n", s_pad ? "attached" : "FAILED to attach");
}

void SelftestPadShutdown() {
  if (!s_pad) return;
  SDL_CloseJoystick(s_pad);
  SDL_DetachVirtualJoystick(s_pad_id);
  s_pad = nullptr;
  s_pad_id = 0;
}

bool SelftestPadExists() { return s_pad != nullptr; }

bool SelftestPadAcceptsJoystick(int32_t joystick_id) {
  return !s_pad || joystick_id == static_cast<int32_t>(s_pad_id);
}

void SelftestPadFrame(uint32_t frame) {
  // Comes before the early return so that the pass count starts at 0 for each new opening of
  // rewind.
  if (!snes_rewind_is_open()) s_rewind_pumps = 0;
  if (!s_pad || static_cast<int64_t>(frame) == s_last_frame) return;
  s_last_frame = frame;
  const int64_t f = frame, n = s_pad_frame;
  // With n = 100 the browser gesture goes down at 100, rewind's at 160, and the verdict comes at
  // 220. Frames in between take the last branch, which lifts whatever is still held.
  if (f == n) {
    DorvakLogPrintf("[overlay_selftest_pad] frame %u: holding Select+R on the pad\n", frame);
    s_phase = 1;
    set_button(kBack, true);
    set_button(kRightShoulder, true);
  } else if (f == n + 60) {
    DorvakLogPrintf("[overlay_selftest_pad] frame %u: holding Select+R3 on the pad\n", frame);
    s_phase = 2;
    set_button(kBack, true);
    set_button(kRightStick, true);
  } else if (f == n + 120) {
    // Both bits must be set. When neither is, only the browser is named.
    if ((s_opened & 3u) != 3u) {
      DorvakLogPrintf("[overlay_selftest_pad] FAIL: %s never opened from the pad gesture\n",
                      (s_opened & 1u) ? "rewind" : "the save-state browser");
      s_failed = true;
    }
    DorvakLogPrintf("[overlay_selftest_pad] %s\n",
                    s_failed ? "FAIL" : "ok: browser and rewind both opened and closed from the pad");
  } else {
    release_all();
  }
}

void SelftestPadPump(unsigned pump) {
  if (!s_pad || s_phase == 0) return;
  const int nav_button = s_phase == 1 ? kDpadDown : kDpadLeft;
  switch (pump) {
    case 0:
      // Phase 1 sets bit 0 and phase 2 sets bit 1; phase 0 has already returned, so the shift is
      // never negative.
      s_opened |= 1u << (s_phase - 1);
      break;
    case 2:
      // The gesture buttons must be up before the navigation presses start, or they would be read
      // together.
      release_all();
      break;
    case 6:
      set_button(nav_button, true);
      break;
    case 9:
      set_button(nav_button, false);
      break;
    case 14:
      set_button(kSouth, true);
      break;
    // Reaching this pass is itself the failure, since a loop that has closed stops pumping.
    // Closing by call keeps the program from staying in the loop.
    case 40:
      DorvakLogPrintf("[overlay_selftest_pad] FAIL: %s did not close from the pad within 40 pumps\n",
                      s_phase == 1 ? "save-state browser" : "rewind");
      s_failed = true;
      if (s_phase == 1)
        snes_savestate_menu_close();
      else
        snes_rewind_close();
      break;
    default:
      break;
  }
}

void SelftestPadRewindPass() {
  if (snes_rewind_is_open()) SelftestPadPump(s_rewind_pumps++);
}

unsigned SelftestPadOpenedMask() { return s_opened; }
bool SelftestPadFailed() { return s_failed; }

void SelftestBrowserSetup() {
  s_loadat = read_frame_switch("OVERLAY_SELFTEST_LOADAT");
  s_selftest = read_frame_switch("OVERLAY_SELFTEST");
  s_saveonly = HostGetenv("OVERLAY_SELFTEST_SAVEONLY") != nullptr;
  s_saveload = HostGetenv("OVERLAY_SELFTEST_SAVELOAD") != nullptr;
}

void SelftestBrowserFrame(uint32_t frame) {
  if (s_loadat.due(frame)) {
    // Set before the attempt, so a repeated counter value does not run it twice and a failed
    // opening is not retried.
    s_loadat.done = true;
    DorvakLogPrintf("[overlay_selftest] loading the state saved earlier, at frame %ld\n", s_loadat.frame);
    if (snes_savestate_menu_poll_open(kSelectR)) {
      press_in_browser(kPadA);
      snes_savestate_menu_close();
      HostAfterStateChange();
      DorvakLogPrintf("[overlay_selftest] load issued\n");
    }
  }
  if (s_selftest.due(frame)) {
    s_selftest.done = true;
    DorvakLogPrintf("[overlay_selftest] opening save-state browser at frame %ld\n", s_selftest.frame);
    if (!snes_savestate_menu_poll_open(kSelectR)) {
      DorvakLogPrintf("[overlay_selftest] FAILED: gesture did not open it\n");
      return;
    }
    for (int i = 0; i < 30; ++i) PresentFrozenWithOverlay();
    if (s_saveonly) {
      DorvakLogPrintf("[overlay_selftest] pad X (save) only\n");
      press_in_browser(kPadX);
    }
    // Independent of the save-only switch: with both set, the state is saved twice before the
    // load.
    if (s_saveload) {
      DorvakLogPrintf("[overlay_selftest] pad X (save)...\n");
      press_in_browser(kPadX);
      PresentFrozenWithOverlay();
      DorvakLogPrintf("[overlay_selftest] pad A (load)...\n");
      press_in_browser(kPadA);
      DorvakLogPrintf("[overlay_selftest] after load, menu is %s\n", snes_savestate_menu_is_open() ? "open" : "closed");
    }
    snes_savestate_menu_close();
    DorvakLogPrintf("[overlay_selftest] pumped 30 present passes, closed: %s\n",
                    snes_savestate_menu_is_open() ? "STILL OPEN" : "ok");
    // Runs even when the browser was merely presented; only a failed opening skips it.
    HostAfterStateChange();
  }
}
