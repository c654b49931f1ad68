// The bus accesses of instructions run by the interpreter bridge: work-RAM stores through the
// game's write wrapper with every note and hook, word accesses inside and outside the I/O window,
// a state with its own work RAM, a changed cartridge, and the byte write's log and hook switches
// changing after writes have already taken the short path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "console/cart.h"
#include "console/snes.h"
#include "kit/cart_image.h"
#include "kit/temp_dir.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"
#include "runtime/dram_refresh.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_bus.h"
#include "stubs/console_game_hooks.h"
#include "stubs/runtime_wrappers.h"
#include "stubs/test_game_info.h"

namespace {

constexpr uint32_t kCode = 0xC09000;

class BridgeStepBus : public ::testing::Test {
 protected:
  // A HiROM machine with `code` at $C0:9000; native mode, 8-bit registers, D = DB = 0.
  void Load(const std::vector<uint8_t>& code, uint8_t fill = 0x00) {
    RtlRegisterGame(&g_test_game_info);
    kit::CartImage cart(kit::CartMap::HiRom, 64 * 1024);
    cart.at(0xC0, 0x8000, std::vector<uint8_t>(0x1000, fill));
    cart.at(0xC0, 0x9000, code);
    image_ = cart.build();
    // A machine loaded before is freed once the new one exists, so the two never share an address.
    Snes* previous = g_snes;
    ASSERT_NE(SnesInit(image_.data(), image_.size()), nullptr);
    if (previous) snes_free(previous);
    for (CpuState* s : {&g_cpu, &other_}) {
      s->flag_e = 0;
      s->flag_m = 1;
      s->flag_x = 1;
      s->flag_i = 1;
      s->flag_d = 0;
      s->DB = 0;
      s->D = 0;
    }
  }

  // A plain run of the code that ends at its RTS to a fake caller frame. It starts on a line
  // boundary with the refresh charged there, so the clock moves only by the accesses' cost.
  int Run(CpuState* s) {
    uint8_t* ram = s->ram ? s->ram : g_ram;
    s->S = 0x01FD;
    ram[0x01FE] = 0xFF;
    ram[0x01FF] = 0xCF;
    const uint64_t start = 100ull * kSnesClocksPerLine;
    s->master_cycles = start;
    snes_sync_master_clock(g_snes, start);
    snes_refresh_state_set(0, start);
    return interp_bridge_run_ex2(s, kCode, s->S, nullptr, &exit_pc_, kInterpYieldPlain, 0, 0, 0, nullptr,
                                 0, 0);
  }

  uint64_t Clocks(const CpuState& s) const { return s.master_cycles - 100ull * kSnesClocksPerLine; }

  std::vector<uint8_t> image_;
  CpuState other_ = g_cpu;
  uint32_t exit_pc_ = 0;  // where the RTS returned to
};

// Counters that show what the accesses of a run did.
struct Tally {
  uint64_t writes = g_interp_bridge_write_epoch;
  uint64_t volatile_reads = s_interp_continuous_read_epoch;
  int wrapper = g_test_cpu_write8_calls;
  int byte_hook = g_test_wram_byte_calls;
  int word_hook = g_test_wram_word_calls;
  int reg_words = g_test_write_reg_word_calls;
};

TEST_F(BridgeStepBus, WorkRamStoresGoThroughTheWrapperWithEveryNote) {
  Load({
      0xAF, 0x34, 0x12, 0x7E,  // LDA $7E1234   4 fetches + 1 read           = 40
      0x8D, 0x23, 0x01,        // STA $0123     low mirror: 3 fetches + 1 write = 32
      0x8F, 0x10, 0x00, 0x7F,  // STA $7F0010   4 fetches + 1 write           = 40
      0x60,                    // RTS           fetch, 2 pulls, 3 internal x 6  = 42
  });
  g_ram[0x1234] = 0x5C;
  g_ram[0x0123] = 0x01;
  g_ram[0x10010] = 0x02;
  const Tally before;
  ASSERT_EQ(Run(&g_cpu), kInterpRunStop);
  EXPECT_EQ(g_ram[0x0123], 0x5C);
  EXPECT_EQ(g_ram[0x10010], 0x5C);
  EXPECT_EQ(g_test_cpu_write8_calls - before.wrapper, 2);  // the game's wrapper saw both
  EXPECT_EQ(g_test_wram_byte_calls - before.byte_hook, 2);
  EXPECT_EQ(g_test_wram_byte_offset, 0x10010u);
  EXPECT_EQ(g_test_wram_byte_old, 0x02);
  EXPECT_EQ(g_test_wram_byte_new, 0x5C);
  EXPECT_EQ(g_interp_bridge_write_epoch - before.writes, 2u);
  EXPECT_EQ(s_interp_continuous_read_epoch - before.volatile_reads, 2u);  // the RTS's pulls
  EXPECT_EQ(Clocks(g_cpu), 40u + 32 + 40 + 42);
  // The last access was the RTS's pull of the return address's high byte.
  EXPECT_EQ(g_snes->cart->lastCpuBus, 0x0001FFu);
  EXPECT_EQ(g_cpu.open_bus, 0xCF);
}

TEST_F(BridgeStepBus, WordAccessesAreOneOnlyInsideTheIoWindow) {
  Load({
      0xC2, 0x20,        // REP #$20      2 fetches + 1 internal            = 22
      0xA9, 0x34, 0x12,  // LDA #$1234    3 fetches                         = 24
      0x8D, 0x16, 0x21,  // STA $2116     3 fetches + one word of 2 x 6     = 36
      0x8D, 0x00, 0x01,  // STA $0100     3 fetches + 2 byte writes         = 40
      0xAD, 0x12, 0x42,  // LDA $4212     3 fetches + one volatile word of 2 x 6 = 36
      0xAD, 0x00, 0x01,  // LDA $0100     3 fetches + 2 volatile bytes      = 40
      0xAD, 0xFF, 0x0F,  // LDA $0FFF     the same, the bytes on two pages  = 40
      0xE2, 0x20,        // SEP #$20                                        = 22
      0x60,              // RTS                                             = 42
  });
  g_ram[0x0FFF] = 0x78;
  g_ram[0x1000] = 0x56;
  const Tally before;
  ASSERT_EQ(Run(&g_cpu), kInterpRunStop);
  EXPECT_EQ(g_test_write_reg_word_calls - before.reg_words, 1);
  EXPECT_EQ(g_test_cpu_write8_calls - before.wrapper, 2);  // $0100 and $0101 only
  EXPECT_EQ(g_test_wram_byte_calls - before.byte_hook, 2);
  EXPECT_EQ(g_test_wram_word_calls - before.word_hook, 0);
  EXPECT_EQ(g_ram[0x0100], 0x34);
  EXPECT_EQ(g_ram[0x0101], 0x12);
  EXPECT_EQ(g_cpu.A, 0x5678);
  EXPECT_EQ(g_interp_bridge_write_epoch - before.writes, 1u + 2);
  EXPECT_EQ(s_interp_continuous_read_epoch - before.volatile_reads, 1u + 2 + 2 + 2);
  EXPECT_EQ(Clocks(g_cpu), 22u + 24 + 36 + 40 + 36 + 40 + 40 + 22 + 42);
  EXPECT_EQ(g_snes->cart->lastCpuBus, 0x0001FFu);  // the RTS's second pull
  EXPECT_EQ(g_cpu.open_bus, 0xCF);
}

TEST_F(BridgeStepBus, StateWithItsOwnWorkRamIsReadAndWrittenThere) {
  Load({
      0xAF, 0x34, 0x12, 0x7E,  // LDA $7E1234
      0x6D, 0x35, 0x12,        // ADC $1235 (low mirror)
      0x8D, 0x23, 0x01,        // STA $0123
      0x8F, 0x10, 0x00, 0x7F,  // STA $7F0010
      0x60,                    // RTS
  });
  std::vector<uint8_t> own(kWorkRamSize, 0);
  other_.ram = own.data();
  other_.flag_c = 0;
  own[0x1234] = 0x20;
  own[0x1235] = 0x03;
  g_ram[0x1234] = 0x90;
  g_ram[0x1235] = 0x90;
  g_ram[0x01FE] = 0x11;
  g_ram[0x01FF] = 0x22;
  ASSERT_EQ(Run(&other_), kInterpRunStop);
  EXPECT_EQ(exit_pc_, 0xC0D000u);  // the RTS pulled its return address from the state's own RAM
  EXPECT_EQ(own[0x0123], 0x23);
  EXPECT_EQ(own[0x10010], 0x23);
  EXPECT_EQ(g_ram[0x0123], 0x00);
  EXPECT_EQ(g_ram[0x10010], 0x00);
}

TEST_F(BridgeStepBus, ANewCartridgeGetsTheBusNotes) {
  Load({0xAF, 0x00, 0x80, 0xC0, 0x60}, 0x11);  // LDA $C08000; RTS
  ASSERT_EQ(Run(&g_cpu), kInterpRunStop);
  EXPECT_EQ(g_cpu.A & 0xFF, 0x11);
  // Another machine and cartridge: the notes and reads follow it.
  Load({0xAF, 0x00, 0x80, 0xC0, 0x8D, 0x00, 0x01, 0x60}, 0x22);  // ... STA $0100; RTS
  g_snes->cart->lastCpuBus = 0;
  ASSERT_EQ(Run(&g_cpu), kInterpRunStop);
  EXPECT_EQ(g_ram[0x0100], 0x22);
  EXPECT_EQ(g_snes->cart->lastCpuBus, 0x0001FFu);
}

struct OperandCase {
  const char* name;
  uint32_t jmp_at;  // where a JMP $9010 sits
};

TEST_F(BridgeStepBus, OperandWordLeavesWhatItsSecondByteFetchLeaves) {
  const OperandCase cases[] = {
      {"within a page", 0xC09000},
      {"across a page boundary", 0xC09FFE},
  };
  for (const OperandCase& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> code(k.jmp_at - kCode, 0xEA);
    code.insert(code.end(), {0x4C, 0x10, 0x90});  // JMP $9010: opcode and two operand fetches
    Load(code);
    const uint32_t stop = 0xC09010;
    g_cpu.master_cycles = 100ull * kSnesClocksPerLine;
    snes_sync_master_clock(g_snes, g_cpu.master_cycles);
    snes_refresh_state_set(0, g_cpu.master_cycles);
    ASSERT_EQ(interp_bridge_run_ex2(&g_cpu, k.jmp_at, 0x01FD, nullptr, nullptr, kInterpYieldPlain, 0, 0, 0,
                                    &stop, 1, 0),
              kInterpRunStop);
    EXPECT_EQ(g_cpu.PB, 0xC0);
    EXPECT_EQ(g_snes->cart->lastCpuBus, k.jmp_at + 2);
    EXPECT_EQ(g_cpu.open_bus, 0x90);
    EXPECT_EQ(Clocks(g_cpu), 3u * 8);
  }
}

// ---- The byte write's switches, changed after writes took the short path ----

TEST(CoreByteWrite, StageHookSetLaterSeesItsWindow) {
  cpu_state_init(&g_cpu, g_ram);
  static std::vector<uint32_t> seen;
  seen.clear();
  cpu_write8(&g_cpu, 0x7E, 0x1E72, 1);  // no hook yet
  const int hooks = g_test_wram_byte_calls;
  cpu_set_stage_window_store_hook([](uint32_t offset, uint32_t) { seen.push_back(offset); });
  cpu_write8(&g_cpu, 0x7E, 0x1E73, 2);
  cpu_write8(&g_cpu, 0x00, 0x1E74, 3);
  cpu_write8(&g_cpu, 0x7E, 0x1E80, 4);  // outside the window
  cpu_set_stage_window_store_hook(nullptr);
  cpu_write8(&g_cpu, 0x7E, 0x1E75, 5);
  EXPECT_EQ(seen, (std::vector<uint32_t>{0x1E73, 0x1E74}));
  EXPECT_EQ(g_test_wram_byte_calls - hooks, 4);  // the game's observer saw every store
  EXPECT_EQ(g_ram[0x1E75], 5);
}

TEST(CoreByteWrite, ScopeOpenedLaterLogsAndClosedStops) {
  cpu_state_init(&g_cpu, g_ram);
  const std::string path = testing::TempDir() + "bridge_step_scope." + std::to_string(getpid()) + ".txt";
  setenv("CORVANE_WLOG", path.c_str(), 1);
  cpu_write8(&g_cpu, 0x7E, 0x2000, 0x10);  // no scope open
  ASSERT_TRUE(wlog_scope_available());
  cpu_write8(&g_cpu, 0x7E, 0x2001, 0x11);  // configured, still no scope
  wlog_scope_enter("scoped");
  cpu_write8(&g_cpu, 0x00, 0x0100, 0x12);
  wlog_scope_exit();
  cpu_write8(&g_cpu, 0x7E, 0x2002, 0x13);
  EXPECT_EQ(kit::ReadFile(path),
            "# CALL 0 scoped A=0000 X=0000 Y=0000 M=1 Xf=1 DB=00 PB=00\n"
            "00:0100=12 w1\n"
            "# EXIT 0 A=0000 X=0000 Y=0000 M=1 Xf=1 DB=00\n");
  EXPECT_EQ(g_ram[0x2002], 0x13);
  std::remove(path.c_str());
}

}  // namespace
