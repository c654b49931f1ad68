// The reference cartridge played through the game's frame scheduler for 600 frames, once with the
// game's dispatch table and once with every call interpreted: the same work RAM and VRAM after
// every frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "game/frame_scheduler.h"
#include "host/game_loop_services.h"
#include "reference_machine.h"

namespace {

using namespace refm;

constexpr int kFrames = 600;

uint64_t digest(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Work RAM without the dead stack bytes: below the stack pointer of the stack in use, and below
// the other's idle one (the scheduler's is empty, $1FFF, while a task runs: it comes back with TCS;
// task 0's is saved at $0012), lie only what calls and interrupts left. The two runs reach a point
// at slightly different master clocks, and the sound unit answers by guest time, so an interrupt
// may strike elsewhere and leave other dead bytes.
uint64_t live_wram_digest() {
  std::vector<uint8_t> ram(g_ram, g_ram + kWorkRamSize);
  const auto clear_below = [&ram](uint32_t page, uint32_t s) {
    if (s >= page && s < page + 0x100) std::fill(ram.begin() + page, ram.begin() + s + 1, 0);
  };
  const auto live_s = [](uint32_t page, uint32_t idle) { return (g_cpu.S & 0xFF00) == page ? g_cpu.S : idle; };
  clear_below(0x1F00, live_s(0x1F00, 0x1FFF));
  clear_below(0x1B00, live_s(0x1B00, peek16(0x0012)));  // task 0's stack starts at $1B7A
  return digest(ram.data(), ram.size());
}

struct Played {
  std::vector<uint64_t> wram, vram;
  std::vector<uint16_t> task_frames;  // task 0's frame count ($0800) after each frame
  uint64_t found = 0;
};

Played play(bool translated) {
  Played p;
  boot();
  GameSessionReset();
  use_translations(translated);
  uint64_t found_before = 0, missed = 0;
  cpu_dispatch_found_totals(&found_before, &missed);
  for (int f = 0; f < kFrames; ++f) {
    EXPECT_EQ(DorvakRunFrame(0), 0) << "frame " << f;
    p.wram.push_back(live_wram_digest());
    p.vram.push_back(digest(reinterpret_cast<const uint8_t*>(g_ppu->vram), sizeof g_ppu->vram));
    p.task_frames.push_back(peek16(0x0800));
  }
  uint64_t found_after = 0;
  cpu_dispatch_found_totals(&found_after, &missed);
  p.found = found_after - found_before;
  return p;
}

TEST(ReferenceFrames, TheTableAndTheInterpreterGiveTheSameFrames) {
  const Played native = play(true);
  const Played interpreted = play(false);
  // The translated routines ran: the slot fill once, the pump and its sender every frame.
  EXPECT_GT(native.found, static_cast<uint64_t>(kFrames / 2));
  EXPECT_EQ(interpreted.found, 0u);
  // A frame whose deadline falls inside a translated routine ends at the routine's next block
  // start natively and at the very instruction interpreted, so that one frame may end a few
  // stack bytes apart; the next frame must agree again, and such frames stay rare.
  int apart = 0;
  for (int f = 0; f < kFrames; ++f) {
    if (native.wram[f] == interpreted.wram[f] && native.vram[f] == interpreted.vram[f]) continue;
    ++apart;
    ASSERT_LT(f + 1, kFrames) << "the last frame differs";
    ASSERT_EQ(native.wram[f + 1], interpreted.wram[f + 1]) << "work RAM still differs after frame " << f + 1;
    ASSERT_EQ(native.vram[f + 1], interpreted.vram[f + 1]) << "VRAM still differs after frame " << f + 1;
  }
  EXPECT_LE(apart, 2) << "frames that ended apart";
  // Once running, the task does one frame's work per frame: it never falls behind the flag.
  int first = 0;
  while (first < kFrames && native.task_frames[first] == 0) ++first;
  ASSERT_LT(first, 100) << "task 0 started";
  for (int f = first + 1; f < kFrames; ++f)
    EXPECT_EQ(native.task_frames[f], native.task_frames[f - 1] + 1) << "frame " << f;
}

}  // namespace
