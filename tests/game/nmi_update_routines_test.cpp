// Bank $80's NMI-time update routines against the reference cartridge's guest code: each edge
// case with values worked out by hand on the native code, then the same fixture interpreted with
// every call interpreted, which must leave the same machine, the same register writes in the same
// order and the same guest cycles.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "console/dma.h"
#include "console/joypad.h"
#include "game/recompiled/translated_routines.h"
#include "reference_machine.h"
#include "runtime/recomp_hw.h"
#include "runtime/watchdog.h"

namespace {

using namespace refm;

using W = std::vector<RegisterWrite>;

std::vector<RegisterWrite> writes_to(const Outcome& o, uint16_t address) {
  std::vector<RegisterWrite> out;
  for (const RegisterWrite& w : o.writes)
    if (w.address == address) out.push_back(w);
  return out;
}

void poke_long(uint32_t address, uint16_t v) { poke16(address & 0x1FFFF, v); }

// A DMA channel's registers, as the code that queues a request sets them.
void set_channel(int channel, uint8_t dmap, uint8_t bbad, uint32_t source, uint16_t count) {
  const uint16_t base = static_cast<uint16_t>(0x4300 + 16 * channel);
  const uint8_t bytes[7] = {dmap, bbad, static_cast<uint8_t>(source), static_cast<uint8_t>(source >> 8),
                            static_cast<uint8_t>(source >> 16), static_cast<uint8_t>(count),
                            static_cast<uint8_t>(count >> 8)};
  for (int i = 0; i < 7; ++i) cpu_write8(&g_cpu, 0x00, static_cast<uint16_t>(base + i), bytes[i]);
}

// Pad word as the automatic read reports it in JOY1/JOY2.
void set_pad(int port, uint16_t joy) { g_snes->padWord[port] = static_cast<uint16_t>(joypad_auto_read_word(joy)); }

struct Case {
  const char* name;
  RecompFn fn;
  uint32_t address;
  uint8_t m, x;
  std::function<void()> setup;
  std::function<void(const Outcome&)> check;
  uint64_t last_block;         // charge of the block the routine returns from
  uint64_t interpreter_extra;  // indexed stores with 16-bit index: one more cycle interpreted
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

// ---- Video update ($80:820D) ----

void video_state(uint8_t b040a, uint8_t b050c, uint8_t b050d, uint8_t b04ab, uint8_t b053c) {
  poke8(0x040A, b040a);
  poke8(0x050C, b050c);
  poke8(0x050D, b050d);
  poke8(0x04AB, b04ab);
  poke8(0x053C, b053c);
  poke_long(0x7E3580, 0x1234);
  poke_long(0x7E3582, 0x5678);
  poke_long(0x7E3584, 0xBEEF);
}

Case video(const char* name, uint8_t b040a, uint8_t b050c, uint8_t b050d, uint8_t b04ab, uint8_t b053c,
           std::function<void(const Outcome&)> check) {
  return {name, bank_80_820D_M1X1, 0x80820D, 1, 1,
          [=] { video_state(b040a, b050c, b050d, b04ab, b053c); }, std::move(check), 6, 0};
}

// With every queue empty the callees write only HDMAEN (the slots' end).
const W kQuiet = {{0x420C, 0x00}};

std::vector<Case> video_cases() {
  auto channel5 = [](bool reloaded) {
    return [=](const Outcome& o) {
      const W expected = reloaded ? W{{0x4352, 0xEF}, {0x4353, 0xBE}, {0x420C, 0x00}} : kQuiet;
      EXPECT_EQ(o.writes, expected);
      EXPECT_EQ(g_dma->channel[5].aAdr, reloaded ? 0xBEEF : 0xFFFF) << "$FFFF from power-on";
      EXPECT_EQ(o.m, 1);
      EXPECT_EQ(o.x, 1);
    };
  };
  return {
      video("channel5_value0_untouched", 0, 0, 0, 0, 0, channel5(false)),
      video("channel5_value5_untouched", 5, 0, 0, 0, 0, channel5(false)),
      video("channel5_value1_reloaded", 1, 0, 0, 0, 0, channel5(true)),
      video("channel5_value4_reloaded", 4, 0, 0, 0, 0, channel5(true)),
      video("channels34_high_byte_only_untouched", 0, 0x00, 0x80, 0, 0,
            [](const Outcome& o) { EXPECT_EQ(o.writes, kQuiet); }),
      video("channels34_reloaded", 0, 0x01, 0x00, 0, 0,
            [](const Outcome& o) {
              EXPECT_EQ(o.writes, (W{{0x4332, 0x34}, {0x4333, 0x12}, {0x4342, 0x78}, {0x4343, 0x56}, {0x420C, 0}}));
            }),
      video("value3_reset", 0, 0, 0, 3, 3,
            [](const Outcome& o) {
              EXPECT_EQ(o.wram[0x04AB], 0);
              EXPECT_EQ(o.wram[0x053C], 0);
            }),
      video("values2_and_4_stay", 0, 0, 0, 2, 4,
            [](const Outcome& o) {
              EXPECT_EQ(o.wram[0x04AB], 2);
              EXPECT_EQ(o.wram[0x053C], 4);
            }),
  };
}

// ---- DMA channel 7 queue ($80:82A2) ----
// The reference table's rows: 0 mask $01 VRAM pair $2116/$2117 in order ($00, $40); 1 mask $02
// OAM pair, second register 0 first; 2 mask $04 VRAM pair, second value $05 not written; 3 mask
// $18 CGRAM pair in order ($10, $FF).

Case queue(const char* name, uint8_t requests, std::function<void(const Outcome&)> check) {
  return {name, bank_80_82A2_M0X1, 0x8082A2, 0, 1,
          [=] {
            g_cpu.DB = 0x7E;  // the caller's, given back
            poke8(0x04A7, requests);
            for (int k = 0; k < 4; ++k) {  // row k's source: $7E:2000 + $100k
              poke8(0x1A50 + 3 * k, 0x00);
              poke8(0x1A51 + 3 * k, static_cast<uint8_t>(0x20 + k));
              poke8(0x1A52 + 3 * k, 0x7E);
            }
            for (int i = 0; i < 0x400; ++i) poke8(0x2000 + i, static_cast<uint8_t>(i * 7));  // $7E:2000
          },
          std::move(check), 10, 0};
}

W row_setup(uint8_t dmap, uint8_t bbad, uint8_t source_high, uint16_t count) {
  return {{0x4370, dmap}, {0x4371, bbad}, {0x4372, 0x00}, {0x4373, source_high}, {0x4374, 0x7E},
          {0x4375, static_cast<uint8_t>(count)}, {0x4376, static_cast<uint8_t>(count >> 8)}};
}
W join(std::initializer_list<W> parts) {
  W out;
  for (const W& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<Case> queue_cases() {
  const W start = {{0x420B, 0x80}};
  const W row0 = join({row_setup(0x01, 0x18, 0x20, 0x20), {{0x2116, 0x00}, {0x2117, 0x40}}, start});
  const W row1 = join({row_setup(0x00, 0x04, 0x21, 0x10), {{0x2103, 0x00}, {0x2102, 0x20}}, start});
  const W row2 = join({row_setup(0x01, 0x18, 0x22, 0x08), {{0x2116, 0x00}}, start});
  const W row3 = join({row_setup(0x00, 0x22, 0x23, 0x02), {{0x2121, 0x10}, {0x2122, 0xFF}}, start});
  auto served = [](W expected, uint8_t left) {
    return [=](const Outcome& o) {
      EXPECT_EQ(o.writes, expected);
      EXPECT_EQ(o.wram[0x04A7], left);
      EXPECT_EQ(o.DB, 0x7E);
      EXPECT_EQ(o.m, 1);
      EXPECT_EQ(o.x, 1);
    };
  };
  return {
      queue("queue_nothing_requested", 0x00,
            [](const Outcome& o) {
              EXPECT_TRUE(o.writes.empty());
              // 29, then four skipped rows of 6 + 6 + 17 with the mask test's taken branch, the
              // end test's taken branch and the 10 of the return.
              EXPECT_EQ(o.cycles, 29u + 4 * 30 + 7 + 10);
            }),
      queue("queue_pair_in_order", 0x01, served(row0, 0x00)),
      queue("queue_second_register_zero_written_first", 0x02, served(row1, 0x00)),
      queue("queue_second_register_nonzero_not_written", 0x04, served(row2, 0x00)),
      queue("queue_every_row", 0xFF, served(join({row0, row1, row2, row3}), 0xE0)),
      queue("queue_mask_partly_requested", 0x10, served(row3, 0x00)),
  };
}

// ---- DMA request slots ($80:8355) ----

struct Slot {
  int index;
  uint8_t control, destination, b2, b3, b4;
};

Case slots(const char* name, std::vector<Slot> list, uint8_t hdma_bits, std::function<void(const Outcome&)> check) {
  return {name, bank_80_8355_M1X1, 0x808355, 1, 1,
          [=] {
            poke8(0x026A, hdma_bits);
            for (const Slot& s : list) {
              const uint32_t at = 0x80 + 8 * s.index;
              poke8(at, s.control);
              poke8(at + 1, s.destination);
              poke8(at + 2, s.b2);
              poke8(at + 3, s.b3);
              poke8(at + 4, s.b4);
              const uint8_t bbad = s.destination == 0 ? 0x18 : (s.destination & 1) ? 0x22 : 0x04;
              set_channel(s.index, s.destination == 0 ? 0x01 : 0x00, bbad, 0x7E3000, 4);
            }
          },
          std::move(check), 14, 0};
}

std::vector<Case> slot_cases() {
  return {
      slots("slot_vram_starts_only_its_channel", {{1, 0x40, 0, 0x34, 0x12, 0x80}}, 0,
            [](const Outcome& o) {
              EXPECT_EQ(o.writes, (W{{0x2115, 0x80}, {0x2116, 0x34}, {0x2117, 0x12}, {0x420B, 0x02}, {0x420C, 0}}));
              EXPECT_EQ(o.wram[0x88], 0) << "served";
              EXPECT_EQ(o.wram[0x026B], 0) << "the channel bit carried out";
            }),
      slots("slot_cgram", {{2, 0x40, 1, 0x20, 0x99, 0x99}}, 0,
            [](const Outcome& o) {
              EXPECT_EQ(o.writes, (W{{0x2121, 0x20}, {0x420B, 0x04}, {0x420C, 0}}));
              EXPECT_EQ(o.wram[0x90], 0);
            }),
      slots("slot_oam", {{3, 0x40, 2, 0x10, 0x01, 0x99}}, 0,
            [](const Outcome& o) {
              EXPECT_EQ(o.writes, (W{{0x2102, 0x10}, {0x2103, 0x01}, {0x420B, 0x08}, {0x420C, 0}}));
              EXPECT_EQ(o.wram[0x98], 0);
            }),
      slots("slot_hdma_only_adds_its_bit", {{5, 0x41, 0, 0x34, 0x12, 0x80}}, 0x01,
            [](const Outcome& o) {
              EXPECT_EQ(o.writes, (W{{0x420C, 0x21}}));
              EXPECT_EQ(o.wram[0x026A], 0x21);
              EXPECT_EQ(o.wram[0xA8], 0);
            }),
      slots("slot_without_pending_bit_untouched", {{4, 0xBF, 0, 0x34, 0x12, 0x80}}, 0,
            [](const Outcome& o) {
              EXPECT_EQ(o.writes, kQuiet);
              EXPECT_EQ(o.wram[0xA0], 0xBF);
            }),
      slots("slots_in_channel_order",
            {{7, 0x41, 0, 0, 0, 0}, {0, 0x40, 1, 0x40, 0, 0}, {6, 0x40, 2, 0x00, 0x02, 0}}, 0,
            [](const Outcome& o) {
              EXPECT_EQ(o.writes, (W{{0x2121, 0x40}, {0x420B, 0x01}, {0x2102, 0x00}, {0x2103, 0x02}, {0x420B, 0x40},
                                     {0x420C, 0x80}}));
            }),
  };
}

// ---- VRAM upload list ($80:825D) ----

Case list(const char* name, uint8_t b0260, uint16_t pending, std::vector<uint16_t> words,
          std::function<void(const Outcome&)> check, uint64_t last_block) {
  return {name, bank_80_825D_M1X1, 0x80825D, 1, 1,
          [=] {
            poke8(0x0260, b0260);
            poke16(0x026E, pending);
            for (size_t i = 0; i < words.size(); ++i) poke16(0xC0 + 2 * i, words[i]);
          },
          std::move(check), last_block, 0};
}

std::vector<Case> list_cases() {
  return {
      list("list_off_returns_at_once", 0x80, 1, {0x0001, 0x1000, 0x1111, 0x0000},
           [](const Outcome& o) {
             EXPECT_TRUE(o.writes.empty());
             EXPECT_EQ(peek16(0x026E), 1);
             EXPECT_EQ(o.m, 1);
             EXPECT_EQ(o.x, 1);
           },
           6),
      list("list_not_pending", 0x00, 0, {0x0001, 0x1000, 0x1111, 0x0000},
           [](const Outcome& o) {
             EXPECT_TRUE(o.writes.empty());
             EXPECT_EQ(o.m, 1);
             EXPECT_EQ(o.x, 0);
           },
           6),
      list("list_two_entries", 0x00, 1,
           {0x8003, 0x1000, 0x1111, 0x2222, 0x3333, 0x7E02, 0x2000, 0x4444, 0x5555, 0x0000},
           [](const Outcome& o) {
             // Bit 15: VMAIN $81 (32-word steps); bits 8-14 of the second header are ignored.
             EXPECT_EQ(o.writes, (W{{0x2115, 0x81}, {0x2116, 0x00}, {0x2117, 0x10}, {0x2118, 0x11}, {0x2119, 0x11},
                                    {0x2118, 0x22}, {0x2119, 0x22}, {0x2118, 0x33}, {0x2119, 0x33},
                                    {0x2115, 0x80}, {0x2116, 0x00}, {0x2117, 0x20}, {0x2118, 0x44}, {0x2119, 0x44},
                                    {0x2118, 0x55}, {0x2119, 0x55}}));
             EXPECT_EQ(g_ppu->vram[0x1000], 0x1111);
             EXPECT_EQ(g_ppu->vram[0x1020], 0x2222);
             EXPECT_EQ(g_ppu->vram[0x1040], 0x3333);
             EXPECT_EQ(g_ppu->vram[0x2000], 0x4444);
             EXPECT_EQ(g_ppu->vram[0x2001], 0x5555);
             EXPECT_EQ(peek16(0x026E), 0) << "cleared after the upload";
             EXPECT_EQ(o.m, 0);
             EXPECT_EQ(o.x, 0);
           },
           14),
      list("list_empty_still_clears_pending", 0x00, 0x1234, {0x0000},
           [](const Outcome& o) {
             EXPECT_TRUE(o.writes.empty());
             EXPECT_EQ(peek16(0x026E), 0);
             EXPECT_EQ(o.m, 0);
             EXPECT_EQ(o.x, 0);
           },
           14),
  };
}

// ---- Input and registers ($80:83C9), byte copies ($80:83D0), joypads ($80:84E7) ----

void input_state() {
  poke8(0x02F8, 0x13);
  poke8(0x02F9, 0x04);
  poke8(0x02FA, 0x77);
  poke8(0x02E4, 0x01);
  poke8(0x02E5, 0x02);
  poke8(0x02E6, 0x1F);
  set_pad(0, 0x0080);
  set_pad(1, 0x8000);
  poke16(0x02D2, 0x1000);
  poke16(0x02D4, 0x0001);
}

const W kColour = {{0x2132, 0x21}, {0x2132, 0x42}, {0x2132, 0x9F}};

std::vector<Case> input_cases() {
  return {
      {"input_copies_colour_and_pads", bank_80_83C9_M1X1, 0x8083C9, 1, 1, input_state,
       [](const Outcome& o) {
         EXPECT_EQ(o.writes, join({{{0x212C, 0x13}, {0x212D, 0x04}}, kColour}));
         EXPECT_EQ(o.wram[0x0310], 0x77);
         EXPECT_EQ(peek16(0x02D2), 0x1080);
         EXPECT_EQ(peek16(0x02D4), 0x8001);
         EXPECT_EQ(o.m, 0);
         EXPECT_EQ(o.x, 1);
         EXPECT_EQ(o.DB, 0x00);
       },
       6, 3},
      {"copies_table_empty_still_sets_colour", bank_80_83D0_M1X1, 0x8083D0, 1, 1,
       [] {
         input_state();
         uint8_t* table = RomPtr(0x80840D);
         table[0] = table[1] = 0xFF;
       },
       [](const Outcome& o) {
         EXPECT_EQ(o.writes, kColour);
         EXPECT_EQ(o.wram[0x0310], 0x00);
         EXPECT_EQ(o.m, 1);
         EXPECT_EQ(o.x, 0);
         EXPECT_EQ(o.DB, 0x00);
       },
       39, 0},
      {"joypads_keep_every_button_seen", bank_80_84E7_M1X0, 0x8084E7, 1, 0, input_state,
       [](const Outcome& o) {
         EXPECT_TRUE(o.writes.empty());
         EXPECT_EQ(peek16(0x02D2), 0x1080);
         EXPECT_EQ(peek16(0x02D4), 0x8001);
         EXPECT_EQ(o.m, 0);
         EXPECT_EQ(o.x, 1);
       },
       6, 0},
  };
}

std::vector<Case> all_cases() {
  std::vector<Case> all;
  for (auto part : {video_cases(), queue_cases(), slot_cases(), list_cases(), input_cases()})
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

class NmiUpdates : public ::testing::TestWithParam<Case> {};

TEST_P(NmiUpdates, EdgeCaseHoldsNativelyAndTheGuestCodeLeavesTheSameMachine) {
  const Case& c = GetParam();
  const Fixture setup = [&] {
    set_widths(c.m, c.x);
    c.setup();
  };
  const Outcome native = run_native(c.fn, Entry::Jsr, setup);
  EXPECT_EQ(native.result, 0);
  EXPECT_EQ(native.S, 0x1F00) << "returned through its JSR frame";
  EXPECT_EQ(native.depth, 0);
  c.check(native);
  // The last block put the master clock its charge above the published clock (FastROM off).
  EXPECT_EQ(g_cpu.master_cycles - g_cpu.published_master, c.last_block * 8);

  const Outcome ref = run_reference(c.address, Entry::Jsr, setup);
  expect_same_state(native, ref);
  EXPECT_EQ(native.cycles + c.interpreter_extra, ref.cycles);
}

INSTANTIATE_TEST_SUITE_P(Cases, NmiUpdates, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The wait for the automatic joypad read ----

// A watchdog clock that reports five seconds gone at its first check after the frame start (every
// 10,000 blocks): a wait that never ends is stopped there.
int g_clock_reads = 0;
uint64_t stalled_clock() { return g_clock_reads++ == 0 ? 0 : 60000; }

// While the read is busy the routine tests HVBJOY again and again, each test a block of its own,
// and sees the read end; then it ORs the pads in.
TEST(Joypads, WaitWhileTheAutomaticReadIsBusyThenOrThePadsIn) {
  const Fixture setup = [] {
    set_widths(1, 0);
    input_state();
    g_snes->autoJoyTimer = 400;  // master clocks
  };
  boot();
  use_translations(true);
  setup();
  push_entry_frame(Entry::Jsr);
  g_clock_reads = 0;
  watchdog_set_clock(stalled_clock);
  snes_frame_counter = 1;  // the watchdog sleeps on frame 0
  WatchdogFrameStart();
  int r = -1;
  const uint64_t before = g_cpu.cycles;
  if (setjmp(g_watchdog_jmp) == 0) r = bank_80_84E7_M1X0(&g_cpu);
  watchdog_set_clock(nullptr);
  snes_frame_counter = 0;
  const uint64_t cycles = g_cpu.cycles - before;
  ASSERT_EQ(r, 0) << "still waiting after 10,000 tests";
  const Outcome native = capture(r, before);
  EXPECT_EQ(g_snes->autoJoyTimer, 0);
  EXPECT_EQ(peek16(0x02D2), 0x1080);
  // 3, the tests (8 each, 9 with the taken branch while busy), 10, 24 + 1 + 24, 6.
  constexpr uint64_t kNotBusy = 3 + 8 + 10 + 49 + 6;
  EXPECT_GT(cycles, kNotBusy) << "at least one busy test";
  EXPECT_EQ((cycles - kNotBusy) % 9, 0u);

  const Outcome ref = run_reference(0x8084E7, Entry::Jsr, setup);
  EXPECT_TRUE(ref.wram == native.wram) << "work RAM";
  EXPECT_EQ(ref.m, native.m);
  EXPECT_EQ(ref.x, native.x);
  EXPECT_EQ(ref.S, native.S);
}

// ---- Yield and resume ----

// Both updates bounced from interpreted code inside the scheduler, with the deadline falling
// inside them: they stop at a block start (of the update or of a callee, the joypad wait's tests
// included) and the interpreter finishes them, leaving what the interpreter alone leaves.
TEST(NmiUpdates, StoppedByTheDeadlineAreFinishedByTheInterpreterWithTheSameEndState) {
  const auto setup = [] {
    video_state(2, 1, 0, 3, 0);
    poke8(0x04A7, 0x03);
    for (int k = 0; k < 2; ++k) {
      poke8(0x1A50 + 3 * k, 0x00);
      poke8(0x1A51 + 3 * k, static_cast<uint8_t>(0x20 + k));
      poke8(0x1A52 + 3 * k, 0x7E);
    }
    poke8(0x88, 0x40);  // slot 1: VRAM
    poke8(0x8C, 0x80);
    poke8(0x8B, 0x30);
    set_channel(1, 0x01, 0x18, 0x7E2400, 0x10);
    poke8(0x90, 0x41);  // slot 2: HDMA
    poke16(0x026E, 1);
    const uint16_t list[] = {0x0002, 0x0400, 0xAAAA, 0xBBBB, 0x0000};
    for (int i = 0; i < 5; ++i) poke16(0xC0 + 2 * i, list[i]);
    input_state();
    g_snes->autoJoyTimer = 12000;  // still busy when the joypads are reached
  };
  const uint32_t kCaller = 0x80FF17;

  boot();
  use_translations(false);
  setup();
  interp_bridge_set_master_deadline(g_cpu.master_cycles + 1000000);
  ASSERT_NE(interp_bridge_run_until_quiescent(&g_cpu, kCaller), 0);
  interp_bridge_set_master_deadline(0);
  const Outcome ref = capture(0, 0);
  ASSERT_EQ(peek16(0x02D2), 0x1080) << "the interpreted updates ran through";

  std::set<uint32_t> stops;
  for (uint64_t into = 40; into <= 16000; into += 131) {
    boot();
    use_translations(true);
    setup();
    interp_bridge_set_master_deadline(g_cpu.master_cycles + into);
    ASSERT_NE(interp_bridge_run_until_quiescent(&g_cpu, kCaller), 0);
    const uint32_t resume = interp_bridge_lle_resume_pc() & 0xFFFFFF;
    interp_bridge_set_master_deadline(0);
    if (resume < 0x80820D || resume > 0x808506) continue;
    stops.insert(resume);
    SCOPED_TRACE(::testing::Message() << "resumed at " << std::hex << resume);
    interp_bridge_set_master_deadline(g_cpu.master_cycles + 1000000);
    ASSERT_NE(interp_bridge_run_until_quiescent(&g_cpu, resume), 0);
    interp_bridge_set_master_deadline(0);
    expect_same_state(capture(0, 0), ref);
  }
  EXPECT_GT(stops.size(), 10u) << "block starts the deadline fell on";
  EXPECT_TRUE(stops.count(0x8084E9)) << "a test of the joypad wait; last stop " << std::hex << *stops.rbegin() << " of " << std::dec << stops.size();
}

}  // namespace
