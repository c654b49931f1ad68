// Profiling switched on from the environment: PC sampling every 8th call and opcode timing
// every 64th instruction, printed and cleared by the dumps.
#include <cstdlib>

#include "interp816_test_bus.h"

TEST_F(Interp816Test, ProfilesSampleCountAndClearOnDump) {
  // Both switches are read once per process, so this must run before any other step here.
  setenv("CORVANE_PHASE_MS", "1", 1);
  setenv("CORVANE_INTERP_OPCODE_HIST", "1", 1);
  native(false, false, 0x028000);
  bus.load(0x028000, {0x80, 0xFE});  // BRA to itself
  uint64_t insns = interp816_insns_total();
  uint64_t cycles = interp816_cycles_total();
  for (int k = 0; k < 800; k++) interp816_runOpcode(cpu);
  EXPECT_EQ(interp816_insns_total() - insns, 800u);
  EXPECT_EQ(interp816_cycles_total() - cycles, 800u * 3);
  EXPECT_EQ(g_interp816_cur_pc, 0x028000u);

  testing::internal::CaptureStderr();
  interp816_perf_dump();
  interp816_opcode_hist_dump();
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("[phase] top interp PCs (sampled 100):\n  $028000  100 (100.0%)\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[opcode_hist] samples=12 "), std::string::npos) << out;
  EXPECT_NE(out.find("  op=80 cnt=12 "), std::string::npos) << out;

  testing::internal::CaptureStderr();
  interp816_perf_dump();
  interp816_opcode_hist_dump();
  out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("(sampled 0)"), std::string::npos) << out;
  EXPECT_NE(out.find("samples=0 totalhost_ns=0"), std::string::npos) << out;
}

TEST_F(Interp816Test, PhaseSwitchStartingWithZeroLeavesPcSamplingOff) {
  setenv("CORVANE_PHASE_MS", "0", 1);
  native(false, false, 0x028000);
  bus.load(0x028000, {0x80, 0xFE});
  for (int k = 0; k < 80; k++) interp816_runOpcode(cpu);
  testing::internal::CaptureStderr();
  interp816_perf_dump();
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("(sampled 0)"), std::string::npos) << out;
}
