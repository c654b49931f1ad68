// Bank $A2's loader passes on data laid out in work RAM, sent through the real port transfers to
// the fixture driver, against audio-RAM layouts worked out by hand and against the interpreter:
// the instrument pass (set-address words, index table, slots in order of first use, a set listed
// twice, a slot set beforehand, the set list crossing a bank, the slot counter wrapping), the
// sample pass (directory on a 256-byte boundary, free slots skipped, even start addresses, data
// across a 32 KiB bank, no used slot), the block sets (swapped count, a block listed twice, an
// entry crossing a 32 KiB bank, the empty set), the index tables and the port toggle.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/apu/apu.h"
#include "game/recompiled/translated_routines.h"
#include "sound_loader_machine.h"

namespace {

using namespace loadm;

void put_be16(uint32_t at, uint16_t v) { put(at, {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}); }
uint8_t table(const LoaderRun& r, uint32_t at) { return r.outcome.wram[at & 0x1FFFF]; }
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- Instrument pass ----

constexpr uint32_t kInstruments = 0x7F8000;
constexpr uint32_t kRecords = kInstruments + 0x40;

// Record r of the test sets: byte 12 names its sample.
const uint8_t kRecordSamples[4] = {5, 3, 7, 5};
std::vector<uint8_t> record(int r) {
  std::vector<uint8_t> v(16);
  for (int i = 0; i < 16; ++i) v[i] = i == 12 ? kRecordSamples[r] : static_cast<uint8_t>(0x10 * r + i);
  return v;
}

// Set 0: three records (samples 5, 3, 7); set 1: one record (sample 5).
void put_instruments() {
  put_be16(kInstruments + 2, 0x40);  // set 0: offset, size
  put_be16(kInstruments + 4, 48);
  put_be16(kInstruments + 6, 0x70);  // set 1
  put_be16(kInstruments + 8, 16);
  for (int r = 0; r < 4; ++r)
    for (int i = 0; i < 16; ++i) wram(kRecords + 16 * r + i) = record(r)[i];
  for (uint32_t a = 0x7FF000; a < 0x7FF280; ++a) wram(a) = 0xFF;
}

void instrument_setup(uint32_t list, std::initializer_list<uint8_t> sets) {
  put_instruments();
  uint32_t at = list;
  for (uint8_t s : sets) wram(at++) = s;
  put_dp16(0x1C, 0x2000);
  put_dp16(0x1E, static_cast<uint16_t>(sets.size()));
  put_pointer(0x24, list);
  put_pointer(0x06, kInstruments);
}

TEST(InstrumentPass, GivesSlotsInOrderOfFirstUseAndUploadsEveryListedSet) {
  const Fixture setup = [] {
    instrument_setup(0x7F3000, {1, 0, 1});  // set 1 listed twice
    wram(0x7FF180 + 7) = 0x40;              // sample 7's slot set beforehand
  };
  const LoaderRun native = run_native(bank_A2_8512_M0X0, setup);
  ASSERT_EQ(native.outcome.result, 0);
  expect_layout(native.aram,
                {{{0x0800, 0x2000}, {0x2000, 0x2006}, {0x2002, 0x2016}, {0x2004, 0x2046}},
                 {{0x2006, record(3)},                                     // set 1
                  {0x2016, concat({record(0), record(1), record(2)})},    // set 0
                  {0x2046, record(3)}}});                                  // set 1 again
  EXPECT_EQ(table(native, 0x7FF100), 1);
  EXPECT_EQ(table(native, 0x7FF101), 2) << "a set listed twice keeps its later position";
  EXPECT_EQ(table(native, 0x7FF185), 0) << "sample 5: first used, shared";
  EXPECT_EQ(table(native, 0x7FF183), 1);
  EXPECT_EQ(table(native, 0x7FF187), 0x40) << "kept";
  EXPECT_EQ(table(native, 0x7FF200), 5);
  EXPECT_EQ(table(native, 0x7FF201), 3);
  EXPECT_EQ(table(native, 0x7FF240), 7) << "the kept slot number indexes the slot table";
  EXPECT_EQ(table(native, 0x7FF202), 0xFF);
  EXPECT_EQ(dp16(native.outcome.wram, 0x1C), 0x2056);
  EXPECT_EQ(native.outcome.wram[0x033C], 2) << "slots given out";
  EXPECT_EQ(native.outcome.Y, 0x80);
  EXPECT_EQ(native.outcome.depth, 0) << "the record and set nest unwound";
  const LoaderRun ref = run_reference(0xA28512, setup);
  expect_equivalent(native, ref, false);
}

TEST(InstrumentPass, TheSetListGoesOnInTheNextBankAfterFFFF) {
  const Fixture setup = [] { instrument_setup(0x7EFFFF, {0, 1}); };
  const LoaderRun native = run_native(bank_A2_8512_M0X0, setup);
  ASSERT_EQ(native.outcome.result, 0);
  EXPECT_EQ(table(native, 0x7FF100), 0);
  EXPECT_EQ(table(native, 0x7FF101), 1) << "set 1 read at $7F:0000";
  EXPECT_EQ(pointer(native.outcome.wram, 0x50), 0x7F0001u);
  const LoaderRun ref = run_reference(0xA28512, setup);
  expect_equivalent(native, ref, false);
}

// 256 records naming samples 0-255: the byte-wide slot counter gives out $00-$FF and wraps to 0;
// the slot-to-sample step reads only samples 0-$7F.
TEST(InstrumentPass, TheSlotCounterWrapsAfter256Slots) {
  const Fixture setup = [] {
    instrument_setup(0x7F3000, {2});
    put_be16(kInstruments + 10, 0x1000);  // set 2: 256 records at $7F:9000
    put_be16(kInstruments + 12, 0x1000);
    for (int r = 0; r < 256; ++r)
      for (int i = 0; i < 16; ++i) wram(kInstruments + 0x1000 + 16 * r + i) = static_cast<uint8_t>(i == 12 ? r : r ^ i);
  };
  const LoaderRun native = run_native(bank_A2_8512_M0X0, setup);
  ASSERT_EQ(native.outcome.result, 0);
  EXPECT_EQ(native.outcome.wram[0x033C], 0) << "wrapped";
  std::vector<uint8_t> records;
  for (int r = 0; r < 256; ++r)
    for (int i = 0; i < 16; ++i) records.push_back(static_cast<uint8_t>(i == 12 ? r : r ^ i));
  expect_layout(native.aram, {{{0x0800, 0x2000}, {0x2000, 0x2002}}, {{0x2002, records}}});
  EXPECT_EQ(table(native, 0x7FF180 + 0x7F), 0x7F);
  EXPECT_EQ(table(native, 0x7FF200 + 0x05), 0x05);
  EXPECT_EQ(native.outcome.depth, 0);
  const LoaderRun ref = run_reference(0xA28512, setup);
  expect_equivalent(native, ref, false);
}

// ---- Sample pass ----

constexpr uint32_t kSamples = 0x7E8000;

// Samples 0-2 {offset, length, loop start}; sample 2's data lies past $7E:FFFF, at $7F:8010.
void put_samples() {
  const struct {
    uint32_t offset;
    uint16_t length, loop;
  } kTable[] = {{0x100, 5, 2}, {0x200, 4, 0}, {0x8010, 3, 1}};
  for (int s = 0; s < 3; ++s) {
    put_be16(kSamples + 8 * s, static_cast<uint16_t>(kTable[s].offset >> 16));
    put_be16(kSamples + 8 * s + 2, static_cast<uint16_t>(kTable[s].offset));
    put_be16(kSamples + 8 * s + 4, kTable[s].length);
    put_be16(kSamples + 8 * s + 6, kTable[s].loop);
  }
  put(kSamples + 0x100, {0x50, 0x51, 0x52, 0x53, 0x54});
  put(kSamples + 0x200, {0x60, 0x61, 0x62, 0x63});
  put(0x7F8010, {0x70, 0x71, 0x72});
  for (uint32_t a = 0x7FF200; a < 0x7FF280; ++a) wram(a) = 0xFF;
  put_pointer(0x0A, kSamples);
}

struct SampleCase {
  const char* name;
  RecompFn fn;
  uint8_t m, x;
  uint16_t start;                  // dp $1C
  std::vector<uint8_t> slots;      // $7F:F200 from slot 0
  Layout want;
  uint16_t end;                    // dp $1C afterwards
};

class SamplePass : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SamplePass, PlacesTheDirectoryAndTheDataOfEveryUsedSlot) {
  const SampleCase& c = GetParam();
  const Fixture setup = [&] {
    put_samples();
    for (size_t i = 0; i < c.slots.size(); ++i) wram(0x7FF200 + i) = c.slots[i];
    put_dp16(0x1C, c.start);
    set_widths(c.m, c.x);
  };
  const LoaderRun native = run_native(c.fn, setup);
  ASSERT_EQ(native.outcome.result, 0);
  expect_layout(native.aram, c.want);
  EXPECT_EQ(dp16(native.outcome.wram, 0x1C), c.end);
  EXPECT_EQ(native.outcome.depth, 0) << "the 254-level nest unwound";
  EXPECT_EQ(g_recomp_stack_ignored, 0);
  EXPECT_EQ(native.outcome.m, c.m) << "P restored";
  const LoaderRun ref = run_reference(0xA28616, setup);
  expect_equivalent(native, ref, false);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SamplePass,
    ::testing::Values(
        // $2201 rounds up to $2300; slot 1 free; sample 0's odd length rounds the next start up.
        SampleCase{"three_slots", bank_A2_8616_M0X0, 0, 0, 0x2201, {2, 0xFF, 0, 1},
                   {{{0x0802, 0x2300},
                     {0x2300, 0x230C}, {0x2302, 0x230D},   // slot 0: sample 2
                     {0x2304, 0x2310}, {0x2306, 0x2312},   // slot 2: sample 0
                     {0x2308, 0x2316}, {0x230A, 0x2316}},  // slot 3: sample 1
                    {{0x230C, {0x70, 0x71, 0x72}},         // from $7F:8010, across the bank
                     {0x2310, {0x50, 0x51, 0x52, 0x53, 0x54}},
                     {0x2316, {0x60, 0x61, 0x62, 0x63}}}},
                   0x231A},
        // The 8-bit entry runs the same body.
        SampleCase{"eight_bit_entry", bank_A2_8616_M1X1, 1, 1, 0x2300, {1},
                   {{{0x0802, 0x2300}, {0x2300, 0x2304}, {0x2302, 0x2304}}, {{0x2304, {0x60, 0x61, 0x62, 0x63}}}},
                   0x2308},
        // No used slot: only the directory address.
        SampleCase{"no_used_slot", bank_A2_8616_M0X0, 0, 0, 0x2200, {}, {{{0x0802, 0x2200}}, {}}, 0x2200}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Block sets ----

constexpr uint32_t kBlockTable = 0x7EFFF0;  // block 1's entry crosses into $7F:8000

void put_blocks() {
  // Block 0: offset $20, length 3; block 1: offset $30, length 4 (at $7F:8000); block 2: offset
  // $40, length 5 (odd).
  put_be16(kBlockTable + 2, 0), put_be16(kBlockTable + 4, 0x20), put_be16(kBlockTable + 8, 3);
  put_be16(kBlockTable + 10, 0), put_be16(kBlockTable + 12, 0x30), put_be16(0x7F8000, 4);
  put_be16(0x7F8002, 0), put_be16(0x7F8004, 0x40), put_be16(0x7F8008, 5);
  put(0x7F8010, {0xA0, 0xA1, 0xA2});
  put(0x7F8020, {0xB0, 0xB1, 0xB2, 0xB3});
  put(0x7F8030, {0xC0, 0xC1, 0xC2, 0xC3, 0xC4});
}

struct BlockCase {
  const char* name;
  RecompFn fn;
  uint32_t pc;
  uint8_t count, list, table;  // direct-page variables of the set
  uint16_t pointer;
  uint32_t index;
  std::vector<uint8_t> blocks;
};

class BlockSet : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockSet, WritesTheAddressTableIndexesAndData) {
  const BlockCase& c = GetParam();
  const Fixture setup = [&] {
    put_blocks();
    for (uint32_t a = 0x7FF000; a < 0x7FF100; ++a) wram(a) = 0xFF;
    for (size_t i = 0; i < c.blocks.size(); ++i) wram(0x7F3000 + i) = c.blocks[i];
    put_dp16(c.count, static_cast<uint16_t>(c.blocks.size()));
    put_pointer(c.list, 0x7F3000);
    put_pointer(c.table, kBlockTable);
    put_dp16(0x1C, 0x3000);
    put_dp16(0x4C, 0x4C4C);
    put_dp16(0x30, 0x3030);
    put_dp16(0x3C, 0x3C3C);
  };
  const LoaderRun native = run_native(c.fn, setup);
  ASSERT_EQ(native.outcome.result, 0);
  Layout want = {{{c.pointer, 0x3000}}, {}};
  if (c.blocks.empty()) {
    EXPECT_EQ(dp16(native.outcome.wram, 0x4C), 0x4C4C) << "untouched";
    EXPECT_EQ(dp16(native.outcome.wram, 0x30), 0x3030);
    EXPECT_EQ(dp16(native.outcome.wram, 0x3C), 0x3C3C);
  } else {
    // Blocks 2, 1, 2: the table at $3000, data from $3008 on even addresses; block 1's entry
    // steps from $7E:FFFC to its length at $7F:8000.
    want.words.insert(want.words.end(), {{0x3000, 0x0300}, {0x3002, 0x3008}, {0x3004, 0x300E}, {0x3006, 0x3012}});
    want.bytes = {{0x3008, {0xC0, 0xC1, 0xC2, 0xC3, 0xC4}},  // block 2: $7E:FFF0 + $40 in LoROM space
                  {0x300E, {0xB0, 0xB1, 0xB2, 0xB3}},        // block 1
                  {0x3012, {0xC0, 0xC1, 0xC2, 0xC3, 0xC4}}}; // block 2 again
    EXPECT_EQ(table(native, c.index + 2), 2) << "later position";
    EXPECT_EQ(table(native, c.index + 1), 1);
    EXPECT_EQ(table(native, c.index + 0), 0xFF);
    EXPECT_EQ(dp16(native.outcome.wram, 0x30), 0x3018);
  }
  expect_layout(native.aram, want);
  EXPECT_EQ(native.outcome.depth, 0);
  const LoaderRun ref = run_reference(c.pc, setup);
  expect_equivalent(native, ref, false);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockSet,
    ::testing::Values(BlockCase{"set_a", bank_A2_8703_M0X0, 0xA28703, 0x20, 0x28, 0x12, 0x0804, 0x7FF080, {2, 1, 2}},
                      BlockCase{"set_b", bank_A2_8806_M0X0, 0xA28806, 0x22, 0x2C, 0x16, 0x0806, 0x7FF000, {2, 1, 2}},
                      BlockCase{"set_a_empty", bank_A2_8703_M0X0, 0xA28703, 0x20, 0x28, 0x12, 0x0804, 0x7FF080, {}},
                      BlockCase{"set_b_empty", bank_A2_8806_M1X1, 0xA28806, 0x22, 0x2C, 0x16, 0x0806, 0x7FF000, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Index tables and the port toggle ----

TEST(IndexTables, SendEachTableBehindItsPointerWordAndTheParameterWord) {
  const Fixture setup = [] {
    put_dp16(0x1C, 0x4000);
    put_dp16(0x74, 0x0019);
    for (uint32_t i = 0; i < 0x200; ++i) wram(0x7FF000 + i) = static_cast<uint8_t>(3 * i + 1);
  };
  const auto sent = [](uint32_t from) {
    std::vector<uint8_t> v;
    for (uint32_t i = from; i < from + 0x80; ++i) v.push_back(static_cast<uint8_t>(3 * i + 1));
    return v;
  };
  const LoaderRun native = run_native(bank_A2_8909_M0X0, setup);
  ASSERT_EQ(native.outcome.result, 0);
  expect_layout(native.aram,
                {{{0x0808, 0x4000}, {0x080A, 0x4080}, {0x080C, 0x4100}, {0x080E, 0x4180}, {0x0810, 0x0019}},
                 {{0x4000, sent(0x000)}, {0x4080, sent(0x080)}, {0x4100, sent(0x100)}, {0x4180, sent(0x180)}}});
  EXPECT_EQ(dp16(native.outcome.wram, 0x1C), 0x4200);
  const LoaderRun ref = run_reference(0xA28909, setup);
  expect_equivalent(native, ref, false);
}

struct ToggleCase {
  uint8_t read, written;
};

class PortToggle : public ::testing::TestWithParam<ToggleCase> {};

TEST_P(PortToggle, InvertsBit7AndSetsBit0) {
  const ToggleCase& c = GetParam();
  for (RecompFn fn : {bank_A2_8992_M0X0, bank_A2_8992_M1X1}) {
    const Fixture setup = [&] {
      if (fn == bank_A2_8992_M1X1) set_widths(1, 1);
      g_snes->apu->outPorts[0] = c.read;
    };
    const LoaderRun native = run_native(fn, setup);
    ASSERT_EQ(native.outcome.result, 0);
    g_cpu.master_cycles += 100000;
    (void)cpu_read8(&g_cpu, 0, 0x2141);  // lets the sound processor take the write
    EXPECT_EQ(g_snes->apu->inPorts[0], c.written);
    EXPECT_EQ(native.outcome.cycles, 28u);
    const LoaderRun ref = run_reference(0xA28992, setup);
    expect_equivalent(native, ref);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PortToggle, ::testing::Values(ToggleCase{0x00, 0x81}, ToggleCase{0x81, 0x01}));

}  // namespace
