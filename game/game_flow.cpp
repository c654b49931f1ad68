/*
 * Runs one console frame per call and layers the end-of-game fade, the rumble frame and the video
 * policy latch around it. DorvakRunFrame drives the sequence: it notices a replaced state by its
 * generation number, starts or advances the fade, then runs the frame between the rumble calls.
 * The file-wide s_flow carries everything from one call to the next, and the shading, policy and
 * rewind functions read or write that same record. The generation must be read again after a reset
 * or a restore, or the next frame would treat the flow's own change as a foreign one.
 */
#include "game/game_flow.h"

#include <cstdio>

#include "game/frame_scheduler.h"
#include "game/game_events.h"
#include "game/rumble.h"
#include "game/music_routing.h"
#include "host/config/dorvak_config.h"
#include "host/audio/host_audio.h"
#include "host/app/desktop_main.h"
#include "host/base/dorvak_log.h"
#include "host/config/kyr_config.h"
#include "host/game_loop_services.h"
#include "host/game_services.h"
#include "host/menu_services.h"
#include "host/recomp_menu.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"

namespace {

constexpr int kStart = 8;
constexpr uint32_t kFadeFrames = 60;

struct Flow {
  uint32_t fade;
  // Start bit of the last frame run, 0 or 8; a press counts only when this is 0.
  int32_t previous_start;
  uint64_t generation;
  // Set when the game state was replaced, so that an interlude contact already present in the new
  // state still counts as a hit.
  bool rebase_pending;
  int32_t video_policy;
  bool video_initialized;
  bool video_black;
};
Flow s_flow = {};

// Low byte first: 00 at $0400 and 2D at $0401 give $2D00.
uint16_t ram_word(uint16_t address) {
  return static_cast<uint16_t>(g_ram[address] | g_ram[address + 1] << 8);
}

}  // namespace

// The RAM test comes first, so neither word is read before the CPU has its work RAM.
int DorvakVideoScoreScreen() { return g_cpu.ram && ram_word(0x0400) == 0x2D00 && ram_word(0x1126) == 0x98B4; }

uint32_t DorvakFlowFade() { return s_flow.fade; }

void DorvakReboot() {
  DorvakRumbleSuspend(1);
  cpu_state_init(&g_cpu, g_cpu.ram);
  RtlReset(1);
  GameSessionReset();
  corvane_desktop_request_clock_reset();
  s_flow.fade = 0;
  s_flow.previous_start = 0;
  // Taken after RtlReset so that DorvakRunFrame does not see this reboot as a change of state.
  s_flow.generation = RtlStateGeneration();
  s_flow.rebase_pending = false;
  s_flow.video_black = false;
  s_flow.video_initialized = false;
}

int DorvakRunFrame(int pad) {
  // Returns before anything is counted, so a running fade also stands still while the menu is up.
  if (RecompMenuVisible() || RecompMenuDialogActive()) return 1;
  if (RecompMenuOwnsInput()) pad = 0;
  const int start = pad & kStart;
  if (RtlStateGeneration() != s_flow.generation) {
    // A reset or a state load: whatever the flow was doing belongs to the old game.
    s_flow.rebase_pending = true;
    s_flow.fade = 0;
    s_flow.previous_start = 0;
    s_flow.generation = RtlStateGeneration();
    s_flow.video_black = false;
    s_flow.video_initialized = false;
  }
  // Needs a fresh press: Start held from before the score screen does nothing, and a running fade
  // cannot be restarted.
  if (s_flow.fade == 0 && DorvakVideoScoreScreen() && start && !s_flow.previous_start) {
    s_flow.fade = 1;
    DorvakLogPrint(stderr, "[dorvak-flow] final score: Start, fading to boot\n");
  }
  s_flow.previous_start = start;
  // The press frame runs with fade 1 and the 60th with fade 60; the 61st call arrives with 61 and
  // reboots, then runs the new console's first frame without input.
  if (s_flow.fade > kFadeFrames) {
    DorvakReboot();
    DorvakLogPrint(stderr, "[dorvak-flow] core reset after final fade\n");
    pad = 0;
  }
  DorvakRumbleSetEnabled(g_config.controller_vibration);
  // The game must not react to Start itself while the picture fades.
  if (s_flow.fade) pad &= ~kStart;

  int result;
  if (!g_cpu.ram) {
    DorvakRumbleBegin(RtlSpeculativeFrame() ? 0 : 1, 0, 0);
    result = RtlRunFrame(pad);
  } else if (RtlSpeculativeFrame()) {
    // Speculative frames get a rumble frame marked 0 and skip the charge, contact and sound
    // probes, so a guessed frame raises none of those events.
    DorvakRumbleBegin(0, ram_word(0x1126), ram_word(0x1124));
    result = RtlRunFrame(pad);
  } else {
    // These three are sampled before the frame runs, because RtlRunFrame overwrites the work RAM
    // they come from.
    const bool charging_before = DorvakVideoRumbleCharging();
    const bool held = g_ram[0x0414] & 1;
    const bool contact_before = DorvakVideoRumbleInterludeContact();
    DorvakRumbleBegin(1, ram_word(0x1126), ram_word(0x1124));
    result = RtlRunFrame(pad);
    const bool charging_after = DorvakVideoRumbleCharging();
    // A release needs the charge to end within this frame, with bit 0 of $0414 set before it, and
    // bit 7 of $0414 and bit 5 of $043A set after it.
    const bool released =
        charging_before && held && !charging_after && (g_ram[0x043A] & 0x20) && (g_ram[0x0414] & 0x80);
    DorvakRumbleCharge(charging_after, released);
    // Normally only the change from no contact to contact counts; after a state change, contact
    // that was already there counts too.
    if ((!contact_before || s_flow.rebase_pending) && DorvakVideoRumbleInterludeContact()) DorvakRumbleInterludeHit();
    // The pending mark waits for a frame in which rumble is active, unless vibration is off and
    // there is nothing to wait for.
    if (DorvakRumbleFrameActive() || !g_config.controller_vibration) s_flow.rebase_pending = false;
    DorvakRumblePollSpc();
    DorvakRumbleEnd(DorvakVideoRumbleScene(), ram_word(0x1126), ram_word(0x1124));
  }
  if (s_flow.fade) ++s_flow.fade;
  return result;
}

// With 1 latched, a call with 2 still returns 1; after a black frame is reported, the next call
// latches and returns 2.
int DorvakFlowVideoPolicy(int policy) {
  if (s_flow.video_initialized && !s_flow.video_black) return s_flow.video_policy;
  s_flow.video_policy = policy;
  s_flow.video_initialized = true;
  s_flow.video_black = false;
  return policy;
}

void DorvakFlowVideoEndpoint(bool black) { s_flow.video_black = black; }

void DorvakFlowShade(uint32_t* pixels, int pitch, int width, int height) {
  if (!pixels || s_flow.fade == 0 || width <= 0 || height <= 0) return;
  // At fade 15, k is 45 and a channel of 200 becomes 200 * 45 / 60 = 150; from 60 on, k is 0,
  // which also keeps the subtraction from wrapping.
  const uint32_t k = s_flow.fade < kFadeFrames ? kFadeFrames - s_flow.fade : 0;
  for (int y = 0; y < height; ++y) {
    // The pitch is in bytes, so the row is found through a byte pointer.
    uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * pitch);
    for (int x = 0; x < width; ++x) {
      const uint32_t p = row[x];
      const uint32_t b = (p & 0xFF) * k / kFadeFrames;
      const uint32_t g = (p >> 8 & 0xFF) * k / kFadeFrames;
      const uint32_t r = (p >> 16 & 0xFF) * k / kFadeFrames;
      row[x] = (p & 0xFF000000u) | r << 16 | g << 8 | b;
    }
  }
}

// The generation and the pending mark are left out; DorvakFlowLoadRewind sets both itself.
void DorvakFlowSaveRewind(DorvakFlowRecord* record) {
  if (!record) return;
  record->fade = s_flow.fade;
  record->previous_start = static_cast<uint32_t>(s_flow.previous_start);
  record->video_policy = static_cast<uint32_t>(s_flow.video_policy);
  record->video_initialized = s_flow.video_initialized ? 1 : 0;
  record->video_black = s_flow.video_black ? 1 : 0;
}

void DorvakFlowLoadRewind(const DorvakFlowRecord* record) {
  if (!record) return;
  s_flow.fade = record->fade;
  s_flow.previous_start = static_cast<int32_t>(record->previous_start);
  s_flow.video_policy = static_cast<int32_t>(record->video_policy);
  s_flow.video_initialized = record->video_initialized != 0;
  s_flow.video_black = record->video_black != 0;
  // A restored frame is not a new state for the flow.
  s_flow.generation = RtlStateGeneration();
  s_flow.rebase_pending = false;
}
