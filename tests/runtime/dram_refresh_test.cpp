// DRAM refresh billed to the guest master clock: 40 master cycles per full 1364-cycle line of the
// span since the last charge.
#include <gtest/gtest.h>

#include <ostream>

#include "runtime/cpu_state.h"
#include "runtime/dram_refresh.h"

namespace {

struct SpanCase {
  const char* what;
  uint64_t phase;       // phase before
  uint64_t charged_to;  // charged-up-to count before
  uint64_t master;      // master_cycles at the charge
  uint64_t master_after;
  uint64_t phase_after;
};

// Makes a failing case print its name instead of its raw bytes.
void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.what; }

class RefreshSpanTest : public ::testing::TestWithParam<SpanCase> {};

TEST_P(RefreshSpanTest, Charge) {
  const SpanCase& c = GetParam();
  snes_refresh_state_set(c.phase, c.charged_to);
  g_cpu.master_cycles = c.master;
  snes_refresh_charge();
  EXPECT_EQ(g_cpu.master_cycles, c.master_after);
  // 99 is none of the expected values, so a call that wrote nothing would show.
  uint64_t phase = 99, charged = 99;
  snes_refresh_state_get(&phase, &charged);
  EXPECT_EQ(phase, c.phase_after);
  EXPECT_EQ(charged, c.master_after);  // charged up to the clock after any increase
}

// Phase plus span gives whole lines at 40 cycles each, and the rest becomes the new phase: 100 +
// 13647 is 10 * 1364 + 107, so 400 cycles and phase 107. The limit is on the same sum: 5588307 is
// 4096 lines and 1363 cycles, while one more makes 4097 lines, which are not billed and leave
// phase 0. A charged point of 0 only records the clock, and a clock behind the charged point
// leaves the phase as it was.
INSTANTIATE_TEST_SUITE_P(
    Spans, RefreshSpanTest,
    ::testing::Values(SpanCase{"fresh start only records", 0, 0, 50000, 50000, 0},
                      SpanCase{"below one line", 0, 1000, 2363, 2363, 1363},
                      SpanCase{"exactly one line", 0, 1000, 2364, 2404, 0},
                      SpanCase{"phase completes a line", 1363, 1000, 1001, 1041, 0},
                      SpanCase{"many lines keep the remainder", 100, 1000, 1000 + 10 * 1364 + 7, 1000 + 10 * 1364 + 7 + 400,
                               107},
                      SpanCase{"largest billed span", 0, 1000, 1000 + 5588307, 1000 + 5588307 + 40 * 4096, 1363},
                      SpanCase{"huge span resets the phase unbilled", 0, 1000, 1000 + 5588308, 1000 + 5588308, 0},
                      SpanCase{"phase counts toward the huge span", 1, 1000, 1000 + 5588307, 1000 + 5588307, 0},
                      SpanCase{"clock behind the charge is not billed", 500, 9000, 8000, 8000, 500},
                      SpanCase{"no time passed", 700, 8000, 8000, 8000, 700},
                      SpanCase{"loaded phase of a whole line bills at once", 1364, 1000, 1000, 1040, 0},
                      SpanCase{"phase above the charged point within the line", 700, 500, 1163, 1163, 1363},
                      SpanCase{"phase above the charged point completes the line", 700, 500, 1164, 1204, 0}),
    [](const ::testing::TestParamInfo<SpanCase>& info) {
      // gtest accepts only letters, digits and underscores in a test name, so each other character
      // becomes an underscore; the results must stay distinct.
      std::string n;
      for (const char* p = info.param.what; *p; ++p) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return n;
    });

TEST(Refresh, PhaseCarriesAcrossCalls) {
  snes_refresh_state_set(0, 1000);
  g_cpu.master_cycles = 1000 + 1363;
  snes_refresh_charge();
  EXPECT_EQ(g_cpu.master_cycles, 2363u);
  // The one cycle that fills the line: 1363 + 1 bills 40.
  g_cpu.master_cycles += 1;
  snes_refresh_charge();
  EXPECT_EQ(g_cpu.master_cycles, 2364u + 40);
  uint64_t phase;
  snes_refresh_state_get(&phase, nullptr);
  EXPECT_EQ(phase, 0u);
}

TEST(Refresh, ExemptKeepsThePhaseReached) {
  snes_refresh_state_set(100, 1000);
  g_cpu.master_cycles = 1500;
  snes_refresh_charge();  // phase 600
  g_cpu.master_cycles = 1000 + 5 * 1364;
  // Moves the charged point to 7820 and keeps phase 600, so the 763 cycles after it give 1363, one
  // short of a line.
  snes_refresh_exempt();
  g_cpu.master_cycles += 763;
  snes_refresh_charge();
  EXPECT_EQ(g_cpu.master_cycles, 1000u + 5 * 1364 + 763);  // 1363 into the line: nothing billed
  g_cpu.master_cycles += 1;
  snes_refresh_charge();
  EXPECT_EQ(g_cpu.master_cycles, 1000u + 5 * 1364 + 764 + 40);
  uint64_t phase;
  snes_refresh_state_get(&phase, nullptr);
  EXPECT_EQ(phase, 0u);
}

TEST(Refresh, ExemptSkipsTheTimeSinceTheLastCharge) {
  snes_refresh_state_set(0, 1000);
  g_cpu.master_cycles = 1000 + 5 * 1364;
  // Without this the next charge would bill five lines, 200 cycles.
  snes_refresh_exempt();
  snes_refresh_charge();
  EXPECT_EQ(g_cpu.master_cycles, 1000u + 5 * 1364);
  uint64_t charged;
  snes_refresh_state_get(nullptr, &charged);
  EXPECT_EQ(charged, 1000u + 5 * 1364);
}

}  // namespace
