// DSP-1 firmware-free host protocol: countdowns, the same-time rule, the automatic raster lines,
// the stop dump, and the save-state piece.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dsp1_support.h"
#include "host/base/saveload_stream.h"

namespace {

using dsp1test::Chip;

// Talks to the chip through its data and status ports and checks the status byte, countdown and
// phase that accesses leave behind. Chip carries the master time and turns cycle counts into
// syncs. Most tests call hle() first, and commands $06 and $0A need parameter command $02 before
// them or the chip stops. save() and load() pass the whole state through a memory stream, so a
// second chip can be compared with the first. Two tests also load a firmware image to cover the
// other mode.
class Dsp1Protocol : public dsp1test::ScratchDir {
 protected:
  // A chip in firmware-free mode (the scratch directory holds no firmware).
  void hle(Chip& chip) {
    testing::internal::CaptureStderr();
    ASSERT_EQ(dsp1_load_firmware(chip.d, nullptr), 0);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(dsp1_hle_active(chip.d), 1u);
    dsp1_sync(chip.d, chip.t);
  }
  // Runs the parameter command and waits for its results.
  std::vector<uint16_t> parameters(Chip& chip, std::initializer_list<uint16_t> in) {
    dsp1_write(chip.d, 0, 0x02);
    // No cycles pass between these bytes. An access at the same master time takes up to 6 off a
    // running countdown, which covers the 2 cycles due after the command and after each non-final
    // high byte.
    for (uint16_t v : in) chip.write16(v);
    EXPECT_TRUE(chip.wait_rqm(1000));
    std::vector<uint16_t> out;
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(chip.wait_rqm(10));
      out.push_back(chip.read16());
    }
    // The last high byte leaves a countdown of 3 in phase 0; these cycles use it up, so the next
    // command starts from idle.
    chip.steps(3);
    return out;
  }
};

// Parameters with X0 = $0800 (latency 483, projections 336/334).
const std::initializer_list<uint16_t> kParams = {0x0800, 0x0100, 0x0400, 0x0200, 0x0100, 0x0000, 0x1000};

// One event of the table: an access or elapsed DSP cycles, then the state it leaves.
struct Event {
  const char* what;
  char kind;        // 'W' write, 'R' read (value = expected byte, -1 any), 'C' cycles
  int value;
  // Bit 7 of SR after the event; it is 1 exactly when the expected countdown is 0.
  uint8_t rqm;
  uint32_t countdown;
  // 0 while a command byte is awaited, 1 while input bytes are taken, 2 from the last input byte
  // until the last result byte is read.
  uint8_t phase;
};

void play(Chip& chip, const std::vector<Event>& events) {
  for (const Event& e : events) {
    SCOPED_TRACE(e.what);
    if (e.kind == 'W') dsp1_write(chip.d, 0, uint8_t(e.value));
    if (e.kind == 'C') chip.steps(uint64_t(e.value));
    if (e.kind == 'R') {
      const uint8_t got = dsp1_read(chip.d, 0);
      if (e.value >= 0) {
        EXPECT_EQ(got, e.value);
      }
    }
    // Reading SR does not shorten the countdown as a data read does, so it can come before the
    // countdown check.
    EXPECT_EQ(chip.sr() >> 7, e.rqm);
    EXPECT_EQ(chip.d->hle.countdown, e.countdown);
    EXPECT_EQ(chip.d->hle.phase, e.phase);
  }
}

TEST_F(Dsp1Protocol, CountdownsFollowTheEventTable) {
  Chip chip;
  hle(chip);
  EXPECT_EQ(chip.sr(), 0x84);  // RQM and DRC: waiting for a command byte
  // Each row starts from the state the row before it left, so the order matters. The multiply
  // gives $4000 * $4000 >> 15 = $2000. The inverse of $6000 (0.75) is 1.333, returned as
  // coefficient $5556 (about 0.667) with exponent 1. Its countdown goes 40, 34, 28 through two
  // same-time reads, then 27 cycles and one more end it.
  play(chip, {
                 {"multiply command", 'W', 0x00, 0, 2, 1},
                 {"one cycle", 'C', 1, 0, 1, 1},
                 {"second cycle raises RQM", 'C', 1, 1, 0, 1},
                 {"low byte: nothing else", 'W', 0x00, 1, 0, 1},
                 {"high byte of a non-final word", 'W', 0x40, 0, 2, 1},
                 {"two cycles", 'C', 2, 1, 0, 1},
                 {"last low byte", 'W', 0x00, 1, 0, 1},
                 {"last byte runs the command", 'W', 0x40, 0, 4, 2},
                 {"three cycles", 'C', 3, 0, 1, 2},
                 {"latency over", 'C', 1, 1, 0, 2},
                 {"low result byte", 'R', 0x00, 1, 0, 2},
                 {"high result byte ends the command", 'R', 0x20, 0, 3, 0},
                 {"a same-time read ends a countdown of 3 and reads 0 when idle", 'R', 0, 1, 0, 0},
                 {"idle", 'C', 3, 1, 0, 0},
                 {"no operation", 'W', 0x80, 0, 2, 0},
                 {"a command while the countdown runs", 'C', 1, 0, 1, 0},
                 {"inverse command accepted", 'W', 0x10, 0, 2, 1},
                 {"RQM 0 for 2 cycles", 'C', 1, 0, 1, 1},
                 {"then RQM", 'C', 1, 1, 0, 1},
                 {"coefficient low", 'W', 0x00, 1, 0, 1},
                 {"coefficient high", 'W', 0x60, 0, 2, 1},
                 {"exponent low at the same time: 2 <= 6 ends the countdown", 'W', 0x00, 1, 0, 1},
                 {"exponent high runs the inverse", 'W', 0x00, 0, 40, 2},
                 {"same-time read takes 6 off", 'R', 0, 0, 34, 2},
                 {"and another", 'R', 0, 0, 28, 2},
                 {"cycles", 'C', 27, 0, 1, 2},
                 {"done", 'C', 1, 1, 0, 2},
                 {"coefficient", 'R', 0x56, 1, 0, 2},
                 {"coefficient high", 'R', 0x55, 0, 2, 2},
                 {"same time: countdown of 2 ends", 'R', 0x01, 1, 0, 2},
                 {"exponent high", 'R', 0x00, 0, 3, 0},
                 {"idle again", 'C', 3, 1, 0, 0},
             });
  EXPECT_EQ(dsp1_command_count(chip.d, 0x10), 1u);
  EXPECT_EQ(dsp1_command_count(chip.d, 0x00), 1u);  // input bytes are not commands

  // The parameter and projection latencies.
  play(chip, {{"parameters", 'W', 0x02, 0, 2, 1}});
  chip.steps(2);
  int n = 0;
  for (uint16_t v : kParams) {
    dsp1_write(chip.d, 0, uint8_t(v));
    dsp1_write(chip.d, 0, uint8_t(v >> 8));
    // No cycles follow the seventh word, so the full latency can still be read from the countdown
    // below.
    if (++n < 7) chip.steps(2);
  }
  EXPECT_EQ(chip.d->hle.countdown, 483u);
  // Stopping one cycle short proves that RQM rises on cycle 483 and not earlier.
  chip.steps(482);
  EXPECT_EQ(chip.sr() & 0x80, 0);
  chip.steps(1);
  EXPECT_EQ(chip.sr() & 0x80, 0x80);
  for (int i = 0; i < 4; ++i) {
    chip.read16();
    chip.steps(3);
  }
  // With these parameters the latency changes between two neighbouring Y values, so both sides of
  // the boundary are tried.
  const struct {
    uint16_t y;
    uint32_t latency;
  } projections[] = {{0x0B0F, 336}, {0x0B10, 334}};
  for (auto p : projections) {
    dsp1_write(chip.d, 0, 0x06);
    chip.steps(2);
    chip.write16(0x0100);
    chip.steps(2);
    chip.write16(p.y);
    chip.steps(2);
    chip.write16(0);
    EXPECT_EQ(chip.d->hle.countdown, p.latency);
    ASSERT_TRUE(chip.wait_rqm(400));
    for (int i = 0; i < 3; ++i) {
      chip.read16();
      chip.steps(3);
    }
    EXPECT_EQ(chip.d->hle.phase, 0);
  }
}

// After a line's fourth word the chip stays in phase 2 and computes the next line without a new
// command. The first line takes 130 cycles, each following one 121.
TEST_F(Dsp1Protocol, RasterStartsTheNextLineUntilTheHostWrites) {
  Chip chip;
  hle(chip);
  parameters(chip, kParams);
  Dsp1HleState state = chip.d->hle.params;
  // Computes a line directly from a copy of the chip's parameters, bypassing the port. The test
  // therefore checks which line is delivered and when, not the arithmetic itself.
  auto expected = [&state](int16_t line) {
    int16_t in[1] = {line}, out[4];
    int count = 0;
    EXPECT_EQ(dsp1_hle_execute_state(&state, 0x0A, in, 1, out, 4, &count), 1);
    return std::vector<uint16_t>(out, out + 4);
  };
  dsp1_write(chip.d, 0, 0x0A);
  chip.steps(2);
  chip.write16(0x0040);
  EXPECT_EQ(chip.d->hle.countdown, 130u);
  for (int16_t line = 0x40; line < 0x43; ++line) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(chip.wait_rqm(200));
    std::vector<uint16_t> got;
    for (int i = 0; i < 4; ++i) {
      // The 2 cycles are spent before words 1 to 3 only, so after the last word the new line's
      // countdown is still untouched at 121.
      if (i) chip.steps(2);
      got.push_back(chip.read16());
    }
    EXPECT_EQ(got, expected(line));
    EXPECT_EQ(chip.d->hle.countdown, 121u);
    EXPECT_EQ(chip.d->hle.phase, 2);
    // This leaves one cycle of the 121, which the next wait_rqm uses up.
    chip.steps(120);
    EXPECT_EQ(chip.sr() & 0x80, 0);
  }
  // A write during the output ends the raster after its last word.
  ASSERT_TRUE(chip.wait_rqm(10));
  chip.read16();
  chip.steps(2);
  chip.read16();
  chip.steps(2);
  chip.read16();
  chip.steps(2);
  dsp1_write(chip.d, 0, 0xAA);  // takes the place of the low byte
  // The write consumed the low byte's turn, so this read gets the high byte of the fourth word.
  EXPECT_EQ(dsp1_read(chip.d, 0), uint8_t(expected(0x43)[3] >> 8));
  EXPECT_EQ(chip.d->hle.phase, 0);
  // The wait after a finished command; 121 here would mean that another line had started.
  EXPECT_EQ(chip.d->hle.countdown, 3u);
  chip.steps(3);
  EXPECT_EQ(chip.sr(), 0x84);
}

struct StopCase {
  const char* name;
  int before;  // multiply commands run first (8 transactions each)
  // Written in order with 2 cycles between them; the last byte is the one that stops the chip.
  std::vector<uint8_t> bytes;
  // The code the chip must report: the command byte, even when a later operand byte causes the
  // stop.
  uint8_t command;
};

TEST_F(Dsp1Protocol, EveryStopDumpsTheLastTransactions) {
  // Operands follow the command low byte first. The zenith case is kParams with its last word
  // $1000 replaced by $4000, and the distance case passes $8000, which is -32768, as X.
  const StopCase cases[] = {
      {"unknown byte", 0, {0x01}, 0x01},
      {"unknown byte after many transactions", 5, {0xFF}, 0xFF},
      {"zenith out of range", 0, {0x02, 0, 8, 0, 1, 0, 4, 0, 2, 0, 1, 0, 0, 0x00, 0x40}, 0x02},
      {"project before parameters", 0, {0x06, 1, 0, 2, 0, 3, 0}, 0x06},
      {"raster before parameters", 0, {0x0A, 0x40, 0}, 0x0A},
      {"distance at X = -32768", 0, {0x28, 0x00, 0x80, 0, 0, 0, 0}, 0x28},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A stop lasts until a reset, so every case gets its own chip.
    Chip chip;
    hle(chip);
    for (int i = 0; i < c.before; ++i) {
      dsp1_write(chip.d, 0, 0x00);
      chip.write16(0x100);
      chip.write16(0x100);
      ASSERT_TRUE(chip.wait_rqm(10));
      chip.read16();
      chip.steps(3);
    }
    // Capturing starts after the earlier multiplies, so the log holds only what the stop prints.
    testing::internal::CaptureStderr();
    for (size_t i = 0; i < c.bytes.size(); ++i) {
      dsp1_write(chip.d, 0, c.bytes[i]);
      if (i + 1 < c.bytes.size()) chip.steps(2);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dsp1_hle_failed(chip.d), 1);
    EXPECT_EQ(dsp1_hle_failed_command(chip.d), c.command);
    const size_t transactions = c.before * 8 + c.bytes.size();
    std::vector<std::string> lines;
    for (size_t at = 0; (at = log.find("[dsp1-host] ", at)) != std::string::npos; ++at)
      lines.push_back(log.substr(at, log.find('\n', at) - at));
    // The dump has one line per transaction but keeps only the newest 32. The raster case gives 3
    // lines, while the five multiplies overrun the limit.
    ASSERT_EQ(lines.size(), std::min<size_t>(transactions, 32));
    char last[16];
    std::snprintf(last, sizeof last, " W=%02x ", c.bytes.back());
    EXPECT_NE(lines.back().find(last), std::string::npos) << lines.back();
    char msg[128];
    std::snprintf(msg, sizeof msg,
                  "[dsp1] HLE stopped on unsupported or invalid command %02x; provide DSP-1 firmware to continue\n",
                  c.command);
    EXPECT_NE(log.find(msg), std::string::npos) << log;
    // The last transaction line must come before the stop message.
    EXPECT_LT(log.rfind("[dsp1-host]"), log.find("[dsp1] HLE stopped"));
    // A stopped chip reads 0 and ignores writes until a reset.
    chip.steps(1000);
    dsp1_write(chip.d, 0, 0x00);
    EXPECT_EQ(dsp1_read(chip.d, 0), 0);
    EXPECT_EQ(dsp1_hle_failed(chip.d), 1);
    dsp1_reset(chip.d);
    EXPECT_EQ(dsp1_hle_failed(chip.d), 0);
    EXPECT_EQ(chip.sr(), 0x84);
  }
}

// The line shows the state before the byte takes effect: SR is still $84, and the command is still
// 00 although $55 was written.
TEST_F(Dsp1Protocol, FirstDumpLineShowsTheAccess) {
  Chip chip;
  hle(chip);
  testing::internal::CaptureStderr();
  dsp1_write(chip.d, 0, 0x55);
  const std::string log = testing::internal::GetCapturedStderr();
  char line[160];
  std::snprintf(line, sizeof line,
                "[dsp1-host] master=%llu W=55 sr=84 phase=0 command=00 input_byte=0 output_byte=0\n",
                static_cast<unsigned long long>(chip.t));
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(log.rfind(line, 0), 0u) << log;
}

// ---- save state ----

std::vector<uint8_t> save(Dsp1* d) {
  SaveLoadMemStream count;
  saveload_mem_init(&count, nullptr, 0, true);
  dsp1_saveload(d, &count.base);
  std::vector<uint8_t> buf(count.pos);
  SaveLoadMemStream out;
  saveload_mem_init(&out, buf.data(), buf.size(), true);
  dsp1_saveload(d, &out.base);
  return buf;
}

void load(Dsp1* d, std::vector<uint8_t>& buf) {
  SaveLoadMemStream in;
  saveload_mem_init(&in, buf.data(), buf.size(), false);
  dsp1_saveload(d, &in.base);
  EXPECT_FALSE(in.error);
}

// The state is saved between the two bytes of Y, so the half-received word has to survive. Chip b
// never ran the parameter command, so it can only project if the parameters travel in the piece.
TEST_F(Dsp1Protocol, PieceRoundTripsInTheMiddleOfACommand) {
  Chip a, b;
  hle(a);
  hle(b);
  parameters(a, kParams);
  dsp1_write(a.d, 0, 0x06);
  a.steps(2);
  a.write16(0x0300);
  a.steps(2);
  dsp1_write(a.d, 0, 0x10);  // half of Y
  std::vector<uint8_t> piece = save(a.d);
  ASSERT_EQ(piece.size(), 716u);
  load(b.d, piece);
  EXPECT_EQ(save(b.d), piece);
  std::vector<uint16_t> results[2];
  int k = 0;
  for (Chip* c : {&a, &b}) {
    dsp1_sync(c->d, c->t + 1);  // fresh base after the load
    c->t += 1;
    // The missing high byte: Y becomes $0C10 on both chips.
    dsp1_write(c->d, 0, 0x0C);
    c->steps(2);
    c->write16(0x0100);
    ASSERT_TRUE(c->wait_rqm(400));
    for (int i = 0; i < 3; ++i) {
      if (i) c->steps(2);
      results[k].push_back(c->read16());
    }
    ++k;
  }
  EXPECT_EQ(results[0], results[1]);
  // A stopped chip reads 0, so two failed chips would also compare equal; this rules that out.
  EXPECT_NE(results[0], std::vector<uint16_t>(3, 0));
}

// The test values have distinct bytes where possible, so a swapped byte order or a shifted field
// shows up.
TEST_F(Dsp1Protocol, PieceLayoutPutsFieldsAtTheirOffsets) {
  Chip chip;
  hle(chip);
  chip.d->dataRam[1] = 0xBEEF;
  chip.d->pc = 0x123;
  chip.d->dr = 0xCAFE;
  chip.d->fb.s1 = 1;
  // A negative count checks that the sign fills all eight bytes, from $FE at 600 to $FF at 607.
  chip.d->owed = -2;
  chip.d->remainder = 0x01020304;
  chip.d->hle.phase = 2;
  chip.d->hle.countdown = 0x11223344;
  chip.d->hle.lastAccess = 0x0807060504030201ull;
  chip.d->hle.lastAccessValid = 1;
  const std::vector<uint8_t> p = save(chip.d);
  ASSERT_EQ(p.size(), 716u);
  EXPECT_EQ(p[2], 0xEF);
  EXPECT_EQ(p[3], 0xBE);
  EXPECT_EQ(p[512 + 32], 0x23);
  EXPECT_EQ(p[512 + 33], 0x01);
  EXPECT_EQ(p[512 + 60], 0xFE);
  EXPECT_EQ(p[512 + 72], 1);  // RQM
  EXPECT_EQ(p[512 + 76 + 6 + 5], 1);  // FB.S1
  EXPECT_EQ(p[600], 0xFE);  // owed cycles, little-endian
  EXPECT_EQ(p[607], 0xFF);
  EXPECT_EQ(p[608], 0x04);  // remainder
  // The firmware-free block follows the 4-byte remainder at 608 and fills the last 104 of the 716
  // bytes.
  const size_t hle = 612;
  EXPECT_EQ(p[hle + 60], 2);
  EXPECT_EQ(p[hle + 68], 0x44);
  EXPECT_EQ(p[hle + 88], 0x01);
  EXPECT_EQ(p[hle + 95], 0x08);
  EXPECT_EQ(p[hle + 96], 1);
}

// Chip b never receives $1233 from the host, so its answer of $1234 can only come from the loaded
// state.
TEST_F(Dsp1Protocol, FirmwarePieceRoundTripsMidInstructionStream) {
  write_file("dsp1.rom", kit::upd::image(dsp1test::add_one_program(true)));
  Chip a, b;
  ASSERT_EQ(dsp1_load_firmware(a.d, nullptr), 1);
  ASSERT_EQ(dsp1_load_firmware(b.d, nullptr), 1);
  dsp1_sync(a.d, a.t);
  dsp1_sync(b.d, b.t);
  a.steps(5);
  a.write16(0x1233);
  a.steps(1);  // the chip has seen the write but not answered
  std::vector<uint8_t> piece = save(a.d);
  load(b.d, piece);
  dsp1_sync(b.d, b.t);
  for (Chip* c : {&a, &b}) {
    ASSERT_TRUE(c->wait_rqm(100));
    EXPECT_EQ(c->read16(), 0x1234);
  }
}

TEST_F(Dsp1Protocol, RandomPiecesLoadAndRunClean) {
  // The image is kept out of the working directory's top level and reached only through
  // CORVANE_DSP1_ROM, so the odd rounds still find no firmware.
  write_file("fw/add1.rom", kit::upd::image(dsp1test::add_one_program(false)));
  const std::string firmware = (dir_ / "fw/add1.rom").string();
  // The fixed seed repeats the same sequence, so a failing round can be reproduced.
  std::mt19937 rng(716);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    Chip chip;
    if (round & 1) {
      hle(chip);
    } else {
      setenv("CORVANE_DSP1_ROM", firmware.c_str(), 1);
      ASSERT_EQ(dsp1_load_firmware(chip.d, nullptr), 1);
      unsetenv("CORVANE_DSP1_ROM");
    }
    std::vector<uint8_t> piece(716);
    for (uint8_t& v : piece) v = uint8_t(rng());
    testing::internal::CaptureStderr();
    load(chip.d, piece);
    // Loading must bring raw values into range, because these registers are used as memory
    // indices.
    EXPECT_LT(chip.d->pc, 0x800);
    EXPECT_LT(chip.d->rp, 0x400);
    EXPECT_LT(chip.d->dp, 0x100);
    EXPECT_LE(chip.d->hle.phase, 3);
    // The indices count bytes while the counts are in 16-bit words, hence the factor 2.
    EXPECT_LE(chip.d->hle.inputIndex, 2 * chip.d->hle.inputCount);
    EXPECT_LE(chip.d->hle.outputIndex, 2 * chip.d->hle.outputCount);
    // Results are not compared; the point is that mixed accesses run to the end from any loaded
    // state.
    for (int i = 0; i < 300; ++i) {
      switch (rng() % 4) {
        case 0: chip.steps(rng() % 700); break;
        case 1: dsp1_write(chip.d, 0, uint8_t(rng())); break;
        case 2: dsp1_read(chip.d, 0); break;
        default: dsp1_read(chip.d, 1); break;
      }
    }
    testing::internal::GetCapturedStderr();
  }
}

}  // namespace
