// The SuperFX seen from outside: the main-CPU register window, cache fill, STOP and its IRQ,
// ROM/RAM ownership, the sync rules, null blocks, the save piece, and a test cartridge whose
// 65816 program runs the GSU through the machine.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "console/cart.h"
#include "console/snes.h"
#include "coprocessors/superfx.h"
#include "gsu_fixture.h"
#include "kit/asm_program.h"
#include "kit/cart_image.h"
#include "kit/gsu_asm.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"
#include "host/base/saveload_stream.h"
#include "testgame/frame_scheduler.h"

namespace {

using gsu::Fixture;
using kit::GsuAsm;

TEST_F(Fixture, RegisterWindowReadsAndWritesAsTabled) {
  for (int n = 0; n < 16; ++n) {
    if (n == 15) continue;  // R15's high byte starts the chip
    superfx_cpu_write_io(fx_, uint16_t(0x3000 + 2 * n), uint8_t(0x10 + n));
    superfx_cpu_write_io(fx_, uint16_t(0x3001 + 2 * n), uint8_t(0xA0 + n));
    EXPECT_EQ(reg(n), uint16_t((0xA0 + n) << 8 | (0x10 + n)));
    EXPECT_EQ(fx_->r[n].modified, 1);
    EXPECT_EQ(superfx_cpu_read_io(fx_, uint16_t(0x3000 + 2 * n)), 0x10 + n);
    EXPECT_EQ(superfx_cpu_read_io(fx_, uint16_t(0x3001 + 2 * n)), 0xA0 + n);
  }
  EXPECT_FALSE(flag(kFxG));
  EXPECT_TRUE(flag(kFxR));  // the R14 write started a ROM fetch

  struct Write {
    uint16_t address;
    uint8_t value;
  };
  const Write writes[] = {{0x3033, 0xFF}, {0x3034, 0xFF}, {0x3036, 0x55}, {0x3037, 0xFF},
                          {0x3038, 0x12}, {0x3039, 0xFF}, {0x303A, 0xFF}, {0x303B, 0x99},
                          {0x303C, 0x01}, {0x303E, 0x77}, {0x3040, 0x66}};
  for (const Write& w : writes) superfx_cpu_write_io(fx_, w.address, w.value);
  EXPECT_EQ(fx_->bramr, 1);
  EXPECT_EQ(fx_->pbr, 0x7F);
  EXPECT_EQ(fx_->cfgr, 0xA0);
  EXPECT_EQ(fx_->scbr, 0x12);
  EXPECT_EQ(fx_->clsr, 1);
  EXPECT_EQ(fx_->scmr, 0x3F);

  struct Read {
    uint16_t address;
    uint8_t value;
  };
  const Read reads[] = {{0x3033, 0},    {0x3034, 0x7F}, {0x3036, 0},    {0x3037, 0}, {0x3038, 0},
                        {0x3039, 0},    {0x303A, 0},    {0x303B, 4},    {0x303C, 0}, {0x303E, 0},
                        {0x303F, 0},    {0x3040, 0},    {0x3032, 0},    {0x30FF, 0}};
  for (const Read& r : reads) EXPECT_EQ(superfx_cpu_read_io(fx_, r.address), r.value) << std::hex << r.address;

  // The address is taken & $3FF: $7030 is $3030.
  superfx_cpu_write_io(fx_, 0x3030, 0x06);
  EXPECT_EQ(superfx_cpu_read_io(fx_, 0x7030), 0x06);
}

TEST_F(Fixture, CacheWindowMarksLinesAndTheG_ClearWriteInvalidates) {
  for (int k = 0; k < 15; ++k) superfx_cpu_write_io(fx_, uint16_t(0x3100 + k), uint8_t(k));
  EXPECT_EQ(fx_->lineValid[0], 0);
  superfx_cpu_write_io(fx_, 0x310F, 0xEE);
  EXPECT_EQ(fx_->lineValid[0], 1);
  EXPECT_EQ(superfx_cpu_read_io(fx_, 0x310F), 0xEE);
  EXPECT_EQ(superfx_cpu_read_io(fx_, 0x3105), 5);

  // G set by GO; a $3030 write keeping G leaves the cache; clearing G resets CBR and lines.
  go(0x0000);
  fx_->cbr = 0x0120;
  superfx_cpu_write_io(fx_, 0x3030, kFxG);
  EXPECT_EQ(fx_->cbr, 0x0120);
  EXPECT_EQ(fx_->lineValid[0], 1);
  superfx_cpu_write_io(fx_, 0x3030, 0x00);
  EXPECT_EQ(fx_->cbr, 0);
  EXPECT_EQ(fx_->lineValid[0], 0);
}

TEST_F(Fixture, ACacheFilledThroughTheWindowRuns) {
  // ROM is all zeros (STOP), so only the cache can supply this program.
  GsuAsm a;
  a.ibt(0, 0x42).iwt(1, 0x1234).op("stop").op("nop");
  std::vector<uint8_t> code = a.bytes();
  code.resize(16, 0x01);
  for (size_t k = 0; k < code.size(); ++k) superfx_cpu_write_io(fx_, uint16_t(0x3100 + k), code[k]);
  go(0x0000);
  ASSERT_TRUE(run_to_stop());
  EXPECT_EQ(reg(0), 0x42);
  EXPECT_EQ(reg(1), 0x1234);
  EXPECT_EQ(fx_->instructions, 4u);  // the reset NOP in the pipeline, IBT, IWT, STOP
}

TEST_F(Fixture, StopRaisesTheIrqUnlessMaskedAndReading3031ClearsIt) {
  GsuAsm a;
  a.op("stop").op("nop");
  run(a);
  EXPECT_EQ(fx_->irq, 1);
  EXPECT_TRUE(flag(kFxIrq));
  EXPECT_EQ(superfx_cpu_read_io(fx_, 0x3031), 0x80);
  EXPECT_EQ(fx_->irq, 0);
  EXPECT_FALSE(flag(kFxIrq));
  EXPECT_EQ(superfx_cpu_read_io(fx_, 0x3031), 0x00);

  superfx_cpu_write_io(fx_, 0x3037, 0x80);
  go(gsu::kCodeAt);
  ASSERT_TRUE(run_to_stop());
  EXPECT_EQ(fx_->irq, 0);
  EXPECT_FALSE(flag(kFxIrq));
}

TEST_F(Fixture, MainCpuRomAndRamReadsObeyRonAndRan) {
  rom_[0x1234] = 0xC3;
  ram_[0x0042] = 0x3C;
  // Running without RON/RAN: the CPU still sees both.
  go(0x0000);
  EXPECT_EQ(superfx_cpu_read_rom(fx_, 0x1234, 0), 0xC3);
  EXPECT_EQ(superfx_cpu_read_ram(fx_, 0x0042, 0xEE), 0x3C);
  superfx_cpu_write_io(fx_, 0x303A, 0x18);  // RON | RAN
  const uint8_t filler[16] = {0, 1, 0, 1, 4, 1, 0, 1, 0, 1, 8, 1, 0, 1, 12, 1};
  for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(superfx_cpu_read_rom(fx_, 0x1230 + k, 0x99), filler[k]);
  EXPECT_EQ(superfx_cpu_read_ram(fx_, 0x0042, 0xEE), 0xEE);
  // Writes always land.
  superfx_cpu_write_ram(fx_, 0x0043, 0x21);
  EXPECT_EQ(ram_[0x0043], 0x21);
  // Stopped: ownership returns.
  superfx_cpu_write_io(fx_, 0x3030, 0);
  EXPECT_EQ(superfx_cpu_read_rom(fx_, 0x1234, 0), 0xC3);
  EXPECT_EQ(superfx_cpu_read_ram(fx_, 0x0042, 0xEE), 0x3C);
  // Offsets wrap at the image sizes.
  EXPECT_EQ(superfx_cpu_read_rom(fx_, 0x1234 + uint32_t(rom_.size()), 0), 0xC3);
  EXPECT_EQ(superfx_cpu_read_ram(fx_, 0x0042 + uint32_t(ram_.size()), 0), 0x3C);
}

TEST_F(Fixture, SyncRules) {
  // Below 6 owed nothing runs; an idle chip pays in steps of 6.
  superfx_sync(fx_, clock_ + 5);
  EXPECT_EQ(fx_->owed, 5);
  superfx_sync(fx_, clock_ + 13);
  EXPECT_EQ(fx_->owed, 1);
  // A time below the last one runs nothing, drops the debt and becomes the new base.
  superfx_sync(fx_, clock_ - 500);
  EXPECT_EQ(fx_->owed, 0);
  EXPECT_EQ(fx_->lastTime, clock_ - 500);
  superfx_sync(fx_, clock_ - 490);
  EXPECT_EQ(fx_->owed, 4);
  // A running chip stays at most one instruction ahead.
  GsuAsm a;
  a.label("spin").branch("bra", "spin").op("nop");
  load(a);
  go(gsu::kCodeAt);
  superfx_sync(fx_, clock_ + 100'000);
  EXPECT_TRUE(flag(kFxG));
  EXPECT_LE(fx_->owed, 5);
  EXPECT_GT(fx_->owed, -40);
  // A never-stopping program is bounded per sync: the rest of the debt carries over.
  superfx_sync(fx_, clock_ + 100'000 + 100'000'000);
  EXPECT_GT(fx_->owed, 1'000'000);
}

TEST_F(Fixture, ResetKeepsImagesAndReanchorsTheClockAtTheNextSync) {
  GsuAsm a;
  a.label("spin").branch("bra", "spin").op("nop");
  load(a);
  go(gsu::kCodeAt);
  superfx_sync(fx_, 50'000'000);  // plenty of debt: at most 2,000,000 steps run
  superfx_reset(fx_);
  EXPECT_FALSE(flag(kFxG));
  EXPECT_EQ(fx_->vcr, 4);
  EXPECT_EQ(fx_->pipeline, 0x01);
  EXPECT_EQ(fx_->pixcache[0].offset, 0xFFFF);
  EXPECT_EQ(fx_->pixcache[1].offset, 0xFFFF);
  EXPECT_EQ(fx_->rom, rom_.data());
  EXPECT_EQ(fx_->ram, ram_.data());
  // The machine's clock kept running: the first sync after the reset only anchors.
  superfx_sync(fx_, 900'000'000);
  EXPECT_EQ(fx_->lastTime, 900'000'000u);
  EXPECT_EQ(fx_->owed, 0);
  superfx_sync(fx_, 900'000'012);
  EXPECT_EQ(fx_->owed, 0);
}

TEST(SuperFxNull, EveryEntryPointAcceptsANullBlock) {
  superfx_destroy(nullptr);
  superfx_reset(nullptr);
  superfx_sync(nullptr, 123);
  EXPECT_EQ(superfx_cpu_read_io(nullptr, 0x3030), 0);
  superfx_cpu_write_io(nullptr, 0x301F, 0x80);
  EXPECT_EQ(superfx_cpu_read_rom(nullptr, 0, 0x5A), 0x5A);
  EXPECT_EQ(superfx_cpu_read_ram(nullptr, 0, 0xA5), 0xA5);
  superfx_cpu_write_ram(nullptr, 0, 1);
  uint8_t buf[1024];
  SaveLoadMemStream s;
  saveload_mem_init(&s, buf, sizeof buf, true);
  superfx_saveload(nullptr, &s.base);
  EXPECT_EQ(s.pos, 0u);
  EXPECT_EQ(superfx_get_enhancement_mode(nullptr), 0u);
}

TEST(SuperFxNoRam, ACartridgeWithoutRamReadsZeroAndDropsWrites) {
  std::vector<uint8_t> rom(0x3000, 0);  // not a power of two
  GsuAsm a;
  a.iwt(1, 0x0010).iwt(0, 0xBEEF).op("stw", 1).op("to", 2).op("ldw", 1).iwt(14, 0xFFFF).op("getb");
  a.op("plot").op("rpix").op("stop").op("nop");
  std::vector<uint8_t> code = a.bytes();
  std::copy(code.begin(), code.end(), rom.begin());
  SuperFx* fx = superfx_create(rom.data(), uint32_t(rom.size()), nullptr, 0);
  ASSERT_NE(fx, nullptr);
  superfx_sync(fx, 10);
  superfx_cpu_write_io(fx, 0x301E, 0x00);
  superfx_cpu_write_io(fx, 0x301F, 0x80);
  superfx_sync(fx, 1'000'000);
  EXPECT_FALSE(fx->sfr & kFxG);
  EXPECT_EQ(fx->r[2].value, 0);
  EXPECT_EQ(superfx_cpu_read_ram(fx, 0x10, 0x77), 0);
  superfx_cpu_write_ram(fx, 0x10, 1);
  // ROM reads wrap inside the image.
  EXPECT_EQ(superfx_cpu_read_rom(fx, 0x0001, 0), rom[1]);
  EXPECT_EQ(superfx_cpu_read_rom(fx, 0xFFFFFF, 0), rom[0xFFFFFF & 0x2FFF]);
  superfx_destroy(fx);
}

std::vector<uint8_t> save_piece(SuperFx* fx) {
  std::vector<uint8_t> out(kSuperFxPieceSize + 16, 0xCD);
  SaveLoadMemStream s;
  saveload_mem_init(&s, out.data(), out.size(), true);
  superfx_saveload(fx, &s.base);
  EXPECT_EQ(s.pos, kSuperFxPieceSize);
  out.resize(s.pos);
  return out;
}

void load_piece(SuperFx* fx, std::vector<uint8_t> piece) {
  SaveLoadMemStream s;
  saveload_mem_init(&s, piece.data(), piece.size(), false);
  superfx_saveload(fx, &s.base);
  EXPECT_FALSE(s.error);
}

TEST_F(Fixture, SavePieceRoundTripsMidProgram) {
  GsuAsm a;
  a.ibt(12, 100).iwt(13, 0x8007).ibt(0, 0);
  a.label("top").op("add", 12).op("with", 1).op("add#", 1).op("loop").op("nop");
  a.iwt(3, 0x0100).op("stw", 3).op("stop").op("nop");
  ASSERT_EQ(a.at("top"), 7);
  load(a);
  go(gsu::kCodeAt);
  superfx_sync(fx_, clock_ + 300);  // part of the loop
  ASSERT_TRUE(flag(kFxG));
  const std::vector<uint8_t> piece = save_piece(fx_);
  const std::vector<uint8_t> ramAtSave = ram_;

  ASSERT_TRUE(run_to_stop());
  const uint16_t r0 = reg(0), r1 = reg(1);
  EXPECT_EQ(r0, 5050);
  EXPECT_EQ(r1, 100);

  // A fresh chip loaded with the piece finishes the same way.
  std::vector<uint8_t> ram2 = ramAtSave;
  SuperFx* other = superfx_create(rom_.data(), uint32_t(rom_.size()), ram2.data(), uint32_t(ram2.size()));
  load_piece(other, piece);
  EXPECT_EQ(save_piece(other), piece);
  superfx_sync(other, other->lastTime + 20'000'000);
  EXPECT_FALSE(other->sfr & kFxG);
  EXPECT_EQ(other->r[0].value, r0);
  EXPECT_EQ(other->r[1].value, r1);
  EXPECT_EQ(ram2[0x100], uint8_t(5050 & 0xFF));
  EXPECT_EQ(ram2[0x101], uint8_t(5050 >> 8));
  superfx_destroy(other);
}

// Owed master cycles and buffer countdowns in a loaded piece: a count near 2^63 would overflow the
// next sync's sum, and a countdown near 2^32 would put the chip hours in credit. Owed cycles stay
// within a second either way; a buffer never waits longer than one memory access.
TEST_F(Fixture, LoadedOwedCyclesAndCountdownsAreBounded) {
  constexpr int64_t kSecond = 21477272;
  const struct {
    size_t at;
    int64_t loaded, expected;
    int size;
  } cases[] = {
      {680, INT64_MAX, kSecond, 8},   {680, int64_t(1) << 62, kSecond, 8}, {680, kSecond + 1, kSecond, 8},
      {680, INT64_MIN, -kSecond, 8},  {680, -kSecond, -kSecond, 8},        {680, 4, 4, 8},
      {88, 0xFFFFFFFF, 6, 4},         {96, 0xFFFFFFFF, 6, 4},              {88, 7, 6, 4},
  };
  GsuAsm a;
  a.ibt(12, 100).iwt(13, 0x8007).ibt(0, 0);
  a.label("top").op("add", 12).op("with", 1).op("add#", 1).op("loop").op("nop");
  a.iwt(3, 0x0100).op("stw", 3).op("stop").op("nop");
  load(a);
  go(gsu::kCodeAt);
  superfx_sync(fx_, clock_ + 300);  // part of the loop
  ASSERT_TRUE(flag(kFxG));
  const std::vector<uint8_t> saved = save_piece(fx_);
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << k.at << " value " << k.loaded);
    std::vector<uint8_t> piece = saved;
    std::memcpy(&piece[k.at], &k.loaded, k.size);
    std::vector<uint8_t> ram2 = ram_;
    SuperFx* other = superfx_create(rom_.data(), uint32_t(rom_.size()), ram2.data(), uint32_t(ram2.size()));
    load_piece(other, piece);
    int64_t got = 0;
    std::memcpy(&got, &save_piece(other)[k.at], k.size);
    ASSERT_EQ(got, k.expected);
    // The program finishes from there.
    superfx_sync(other, other->lastTime + 50'000'000);
    EXPECT_FALSE(other->sfr & kFxG);
    EXPECT_EQ(other->r[0].value, 5050);
    superfx_destroy(other);
  }
}

TEST_F(Fixture, LoadedSelectorsAreMaskedToTheirRanges) {
  std::vector<uint8_t> piece = save_piece(fx_);
  piece[84] = 0xFF;  // Sreg
  piece[85] = 0xF3;  // Dreg
  piece[79] = 0xFF;  // CLSR
  piece[68] = 0xFE;  // RAMBR
  load_piece(fx_, piece);
  EXPECT_EQ(fx_->sreg, 15);
  EXPECT_EQ(fx_->dreg, 3);
  EXPECT_EQ(fx_->clsr, 1);
  EXPECT_EQ(fx_->rambr, 0);
  // The chip runs on the masked values.
  GsuAsm a;
  a.ibt(0, 1).op("stop").op("nop");
  run(a);
  EXPECT_EQ(reg(0), 1);
}

// ---- Through the machine ----

TEST(SuperFxCartridge, The65816ProgramStartsTheGsuAndCopiesTheResult) {
  RtlRegisterGame(&g_test_frame_game_info);
  kit::CartImage cart(kit::CartMap::LoRom, 128 * 1024);
  cart.title("FX TEST").chipset(0x13).ram_size_code(5);
  cart.at(0x00, 0x8000, kit::load_asm("superfx_cart"));
  // GSU program at $00:9000: sum 10..1 into R0 and store it at RAM $0000.
  GsuAsm a;
  a.ibt(12, 10).iwt(13, 0x9007).ibt(0, 0);
  a.label("top").op("add", 12).op("loop").op("nop");
  a.ibt(1, 0).op("stw", 1).op("stop").op("nop");
  ASSERT_EQ(a.at("top"), 7);
  const std::vector<uint8_t> gsuCode = a.bytes();
  cart.at(0x00, 0x9000, gsuCode);
  std::vector<uint8_t> image = cart.build();
  ASSERT_NE(SnesInit(image.data(), image.size()), nullptr);
  ASSERT_EQ(g_snes->cart->type, uint8_t(CartType::SuperFx));
  ASSERT_NE(g_snes->cart->superfx, nullptr);

  for (int f = 0; f < 4 && g_ram[0x105] != 0xAA; ++f) ASSERT_EQ(RtlRunFrame(0), 0);
  ASSERT_EQ(g_test_sched.failure, nullptr) << g_test_sched.failure;
  EXPECT_EQ(g_ram[0x105], 0xAA);
  EXPECT_EQ(g_ram[0x100], 55);
  EXPECT_EQ(g_ram[0x101], 0);
  EXPECT_EQ(g_ram[0x102], 55);
  EXPECT_EQ(g_ram[0x103], 0);
  EXPECT_GE(g_ram[0x104], 1);
  EXPECT_EQ(g_snes->cart->superfx->irq, 0);  // masked by CFGR
}

}  // namespace
