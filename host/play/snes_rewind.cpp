// Hold-to-rewind (see the header). Entry buffers are allocated on first use and reused as the ring
// wraps, so a snapshot costs no allocation once the ring has filled.
#include "host/play/snes_rewind.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "console/ppu/ppu_raster.h"
#include "host/base/dorvak_log.h"
#include "host/game_services.h"
#include "host/config/kyr_config.h"
#include "host/play/play_services.h"

namespace {

constexpr size_t kProbeScratch = 2097152;

// One moment of play in three parts: machine state, raster record and flow record. They belong to
// the same frame only while valid is 1.
struct Entry {
  std::unique_ptr<uint8_t[]> state;
  std::unique_ptr<uint8_t[]> raster;
  uint64_t state_length = 0;
  uint64_t state_capacity = 0;
  uint64_t raster_length = 0;
  DorvakFlowRecord flow{};
  int valid = 0;
};

// head is the slot the next snapshot goes into and count the number held. selection counts back
// from the newest entry, 0 being the newest and -1 none. probed is the size of the first snapshot,
// 0 until measured.
struct Rewind {
  int interval = 4;
  int depth = 240;
  int enabled = 1;
  int configured = 0;
  std::unique_ptr<Entry[]> ring;
  int head = 0;
  int count = 0;
  int open = 0;
  int selection = -1;
  int tick = 0;
  uint64_t probed = 0;
};

Rewind g;

// Adding depth keeps the index from going negative: with depth 240, head 2 and selection 3, the
// slot is (2 - 1 - 3 + 240) % 240 = 238. Needs selection below count.
Entry& entry_at(int selection) { return g.ring[(g.head - 1 - selection + g.depth) % g.depth]; }

}  // namespace

void snes_rewind_configure() {
  int depth = g_config.rewind_depth;
  depth = depth < 4 ? 4 : depth > 240 ? 240 : depth;
  const int interval = (g_config.rewind_interval == 2 || g_config.rewind_interval == 6) ? g_config.rewind_interval : 4;
  // Unchanged settings keep the recorded history; a new depth or interval throws it away. The
  // environment variable is therefore read again only after a change or a shutdown.
  if (g.configured && depth == g.depth && interval == g.interval) return;
  g.ring.reset();
  g.depth = depth;
  g.interval = interval;
  g.head = g.count = g.open = g.tick = 0;
  g.probed = 0;
  g.selection = -1;
  g.enabled = 1;
  g.configured = 1;
  const char* env = std::getenv("CORVANE_REWIND");
  if (env && env[0] == '0') {
    g.enabled = 0;
    return;
  }
  g.ring.reset(new (std::nothrow) Entry[size_t(depth)]);
  if (!g.ring) {
    g.enabled = 0;
    DorvakLogPrint(stderr, "[snes_rewind] allocation failed; disabled\n");
    return;
  }
  // With 240 snapshots every 4 frames this reports 960 / 60 = 16.0 seconds.
  DorvakLogPrint(stderr, "[snes_rewind] hold mode: %d snapshots every %d frames (%.1fs)\n", depth, interval,
                 depth * interval / 60.0);
}

void snes_rewind_shutdown() {
  g.ring.reset();
  g.head = g.count = g.open = g.tick = 0;
  g.probed = 0;
  g.selection = -1;
  g.enabled = 1;
  g.configured = 0;
}

void snes_rewind_note_frame() {
  if (!g.enabled || !g.ring || g.open) return;
  if (++g.tick < g.interval) return;
  g.tick = 0;
  // The snapshot size is measured once, into a large temporary buffer, so that each ring entry can
  // be allocated close to its real size. A failed probe is tried again one interval later.
  if (g.probed == 0) {
    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[kProbeScratch]);
    if (!scratch) return;
    const size_t n = RtlSaveSnapshotToMemory(scratch.get(), kProbeScratch);
    if (n == 0) return;
    g.probed = n;
    DorvakLogPrint(stderr, "[snes_rewind] snapshot is %zu bytes; no thumbnails\n", n);
  }
  Entry& e = g.ring[g.head];
  if (!e.state) {
    // The extra 4096 bytes leave room for later snapshots larger than the first.
    e.state_capacity = g.probed + 4096;
    e.state.reset(new (std::nothrow) uint8_t[e.state_capacity]);
  }
  const size_t raster_size = ppu_rasterSnapshotSize();
  if (!e.raster) {
    e.raster_length = raster_size;
    e.raster.reset(new (std::nothrow) uint8_t[raster_size ? raster_size : 1]);
  }
  if (!e.state || !e.raster) return;
  // Cleared before the buffers are overwritten. In a full ring this slot is the oldest entry and
  // still counted, so if a later step fails, the flag makes a restore refuse the half-written
  // data. head has not moved, so the next snapshot reuses the slot.
  e.valid = 0;
  const size_t n = RtlSaveSnapshotToMemory(e.state.get(), e.state_capacity);
  if (n == 0) return;
  if (!ppu_rasterSaveSnapshot(e.raster.get(), e.raster_length)) return;
  DorvakFlowSaveRewind(&e.flow);
  e.state_length = n;
  e.valid = 1;
  g.head = (g.head + 1) % g.depth;
  if (g.count < g.depth) ++g.count;
}

int snes_rewind_open() {
  if (!g.enabled || !g.ring || g.count < 2) return 0;
  g.open = 1;
  // Starts before the newest entry, so the first tick restores entry 0 and the second the one
  // before it.
  g.selection = -1;
  return 1;
}

int snes_rewind_is_open() { return g.open; }

unsigned snes_rewind_restore_current() {
  if (!g.ring || g.selection < 0 || g.selection >= g.count) return 0;
  const Entry& e = entry_at(g.selection);
  if (!e.valid) return 0;
  if (!RtlLoadSnapshotFromMemory(e.state.get(), e.state_length)) return 0;
  if (!ppu_rasterLoadSnapshot(e.raster.get(), e.raster_length)) return 0;
  DorvakFlowLoadRewind(&e.flow);
  return 1;
}

// Drops the entries newer than the selected one and makes that one the newest. With head 10, count
// 8 and selection 3, slot 6 was restored; count becomes 5 and head 7, so recording goes on right
// after slot 6.
void snes_rewind_commit() {
  if (!g.open) return;
  if (g.selection >= 0) {
    g.count -= g.selection;
    g.head = (g.head - g.selection + g.depth) % g.depth;
  }
  g.open = 0;
  g.selection = -1;
  g.tick = 0;
}

void snes_rewind_close() { snes_rewind_commit(); }

int snes_rewind_tick() {
  // At the oldest entry nothing more is restored, but the gesture stays open until it is
  // committed.
  if (!g.open || g.selection >= g.count - 1) return 0;
  ++g.selection;
  if (snes_rewind_restore_current()) return 1;
  DorvakLogPrint(stderr, "[snes_rewind] internal snapshot refused; stopped\n");
  snes_rewind_commit();
  return 0;
}

void snes_rewind_step(int direction) {
  if (direction < 0) snes_rewind_tick();
}

int snes_rewind_enabled() { return g.enabled && g.ring; }

float snes_rewind_selected_seconds() {
  // Selection 15 at interval 4 gives 60 frames, or 1.0 second; no selection counts as 0.
  return float(g.interval) * float(g.selection > 0 ? g.selection : 0) / 60.0f;
}

void snes_rewind_note_framebuffer() {}

int snes_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}

int snes_rewind_count() { return g.count; }
int snes_rewind_selection() { return g.selection; }
int snes_rewind_depth() { return g.depth; }
int snes_rewind_interval() { return g.interval; }
