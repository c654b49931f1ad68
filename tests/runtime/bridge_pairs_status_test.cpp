// The interpreter bridge's own forms of a few instructions' accesses: word stores and pushes to
// work RAM (byte order, timing, notes and hooks as two byte stores), and REP/SEP through the
// flag row (compared with the plain interpreter for every operand).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "console/snes.h"
#include "kit/cart_image.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_bus.h"
#include "runtime/cpu_bus_pages.h"
#include "runtime/cpu_state.h"
#include "runtime/dram_refresh.h"
#include "runtime/interp816/interp816.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_bus.h"
#include "stubs/console_game_hooks.h"
#include "stubs/runtime_wrappers.h"
#include "stubs/test_game_info.h"

namespace {

constexpr uint32_t kCode = 0xC09000;

// A HiROM machine running `code` at $C0:9000 in native mode with 8-bit registers, from a line
// boundary with the refresh charged there, to its RTS to a fake caller frame.
class BridgePairs : public ::testing::Test {
 protected:
  void Load(const std::vector<uint8_t>& code) {
    RtlRegisterGame(&g_test_game_info);
    kit::CartImage cart(kit::CartMap::HiRom, 64 * 1024);
    cart.at(0xC0, 0x9000, code);
    image_ = cart.build();
    Snes* previous = g_snes;
    ASSERT_NE(SnesInit(image_.data(), image_.size()), nullptr);
    if (previous) snes_free(previous);
    g_cpu.flag_e = 0;
    g_cpu.flag_m = 1;
    g_cpu.flag_x = 1;
    g_cpu.flag_i = 1;
    g_cpu.flag_d = 0;
    g_cpu.DB = 0;
    g_cpu.D = 0;
  }

  int Run() {
    g_cpu.S = 0x01FD;
    g_ram[0x01FE] = 0xFF;
    g_ram[0x01FF] = 0xCF;
    const uint64_t start = 100ull * kSnesClocksPerLine;
    g_cpu.master_cycles = start;
    snes_sync_master_clock(g_snes, start);
    snes_refresh_state_set(0, start);
    uint32_t exit_pc = 0;
    return interp_bridge_run_ex2(&g_cpu, kCode, g_cpu.S, nullptr, &exit_pc, kInterpYieldPlain, 0, 0, 0, nullptr,
                                 0, 0);
  }

  uint64_t Clocks() const { return g_cpu.master_cycles - 100ull * kSnesClocksPerLine; }

  std::vector<uint8_t> image_;
};

std::vector<uint32_t> g_stage_stores;

TEST_F(BridgePairs, WordStoresAndPushesKeepTheirByteOrder) {
  Load({
      0xC2, 0x20,        // REP #$20
      0xA9, 0x34, 0x12,  // LDA #$1234
      0x8D, 0x76, 0x1E,  // STA $1E76     low byte first
      0xEE, 0x74, 0x1E,  // INC $1E74     read-modify-write: high byte first
      0xA9, 0x79, 0x1E,  // LDA #$1E79
      0x1B,              // TCS
      0xF4, 0xCD, 0xAB,  // PEA $ABCD     high byte at S, then low byte at S-1
      0x68,              // PLA
      0xA9, 0xFB, 0x01,  // LDA #$01FB    the fake caller frame, less the pulled word
      0x1B,              // TCS
      0x68,              // PLA           the frame's filler word
      0xE2, 0x20,        // SEP #$20
      0x60,              // RTS
  });
  g_ram[0x1E74] = 0xFF;
  g_ram[0x1E75] = 0x00;
  g_stage_stores.clear();
  cpu_set_stage_window_store_hook([](uint32_t offset, uint32_t) { g_stage_stores.push_back(offset); });
  const int wrapper = g_test_cpu_write8_calls;
  const uint64_t writes = g_interp_bridge_write_epoch;
  const int run = Run();
  cpu_set_stage_window_store_hook(nullptr);
  ASSERT_EQ(run, kInterpRunStop);
  EXPECT_EQ(g_stage_stores, (std::vector<uint32_t>{0x1E76, 0x1E77, 0x1E75, 0x1E74, 0x1E79, 0x1E78}));
  EXPECT_EQ(g_ram[0x1E76], 0x34);
  EXPECT_EQ(g_ram[0x1E77], 0x12);
  EXPECT_EQ(g_ram[0x1E74], 0x00);  // $00FF + 1
  EXPECT_EQ(g_ram[0x1E75], 0x01);
  EXPECT_EQ(g_ram[0x1E79], 0xAB);
  EXPECT_EQ(g_ram[0x1E78], 0xCD);
  EXPECT_EQ(g_test_cpu_write8_calls - wrapper, 6);  // one wrapper call per byte
  EXPECT_EQ(g_interp_bridge_write_epoch - writes, 6u);
}

TEST_F(BridgePairs, WordStoresAreTimedAndNotedAsTheirBytes) {
  Load({
      0xC2, 0x20,        // REP #$20      2 fetches + 1 internal                 = 22
      0xA9, 0x34, 0x12,  // LDA #$1234    3 fetches                              = 24
      0x8D, 0x00, 0x01,  // STA $0100     3 fetches + 2 writes                   = 40
      0x8D, 0xFF, 0x0F,  // STA $0FFF     the same, the bytes on two pages       = 40
      0x8F, 0xFF, 0xFF, 0x7E,  // STA $7EFFFF  4 fetches + 2 writes, wraps to $7F0000 = 48
      0xEE, 0x10, 0x01,  // INC $0110     3 fetches + 2 reads + 2 writes + 1 internal = 62
      0xF4, 0xCD, 0xAB,  // PEA $ABCD     3 fetches + 2 pushes                   = 40
      0x68,              // PLA           1 fetch + 2 pulls + 2 internal          = 36
      0xE2, 0x20,        // SEP #$20                                             = 22
      0x60,              // RTS           fetch, 2 pulls, 3 internal              = 42
  });
  g_ram[0x0110] = 0xFF;
  g_ram[0x0111] = 0x00;
  const int wrapper = g_test_cpu_write8_calls;
  const int byte_hooks = g_test_wram_byte_calls;
  ASSERT_EQ(Run(), kInterpRunStop);
  EXPECT_EQ(g_ram[0x0100], 0x34);
  EXPECT_EQ(g_ram[0x0101], 0x12);
  EXPECT_EQ(g_ram[0x0FFF], 0x34);
  EXPECT_EQ(g_ram[0x1000], 0x12);
  EXPECT_EQ(g_ram[0xFFFF], 0x34);
  EXPECT_EQ(g_ram[0x10000], 0x12);
  EXPECT_EQ(g_ram[0x0110], 0x00);
  EXPECT_EQ(g_ram[0x0111], 0x01);
  EXPECT_EQ(g_cpu.A, 0xABCD);
  EXPECT_EQ(g_test_cpu_write8_calls - wrapper, 10);
  EXPECT_EQ(g_test_wram_byte_calls - byte_hooks, 10);
  EXPECT_EQ(Clocks(), 22u + 24 + 40 + 40 + 48 + 62 + 40 + 36 + 22 + 42);
  EXPECT_EQ(g_snes->cart->lastCpuBus, 0x0001FFu);
  EXPECT_EQ(g_cpu.open_bus, 0xCF);
}

TEST_F(BridgePairs, APushLeavesItsSecondByteOnTheBus) {
  Load({
      0xF4, 0xCD, 0xAB,  // PEA $ABCD
      0x68,              // PLA
      0x68,              // PLA
      0x60,              // RTS
  });
  // Stop right after the push to see what it left.
  const uint32_t stop = kCode + 3;
  g_cpu.S = 0x01FD;
  g_snes->cart->lastCpuBus = 0;
  ASSERT_EQ(interp_bridge_run_ex2(&g_cpu, kCode, g_cpu.S, nullptr, nullptr, kInterpYieldPlain, 0, 0, 0, &stop, 1, 0),
            kInterpRunStop);
  EXPECT_EQ(g_cpu.S, 0x01FB);
  EXPECT_EQ(g_snes->cart->lastCpuBus, 0x0001FCu);
  EXPECT_EQ(g_cpu.open_bus, 0xCD);
}

// ---- REP and SEP ----

struct FlatBus {
  uint8_t op = 0;
  uint8_t operand = 0;
};

uint8_t flat_read(void* user, uint32_t addr) {
  const FlatBus* bus = static_cast<const FlatBus*>(user);
  return (addr & 0xFFFF) == 0x2000 ? bus->op : bus->operand;
}
void flat_write(void*, uint32_t, uint8_t) {}

void set_p(Interp816Cpu* c, uint8_t p, uint8_t e) {
  c->n = p >> 7 & 1;
  c->v = p >> 6 & 1;
  c->m = p >> 5 & 1;
  c->x = p >> 4 & 1;
  c->d = p >> 3 & 1;
  c->i = p >> 2 & 1;
  c->z = p >> 1 & 1;
  c->c = p & 1;
  c->e = e;
}

TEST(BridgeStatusOps, RepAndSepMatchThePlainInterpreterForEveryOperand) {
  // The bridge runs the instruction from bank $7E, straight from work RAM.
  cpu_state_init(&g_cpu, g_ram);
  cpu_bus_pages_validate();
  FlatBus flat;
  Interp816Cpu* plain = interp816_init(&flat, flat_read, flat_write);
  ASSERT_NE(plain, nullptr);
  Interp816Cpu bridge{};
  bridge.user = &g_cpu;
  bridge.read = bridge_bus_read;
  bridge.write = bridge_bus_write;
  for (uint8_t op : {uint8_t{0xC2}, uint8_t{0xE2}}) {
    for (int operand = 0; operand < 256; ++operand) {
      for (uint8_t start : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x5A}, uint8_t{0xA5}}) {
        for (uint8_t e : {uint8_t{0}, uint8_t{1}}) {
          SCOPED_TRACE(testing::Message() << "op " << int(op) << " operand " << operand << " P " << int(start)
                                          << " e " << int(e));
          flat = {op, static_cast<uint8_t>(operand)};
          g_ram[0x2000] = op;
          g_ram[0x2001] = static_cast<uint8_t>(operand);
          for (Interp816Cpu* c : {plain, &bridge}) {
            set_p(c, start, e);
            c->X = 0xABCD;
            c->Y = 0x1234;
            c->K = 0x7E;
            c->PC = 0x2000;
            c->SP = 0x01FF;
          }
          const int plain_cycles = interp816_runOpcode(plain);
          const int bridge_cycles = interp_bridge_run_opcode(&bridge);
          EXPECT_EQ(bridge_cycles, plain_cycles);
          EXPECT_EQ(bridge.c, plain->c);
          EXPECT_EQ(bridge.z, plain->z);
          EXPECT_EQ(bridge.i, plain->i);
          EXPECT_EQ(bridge.d, plain->d);
          EXPECT_EQ(bridge.x, plain->x);
          EXPECT_EQ(bridge.m, plain->m);
          EXPECT_EQ(bridge.v, plain->v);
          EXPECT_EQ(bridge.n, plain->n);
          EXPECT_EQ(bridge.e, plain->e);
          EXPECT_EQ(bridge.X, plain->X);
          EXPECT_EQ(bridge.Y, plain->Y);
          EXPECT_EQ(bridge.PC, 0x2002);
          ASSERT_FALSE(HasFailure());
        }
      }
    }
  }
  interp816_free(plain);
}

}  // namespace
