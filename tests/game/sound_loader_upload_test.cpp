// Bank $A2's sound-program upload on the real sound processor and its boot ROM: streams laid out
// in work RAM so that every kind of bank crossing happens (in a data byte, in a block's first
// byte, behind a length word, behind an address word), the counter wrap, a stream of only the end
// entry, and the upload from the directory's stream with the started program's ready mark.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/apu/apu.h"
#include "game/recompiled/translated_routines.h"
#include "sound_driver.h"
#include "sound_loader_machine.h"

namespace {

using namespace loadm;

constexpr uint16_t kRestart = 0xFFC0;  // start address: the boot ROM itself, which waits again

struct Piece {
  uint32_t at;
  std::vector<uint8_t> bytes;
};
struct Block {
  uint16_t dest;
  std::vector<uint8_t> data;
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + 7 * i);
  return v;
}

// The stream's bytes: blocks, then the end entry.
std::vector<uint8_t> stream_of(const std::vector<Block>& blocks) {
  std::vector<uint8_t> out;
  auto word = [&](uint16_t w) {
    out.push_back(static_cast<uint8_t>(w));
    out.push_back(static_cast<uint8_t>(w >> 8));
  };
  for (const Block& b : blocks) {
    word(static_cast<uint16_t>(b.data.size()));
    word(b.dest);
    out.insert(out.end(), b.data.begin(), b.data.end());
  }
  word(0);
  word(kRestart);
  return out;
}

// Lays the stream out from `start` (at $8000 or above, as in ROM), going on at $8000 of the next
// bank after $FFFF.
void put_stream(uint32_t start, const std::vector<uint8_t>& bytes) {
  uint32_t at = start;
  for (uint8_t b : bytes) {
    wram(at) = b;
    at = (at & 0xFFFF) == 0xFFFF ? ((at & 0xFF0000) + 0x10000) | 0x8000 : at + 1;
  }
}

struct UploadCase {
  const char* name;
  uint32_t start;
  std::vector<Block> blocks;
  std::string continued_in;  // the loop entry the crossing went on in, "" for none
  uint8_t last_counter;      // the end entry's counter on port 0
  uint16_t d = 0x0300;
  std::vector<Piece> pokes = {};  // work RAM set besides the stream
};

class Upload : public ::testing::TestWithParam<UploadCase> {};

TEST_P(Upload, SendsEveryBlockThroughTheBootRom) {
  const UploadCase& c = GetParam();
  const std::vector<uint8_t> stream = stream_of(c.blocks);
  const sdrv::PortReads reads;
  const Fixture setup = [&] {
    sdrv::PortReads::reset();
    g_cpu.D = c.d;
    put_stream(c.start, stream);
    for (const Piece& p : c.pokes)
      for (size_t i = 0; i < p.bytes.size(); ++i) wram(p.at + static_cast<uint32_t>(i)) = p.bytes[i];
    poke16(c.d + 0x50, static_cast<uint16_t>(c.start));
    poke16(c.d + 0x52, static_cast<uint16_t>(c.start >> 16));
  };
  const LoaderRun native = run_native(bank_A2_8413_M0X0, setup, Sound::BootRom);
  const uint64_t native_outside_waits = sdrv::PortReads::outside_waits(native.outcome.cycles);
  const std::vector<std::string> nest = stack_names(1, 1);
  ASSERT_EQ(native.outcome.result, 0);
  for (const Block& b : c.blocks)
    for (size_t i = 0; i < b.data.size(); ++i)
      ASSERT_EQ(native.aram[b.dest + i], b.data[i]) << "block at $" << std::hex << b.dest << " byte " << i;
  EXPECT_EQ(g_snes->apu->inPorts[0], c.last_counter);
  EXPECT_EQ(g_snes->apu->inPorts[1], 0) << "the end entry: start now";
  EXPECT_EQ(g_snes->apu->inPorts[2] | (g_snes->apu->inPorts[3] << 8), kRestart);
  EXPECT_EQ(native.outcome.wram[c.d + 0x50], 0);
  EXPECT_EQ(native.outcome.m, 0) << "P restored";
  EXPECT_EQ(native.outcome.depth, 0);
  if (!c.continued_in.empty()) EXPECT_EQ(nest, std::vector<std::string>{c.continued_in});

  // The interpreter waits on the ports at other moments: the same machine, other cycles.
  const LoaderRun ref = run_reference(0xA28413, setup, Sound::BootRom);
  expect_equivalent(native, ref, false);
  // Only the passes of the waits differ.
  EXPECT_EQ(native_outside_waits, sdrv::PortReads::outside_waits(ref.outcome.cycles));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Upload,
    ::testing::Values(
        // Only the end entry: one header, port 1 = 0, counter $CC.
        UploadCase{"end_only", 0x7F9000, {}, "", 0xCC},
        UploadCase{"two_blocks", 0x7F9000, {{0x0300, pattern(5, 1)}, {0x1000, pattern(3, 9)}}, "", 6},
        // The last data counter $FC (253 bytes): +4 gives 0, so 4.
        UploadCase{"counter_wraps", 0x7F9000, {{0x0300, pattern(253, 3)}}, "", 4},
        // 12 data bytes up to $FFFF: the next header is read at $7F:8000.
        UploadCase{"data_ends_at_FFFF", 0x7EFFF0, {{0x0300, pattern(12, 5)}}, "bank_A2_844A_M1X0", 15},
        // A block's first byte at $FFFF.
        UploadCase{"first_byte_at_FFFF", 0x7EFFFB, {{0x0300, pattern(4, 6)}}, "bank_A2_843F_M1X0", 7},
        UploadCase{"length_word_ends_at_FFFF", 0x7EFFFE, {{0x0300, pattern(2, 7)}}, "bank_A2_846D_M0X0", 5},
        UploadCase{"address_word_ends_at_FFFF", 0x7EFFFC, {{0x0300, pattern(2, 8)}}, "bank_A2_8474_M0X0", 5},
        // D's low byte set: each direct-page access costs a cycle; the transfer is the same.
        UploadCase{"d_low_byte_set", 0x7F9000, {{0x0300, pattern(6, 2)}}, "", 9, 0x0301},
        // A length word from $7E:FFFF takes its high byte from $7F:0000 (not $7E:0000), as the chip
        // reads it; the stream then goes on at $7F:8001.
        UploadCase{"length_word_straddles_FFFF", 0x7EFFFF, {{0x0300, pattern(2, 4)}}, "bank_A2_846D_M0X0", 5,
                   0x0300, {{0x7E0000, {0x55}}, {0x7F0000, {0x00}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Through directory entry 3: the reference stream carries the fixture driver, which starts and
// shows its ready word.
TEST(Upload, LoadsTheDirectorysDriverAndWaitsForItsReadyMark) {
  const sdrv::UploadStream& stream = sdrv::upload_stream();
  ASSERT_TRUE(stream.ended);
  ASSERT_EQ(stream.start, sdrv::kDriverStart);
  ASSERT_EQ(stream.blocks.size(), 2u);
  const Fixture setup = [] {
    push_frame(2, 0xF000);
    ASSERT_EQ(interp_bridge_run(&g_cpu, 0xA282B6), kInterpRunStop);
    EXPECT_EQ(dp16(0x0E), 0xE000) << "directory entry 3";
    EXPECT_EQ(dp16(0x10), 0x00A2);
    g_ram[0x0376] = 0x55;
  };
  const auto uploaded = [](const std::vector<uint8_t>& aram, const sdrv::StreamBlock& b) {
    return std::vector<uint8_t>(aram.begin() + b.dest, aram.begin() + b.dest + b.bytes.size()) == b.bytes;
  };
  const LoaderRun native = run_native(bank_A2_8400_M0X0, setup, Sound::BootRom);
  ASSERT_EQ(native.outcome.result, 0);
  for (const sdrv::StreamBlock& b : stream.blocks) EXPECT_TRUE(uploaded(native.aram, b)) << "block at " << b.dest;
  EXPECT_EQ(native.outcome.wram[0x0376], 0) << "the ready wait clears the acknowledge byte";
  EXPECT_EQ(cpu_read8(&g_cpu, 0xA2, 0x2142) | (cpu_read8(&g_cpu, 0xA2, 0x2143) << 8), 0x0968);
  // The driver echoes what the CPU writes: it runs.
  cpu_write8(&g_cpu, 0xA2, 0x2141, 0x5A);
  EXPECT_TRUE(sdrv::wait_port(1, 0x5A));
  // The started driver runs on at its own pace: compare what was uploaded, not its registers.
  const LoaderRun ref = run_reference(0xA28400, setup, Sound::BootRom);
  expect_same_state(native.outcome, ref.outcome);
  for (const sdrv::StreamBlock& b : stream.blocks) EXPECT_TRUE(uploaded(ref.aram, b)) << "block at " << b.dest;
}

// Inside the scheduler the upload loop runs interpreted: the bounced JSR hands back at once and
// the interpreter runs the routine from its first instruction; outside it the native body runs.
int g_interpreted_entries = 0;
void count_entry(CpuState*, uint32_t) { ++g_interpreted_entries; }

TEST(Upload, InsideTheSchedulerTheLoopRunsInTheInterpreter) {
  const auto setup = [] {
    put_stream(0x7F9000, stream_of({{0x0300, pattern(4, 3)}}));
    put_dp16(0x50, 0x9000);
    put_dp16(0x52, 0x007F);
    g_interpreted_entries = 0;
    interp_bridge_set_pre_opcode_hook(0xA28413, count_entry);
  };
  boot_loader(reference_image(), Sound::BootRom);
  setup();
  use_translations(true);
  interp_bridge_set_master_deadline(g_cpu.master_cycles + 100000000);
  ASSERT_NE(interp_bridge_run_until_quiescent(&g_cpu, 0xA2F050), 0);
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(g_interpreted_entries, 1);
  EXPECT_EQ(stack_names(1, 1), std::vector<std::string>{"bank_A2_8413_M0X0"}) << "the bounce reached the native entry";
  EXPECT_EQ(g_snes->apu->ram[0x0303], pattern(4, 3)[3]);
  EXPECT_EQ(g_cpu.S, 0x1F00);

  const LoaderRun native = run_native(bank_A2_8413_M0X0, setup, Sound::BootRom);
  EXPECT_EQ(native.outcome.result, 0);
  EXPECT_EQ(g_interpreted_entries, 0) << "outside the scheduler: the native body";
  EXPECT_EQ(native.aram[0x0303], pattern(4, 3)[3]);
}

}  // namespace
