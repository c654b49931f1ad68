// The translated reset, IRQ and NMI vector routines on the reference cartridge: their end states
// and totals (bank $00 charges 8 master clocks a cycle whatever FastROM says).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "game/recompiled/translated_routines.h"
#include "reference_machine.h"
#include "runtime/dram_refresh.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_state.h"
#include "runtime/lle_scheduler.h"

namespace {

using namespace refm;

constexpr int kYield = 0x40000000;

// Inside the scheduler the start-up routine yields at its header, which stops the reset routine's
// tail transfer right after the reset block.
struct SchedulerRunning {
  SchedulerRunning() { s_lle_sched_depth = 1; }
  ~SchedulerRunning() {
    s_lle_sched_depth = 0;
    interp_bridge_clear_unwind();
    interp_bridge_set_lle_resume_pc(0);
  }
};

TEST(ResetRoutine, FromEmulationModeLeavesNativeModeWithTheStackAt1FFF) {
  for (uint8_t memsel : {0, 1}) {
    for (uint8_t carry : {0, 1}) {
      boot();
      use_translations(true);
      g_memsel = memsel;
      g_cpu.flag_e = 1;
      g_cpu.flag_c = carry;
      g_cpu.flag_v = 1;
      g_cpu.P = static_cast<uint8_t>(0x74 | carry);
      g_cpu.A = 0x1234;
      g_cpu.Y = 0x0056;
      g_cpu.D = 0x0700;
      g_cpu.DB = 0x7E;
      g_cpu.PB = 0x00;
      g_cpu.S = 0x01F0;
      snes_refresh_exempt();
      const uint64_t before = g_cpu.master_cycles;
      int r;
      {
        SchedulerRunning running;
        r = I_RESET_M1X1(&g_cpu);
        EXPECT_EQ(s_lle_unwind_active, 1);
        EXPECT_EQ(s_lle_unwind_pc24 & 0xFFFFFF, 0x80800Eu) << "resumes in the start-up";
      }
      EXPECT_EQ(r, kYield);
      EXPECT_EQ(g_cpu.flag_e, 0);
      EXPECT_EQ(g_cpu.flag_c, 1);
      EXPECT_EQ(g_cpu.flag_m, 0);
      EXPECT_EQ(g_cpu.flag_x, 0);
      EXPECT_EQ(g_cpu.flag_i, 1);
      EXPECT_EQ(g_cpu.flag_d, 0);
      EXPECT_EQ(g_cpu.flag_n, 0);
      EXPECT_EQ(g_cpu.flag_z, 0);
      EXPECT_EQ(g_cpu.flag_v, 1);
      EXPECT_EQ(g_cpu.P, 0x40 | 0x04 | 0x01);
      EXPECT_EQ(g_cpu.X, 0x1FFF);
      EXPECT_EQ(g_cpu.S, 0x1FFF);
      EXPECT_EQ(g_cpu.PB, 0x80);
      EXPECT_EQ(g_cpu.A, 0x1234);
      EXPECT_EQ(g_cpu.Y, 0x0056);
      EXPECT_EQ(g_cpu.D, 0x0700);
      EXPECT_EQ(g_cpu.DB, 0x7E);
      EXPECT_EQ(g_cpu.master_cycles - before, 152u);
      EXPECT_EQ(g_recomp_stack_top, 0);
    }
  }
  g_memsel = 0;
}

// The IRQ's state where the interpreter takes over at $00:81B0.
struct IrqSeen {
  bool reached = false;
  uint16_t A = 0, S = 0;
  uint8_t n = 0, z = 0, m = 0, x = 0;
};
IrqSeen g_irq_seen;

void irq_handoff(CpuState* s, uint32_t) {
  if (g_irq_seen.reached) return;
  g_irq_seen = {true, s->A, s->S, s->flag_n, s->flag_z, s->flag_m, s->flag_x};
}

class IrqRoutine : public ::testing::TestWithParam<int> {};

TEST_P(IrqRoutine, SavesTheRegistersAcknowledgesTheTimerAndHandsOverAt81B0) {
  static const RecompFn kVariants[4] = {I_IRQ_M0X0, I_IRQ_M0X1, I_IRQ_M1X0, I_IRQ_M1X1};
  const int widths = GetParam();
  boot();
  use_translations(true);
  set_widths(static_cast<uint8_t>(widths >> 1), static_cast<uint8_t>(widths & 1));
  g_cpu.A = 0x12AB;
  g_cpu.PB = 0x00;
  g_cpu.DB = 0x00;
  g_snes->inIrq = 1;  // $4211 reads $80
  // The handler's jump target: $80:FF03 counts the IRQ in $02F4 and returns to $81B3.
  poke8(0x02F0, 0x03);
  poke8(0x02F1, 0xFF);
  poke8(0x02F2, 0x80);
  // The interpreter's run from the computed jump ends at the first RTS or RTL past the entry, not
  // at the RTI: the interrupted code is the RTL at $FF06, so the run stops right there instead of
  // wandering on into the rest of the cartridge.
  push_frame(4, 0xFF06);
  g_cpu.entry_return = 0;
  const uint16_t entry_s = g_cpu.S;
  g_irq_seen = {};
  interp_bridge_set_pre_opcode_hook(0, nullptr);
  interp_bridge_set_pre_opcode_hook(0x0081B0, irq_handoff);
  const int r = kVariants[widths](&g_cpu);
  interp_bridge_set_pre_opcode_hook(0, nullptr);
  EXPECT_EQ(r, 0);
  ASSERT_TRUE(g_irq_seen.reached);
  if (widths >> 1) {
    EXPECT_EQ(g_irq_seen.A, 0x1280);
    EXPECT_EQ(g_irq_seen.n, 1);
    EXPECT_EQ(g_irq_seen.z, 0);
  }
  EXPECT_EQ(g_irq_seen.m, 1);
  EXPECT_EQ(g_irq_seen.x, 0);
  EXPECT_EQ(g_irq_seen.S, static_cast<uint16_t>(entry_s - 12));
  EXPECT_EQ(g_snes->inIrq, 0) << "acknowledged";
  EXPECT_EQ(g_ram[0x02F4], 1) << "the computed jump ran";
  EXPECT_EQ(g_recomp_stack_top, 0);
}

INSTANTIATE_TEST_SUITE_P(Widths, IrqRoutine, ::testing::Values(0, 1, 2, 3),
                         [](const auto& info) { return "w" + std::to_string(info.param); });

// The handler's jump target returns with RTL through the frame the routine pushed: the rest of the
// handler at $81B3 restores the interrupted registers and ends with RTI, as the guest code does.
class IrqHandler : public ::testing::TestWithParam<int> {};

TEST_P(IrqHandler, ReturnsThroughItsFrameAndRestoresTheInterruptedRegistersLikeTheGuestCode) {
  static const RecompFn kVariants[4] = {I_IRQ_M0X0, I_IRQ_M0X1, I_IRQ_M1X0, I_IRQ_M1X1};
  const int widths = GetParam();
  const auto setup = [&] {
    set_widths(static_cast<uint8_t>(widths >> 1), static_cast<uint8_t>(widths & 1));
    g_cpu.A = 0x12AB;
    g_cpu.X = g_cpu.flag_x ? 0x34 : 0x3456;
    g_cpu.Y = g_cpu.flag_x ? 0x78 : 0x789A;
    g_cpu.D = 0x1100;
    g_cpu.DB = 0x7E;
    g_cpu.PB = 0x00;
    g_cpu.flag_c = 1;
    g_cpu.P |= 0x01;
    g_snes->inIrq = 1;
    poke8(0x02F0, 0x03);
    poke8(0x02F1, 0xFF);
    poke8(0x02F2, 0x80);
    push_frame(4, 0xFF06);  // interrupted at the RTL at $FF06, which ends the run
    g_cpu.entry_return = 0;
  };
  boot();
  use_translations(true);
  setup();
  const uint16_t a = g_cpu.A, x = g_cpu.X, y = g_cpu.Y;
  const uint8_t p = g_cpu.P;
  register_writes().clear();
  const uint64_t before = g_cpu.cycles;
  const Outcome native = capture(kVariants[widths](&g_cpu), before);
  EXPECT_EQ(native.result, 0);
  EXPECT_EQ(native.wram[0x02F4], 1) << "the computed jump ran once";
  EXPECT_EQ(native.A, a);
  EXPECT_EQ(native.X, x);
  EXPECT_EQ(native.Y, y);
  EXPECT_EQ(native.D, 0x1100);
  EXPECT_EQ(native.DB, 0x7E);
  EXPECT_EQ(native.P, p) << "RTI pulled the interrupted P";

  boot();
  use_translations(false);
  setup();
  register_writes().clear();
  const uint64_t ref_before = g_cpu.cycles;
  const int r = interp_bridge_run(&g_cpu, 0x0081A0);
  const Outcome ref = capture(r == kInterpRunStop ? 0 : r, ref_before);
  // Cycles differ: the routine's one block also counts the jump at $81B0, which the interpreter
  // then runs and counts again.
  expect_same_state(native, ref);
}

INSTANTIATE_TEST_SUITE_P(Widths, IrqHandler, ::testing::Values(0, 1, 2, 3),
                         [](const auto& info) { return "w" + std::to_string(info.param); });

// The handler's first register write (forced blank, in its first block): the call stack and the
// published clock there.
struct NmiSeen {
  bool seen = false;
  std::string outer, inner;
  uint64_t published = 0;
};
NmiSeen g_nmi_seen;

void nmi_first_write(uint16_t address, uint8_t) {
  if (g_nmi_seen.seen || address != 0x2100) return;
  g_nmi_seen.seen = true;
  g_nmi_seen.published = g_cpu.published_master;
  g_nmi_seen.outer = g_recomp_stack_top > 0 ? g_recomp_stack[0] : "";
  g_nmi_seen.inner = g_recomp_stack_top > 1 ? g_recomp_stack[1] : "";
}

class NmiRoutine : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(NmiRoutine, ContinuesInTheHandlerOfTheSameWidthsAndAdds32MasterClocks) {
  static const RecompFn kNmi[4] = {I_NMI_M0X0, I_NMI_M0X1, I_NMI_M1X0, I_NMI_M1X1};
  static const RecompFn kHandler[4] = {bank_80_81C0_M0X0, bank_80_81C0_M0X1, bank_80_81C0_M1X0,
                                       bank_80_81C0_M1X1};
  static const char* kNames[4] = {"M0X0", "M0X1", "M1X0", "M1X1"};
  const int widths = std::get<0>(GetParam());
  const uint8_t memsel = static_cast<uint8_t>(std::get<1>(GetParam()));
  uint64_t published[2] = {};
  for (int via_vector = 0; via_vector < 2; ++via_vector) {
    boot();
    use_translations(true);
    set_widths(static_cast<uint8_t>(widths >> 1), static_cast<uint8_t>(widths & 1));
    g_memsel = memsel;
    g_cpu.PB = 0x00;
    push_frame(4, 0x9000);
    g_cpu.entry_return = 0;
    snes_refresh_exempt();
    const uint64_t before = g_cpu.master_cycles;
    g_nmi_seen = {};
    recomp_set_register_write_observer(nmi_first_write);
    EXPECT_EQ((via_vector ? kNmi : kHandler)[widths](&g_cpu), 0);
    recomp_set_register_write_observer(log_register_write);
    ASSERT_TRUE(g_nmi_seen.seen);
    published[via_vector] = g_nmi_seen.published - before;
    if (via_vector) {
      EXPECT_EQ(g_nmi_seen.outer, std::string("I_NMI_") + kNames[widths]);
      EXPECT_EQ(g_nmi_seen.inner, std::string("bank_80_81C0_") + kNames[widths]);
      // The RTI pulls only P: the interrupt delivery restores the interrupted bank itself.
      EXPECT_EQ(g_cpu.PB, 0x80);
    }
    EXPECT_EQ(g_recomp_stack_top, 0);
  }
  EXPECT_EQ(published[1] - published[0], 32u);
  g_memsel = 0;
}

INSTANTIATE_TEST_SUITE_P(WidthsAndSpeed, NmiRoutine,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3), ::testing::Values(0, 1)),
                         [](const auto& info) {
                           return "w" + std::to_string(std::get<0>(info.param)) + "_memsel" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
