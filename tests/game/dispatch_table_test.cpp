// The game's dispatch table: its rows, their order and variants, and the runtime's lookups
// through it (the bank mirror).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>

#include "game/recompiled/translated_routines.h"
#include "reference_machine.h"

namespace {

using namespace refm;

// Pins the dispatch table row by row and then queries it through the runtime. The first four tests
// read the global tables directly and need no machine; the parameterised lookup at the end boots
// the reference machine first and asks for an address and a width together. A width index is 2 * M
// + X throughout, so 0 is M0X0, 1 is M0X1, 2 is M1X0 and 3 is M1X1. Binary search relies on
// strictly rising addresses, so a new row must go in at its sorted place, and the counts and row
// number checked here must move with it.
TEST(DispatchTable, Has73RowsSortedByAddressAndAGuardRowPastTheEnd) {
  // Fatal on a mismatch, because the loops and the read past the end below index the table by this
  // count.
  ASSERT_EQ(g_dispatch_table_count, 73u);
  // Starting at 1 gives each row a predecessor to compare with. The comparison is strict, so two
  // rows with the same address fail as well as two in the wrong order.
  for (size_t i = 1; i < g_dispatch_table_count; ++i)
    EXPECT_LT(g_dispatch_table[i - 1].address, g_dispatch_table[i].address) << "row " << i;
  // The count leaves out the guard row, so index 73 must still be valid storage. Its address lies
  // above the largest 24-bit address, 0xFFFFFF, so code that runs one row too far meets a value
  // that matches no guest address.
  EXPECT_EQ(g_dispatch_table[g_dispatch_table_count].address, 0xFFFFFFFFu);
  int bank00 = 0, bank80 = 0, bankA2 = 0;
  for (size_t i = 0; i < g_dispatch_table_count; ++i) {
    // Addresses are 24 bits wide, so the shift leaves just the bank byte: 0xA28413 >> 16 is 0xA2.
    const uint32_t bank = g_dispatch_table[i].address >> 16;
    // Each comparison adds 0 or 1, so a row in some other bank raises none of the three counters.
    bank00 += bank == 0x00;
    bank80 += bank == 0x80;
    bankA2 += bank == 0xA2;
    EXPECT_EQ(g_dispatch_table[i].inline_arg_bytes, 0);
  }
  // 3 + 12 + 58 makes 73, the whole table, so these three sums together also prove that no row
  // lies in a fourth bank.
  EXPECT_EQ(bank00, 3);
  EXPECT_EQ(bank80, 12);
  EXPECT_EQ(bankA2, 58);
}

// Fifteen rows of banks $00 and $80 come before bank $A2, and 35 rows of that bank have lower
// addresses than $8413, which puts this one at 51 counting from 1. Adding or removing a row below
// it shifts the number.
TEST(DispatchTable, ABinarySearchFindsA28413AtRow51) {
  const RecompDispatchEntry* end = g_dispatch_table + g_dispatch_table_count;
  const RecompDispatchEntry* row = std::lower_bound(
      g_dispatch_table, end, 0xA28413u, [](const RecompDispatchEntry& r, uint32_t a) { return r.address < a; });
  // lower_bound returns the end pointer when each address is below the key, so this has to hold
  // before the row is used.
  ASSERT_NE(row, end);
  // The search stops at the first address that is not below the key. With the row missing it would
  // land on the next higher one, so equality needs its own check.
  EXPECT_EQ(row->address, 0xA28413u);
  // The pointer difference counts from 0 and gives 50; the added 1 turns it into the row number.
  EXPECT_EQ(row - g_dispatch_table + 1, 51);
}

// Entry points per row (index i: width index i).
TEST(DispatchTable, EachTranslatedRowHoldsExactlyItsVariants) {
  // Keyed by address, so the order of the list does not matter and the loader's rows can stand
  // ahead of the interface's lower addresses. The four pointers of an entry are in width order,
  // and nullptr means the table must have no function for that width.
  const std::map<uint32_t, RecompFn const*> kExpected = {
      {0x008000, (const RecompFn[4]){nullptr, nullptr, nullptr, I_RESET_M1X1}},
      {0x0081A0, (const RecompFn[4]){I_IRQ_M0X0, I_IRQ_M0X1, I_IRQ_M1X0, I_IRQ_M1X1}},
      {0x0081BC, (const RecompFn[4]){I_NMI_M0X0, I_NMI_M0X1, I_NMI_M1X0, I_NMI_M1X1}},
      {0x80800E, (const RecompFn[4]){bank_80_800E_M0X0, nullptr, nullptr, nullptr}},
      {0x8081C0, (const RecompFn[4]){bank_80_81C0_M0X0, bank_80_81C0_M0X1, bank_80_81C0_M1X0, bank_80_81C0_M1X1}},
      {0x80820D, (const RecompFn[4]){nullptr, nullptr, nullptr, bank_80_820D_M1X1}},
      {0x80825D, (const RecompFn[4]){nullptr, nullptr, nullptr, bank_80_825D_M1X1}},
      {0x8082A2, (const RecompFn[4]){nullptr, bank_80_82A2_M0X1, nullptr, nullptr}},
      {0x808355, (const RecompFn[4]){nullptr, nullptr, nullptr, bank_80_8355_M1X1}},
      {0x8083C9, (const RecompFn[4]){nullptr, nullptr, nullptr, bank_80_83C9_M1X1}},
      {0x8083D0, (const RecompFn[4]){nullptr, nullptr, nullptr, bank_80_83D0_M1X1}},
      {0x8084E7, (const RecompFn[4]){nullptr, nullptr, bank_80_84E7_M1X0, nullptr}},
      {0x8087C9, (const RecompFn[4]){bank_80_87C9_M0X0, nullptr, nullptr, nullptr}},
      {0x8087D2, (const RecompFn[4]){nullptr, nullptr, nullptr, bank_80_87D2_M1X1}},
      {0x80FF00, (const RecompFn[4]){nullptr, nullptr, bank_80_FF00_M1X0, nullptr}},
      // Bank $A2's sound-bank loader.
      {0xA2828E, (const RecompFn[4]){bank_A2_828E_M0X0, nullptr, nullptr, nullptr}},
      {0xA282B6, (const RecompFn[4]){bank_A2_82B6_M0X0, nullptr, nullptr, nullptr}},
      {0xA28305, (const RecompFn[4]){bank_A2_8305_M0X0, nullptr, nullptr, nullptr}},
      {0xA28316, (const RecompFn[4]){bank_A2_8316_M0X0, nullptr, nullptr, nullptr}},
      {0xA28346, (const RecompFn[4]){bank_A2_8346_M0X0, nullptr, nullptr, nullptr}},
      {0xA283BF, (const RecompFn[4]){bank_A2_83BF_M0X0, nullptr, nullptr, nullptr}},
      {0xA283DF, (const RecompFn[4]){bank_A2_83DF_M0X0, nullptr, nullptr, nullptr}},
      {0xA28400, (const RecompFn[4]){bank_A2_8400_M0X0, nullptr, nullptr, nullptr}},
      {0xA28413, (const RecompFn[4]){bank_A2_8413_M0X0, nullptr, nullptr, nullptr}},
      {0xA2843F, (const RecompFn[4]){nullptr, nullptr, bank_A2_843F_M1X0, nullptr}},
      {0xA2844A, (const RecompFn[4]){nullptr, nullptr, bank_A2_844A_M1X0, nullptr}},
      {0xA2846D, (const RecompFn[4]){bank_A2_846D_M0X0, nullptr, nullptr, nullptr}},
      {0xA28474, (const RecompFn[4]){bank_A2_8474_M0X0, nullptr, nullptr, nullptr}},
      {0xA2849F, (const RecompFn[4]){bank_A2_849F_M0X0, nullptr, nullptr, nullptr}},
      {0xA28512, (const RecompFn[4]){bank_A2_8512_M0X0, nullptr, nullptr, nullptr}},
      {0xA28587, (const RecompFn[4]){bank_A2_8587_M0X0, nullptr, nullptr, nullptr}},
      {0xA285AD, (const RecompFn[4]){bank_A2_85AD_M0X0, nullptr, nullptr, nullptr}},
      {0xA28616, (const RecompFn[4]){bank_A2_8616_M0X0, nullptr, nullptr, bank_A2_8616_M1X1}},
      {0xA2866B, (const RecompFn[4]){bank_A2_866B_M0X0, nullptr, nullptr, nullptr}},
      {0xA286B8, (const RecompFn[4]){bank_A2_86B8_M0X0, nullptr, nullptr, nullptr}},
      {0xA28703, (const RecompFn[4]){bank_A2_8703_M0X0, nullptr, nullptr, bank_A2_8703_M1X1}},
      {0xA28804, (const RecompFn[4]){bank_A2_8804_M0X0, nullptr, nullptr, nullptr}},
      {0xA28806, (const RecompFn[4]){bank_A2_8806_M0X0, nullptr, nullptr, bank_A2_8806_M1X1}},
      {0xA28907, (const RecompFn[4]){bank_A2_8907_M0X0, nullptr, nullptr, nullptr}},
      {0xA28909, (const RecompFn[4]){bank_A2_8909_M0X0, nullptr, nullptr, bank_A2_8909_M1X1}},
      {0xA28992, (const RecompFn[4]){bank_A2_8992_M0X0, nullptr, nullptr, bank_A2_8992_M1X1}},
      // Bank $A2's sound interface.
      {0xA28000, (const RecompFn[4]){bank_A2_8000_M0X0, nullptr, nullptr, nullptr}},
      {0xA2802A, (const RecompFn[4]){bank_A2_802A_M0X0, nullptr, nullptr, nullptr}},
      {0xA28067, (const RecompFn[4]){bank_A2_8067_M0X0, nullptr, nullptr, nullptr}},
      {0xA28076, (const RecompFn[4]){bank_A2_8076_M0X0, nullptr, nullptr, nullptr}},
      {0xA28085, (const RecompFn[4]){bank_A2_8085_M0X0, nullptr, nullptr, nullptr}},
      {0xA28099, (const RecompFn[4]){bank_A2_8099_M0X0, nullptr, nullptr, nullptr}},
      {0xA280A6, (const RecompFn[4]){bank_A2_80A6_M0X0, nullptr, nullptr, nullptr}},
      {0xA280B3, (const RecompFn[4]){bank_A2_80B3_M0X0, nullptr, nullptr, nullptr}},
      {0xA280CC, (const RecompFn[4]){bank_A2_80CC_M0X0, nullptr, nullptr, nullptr}},
      {0xA280DE, (const RecompFn[4]){bank_A2_80DE_M0X0, nullptr, nullptr, nullptr}},
      {0xA280F8, (const RecompFn[4]){bank_A2_80F8_M0X0, nullptr, nullptr, nullptr}},
      {0xA28105, (const RecompFn[4]){bank_A2_8105_M0X0, nullptr, nullptr, nullptr}},
      {0xA28114, (const RecompFn[4]){bank_A2_8114_M0X0, nullptr, nullptr, nullptr}},
      {0xA28123, (const RecompFn[4]){bank_A2_8123_M0X0, nullptr, nullptr, nullptr}},
      {0xA28132, (const RecompFn[4]){bank_A2_8132_M0X0, nullptr, nullptr, nullptr}},
      {0xA28141, (const RecompFn[4]){bank_A2_8141_M0X0, nullptr, nullptr, nullptr}},
      {0xA28150, (const RecompFn[4]){bank_A2_8150_M0X0, nullptr, nullptr, nullptr}},
      {0xA2815F, (const RecompFn[4]){bank_A2_815F_M0X0, nullptr, nullptr, nullptr}},
      {0xA28195, (const RecompFn[4]){bank_A2_8195_M0X0, nullptr, nullptr, nullptr}},
      {0xA28198, (const RecompFn[4]){bank_A2_8198_M0X0, nullptr, nullptr, nullptr}},
      {0xA281B3, (const RecompFn[4]){bank_A2_81B3_M0X0, nullptr, nullptr, nullptr}},
      {0xA281C6, (const RecompFn[4]){bank_A2_81C6_M0X0, nullptr, nullptr, nullptr}},
      {0xA281D5, (const RecompFn[4]){bank_A2_81D5_M0X0, nullptr, nullptr, nullptr}},
      {0xA28205, (const RecompFn[4]){bank_A2_8205_M0X0, nullptr, nullptr, nullptr}},
      {0xA2821E, (const RecompFn[4]){bank_A2_821E_M0X0, nullptr, nullptr, nullptr}},
      {0xA2825C, (const RecompFn[4]){bank_A2_825C_M0X0, nullptr, nullptr, nullptr}},
      {0xA28275, (const RecompFn[4]){bank_A2_8275_M0X0, nullptr, nullptr, nullptr}},
      {0xA284AD, (const RecompFn[4]){bank_A2_84AD_M0X0, nullptr, nullptr, nullptr}},
      {0xA284BB, (const RecompFn[4]){bank_A2_84BB_M0X0, nullptr, bank_A2_84BB_M1X0, bank_A2_84BB_M1X1}},
      {0xA284CA, (const RecompFn[4]){bank_A2_84CA_M0X0, nullptr, nullptr, nullptr}},
      {0xA284E3, (const RecompFn[4]){bank_A2_84E3_M0X0, nullptr, nullptr, nullptr}},
      {0xA284FF, (const RecompFn[4]){bank_A2_84FF_M0X0, nullptr, nullptr, nullptr}},
  };
  int entry_points = 0;
  // The walk goes over the table and not over the expectations, so an expected address that the
  // table lacks is not noticed here. It shows up in the total after the loop.
  for (size_t i = 0; i < g_dispatch_table_count; ++i) {
    const RecompDispatchEntry& row = g_dispatch_table[i];
    const auto it = kExpected.find(row.address);
    for (int w = 0; w < 4; ++w) {
      // A table row that is not listed above is expected to have four null pointers, so a new row
      // with a function fails until it gets an entry.
      const RecompFn want = it == kExpected.end() ? nullptr : it->second[w];
      EXPECT_EQ(row.fn[w], want) << std::hex << row.address << " width " << w;
      entry_points += row.fn[w] != nullptr;
    }
  }
  // The 73 rows hold at least one function each. The other 16 come from three rows with four
  // variants (9), five loader rows with two (5) and $A2:84BB with three (2).
  EXPECT_EQ(entry_points, 89);
}

// Unlike the dispatch table's count, this one includes the sentinel: a count of 1 means there are
// no real guards.
TEST(DispatchTable, GuardTableIsOneSentinelRow) {
  ASSERT_EQ(g_ram_routine_guard_count, 1u);
  EXPECT_EQ(g_ram_routine_guards[0].address, 0xFFFFFFFFu);
  EXPECT_EQ(g_ram_routine_guards[0].length, 0u);
  EXPECT_EQ(g_ram_routine_guards[0].hash, 0u);
}

// One question to the runtime and its answer. The answer is about the exact width, so a row that
// exists but has no function for that width counts as not found.
struct LookupCase {
  uint32_t address;
  int width;
  bool found;
};

class DispatchLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(DispatchLookup, FindsRowsThroughTheBankMirrorOnlyInTheMirroredHalves) {
  // A fatal assertion inside a helper only leaves the helper. The wrapper ends this test too, so
  // no lookup runs on a machine that failed to boot.
  ASSERT_NO_FATAL_FAILURE(boot());
  use_translations(true);
  const LookupCase& c = GetParam();
  // The width comes first here, the reverse of the order in LookupCase. Both are integers, so
  // swapped arguments would still compile.
  EXPECT_EQ(cpu_dispatch_has_entry_width(c.width, c.address), c.found) << std::hex << c.address;
}

// Negative cases are picked so that one thing explains the miss. $40:87D2 is asked for at width 3,
// which the $80:87D2 row does have, so the bank must be the reason; $00:87D2 at width 0 reaches
// that same row and misses on the width.
INSTANTIATE_TEST_SUITE_P(Cases, DispatchLookup,
                         ::testing::Values(LookupCase{0x0081C0, 0, true},   // the $80:81C0 row
                                           LookupCase{0x0081C0, 3, true},
                                           LookupCase{0x0087D2, 3, true},   // $80:87D2, M1X1 only
                                           LookupCase{0x0087D2, 0, false},
                                           LookupCase{0x8081A0, 2, true},   // $00:81A0 from bank $80
                                           LookupCase{0x4087D2, 3, false},  // never mirrored
                                           LookupCase{0xC087D2, 3, false},
                                           LookupCase{0x808000, 3, true},   // reset: M1X1 only
                                           LookupCase{0x808000, 0, false},
                                           LookupCase{0xA28413, 0, true},   // the loader
                                           LookupCase{0xA28413, 2, false},
                                           LookupCase{0xA2844A, 2, true},   // M1X0 only
                                           LookupCase{0xA2844A, 0, false},
                                           LookupCase{0xA28616, 3, true},   // M0X0 and M1X1
                                           LookupCase{0xA28616, 1, false},
                                           LookupCase{0xA284BB, 1, false},  // $A2:84BB: no M0X1
                                           LookupCase{0xA284BB, 2, true},
                                           LookupCase{0x2284BB, 3, true}));  // from bank $22

}  // namespace
