// The CX4's HG51B: programs from the cache, RDROM, the call stack, shifts and compares, the bus
// port with its wait states, suspend, DMA and its lock, page locks, the vector override, the
// sync rules, null blocks, the save pieces, and a test cartridge run through the machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "console/cart.h"
#include "console/snes.h"
#include "coprocessors/cx4.h"
#include "kit/asm_program.h"
#include "kit/cart_image.h"
#include "kit/hg51b_asm.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"
#include "host/base/saveload_stream.h"
#include "testgame/frame_scheduler.h"

namespace {

using kit::Hg51bAsm;
namespace hg = kit::hg;

// Master clocks that convert to exactly n chip cycles from a zero remainder.
uint64_t master_for(uint64_t cycles) { return (cycles * 21477272 + 19999999) / 20000000; }

class Cx4Test : public ::testing::Test {
 protected:
  void SetUp() override {
    rom_.assign(0x20000, 0);
    sram_.assign(0x2000, 0);
    c_ = cx4_create(rom_.data(), uint32_t(rom_.size()), sram_.data(), uint32_t(sram_.size()));
    ASSERT_NE(c_, nullptr);
    cx4_synthesize_data_rom(c_);
  }
  void TearDown() override { cx4_destroy(c_); }

  // Places a program at $00:8000 + offset (ROM offset `offset`).
  void place(const Hg51bAsm& a, uint32_t offset = 0) {
    std::vector<uint8_t> bytes = a.bytes();
    std::copy(bytes.begin(), bytes.end(), rom_.begin() + offset);
  }
  void w(uint16_t address, uint8_t v) { cx4_write(c_, address, v); }
  void set24(uint16_t address, uint32_t v) {
    w(address, uint8_t(v));
    w(uint16_t(address + 1), uint8_t(v >> 8));
    w(uint16_t(address + 2), uint8_t(v >> 16));
  }
  // Cache base, start bank and PC; the PC write starts the chip.
  void start(uint32_t base = 0x008000, uint16_t pb = 0, uint8_t pc = 0) {
    set24(0x7F49, base);
    w(0x7F4D, uint8_t(pb));
    w(0x7F4E, uint8_t(pb >> 8));
    w(0x7F4F, pc);
  }
  void advance(uint64_t master) {
    clock_ += master;
    cx4_sync(c_, clock_);
  }
  bool run_to_halt() {
    for (int k = 0; k < 1000; ++k) {
      advance(20000);
      if (c_->io.halted && !cx4_owns_bus(c_)) return true;
    }
    return false;
  }
  void run(const Hg51bAsm& a) {
    place(a);
    start();
    ASSERT_TRUE(run_to_halt());
  }

  std::vector<uint8_t> rom_, sram_;
  Cx4* c_ = nullptr;
  uint64_t clock_ = 0;
};

Hg51bAsm add_and_store() {
  Hg51bAsm a;
  a.ld_imm(0x12).alu_imm(hg::kAdd, hg::kShift0, 0x34).st_a(hg::kRam).ram_store(0, 0x10).halt();
  return a;
}

TEST_F(Cx4Test, AddStoreAndHaltRaisesTheIrq) {
  EXPECT_EQ(add_and_store().words()[0], 0x6412);
  EXPECT_EQ(add_and_store().words()[1], 0x8434);
  run(add_and_store());
  EXPECT_EQ(cx4_read(c_, 0x6010), 0x46);
  EXPECT_EQ(c_->regs.a, 0x46u);
  EXPECT_EQ(cx4_irq_pending(c_), 1);
  EXPECT_EQ(cx4_read(c_, 0x7F5E) & 0x02, 0x02);  // I flag
  EXPECT_EQ(cx4_read(c_, 0x7F5E) & 0xC0, 0);     // neither running nor busy
  EXPECT_EQ(cx4_instructions_executed(c_), 5u);
  // $7F51 bit 0 clears the line and keeps it down at the next HALT.
  w(0x7F51, 1);
  EXPECT_EQ(cx4_irq_pending(c_), 0);
  w(0x7F4F, 0);
  ASSERT_TRUE(run_to_halt());
  EXPECT_EQ(cx4_irq_pending(c_), 0);
  EXPECT_EQ(cx4_run_ring_count(c_), 2u);
  Cx4RunEntry ring[4];
  ASSERT_EQ(cx4_run_ring_copy(c_, ring, 4), 2u);
  EXPECT_EQ(ring[0].count, 0u);
  EXPECT_EQ(ring[1].count, 1u);
  EXPECT_EQ(ring[1].cacheBase, 0x008000u);
}

TEST_F(Cx4Test, APageAtAddressZeroCountsAsLoaded) {
  place(add_and_store());
  start(0x000000);
  ASSERT_TRUE(run_to_halt());
  // Nothing was fetched: both pages ran their zero (no-operation) words and the chip halted.
  EXPECT_EQ(cx4_read(c_, 0x6010), 0x00);
  EXPECT_EQ(cx4_irq_pending(c_), 1);
  EXPECT_EQ(cx4_instructions_executed(c_), 512u);
}

TEST_F(Cx4Test, RdromReadsTheDataRom) {
  Hg51bAsm a;
  a.rdrom(2).st_a(hg::r(0)).ld_reg(hg::kRom).st_a(hg::r(0)).ld_imm(1).rdrom_a().halt();
  run(a);
  EXPECT_EQ(c_->regs.r[0], 0x400000u);
  EXPECT_EQ(c_->regs.rom, 0x800000u);
}

TEST_F(Cx4Test, JsrNineDeepLosesTheOldestReturn) {
  Hg51bAsm a;
  for (int k = 0; k < 9; ++k) a.jsr(uint8_t(k + 1));
  a.halt();
  run(a);
  // Returns 1..9 were pushed; 1 fell off the bottom.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(c_->stack[k], uint32_t(9 - k)) << k;

  // An RTS with nothing left returns to PB 0, PC 0.
  Hg51bAsm b;
  b.inc_mar().ld_reg(hg::kMar).alu_imm(hg::kCmpAMinusReg, hg::kShift0, 2).jmp(6, hg::Cond::Z).rts().nop().halt();
  std::memset(c_->stack, 0, sizeof c_->stack);
  place(b, 0x1000);  // a fresh cache page
  start(0x009000);
  ASSERT_TRUE(run_to_halt());
  EXPECT_EQ(c_->regs.mar, 2u);
}

TEST_F(Cx4Test, ShiftsAndCompares) {
  Hg51bAsm a;
  a.ld_reg(hg::constant(6)).alu_imm(hg::kAsr, hg::kShift0, 24).st_a(hg::r(0));
  a.ld_reg(hg::constant(6)).alu_imm(hg::kAsr, hg::kShift0, 25).st_a(hg::r(1));
  a.ld_imm(1).alu_imm(hg::kRor, hg::kShift0, 1).st_a(hg::r(2));
  a.ld_imm(3).alu_imm(hg::kShl, hg::kShift0, 22).st_a(hg::r(3));
  a.ld_reg(hg::constant(1)).alu_imm(hg::kLsr, hg::kShift0, 20).st_a(hg::r(4));
  a.ld_imm(0x81).alu_imm(hg::kAdd, hg::kShift8, 0x01).st_a(hg::r(5));  // $01 + ($81 << 8)
  a.ld_imm(5).alu_imm(hg::kCmpRegMinusA, hg::kShift0, 5).halt();
  run(a);
  EXPECT_EQ(c_->regs.r[0], 0xFFFFFFu);
  EXPECT_EQ(c_->regs.r[1], 0x800000u);
  EXPECT_EQ(c_->regs.r[2], 0x800000u);
  EXPECT_EQ(c_->regs.r[3], 0xC00000u);
  EXPECT_EQ(c_->regs.r[4], 0x00000Fu);
  EXPECT_EQ(c_->regs.r[5], 0x008101u);
  EXPECT_EQ(c_->regs.z, 1);
  EXPECT_EQ(c_->regs.c, 1);
  EXPECT_EQ(c_->regs.n, 0);
}

TEST_F(Cx4Test, ABusReadDeliversItsByteAfterTheRomWait) {
  rom_[0x0100] = 0x9C;  // $00:8100
  set24(0x7F80, 0x008100);  // R0
  // With WAIT: the byte is in MDR for the next instruction.
  Hg51bAsm a;
  a.ld_reg(hg::r(0), 2).ld_reg(hg::kBusRom).st_mdr(hg::r(1)).wait().st_mdr(hg::r(2)).halt();
  run(a);
  EXPECT_EQ(c_->regs.r[1], 0u);
  EXPECT_EQ(c_->regs.r[2], 0x9Cu);
  EXPECT_EQ(c_->regs.a, 0u);  // the read itself returns 0
  // Without WAIT: 1 + 3 wait states counted down by the following instructions.
  std::memset(c_->regs.r, 0, sizeof c_->regs.r);
  c_->regs.mdr = 0;
  set24(0x7F80, 0x008100);
  Hg51bAsm b;
  b.ld_reg(hg::r(0), 2).ld_reg(hg::kBusRom).nop().nop().st_mdr(hg::r(1)).st_mdr(hg::r(2)).halt();
  place(b, 0x1000);
  start(0x009000);
  ASSERT_TRUE(run_to_halt());
  EXPECT_EQ(c_->regs.r[1], 0u);
  EXPECT_EQ(c_->regs.r[2], 0x9Cu);
  // A bus write lands in cartridge RAM with its own wait.
  set24(0x7F80, 0x700010);
  Hg51bAsm d;
  d.ld_reg(hg::r(0), 2).ld_imm(0x5D, 1).st_a(hg::kBusRam).wait().halt();
  place(d, 0x2000);
  start(0x00A000);
  ASSERT_TRUE(run_to_halt());
  EXPECT_EQ(sram_[0x10], 0x5D);
}

TEST_F(Cx4Test, ASuspendBurnsItsDuration) {
  w(0x7F57, 0);  // 64 cycles
  EXPECT_EQ(cx4_read(c_, 0x7F53) & 0x01, 0x01);
  advance(master_for(50));
  EXPECT_EQ(c_->owed, 50 - 64);
  EXPECT_EQ(c_->io.suspendEnable, 0);
  advance(master_for(10));
  EXPECT_EQ(c_->owed, 50 - 64 + 10);  // still in debt: nothing ran
  // Duration 0 holds until $7F5D.
  w(0x7F55, 0);
  advance(master_for(40));
  EXPECT_EQ(c_->io.suspendEnable, 1);
  EXPECT_LE(c_->owed, 0);
  w(0x7F5D, 0);
  EXPECT_EQ(cx4_read(c_, 0x7F53) & 0x01, 0);
}

TEST_F(Cx4Test, DmaCopiesRomIntoChipRam) {
  for (int k = 0; k < 16; ++k) rom_[0x200 + k] = uint8_t(0xA0 + k);
  set24(0x7F40, 0x008200);
  w(0x7F43, 16);
  w(0x7F44, 0);
  set24(0x7F45, 0x006000);  // the $7F47 write enables it while halted
  EXPECT_TRUE(cx4_owns_bus(c_));
  EXPECT_EQ(cx4_read(c_, 0x7F53) & 0xC0, 0xC0);
  advance(master_for(100));
  EXPECT_FALSE(cx4_owns_bus(c_));
  for (int k = 0; k < 16; ++k) EXPECT_EQ(cx4_read(c_, uint16_t(0x6000 + k)), 0xA0 + k);
  EXPECT_EQ(cx4_read(c_, 0x7F40), 0x00);
  EXPECT_EQ(cx4_read(c_, 0x7F41), 0x82);
  EXPECT_EQ(cx4_read(c_, 0x7F43), 16);
}

TEST_F(Cx4Test, ARomToRomDmaLocksTheChipUntil7F53) {
  set24(0x7F40, 0x008000);
  w(0x7F43, 4);
  set24(0x7F45, 0x008100);
  advance(master_for(100));
  EXPECT_EQ(cx4_locked(c_), 1);
  advance(master_for(100));
  EXPECT_EQ(cx4_locked(c_), 1);
  EXPECT_EQ(c_->owed, 0);
  w(0x7F53, 0);
  EXPECT_EQ(cx4_locked(c_), 0);
  EXPECT_FALSE(cx4_owns_bus(c_));
  advance(master_for(100));
  EXPECT_EQ(cx4_locked(c_), 0);  // the DMA does not run again
  advance(master_for(100));
  EXPECT_EQ(cx4_locked(c_), 0);
  EXPECT_EQ(c_->io.halted, 1);
}

TEST_F(Cx4Test, LockingBothPagesMakesTheChipHalt) {
  place(add_and_store());
  w(0x7F4C, 3);
  EXPECT_EQ(cx4_read(c_, 0x7F4C), 3);
  start();
  ASSERT_TRUE(run_to_halt());
  EXPECT_EQ(cx4_instructions_executed(c_), 0u);
  EXPECT_EQ(cx4_irq_pending(c_), 1);
  EXPECT_EQ(cx4_read(c_, 0x6010), 0);
}

TEST_F(Cx4Test, WritingTheStartPcWhileRunningChangesOnlyTheStartPc) {
  Hg51bAsm a;
  a.jmp(0);  // spins
  place(a);
  start();
  advance(master_for(2000));
  ASSERT_EQ(c_->io.halted, 0);
  w(0x7F4F, 0x42);
  EXPECT_EQ(c_->io.startPc, 0x42);
  EXPECT_EQ(cx4_run_ring_count(c_), 1u);
  EXPECT_NE(c_->regs.pc, 0x42);
  w(0x7F53, 0);  // stop
  EXPECT_EQ(c_->io.halted, 1);
}

TEST_F(Cx4Test, ASyncAfterALongIdleSpellDropsTheDebt) {
  advance(21477272ull * 3600);  // an hour halted
  EXPECT_EQ(c_->owed, 0);
  place(add_and_store());
  start();
  advance(master_for(2000));
  EXPECT_EQ(cx4_read(c_, 0x6010), 0x46);
  EXPECT_EQ(cx4_instructions_executed(c_), 5u);
  // A time not above the clock only moves the clock.
  cx4_sync(c_, clock_ - 10);
  EXPECT_EQ(c_->clock, clock_ - 10);
}

TEST_F(Cx4Test, IoWindowAndMainCpuRam) {
  set24(0x7F80 + 3 * 5, 0xABCDEF);  // R5
  EXPECT_EQ(c_->regs.r[5], 0xABCDEFu);
  EXPECT_EQ(cx4_read(c_, 0x7FC0 + 3 * 5 + 2), 0xAB);
  w(0x7F50, 0x75);
  EXPECT_EQ(cx4_read(c_, 0x7F50), 0x75);
  EXPECT_EQ(c_->io.romWait, 7);
  EXPECT_EQ(c_->io.ramWait, 5);
  w(0x7F4E, 0xFF);
  EXPECT_EQ(cx4_read(c_, 0x7F4E), 0x7F);
  EXPECT_EQ(cx4_read(c_, 0x7F58), 0);
  EXPECT_EQ(cx4_read(c_, 0x7F52), 1);  // ROM select after reset
  // Chip RAM: $6000-$6BFF and its mirror at $7000; above 3072 reads 0.
  w(0x6005, 0x11);
  EXPECT_EQ(cx4_read(c_, 0x7005), 0x11);
  ASSERT_NE(cx4_ram_ptr(c_, 0x6005), nullptr);
  EXPECT_EQ(*cx4_ram_ptr(c_, 0x6005), 0x11);
  EXPECT_EQ(cx4_ram_ptr(c_, 0x6C00), nullptr);
  EXPECT_EQ(cx4_ram_ptr(c_, 0x5000), nullptr);
  w(0x6BFF, 0x22);
  EXPECT_EQ(cx4_read(c_, 0x6BFF), 0x22);
  EXPECT_EQ(cx4_read(c_, 0x8000), 0);
  // $7F5E clears the I flag but not the line.
  run(add_and_store());
  w(0x7F5E, 0);
  EXPECT_EQ(c_->regs.i, 0);
  EXPECT_EQ(cx4_irq_pending(c_), 1);
  cx4_irq_acknowledge(c_);
  EXPECT_EQ(cx4_irq_pending(c_), 0);
}

TEST_F(Cx4Test, TheVectorOverrideAppliesWhileTheChipIsBusy) {
  Cart* cart = cart_init(nullptr);
  ASSERT_NE(cart, nullptr);
  std::vector<uint8_t> image(0x20000, 0);
  image[0x7FEA] = 0x11;  // $00:FFEA in the ROM
  image[0x7FC0] = 0x22;  // $00:FFC0
  image[0xFFEA] = 0x66;  // $01:FFEA
  testing::internal::CaptureStderr();
  cart_load(cart, int(CartType::Cx4), image.data(), uint32_t(image.size()), 0);
  testing::internal::GetCapturedStderr();
  ASSERT_NE(cart->cx4, nullptr);
  EXPECT_EQ(cart->cx4->dataRom[2], 0x400000u);  // the cartridge built the data ROM
  cart_write(cart, 0x00, 0x7F6A, 0x34);          // vector byte $0A
  cart_write(cart, 0x00, 0x7F40, 0x56);          // DMA source low
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFEA), 0x11);
  cart_write(cart, 0x00, 0x7F48, 0);  // cache load requested: the chip owns the bus
  ASSERT_TRUE(cx4_owns_bus(cart->cx4));
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFEA), 0x34);
  EXPECT_EQ(cart_read(cart, 0x80, 0xFFEA), 0x34);
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFC0), 0x56);
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFD8), 0x00);
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFD9) & 0x80, 0x80);  // status: busy
  EXPECT_EQ(cart_read(cart, 0x01, 0xFFEA), 0x66);          // other banks keep the ROM
  cart_free(cart);
}

TEST(Cx4Null, EveryEntryPointAcceptsANullBlock) {
  cx4_destroy(nullptr);
  cx4_reset(nullptr);
  cx4_sync(nullptr, 5);
  EXPECT_EQ(cx4_read(nullptr, 0x6000), 0);
  cx4_write(nullptr, 0x7F4F, 0);
  EXPECT_FALSE(cx4_owns_bus(nullptr));
  EXPECT_EQ(cx4_read_vector_override(nullptr, 0xFFEA), 0);
  EXPECT_EQ(cx4_ram_ptr(nullptr, 0x6000), nullptr);
  EXPECT_EQ(cx4_irq_pending(nullptr), 0);
  cx4_irq_acknowledge(nullptr);
  EXPECT_EQ(cx4_locked(nullptr), 0);
  EXPECT_EQ(cx4_instructions_executed(nullptr), 0u);
  EXPECT_EQ(cx4_run_ring_count(nullptr), 0u);
  EXPECT_EQ(cx4_run_ring_copy(nullptr, nullptr, 3), 0u);
  uint8_t buf[16];
  SaveLoadMemStream s;
  saveload_mem_init(&s, buf, sizeof buf, true);
  cx4_saveload(nullptr, &s.base);
  cx4_saveload_clock(nullptr, &s.base);
  EXPECT_EQ(s.pos, 0u);
  EXPECT_EQ(cx4_firmware_loaded(nullptr), 0u);
}

std::vector<uint8_t> save(Cx4* c, bool clockPiece = false) {
  std::vector<uint8_t> out(8192);
  SaveLoadMemStream s;
  saveload_mem_init(&s, out.data(), out.size(), true);
  if (clockPiece)
    cx4_saveload_clock(c, &s.base);
  else
    cx4_saveload(c, &s.base);
  out.resize(s.pos);
  return out;
}

void load(Cx4* c, std::vector<uint8_t> piece, bool clockPiece = false) {
  SaveLoadMemStream s;
  saveload_mem_init(&s, piece.data(), piece.size(), false);
  if (clockPiece)
    cx4_saveload_clock(c, &s.base);
  else
    cx4_saveload(c, &s.base);
  EXPECT_FALSE(s.error);
}

// A counting loop: R0 += 1 until it reaches 200 (A - 200 stops borrowing), then store and halt.
Hg51bAsm count_to_200() {
  Hg51bAsm b;
  b.ld_reg(hg::r(0)).alu_imm(hg::kAdd, hg::kShift0, 1).st_a(hg::r(0));
  b.alu_imm(hg::kCmpAMinusReg, hg::kShift0, 200).jmp(6, hg::Cond::C).jmp(0).st_a(hg::kRam).ram_store(0, 0x20).halt();
  return b;
}

TEST_F(Cx4Test, SavePiecesRoundTripMidProgram) {
  place(count_to_200());
  start();
  advance(master_for(1500));  // cache load (1024) and part of the loop
  ASSERT_EQ(c_->io.halted, 0);
  const std::vector<uint8_t> piece = save(c_);
  const std::vector<uint8_t> clockPiece = save(c_, true);
  EXPECT_EQ(piece.size(), kCx4SavePieceSize);
  EXPECT_EQ(clockPiece.size(), 8u);
  const uint32_t r0AtSave = c_->regs.r[0];
  const uint64_t clockAtSave = c_->clock;
  EXPECT_GT(r0AtSave, 0u);
  EXPECT_LT(r0AtSave, 200u);
  ASSERT_TRUE(run_to_halt());
  EXPECT_EQ(c_->regs.r[0], 200u);
  EXPECT_EQ(cx4_read(c_, 0x6020), 200);

  Cx4* other = cx4_create(rom_.data(), uint32_t(rom_.size()), sram_.data(), uint32_t(sram_.size()));
  load(other, piece);
  load(other, clockPiece, true);
  EXPECT_EQ(save(other), piece);
  EXPECT_EQ(other->clock, clockAtSave);
  EXPECT_EQ(other->regs.r[0], r0AtSave);
  cx4_sync(other, other->clock + master_for(20000));
  EXPECT_EQ(other->io.halted, 1);
  EXPECT_EQ(other->regs.r[0], 200u);
  EXPECT_EQ(cx4_read(other, 0x6020), 200);
  cx4_destroy(other);
}

// Owed cycles in a loaded piece: a sync leaves the chip owing nothing, and at most one charge
// (a 65,535-byte DMA at the slowest waits) ahead. A count near 2^63 would overflow the next
// sync's sum; 2^40 with the chip running would keep the sync loop going for hours.
TEST_F(Cx4Test, LoadedOwedCyclesAreBoundedAndTheProgramStillFinishes) {
  constexpr int64_t kAhead = 65535 * 2 * 8;
  const struct {
    int64_t loaded, expected;
  } cases[] = {
      {INT64_MAX, 0},          {int64_t(1) << 40, 0},  {5, 0},     {-123, -123},
      {INT64_MIN, -kAhead},    {-(int64_t(1) << 40), -kAhead},     {-kAhead - 1, -kAhead},
      {-kAhead, -kAhead},
  };
  place(count_to_200());
  start();
  advance(master_for(1500));  // the cache load and part of the loop
  ASSERT_EQ(c_->io.halted, 0);
  std::vector<uint8_t> piece = save(c_);
  const std::vector<uint8_t> clockPiece = save(c_, true);
  constexpr size_t kOwedAt = 1024 + 3072 + 112 + 84 + 32 + 1;
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "owed " << k.loaded);
    std::memcpy(&piece[kOwedAt], &k.loaded, 8);
    Cx4* other = cx4_create(rom_.data(), uint32_t(rom_.size()), sram_.data(), uint32_t(sram_.size()));
    load(other, piece);
    load(other, clockPiece, true);
    ASSERT_EQ(other->owed, k.expected);
    cx4_sync(other, other->clock + master_for(kAhead + 20000));
    EXPECT_EQ(other->io.halted, 1);
    EXPECT_EQ(other->regs.r[0], 200u);
    EXPECT_LE(other->owed, 0);
    cx4_destroy(other);
  }
}

TEST_F(Cx4Test, LoadedPageAndWideValuesAreMaskedToTheirRanges) {
  std::vector<uint8_t> piece = save(c_);
  const size_t regs = 1024 + 3072, io = regs + 112;
  piece[io + 41] = 0xFF;                                             // cache page
  std::memset(&piece[regs + 8], 0xFF, 4);                           // A
  std::memset(&piece[regs + 44], 0xFF, 64);                         // R0-R15
  std::memset(&piece[io + 52], 0xFF, 4);                            // cache base
  std::memset(&piece[io + 64], 0xFF, 8);                            // DMA source and target
  load(c_, piece);
  EXPECT_EQ(c_->io.cachePage, 1);
  EXPECT_EQ(c_->regs.a, 0xFFFFFFu);
  for (uint32_t v : c_->regs.r) EXPECT_EQ(v, 0xFFFFFFu);
  EXPECT_EQ(c_->io.cacheBase, 0xFFFFFFu);
  EXPECT_EQ(c_->io.dmaSource, 0xFFFFFFu);
  EXPECT_EQ(c_->io.dmaTarget, 0xFFFFFFu);
  // The chip still runs from the masked state.
  place(add_and_store());
  start();
  ASSERT_TRUE(run_to_halt());
  EXPECT_EQ(cx4_read(c_, 0x6010), 0x46);
}

TEST(Cx4Cartridge, A65816ProgramRunsTheChipEndToEnd) {
  RtlRegisterGame(&g_test_frame_game_info);
  kit::CartImage cart(kit::CartMap::LoRom, 128 * 1024);
  cart.title("CX4 TEST").chipset(0xF3).developer(0x33);
  cart.at(0x00, 0x8000, kit::load_asm("cx4_cart"));
  cart.at(0x00, 0xFFBF, {0x10});  // CX4 sub-type
  cart.at(0x00, 0x9000, add_and_store().bytes());
  std::vector<uint8_t> image = cart.build();
  testing::internal::CaptureStderr();
  ASSERT_NE(SnesInit(image.data(), image.size()), nullptr);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(g_snes->cart->type, uint8_t(CartType::Cx4));
  ASSERT_NE(g_snes->cart->cx4, nullptr);

  for (int f = 0; f < 4 && g_ram[0x105] != 0xAA; ++f) ASSERT_EQ(RtlRunFrame(0), 0);
  ASSERT_EQ(g_test_sched.failure, nullptr) << g_test_sched.failure;
  EXPECT_EQ(g_ram[0x105], 0xAA);
  EXPECT_EQ(g_ram[0x100], 0x46);
  EXPECT_GE(g_ram[0x104], 1);
  EXPECT_EQ(cx4_irq_pending(g_snes->cart->cx4), 1);
}

}  // namespace
