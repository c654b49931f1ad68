// Run-ahead (see the header). The rollback buffer only grows and lives until shutdown.
#include "host/play/snes_runahead.h"

#include "host/base/host_services.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "console/snes.h"
#include "host/base/dorvak_log.h"
#include "host/play/play_services.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"

namespace {

constexpr int kMaxDepth = 4;
// Consecutive frames the game may refuse a rollback before run-ahead gives up.
constexpr int kUnrewindableLimit = 119;

// unrewindable counts refusals in a row, and warned keeps the missing-capture and missing-buffer
// messages to one between them. capacity is the size of buffer in bytes, 0 when there is none.
struct RunAhead {
  int depth = 0;
  void (*capture)(void*, int) = nullptr;
  void* context = nullptr;
  int unrewindable = 0;
  int warned = 0;
  std::unique_ptr<uint8_t[]> buffer;
  uint64_t capacity = 0;
};

RunAhead g;

void set_depth(int requested) {
  const int depth = requested < 0 ? 0 : requested > kMaxDepth ? kMaxDepth : requested;
  if (depth == g.depth) return;
  g.depth = depth;
  DorvakLogPrint(stderr, "[runahead] %d frame(s)%s\n", depth, requested > 0 ? "" : " (off)");
}

// Shows the authoritative frame; run-ahead stays on.
int show_authoritative() {
  g.capture(g.context, 1);
  return 1;
}

}  // namespace

void snes_runahead_set_frames(int frames) { set_depth(frames); }
int snes_runahead_frames() { return g.depth; }

void snes_runahead_set_capture(void (*capture)(void*, int), void* context) {
  g.capture = capture;
  g.context = context;
}

void snes_runahead_configure() {
  // The audio catch-up's consumer watch asks through the base hook.
  host_set_runahead_active_hook(snes_runahead_active);
  const char* env = std::getenv("CORVANE_RUNAHEAD");
  if (!env || !*env) return;
  // Text that is not a number reads as 0, which turns run-ahead off.
  set_depth(std::atoi(env));
}

bool snes_runahead_active() { return g.depth > 0 && g_snes != nullptr; }

// Frees only the buffer; depth and capture stay, and the next run-ahead frame allocates again.
void snes_runahead_shutdown() {
  g.buffer.reset();
  g.capacity = 0;
}

int snes_runahead_run_frame(int input) {
  if (g.depth <= 0 || !g_snes) return 0;
  if (!g.capture) {
    if (!g.warned) {
      DorvakLogPrint(stderr, "[runahead] host provided no frame capture; disabling run-ahead\n");
      g.warned = 1;
    }
    g.depth = 0;
    return 0;
  }
  // From here on every path returns 1. Returning 0 would make the caller run the frame a second
  // time.
  DorvakRunFrame(input);

  if (g_rtl_game_info && g_rtl_game_info->rollback_bound && g_rtl_game_info->rollback_bound() == 0) {
    // The 120th refusal in a row switches run-ahead off; a single accepted frame starts the count
    // again.
    if (++g.unrewindable > kUnrewindableLimit) {
      DorvakLogPrint(stderr, "[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n");
      g.depth = 0;
    }
    return show_authoritative();
  }
  g.unrewindable = 0;

  const uint64_t bound = RtlRollbackSnapshotBound();
  bool have_buffer = bound != 0;
  if (have_buffer && (!g.buffer || g.capacity < bound)) {
    // The old buffer goes first, so the two never exist together, and a zero capacity stays true
    // if the allocation fails.
    g.buffer.reset();
    g.capacity = 0;
    if (bound <= SIZE_MAX) g.buffer.reset(new (std::nothrow) uint8_t[size_t(bound)]);
    if (g.buffer) {
      g.capacity = bound;
      DorvakLogPrint(stderr, "[runahead] snapshot buffer is %zu bytes\n", size_t(bound));
    } else {
      have_buffer = false;
    }
  }
  if (!have_buffer) {
    if (!g.warned) {
      DorvakLogPrint(stderr, "[runahead] no snapshot buffer; running normally\n");
      g.warned = 1;
    }
    return show_authoritative();
  }

  g.capture(g.context, 0);
  const size_t length = RtlRollbackSaveToMemory(g.buffer.get(), size_t(g.capacity));
  if (length == 0) return show_authoritative();

  // These values are put back by hand after the speculative frames, apart from what the rollback
  // record restores.
  const uint8_t render_skip = g_snes->renderSkip;
  const int32_t frame_counter = snes_frame_counter;
  const uint32_t cursor = RtlAudioProducerCursor();
  RtlSetSpeculativeFrame(1);
  for (int i = 1; i <= g.depth; ++i) {
    // Only the last speculative frame is drawn: at depth 3, frames 1 and 2 skip rendering and
    // frame 3 renders.
    g_snes->renderSkip = i < g.depth ? 1 : 0;
    RtlRunFrame(input);
  }
  g_snes->renderSkip = render_skip;
  // Must come before the rollback load, while the last speculative frame is still the current one.
  g.capture(g.context, 1);
  RtlSetSpeculativeFrame(0);
  RtlAudioRewindProducer(cursor);

  // After a failed load the guest simply stays ahead by the speculative frames. The picture was
  // already captured, so the host frame still counts as run.
  if (!RtlRollbackLoadFromMemory(g.buffer.get(), length)) {
    DorvakLogPrint(stderr,
                   "[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced %d extra frame(s))\n",
                   g.depth);
    g.depth = 0;
  }
  snes_frame_counter = frame_counter;
  // Set again after the load, so the flag ends at its earlier value whatever the record held.
  g_snes->renderSkip = render_skip;
  return 1;
}
