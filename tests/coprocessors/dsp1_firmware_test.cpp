// DSP-1 firmware mode: the test kit's uPD77C25 encoder, the firmware search and byte order, the
// interpreter's edge cases, the host ports and the timing trace.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dsp1_support.h"
#include "host/base/saveload_stream.h"

namespace {

using namespace kit::upd;
using dsp1test::Chip;
using dsp1test::ScratchDir;

// Expected words are written out by hand, so a wrong shift in the encoder cannot hide behind the
// interpreter. Jump targets start at bit 2 ($7FF becomes 0x1FFC) and load values at bit 6 ($1234
// becomes 0x48D00), with the destination in the lowest bits.
TEST(Dsp1Encoder, FieldsLandWhereTheInstructionFormatsSay) {
  struct Case {
    const char* name;
    uint32_t word, expected;
  } cases[] = {
      {"JP to 0 while RQM = 1", jp(kJRqm, 0), 0x97C000},
      {"LD 0 to nothing", ld(0, kDstNone), 0xC00000},
      {"LD $1234 to A", ld(0x1234, kDstA), 0xC48D01},
      {"JP always to $7FF", jp(kJmp, 0x7FF), 0xA01FFC},
      {"CALL $010", jp(kCall, 0x010), 0xA80040},
      {"OP INC B, M, DP+1, DP^$F0, RP-1, A -> DR", op({kPM, kInc, 1, 1, 0xF, 1, kSrcA, kDstDr}), 0x29BF16},
      {"RT with nothing else", rt({}), 0x400000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.word, c.expected);
  }
}

class Dsp1Firmware : public ScratchDir {
 protected:
  // Loads `program` from dsp1.rom in the working directory.
  void load(Chip& chip, const std::vector<uint32_t>& program, bool bigEndian = false,
            const std::vector<uint16_t>& data = {}) {
    // With a null ROM path, the loader has to find the image by its name in the working directory.
    write_file("dsp1.rom", image(program, data, bigEndian));
    ASSERT_EQ(dsp1_load_firmware(chip.d, nullptr), 1);
    dsp1_sync(chip.d, chip.t);  // the load's register reset wants a fresh clock base
  }
};

// The first three bytes alone decide the order for the whole image, program and data alike. The
// marker is $97C000; failing that, a word that looks like a load instruction in just one of the
// two orders decides.
TEST_F(Dsp1Firmware, ByteOrderComesFromTheFirstInstruction) {
  struct Case {
    uint8_t b0, b1, b2;
    bool little;
  } cases[] = {
      {0x00, 0xC0, 0x97, true},   // the marker read little-endian
      {0x97, 0xC0, 0x00, false},  // the marker read big-endian
      {0x00, 0x00, 0xC0, true},   // a load instruction one way only
      {0xC0, 0x00, 0x00, false},
      {0x00, 0x00, 0x00, true},   // neither: little-endian
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.b0) << " " << int(c.b1) << " " << int(c.b2));
    // The image is 2048 instructions of 3 bytes, 6144 in all, followed by 1024 data words of 2
    // bytes, which makes 8192.
    std::vector<uint8_t> img(8192, 0);
    img[0] = c.b0;
    img[1] = c.b1;
    img[2] = c.b2;
    img[3] = 0x01;  // second instruction: $000001 or $010000
    img[6144] = 0x12;  // data word 0: $3412 or $1234
    img[6145] = 0x34;
    write_file("dsp1b.rom", img);
    Chip chip;
    testing::internal::CaptureStderr();
    ASSERT_EQ(dsp1_load_firmware(chip.d, nullptr), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    // The log names the order chosen; the two ROM checks below prove that the order was also
    // applied to both memories.
    EXPECT_NE(log.find(c.little ? "(ares firmware byte order)" : "(reversed firmware byte order)"),
              std::string::npos)
        << log;
    EXPECT_EQ(chip.d->programRom[1], c.little ? 0x000001u : 0x010000u);
    EXPECT_EQ(chip.d->dataRom[0], c.little ? 0x3412 : 0x1234);
    EXPECT_EQ(dsp1_firmware_loaded(chip.d), 1u);
    EXPECT_EQ(dsp1_hle_active(chip.d), 0u);
  }
}

// A file of the wrong size does not end the search: each one is reported, the next name is tried,
// and the chip falls back to firmware-free mode at the end.
TEST_F(Dsp1Firmware, WrongSizesAreLoggedAndSkipped) {
  write_file("dsp1b.rom", std::vector<uint8_t>(8191, 0));
  write_file("dsp1.rom", std::vector<uint8_t>(10000, 0));
  write_file("dsp1.bin", {});
  Chip chip;
  testing::internal::CaptureStderr();
  EXPECT_EQ(dsp1_load_firmware(chip.d, nullptr), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[dsp1] dsp1b.rom is 8191 bytes, expected 8192 - ignoring\n"), std::string::npos) << log;
  // The file holds 10000 bytes but 8193 is reported: counting stops one byte past the expected
  // size, which is enough to know the file is too long.
  EXPECT_NE(log.find("[dsp1] dsp1.rom is 8193 bytes, expected 8192 - ignoring\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[dsp1] dsp1.bin is 0 bytes"), std::string::npos) << log;
  EXPECT_NE(log.find("[dsp1] no firmware found; using firmware-free HLE. Unverified commands stop execution "
                     "and request firmware.\n"),
            std::string::npos);
  EXPECT_EQ(dsp1_hle_active(chip.d), 1u);
  EXPECT_EQ(dsp1_firmware_loaded(chip.d), 0u);
}

TEST_F(Dsp1Firmware, CandidatesAreTriedInOrder) {
  // Each candidate's image carries its rank in data word 0; removing the winner exposes the next.
  const std::string names[] = {"env/custom.bin",      "dsp1b.rom",          "dsp1.rom",
                               "dsp1.bin",            "firmware/dsp1b.rom", "firmware/dsp1.rom",
                               "firmware/dsp1.bin",   "game/dsp1b.rom",     "game/dsp1.rom",
                               "game/dsp1.bin"};
  // All the candidates exist at once before the first load, so a wrong order shows up as a wrong
  // rank rather than as a failed load.
  for (uint16_t i = 0; i < std::size(names); ++i) {
    const uint16_t rank[] = {uint16_t(i + 1)};
    write_file(names[i], image({}, rank));
  }
  const std::string env = (dir_ / names[0]).string();
  // The variable names a file outside the fixed list of names, and it has to win over all of them.
  setenv("CORVANE_DSP1_ROM", env.c_str(), 1);
  for (uint16_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    Chip chip;
    ASSERT_EQ(dsp1_load_firmware(chip.d, "game/rom.sfc"), 1);
    EXPECT_EQ(chip.d->dataRom[0], i + 1);
    // The file that just won is removed, so pass i + 1 can succeed only with the next name in the
    // list.
    std::filesystem::remove(dir_ / names[i]);
  }
  // With the last candidate gone, the same call returns 0 and leaves the chip in firmware-free
  // mode.
  Chip none;
  EXPECT_EQ(dsp1_load_firmware(none.d, "game/rom.sfc"), 0);
  EXPECT_EQ(dsp1_hle_active(none.d), 1u);
}

// The firmware file stays in place throughout, so a result of 0 in the second block means the
// directory was not searched, not that nothing was there.
TEST_F(Dsp1Firmware, RomPathDirectoryIsOnlyTriedForUsablePaths) {
  write_file("games/dsp1b.rom", image({}, std::vector<uint16_t>{9}));
  {
    Chip chip;
    EXPECT_EQ(dsp1_load_firmware(chip.d, "games/rom.sfc"), 1);
    EXPECT_EQ(chip.d->dataRom[0], 9);
  }
  {
    Chip chip;  // too long a path: skipped
    const std::string longPath = "games/" + std::string(1000, 'x');
    EXPECT_EQ(dsp1_load_firmware(chip.d, longPath.c_str()), 0);
    EXPECT_EQ(dsp1_load_firmware(chip.d, ""), 0);
    EXPECT_EQ(dsp1_load_firmware(chip.d, nullptr), 0);
  }
}

// Firmware-free mode starts only through a load that finds nothing. A chip that never had a load
// call is in neither mode, so it runs no instructions however much time passes.
TEST_F(Dsp1Firmware, AChipInNeitherModeWarnsOnce) {
  Chip chip;  // created, never given firmware
  testing::internal::CaptureStderr();
  chip.steps(100);
  chip.steps(100);
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string line =
      "[dsp1] firmware missing; DSP-1 will not execute. Set CORVANE_DSP1_ROM or place dsp1b.rom/dsp1.rom nearby.\n";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  // Searching again from one character past the first match finds a second copy of the line if
  // there is one.
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos);
  EXPECT_EQ(dsp1_instructions_executed(chip.d), 0u);
  // Both syncs are counted although the message is printed once.
  EXPECT_EQ(chip.d->missingWarnings, 2u);
}

TEST_F(Dsp1Firmware, AddOneAnswersInBothByteOrdersAndWidths) {
  for (bool big : {false, true}) {
    for (bool wide : {false, true}) {
      SCOPED_TRACE(testing::Message() << (big ? "big-endian" : "little-endian") << (wide ? " 16-bit" : " 8-bit"));
      Chip chip;
      load(chip, dsp1test::add_one_program(wide), big);
      // RQM is 0 after a reset, so the program gets a few instructions before the host's first
      // byte.
      chip.steps(5);
      // The 8-bit runs send the low byte alone: 0x1233 is sent as 0x33 and answered with 0x34.
      // 0xFF shows the difference in width, giving 0x00 in 8 bits and 0x0100 in 16, and 0x7FFF
      // crosses into the sign bit.
      const uint16_t values[] = {0x41, 0xFF, 0x1233, 0x7FFF};
      for (uint16_t v : values) {
        if (wide) chip.write16(v);
        else dsp1_write(chip.d, 0, uint8_t(v));
        ASSERT_TRUE(chip.wait_rqm());
        if (wide) EXPECT_EQ(chip.read16(), uint16_t(v + 1));
        else EXPECT_EQ(dsp1_read(chip.d, 0), uint8_t(v + 1));
        // Bit 7 of the status port is RQM, the top bit of the status word. It has to drop after
        // the read, or the next wait_rqm() could return at once on the old answer.
        EXPECT_EQ(chip.sr() & 0x80, 0);  // the read took the answer
        chip.steps(5);
      }
    }
  }
}

// One row of the core edge-case table: a program, then checks on the chip after it ran.
struct CoreCase {
  const char* name;
  std::vector<uint32_t> program;
  // Called after the load but before any instruction has run, so a case can set registers by hand
  // first.
  std::function<void(Chip&)> run;
};

TEST_F(Dsp1Firmware, CoreEdgeCases) {
  const CoreCase cases[] = {
      {"a second of master clock at once",
       {},
       [](Chip& c) {
         // One second of master clock must yield exactly one second of DSP clock, 7600000
         // instructions, with no fraction left. The large step also exercises the width of the
         // multiplication.
         c.master(dsp1test::kMasterHz);
         EXPECT_EQ(dsp1_instructions_executed(c.d), 7600000u);
         EXPECT_EQ(c.d->remainder, 0u);
       }},
      {"a second of master clock in uneven parts",
       {},
       [](Chip& c) {
         uint64_t left = dsp1test::kMasterHz;
         // Most of these steps do not convert to a whole number of instructions. The total matches
         // the single large step only if the fraction is carried in remainder from one sync to the
         // next.
         const uint64_t parts[] = {1, 2, 3, 1364, 7, 99991, 357368, 13};
         for (int i = 0; left > 0; ++i) {
           const uint64_t p = std::min(left, parts[i % std::size(parts)]);
           c.master(p);
           left -= p;
         }
         EXPECT_EQ(dsp1_instructions_executed(c.d), 7600000u);
       }},
      {"same-time and earlier syncs run nothing",
       {},
       [](Chip& c) {
         c.master(1000);
         const uint64_t ran = dsp1_instructions_executed(c.d);
         const uint32_t rem = c.d->remainder;
         dsp1_sync(c.d, c.t);
         // Going back runs nothing but does move the clock base back by 500 cycles.
         dsp1_sync(c.d, c.t - 500);
         EXPECT_EQ(dsp1_instructions_executed(c.d), ran);
         EXPECT_EQ(c.d->remainder, rem);
         dsp1_sync(c.d, c.t);  // measured from the earlier time now
         // The 500 cycles are therefore run now. The remainder is kept in master cycles times
         // kDspHz, so it is added before the division by kMasterHz.
         EXPECT_EQ(dsp1_instructions_executed(c.d), ran + (500 * dsp1test::kDspHz + rem) / dsp1test::kMasterHz);
       }},
      {"SUB $8000 - 1 sets the flags",
       {ld(0x8000, kDstA), ld(1, kDstK), op({.psel = kPBus, .alu = kSub, .src = kSrcK})},
       [](Chip& c) {
         // $8000 - 1 is $7FFF: the sign flips from negative to positive, so the signed overflow
         // flag is set, while there is no borrow and C stays 0.
         c.steps(3);
         EXPECT_EQ(c.d->a, 0x7FFF);
         EXPECT_EQ(c.d->fa.ov0, 1);
         EXPECT_EQ(c.d->fa.c, 0);
         EXPECT_EQ(c.d->fa.ov1, 1);
         EXPECT_EQ(c.d->fa.s0, 0);
         EXPECT_EQ(c.d->fa.s1, 0);
         EXPECT_EQ(c.d->fa.z, 0);
       }},
      {"a destination write overwrites the ALU result",
       {ld(5, kDstA), op({.psel = kPBus, .alu = kAdd, .src = kSrcA, .dst = kDstA})},
       [](Chip& c) {
         // The source is read before the ALU stores its sum of 10, and the move to the destination
         // comes last, so A is 5 again.
         c.steps(2);
         EXPECT_EQ(c.d->a, 5);
         EXPECT_EQ(c.d->fa.z, 0);  // the ALU still ran (5 + 5)
       }},
      {"status writes keep RQM and read DRS through DRC",
       {ld(0xFFFF, kDstSr), ld(0x0000, kDstSr), ld(0x0000, kDstSr)},
       [](Chip& c) {
         // RQM is set by hand because a status write cannot change it, as the last check here
         // shows after two writes of 0.
         c.d->rqm = 1;
         c.d->drs = 1;
         c.steps(1);  // DRC was 0: DRS kept; every writable bit set
         // Bit 15 is RQM, untouched by the write. Bit 12, DRS, shows as 0 although it is still 1
         // inside, because the write has just set DRC.
         EXPECT_EQ(dsp1_status_word(c.d), 0xEF83);
         c.steps(1);  // DRC was 1: DRS read as 0
         EXPECT_EQ(dsp1_status_word(c.d), 0x8000);
         c.d->drs = 1;
         c.steps(1);  // DRC 0 again: DRS survives
         EXPECT_EQ(c.d->drs, 1);
         EXPECT_EQ(c.d->rqm, 1);
       }},
      {"the stack wraps after 16 calls",
       [] {
         std::vector<uint32_t> p;
         // The call at address i jumps to i + 1, which is also its return address, so slot i holds
         // i + 1 until the stack wraps.
         for (unsigned i = 0; i < 17; ++i) p.push_back(jp(kCall, i + 1));
         return p;
       }(),
       [](Chip& c) {
         c.steps(17);
         EXPECT_EQ(c.d->sp, 1);
         EXPECT_EQ(c.d->stack[0], 17);  // the 17th call overwrote the first slot
         EXPECT_EQ(c.d->stack[15], 16);
       }},
      {"a return with an empty stack reads slot 15",
       {rt({})},
       [](Chip& c) {
         // The pointer starts at 0 and is lowered before the read, so it wraps to 15; the marker
         // there shows which slot was used.
         c.d->stack[15] = 0x123;
         c.steps(1);
         EXPECT_EQ(c.d->pc, 0x123);
         EXPECT_EQ(c.d->sp, 15);
       }},
      {"status-port writes are ignored and not counted",
       {},
       [](Chip& c) {
         // Port 1 is status and port 0 is data. A write to port 1 must leave DR alone, while reads
         // of either port are counted.
         dsp1_write(c.d, 1, 0xFF);
         EXPECT_EQ(dsp1_host_writes(c.d), 0u);
         EXPECT_EQ(c.d->dr, 0);
         dsp1_write(c.d, 0, 0x12);
         dsp1_read(c.d, 0);
         dsp1_read(c.d, 1);
         EXPECT_EQ(dsp1_host_writes(c.d), 1u);
         EXPECT_EQ(dsp1_host_reads(c.d), 2u);
       }},
  };
  for (const CoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh chip for each row keeps registers, counters and the clock base from leaking into the
    // next case.
    Chip chip;
    load(chip, c.program);
    c.run(chip);
  }
}

TEST_F(Dsp1Firmware, ResetAndStateLoadTakeAFreshClockBase) {
  Chip chip;
  load(chip, {});
  chip.master(1000000);
  const uint64_t ran = dsp1_instructions_executed(chip.d);
  EXPECT_GT(ran, 0u);
  // One buffer serves for saving and loading; its size has to cover the whole chip state. The last
  // argument of saveload_mem_init is true to save and false to load.
  uint8_t piece[716];
  SaveLoadMemStream out;
  saveload_mem_init(&out, piece, sizeof piece, true);
  dsp1_saveload(chip.d, &out.base);

  // Reset with the console: the master clock keeps running; the time since power-on is not owed.
  dsp1_reset(chip.d);
  // The first sync after a reset sets the clock base and runs nothing. The instruction counter
  // itself survives the reset.
  dsp1_sync(chip.d, chip.t + 5000000000ull);
  EXPECT_EQ(dsp1_instructions_executed(chip.d), ran);
  // The helper's own time is moved to the base just set, so the next master() call adds exactly
  // one second.
  chip.t += 5000000000ull;
  chip.master(dsp1test::kMasterHz);
  EXPECT_EQ(dsp1_instructions_executed(chip.d), ran + 7600000);

  // A loaded snapshot from long ago: the gap is not run either.
  SaveLoadMemStream in;
  saveload_mem_init(&in, piece, sizeof piece, false);
  dsp1_saveload(chip.d, &in.base);
  chip.t += 3000000000ull;
  dsp1_sync(chip.d, chip.t);
  // The count still includes the second run after the save: loading a state does not turn the
  // instruction counter back.
  EXPECT_EQ(dsp1_instructions_executed(chip.d), ran + 7600000);
  // Normal running resumes from the new base, so ten steps add exactly ten instructions.
  chip.steps(10);
  EXPECT_EQ(dsp1_instructions_executed(chip.d), ran + 7600010);
}

// A null chip is accepted throughout: actions do nothing, the load reports failure with 0, and
// reads, flags and counters return 0.
TEST_F(Dsp1Firmware, NullBlocksAreHarmless) {
  EXPECT_EQ(dsp1_load_firmware(nullptr, nullptr), 0);
  dsp1_destroy(nullptr);
  dsp1_reset(nullptr);
  dsp1_sync(nullptr, 100);
  dsp1_write(nullptr, 0, 1);
  dsp1_saveload(nullptr, nullptr);
  dsp1_write_data_ram(nullptr, 0, 1);
  EXPECT_EQ(dsp1_read(nullptr, 0), 0);
  EXPECT_EQ(dsp1_read(nullptr, 1), 0);
  EXPECT_EQ(dsp1_read_data_ram(nullptr, 0), 0);
  EXPECT_EQ(dsp1_firmware_loaded(nullptr), 0u);
  EXPECT_EQ(dsp1_hle_active(nullptr), 0u);
  EXPECT_EQ(dsp1_hle_failed(nullptr), 0);
  EXPECT_EQ(dsp1_hle_failed_command(nullptr), 0);
  EXPECT_EQ(dsp1_instructions_executed(nullptr), 0u);
  EXPECT_EQ(dsp1_host_reads(nullptr), 0u);
  EXPECT_EQ(dsp1_host_writes(nullptr), 0u);
  EXPECT_EQ(dsp1_command_count(nullptr, 0), 0u);
}

TEST_F(Dsp1Firmware, DataRamBytesAndCommandCounts) {
  Chip chip;
  load(chip, dsp1test::add_one_program(false));
  // Byte addresses map to words by halving: 0x21 is the high byte of word $10 and 0x20 its low
  // byte. Addresses wrap at 512 bytes, so 0x220 lands on 0x20 and replaces 0xCD with 0x11.
  dsp1_write_data_ram(chip.d, 0x21, 0xAB);
  dsp1_write_data_ram(chip.d, 0x20, 0xCD);
  dsp1_write_data_ram(chip.d, 0x220, 0x11);  // wraps onto word $10
  EXPECT_EQ(chip.d->dataRam[0x10], 0xAB11);
  EXPECT_EQ(dsp1_read_data_ram(chip.d, 0x21), 0xAB);
  EXPECT_EQ(dsp1_read_data_ram(chip.d, 0x20), 0x11);
  // A byte counts as a command only while RQM is set.
  dsp1_write(chip.d, 0, 0x10);  // RQM 0 after reset
  EXPECT_EQ(dsp1_command_count(chip.d, 0x10), 0u);
  chip.steps(20);
  ASSERT_TRUE(chip.wait_rqm());
  // Taking the pending answer lets the program come round and ask for a new byte, so the next
  // write finds RQM set.
  dsp1_read(chip.d, 0);
  chip.steps(5);
  dsp1_write(chip.d, 0, 0x10);
  EXPECT_EQ(dsp1_command_count(chip.d, 0x10), 1u);
}

TEST_F(Dsp1Firmware, TimingTracePrintsTheCommandLines) {
  // Set before the chip is created, so the trace is on from its first command.
  setenv("CORVANE_DSP1_TIMING_TRACE", "1", 1);
  Chip chip;
  load(chip, dsp1test::add_one_program(false));
  chip.steps(5);
  testing::internal::CaptureStderr();
  dsp1_write(chip.d, 0, 0x80);  // a known command without inputs: stage 1 completes it
  ASSERT_TRUE(chip.wait_rqm());
  const std::string log = testing::internal::GetCapturedStderr();
  // The firmware merely adds one, yet the log reports command 80. The trace follows the bytes the
  // host sends and knows the command's shape itself, whatever program runs. Since $80 takes no
  // words, its input list is empty.
  EXPECT_EQ(dsp1_read(chip.d, 0), 0x81);
  EXPECT_NE(log.find("[dsp1-timing] command=80 stage=1 dsp_cycles="), std::string::npos) << log;
  EXPECT_NE(log.find("[dsp1-compute] command=80 input= dsp_cycles="), std::string::npos) << log;
}

}  // namespace
