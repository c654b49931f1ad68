// Bank $A2's set selection and work-table resets: the selection clamped and the sets before it
// skipped (one nested loop entry per skipped set), a record split into three lists also across a
// bank boundary, the five tables filled and cleared to their exact ends, natively and interpreted
// alike, and the skip loop and the table loops stopped by the frame deadline and finished by the
// interpreter.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/recompiled/translated_routines.h"
#include "sound_loader_machine.h"

namespace {

using namespace loadm;

constexpr uint32_t kSets = 0x7F2000;  // set data in work RAM

// Set k: a length word and a record of three lists; lengths of the sets' records given, each
// record's lists {1 byte: k}, {}, {2 bytes} and padding to its length.
void put_sets(const std::vector<uint16_t>& lengths, uint32_t from = kSets) {
  uint32_t at = from;
  for (size_t k = 0; k < lengths.size(); ++k) {
    const uint16_t len = lengths[k];
    put(at, {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8)});
    for (uint16_t i = 0; i < len; ++i) wram(at + 2 + i) = 0xEE;
    put(at + 2, {1, static_cast<uint8_t>(0x40 + k), 0, 2, 0x50, 0x51});
    at += 2 + len;
  }
}

struct SelectCase {
  const char* name;
  uint16_t count, selected;
  std::vector<uint16_t> lengths;
  uint16_t chosen;                    // dp $1A and dp $48 afterwards
  uint32_t record;                    // where the chosen set's record starts
  std::vector<std::string> nest;      // call-stack levels the run left
  uint32_t from = kSets;              // where the set data starts
};

class SetSelection : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SetSelection, ClampsSkipsAndSplitsTheChosenSet) {
  const SelectCase& c = GetParam();
  const Fixture setup = [&] {
    put_sets(c.lengths, c.from);
    put_dp16(0x00, c.count);
    put_pointer(0x02, c.from);
    put_dp16(0x1A, c.selected);
    put_dp16(0x48, 0x7777);
    g_cpu.X = 0x1234;
    g_cpu.flag_c = 1;
    g_cpu.P |= 0x01;
  };
  const LoaderRun native = run_native(bank_A2_8305_M0X0, setup);
  const std::vector<std::string> nest = stack_names(0, static_cast<int>(c.nest.size()));
  EXPECT_EQ(native.outcome.result, 0);
  EXPECT_EQ(dp16(native.outcome.wram, 0x1A), c.chosen);
  EXPECT_EQ(dp16(native.outcome.wram, 0x48), c.chosen);
  EXPECT_EQ(dp16(native.outcome.wram, 0x1E), 1);
  EXPECT_EQ(dp16(native.outcome.wram, 0x20), 0);
  EXPECT_EQ(dp16(native.outcome.wram, 0x22), 2);
  EXPECT_EQ(pointer(native.outcome.wram, 0x24), c.record + 1) << "first list behind the length byte";
  EXPECT_EQ(native.outcome.wram[(c.record + 1) & 0x1FFFF], 0x40 + c.chosen);
  EXPECT_EQ(pointer(native.outcome.wram, 0x28), c.record + 3);
  EXPECT_EQ(pointer(native.outcome.wram, 0x2C), c.record + 4);
  EXPECT_EQ(pointer(native.outcome.wram, 0x02), c.record + 6) << "past the third list";
  EXPECT_EQ(native.outcome.Y, 0);
  EXPECT_EQ(native.outcome.X, 0x1234);
  EXPECT_EQ(native.outcome.c, 1) << "P restored";
  EXPECT_EQ(native.outcome.depth, 0) << "the nest unwound";
  EXPECT_EQ(nest, c.nest);

  const LoaderRun ref = run_reference(0xA28305, setup);
  expect_equivalent(native, ref);
}

const std::vector<std::string> kNoSkip = {"bank_A2_8305_M0X0", "bank_A2_8346_M0X0"};
const std::vector<std::string> kOneSkip = {"bank_A2_8305_M0X0", "bank_A2_8316_M0X0", "bank_A2_8346_M0X0"};
const std::vector<std::string> kTwoSkips = {"bank_A2_8305_M0X0", "bank_A2_8316_M0X0", "bank_A2_8316_M0X0",
                                            "bank_A2_8346_M0X0"};

INSTANTIATE_TEST_SUITE_P(
    Cases, SetSelection,
    ::testing::Values(
        // After the table clear: none selected becomes set 0, split with Y = 2.
        SelectCase{"none_selected", 3, 0xFFFF, {8, 8, 8}, 0, kSets + 2, kNoSkip},
        SelectCase{"equal_to_count", 2, 2, {8, 8}, 0, kSets + 2, kNoSkip},
        SelectCase{"count_0", 0, 0, {8}, 0, kSets + 2, kNoSkip},
        // Sets of $10 and $06 bytes: the pointer moves by $12, then $08.
        SelectCase{"two_skipped", 3, 2, {0x10, 0x06, 8}, 2, kSets + 0x12 + 0x08 + 2, kTwoSkips},
        // A skip past $7E:FFFF goes on in bank $7F: by the length word plus one, or by the last one.
        SelectCase{"skip_carries_into_the_next_bank", 2, 1, {0x20, 8}, 1, 0x7F0014, kOneSkip, 0x7EFFF0},
        SelectCase{"skip_ends_on_the_banks_last_byte", 2, 1, {0x0E, 8}, 1, 0x7F0002, kOneSkip, 0x7EFFF0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The split ----

struct SplitCase {
  const char* name;
  uint32_t record;  // first length byte
  std::vector<uint8_t> bytes;
  uint16_t len[3];
  uint32_t list[3];
  uint32_t after;
};

class SetSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SetSplit, LeavesTheThreeListsAndMovesThePointerPastThem) {
  const SplitCase& c = GetParam();
  const Fixture setup = [&] {
    uint32_t at = c.record;
    for (uint8_t b : c.bytes) wram(at++ & 0xFFFFFF) = b;
    put_pointer(0x02, c.record - 2);
    g_cpu.Y = 2;
  };
  const LoaderRun native = run_native(bank_A2_8346_M0X0, setup);
  EXPECT_EQ(native.outcome.result, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dp16(native.outcome.wram, static_cast<uint8_t>(0x1E + 2 * i)), c.len[i]) << "list " << i;
    EXPECT_EQ(pointer(native.outcome.wram, static_cast<uint8_t>(0x24 + 4 * i)), c.list[i]) << "list " << i;
  }
  EXPECT_EQ(pointer(native.outcome.wram, 0x02), c.after);
  EXPECT_EQ(native.outcome.Y, 0);
  EXPECT_EQ(native.outcome.cycles, 221u);
  const LoaderRun ref = run_reference(0xA28346, setup);
  expect_equivalent(native, ref);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetSplit,
    ::testing::Values(
        // Lists of 3, 0 and 2 bytes: 8 bytes on.
        SplitCase{"lengths_3_0_2", 0x7F3000, {3, 0xA, 0xB, 0xC, 0, 2, 0xD, 0xE},
                  {3, 0, 2}, {0x7F3001, 0x7F3005, 0x7F3006}, 0x7F3008},
        // The first list ends at $7E:FFFF: the next length byte is $7F:0000.
        SplitCase{"across_a_bank", 0x7EFFFC, {3, 0xA, 0xB, 0xC, 1, 0xD, 0, 0},
                  {3, 1, 0}, {0x7EFFFD, 0x7F0001, 0x7F0003}, 0x7F0003},
        // A length byte at $7E:FFFF, read with the caller's Y or behind a list: its list is at
        // $7F:0000.
        SplitCase{"first_length_byte_last_of_bank", 0x7EFFFF, {1, 0xA, 2, 0xB, 0xC, 0},
                  {1, 2, 0}, {0x7F0000, 0x7F0002, 0x7F0005}, 0x7F0005},
        SplitCase{"second_length_byte_last_of_bank", 0x7EFFFD, {1, 0xA, 1, 0xB, 0},
                  {1, 1, 0}, {0x7EFFFE, 0x7F0000, 0x7F0002}, 0x7F0002}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetSplit, EachDirectPageOperandCostsACycleWithDsLowByteSet) {
  const Fixture setup = [] {
    g_cpu.D = 0x0301;
    put(0x7F3000, {1, 0xA, 1, 0xB, 1, 0xC});
    poke16(0x0303, 0x2FFE);
    poke16(0x0305, 0x007F);
    g_cpu.Y = 2;
  };
  const LoaderRun native = run_native(bank_A2_8346_M0X0, setup);
  EXPECT_EQ(native.outcome.cycles, 221u + 3 * 11) << "eleven direct-page operands per list";
  EXPECT_EQ(peek16(0x0301 + 0x1E), 1);
  const LoaderRun ref = run_reference(0xA28346, setup);
  expect_equivalent(native, ref);
}

// ---- Table resets ----

struct TableCase {
  const char* name;
  RecompFn fn;
  uint32_t pc;
  uint8_t fill;
  uint16_t selection;  // dp $1A afterwards
  uint8_t dp00;        // dp $00 afterwards
};

class TableReset : public ::testing::TestWithParam<TableCase> {};

TEST_P(TableReset, CoversExactlyTheFiveTablesAndRestoresP) {
  const TableCase& c = GetParam();
  const Fixture setup = [] {
    for (uint32_t a = 0x7FF000; a < 0x7FF281; ++a) wram(a) = 0x11;
    wram(0x7FF280) = 0x5A;
    for (uint16_t a = 0x0300; a < 0x0381; ++a) g_ram[a] = 0x22;
    g_cpu.flag_v = g_cpu.flag_c = 1;
    g_cpu.P |= 0x41;
  };
  const LoaderRun native = run_native(c.fn, setup);
  EXPECT_EQ(native.outcome.result, 0);
  EXPECT_EQ(native.outcome.wram[0x1F000], c.fill);
  EXPECT_EQ(native.outcome.wram[0x1F27F], c.fill);
  EXPECT_EQ(native.outcome.wram[0x1F280], 0x5A) << "one past the tables";
  EXPECT_EQ(native.outcome.wram[0x0380], 0x22) << "dp $80 untouched";
  EXPECT_EQ(native.outcome.wram[0x0300], c.dp00);
  EXPECT_EQ(dp16(native.outcome.wram, 0x1A), c.selection);
  EXPECT_EQ(native.outcome.m, 0);
  EXPECT_EQ(native.outcome.x, 0);
  EXPECT_EQ(native.outcome.v, 1);
  EXPECT_EQ(native.outcome.c, 1);
  const LoaderRun ref = run_reference(c.pc, setup);
  expect_equivalent(native, ref);
}

INSTANTIATE_TEST_SUITE_P(Cases, TableReset,
                         ::testing::Values(TableCase{"fill", bank_A2_83BF_M0X0, 0xA283BF, 0xFF, 0x2222, 0x22},
                                           TableCase{"clear", bank_A2_83DF_M0X0, 0xA283DF, 0x00, 0xFFFF, 0x00}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Stopped by the deadline ----

TEST(SetSelection, TheSkipLoopStoppedByTheDeadlineIsFinishedByTheInterpreter) {
  const Fixture setup = [] {
    put_sets({4, 4, 4, 4, 4, 8});
    put_dp16(0x00, 6);
    put_pointer(0x02, kSets);
    put_dp16(0x1A, 5);
  };
  const std::vector<uint32_t> stops = stop_and_resume(0xA2F010, setup, 0xA28305, 0xA28345, 4000, 40);
  EXPECT_TRUE(contains(stops, 0xA28316)) << "at the loop entry";
  EXPECT_TRUE(contains(stops, 0xA28323)) << "at the skip";
}

TEST(TableReset, TheFillLoopsStoppedByTheDeadlineAreFinishedByTheInterpreter) {
  const std::vector<uint32_t> fill = stop_and_resume(0xA2F020, [] {}, 0xA283BF, 0xA283DE, 40000, 700);
  EXPECT_TRUE(contains(fill, 0xA283C6));
  const std::vector<uint32_t> clear = stop_and_resume(0xA2F030, [] {}, 0xA283DF, 0xA283FF, 60000, 900);
  EXPECT_TRUE(contains(clear, 0xA283E4));
  EXPECT_TRUE(contains(clear, 0xA283F0));
}

}  // namespace
