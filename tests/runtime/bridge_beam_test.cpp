// The beam inside a bridge run may trail the CPU clock through a quiet stretch. A device access
// still sees it where the CPU is, and an IRQ is still taken at the first instruction boundary past
// its point: the stretch ends where a sync must walk an event, and a register write ends it at once.
// On the bridge_beam test program.
#include <gtest/gtest.h>

#include <cstdint>

#include "console/snes.h"
#include "runtime/cpu_state.h"
#include "runtime/dram_refresh.h"
#include "runtime/interp_bridge.h"
#include "runtime/lle_scheduler.h"
#include "native_boot.h"

namespace {

const RecompDispatchEntry kRows[] = {{0xFFFFFF, {nullptr, nullptr, nullptr, nullptr}, 0}};
const RecompRamRoutineGuard kGuards[] = {{0xFFFFFFFF, 0, 0}};

uint64_t clock_at(uint32_t line, uint32_t h) { return uint64_t{line} * kSnesClocksPerLine + h; }

class BridgeBeam : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(kit::boot_native_program("bridge_beam", kRows, kGuards)); }

  // CPU and machine at (line, h), with the refresh charged there (the routines run for less than
  // a line, so none is billed).
  static void place(uint32_t line, uint32_t h) {
    const uint64_t clock = clock_at(line, h);
    g_cpu.master_cycles = clock;
    g_snes->masterClock = clock;
    g_snes->vPos = static_cast<uint16_t>(line);
    g_snes->hPos = static_cast<uint16_t>(h);
    g_snes->inVblank = line > kSnesLastVisibleLine;
    snes_refresh_state_set(0, clock);
  }

  // A plain run of the routine at pc returning to a fake caller; what it stored in $40-$41.
  static uint16_t run_plain(uint32_t pc) {
    g_ram[0x40] = g_ram[0x41] = 0;
    g_cpu.S = 0x01FD;
    g_ram[0x01FE] = 0xFF;
    g_ram[0x01FF] = 0xCF;
    EXPECT_EQ(interp_bridge_run_ex2(&g_cpu, pc, g_cpu.S, nullptr, nullptr, kInterpYieldPlain, 0, 0, 0, nullptr, 0, 0),
              kInterpRunStop);
    return static_cast<uint16_t>(g_ram[0x40] | g_ram[0x41] << 8);
  }
};

TEST_F(BridgeBeam, WordReadOfADeviceRegisterSeesTheBeamWhereTheCpuIs) {
  // Line 230 is in vertical blank, so the quiet stretch runs to the line's end: the beam trails
  // while the CPU crosses into horizontal blank (h 1024) at the NOP before the read. A byte read
  // at the same clock is the reference.
  place(230, 1000);
  const uint16_t byte_read = run_plain(0x008020);
  ASSERT_EQ(byte_read & 0xC0, 0xC0);  // vertical and horizontal blank
  place(230, 1000);
  EXPECT_EQ(run_plain(0x008000), byte_read);
}

struct IrqCase {
  const char* name;
  uint32_t entry;
  uint8_t v_irq, h_irq;  // enabled before the run
  uint16_t v_timer, h_timer;
  uint32_t line, h;  // start
  uint64_t point;    // the IRQ's clock
};

TEST_F(BridgeBeam, IrqIsTakenAtTheFirstInstructionBoundaryPastItsPoint) {
  const IrqCase cases[] = {
      // From h 1227 of line 49 the stretch ends where line 50 begins; the tenth 14-clock
      // instruction ends 3 clocks past that.
      {"vertical IRQ at the start of the next line", 0x008040, 1, 0, 50, 0x1FF, 49, 1227, clock_at(50, 0)},
      // The write comes early in a stretch that would run to h 1023; the point is at h 400.
      {"horizontal IRQ switched on by a register write", 0x008080, 0, 0, 0x1FF, 100, 20, 100, clock_at(20, 400)},
  };
  for (const IrqCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_snes->vIrqEnabled = c.v_irq;
    g_snes->hIrqEnabled = c.h_irq;
    g_snes->vTimer = c.v_timer;
    g_snes->hTimer = c.h_timer;
    g_snes->inIrq = 0;
    g_cpu.flag_i = 1;
    g_cpu.S = 0x01FF;
    place(c.line, c.h);
    // A deadline far off: a run without one catches the beam up at every step.
    interp_bridge_set_master_deadline(g_cpu.master_cycles + 100000);
    EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, c.entry), kInterpRunStop);
    interp_bridge_set_master_deadline(0);
    EXPECT_EQ(g_snes->inIrq, 1);
    // Every instruction on the way takes 14 clocks or more; the run stopped at the first
    // instruction boundary after the point.
    EXPECT_GT(g_cpu.master_cycles, c.point);
    EXPECT_LE(g_cpu.master_cycles, c.point + 14);
  }
}

}  // namespace
