// The SPC700 on the audio unit's bus: the compiled tables against the published data, and the
// behaviours the unit chose where the chip is vague or differs (plain DIV, ADDW's half carry,
// stores that read first, branch costs, SLEEP, the halt trace).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/apu/apu.h"
#include "console/apu/spc.h"

namespace {

// The trailing slash lets a bare file name be appended. Both table tests skip when their file
// cannot be opened.
const std::string kHwData = std::string(DORVAK_SHARED_DIR) + "/hwdata/";

// Drops everything up to a line's first colon, so a row label is not counted as data. A missing
// file gives an empty vector, and a word that is not a number still adds an entry of 0.
std::vector<int> read_numbers(const std::string& path, int base) {
  std::ifstream in(path);
  std::vector<int> out;
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    std::istringstream words(colon == std::string::npos ? line : line.substr(colon + 1));
    std::string w;
    while (words >> w) out.push_back(static_cast<int>(std::strtol(w.c_str(), nullptr, base)));
  }
  return out;
}

TEST(SpcTables, CycleTableMatchesThePublishedCounts) {
  const std::string path = kHwData + "spc700-cycles.txt";
  if (!std::ifstream(path)) GTEST_SKIP() << "no " << path << " (../shared absent)";
  const std::vector<int> want = read_numbers(path, 10);
  // Fatal on purpose: the loop below indexes want without a bounds check.
  ASSERT_EQ(want.size(), 256u);
  for (int op = 0; op < 256; ++op) EXPECT_EQ(spc700::cyclesPerOpcode[op], want[op]) << "opcode " << op;
}

TEST(SpcTables, BootRomMatchesThePublishedImage) {
  const std::string path = kHwData + "spc700-ipl-rom.txt";
  if (!std::ifstream(path)) GTEST_SKIP() << "no " << path << " (../shared absent)";
  const std::vector<int> want = read_numbers(path, 16);
  ASSERT_EQ(want.size(), 64u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(bootRom[i], want[i]) << "byte " << i;
}

// A reset unit with the boot ROM unmapped and the SPC700 at $0200, where the test's code goes.
class Spc700 : public ::testing::Test {
 protected:
  void SetUp() override {
    apu = apu_init();
    ASSERT_NE(apu, nullptr);
    apu_reset(apu);
    // These overrides follow apu_reset so that the reset cannot undo them.
    apu->romMapped = 0;
    spc = apu->spc;
    spc->PC = 0x0200;
  }
  void TearDown() override { apu_free(apu); }
  // Writes straight into audio RAM and leaves PC alone, so a test that runs several cases must
  // rewind PC itself.
  void code(std::initializer_list<uint8_t> bytes) {
    uint16_t a = 0x0200;
    for (uint8_t b : bytes) apu->ram[a++] = b;
  }
  Apu* apu = nullptr;
  Spc* spc = nullptr;
};

struct DivCase {
  uint8_t y, a, x;
  uint8_t want_a, want_y, v, n, z, h;
};

// N and Z follow the quotient byte left in A: 512 / 2 = 256 leaves $00, so Z is set although the
// true quotient is not zero. V marks a quotient above 8 bits. The H column matches comparing low
// nibbles, set when Y's is at least X's: 4 against 2 sets it, 2 against 6 does not.
TEST_F(Spc700, DivIsPlainDivision) {
  const DivCase cases[] = {
      {0x34, 0x12, 0x00, 0xFF, 0x12, 1, 1, 0, 1},  // X = 0: A := $FF, Y := old A
      {0x04, 0x00, 0x02, 0x00, 0x00, 1, 0, 1, 1},  // 512 / 2: low byte of the quotient, V set
      {0x12, 0x34, 0x56, 0x36, 0x10, 0, 0, 0, 0},  // $1234 / $56 = 54 remainder 16
      {0x00, 0x09, 0x03, 0x03, 0x00, 0, 0, 0, 0},
  };
  for (const DivCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "YA=" << int(c.y) << ":" << int(c.a) << " X=" << int(c.x));
    spc->PC = 0x0200;
    code({0x9E});
    spc->Y = c.y;
    spc->A = c.a;
    spc->X = c.x;
    EXPECT_EQ(spc_runOpcode(spc), 12);
    EXPECT_EQ(spc->A, c.want_a);
    EXPECT_EQ(spc->Y, c.want_y);
    EXPECT_EQ(spc->V, c.v);
    EXPECT_EQ(spc->N, c.n);
    EXPECT_EQ(spc->Z, c.z);
    EXPECT_EQ(spc->H, c.h);
  }
}

// H is set when the low 12 bits of both operands sum past $FFF: $800 + $7FF = $FFF does not, $800
// + $800 = $1000 does. The $1FFF + 0 row shows that a bit 12 already set in an operand is not
// taken for a carry.
TEST_F(Spc700, AddwHalfCarryIsTheCarryOutOfBit11) {
  struct {
    uint16_t ya, word;
    uint8_t h;
  } cases[] = {{0x0800, 0x07FF, 0}, {0x0800, 0x0800, 1}, {0x1FFF, 0x0000, 0}, {0x0001, 0x0FFF, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.ya << " + " << c.word);
    spc->PC = 0x0200;
    code({0x7A, 0x40});  // ADDW YA,$40
    apu->ram[0x40] = static_cast<uint8_t>(c.word);
    apu->ram[0x41] = static_cast<uint8_t>(c.word >> 8);
    spc->A = static_cast<uint8_t>(c.ya);
    spc->Y = static_cast<uint8_t>(c.ya >> 8);
    spc_runOpcode(spc);
    EXPECT_EQ(spc->H, c.h);
    EXPECT_EQ(spc->A | spc->Y << 8, (c.ya + c.word) & 0xFFFF);
  }
}

// $FD and $FE are the counters of timers 0 and 1, which clear when read. The second instruction
// shows that the read returns the old count before clearing it.
TEST_F(Spc700, StoreToTimerCounterReadsAndSoClearsIt) {
  code({0xC4, 0xFD, 0xE4, 0xFE});  // MOV $FD,A ; MOV A,$FE
  apu->timer[0].counter = 5;
  apu->timer[1].counter = 7;
  spc->A = 0x99;
  spc_runOpcode(spc);
  EXPECT_EQ(apu->timer[0].counter, 0);  // the store's read cleared it; the write did nothing
  EXPECT_EQ(apu->ram[0xFD], 0x99);
  spc_runOpcode(spc);
  EXPECT_EQ(spc->A, 7);
  EXPECT_EQ(apu->timer[1].counter, 0);
}

struct BranchCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint8_t z, a, dp10;  // Z flag, A, audio RAM $10
  int cycles;
  uint16_t pc;
};

// Offsets are signed and count from the following instruction: $0202 + $10 = $0212, while $FE is
// -2 and brings BRA back to $0200. DBNZ tests the value after decrementing, so 2 branches and 1
// falls through.
TEST_F(Spc700, TakenBranchesCostTwoMore) {
  const BranchCase cases[] = {
      {"BNE taken", {0xD0, 0x10}, 0, 0, 0, 4, 0x0212},
      {"BNE not taken", {0xD0, 0x10}, 1, 0, 0, 2, 0x0202},
      {"BRA", {0x2F, 0xFE}, 0, 0, 0, 4, 0x0200},
      {"BBS taken", {0x03, 0x10, 0x04}, 0, 0, 0x01, 7, 0x0207},
      {"BBS not taken", {0x03, 0x10, 0x04}, 0, 0, 0x00, 5, 0x0203},
      {"CBNE taken", {0x2E, 0x10, 0x04}, 0, 1, 0x00, 7, 0x0207},
      {"CBNE not taken", {0x2E, 0x10, 0x04}, 0, 0, 0x00, 5, 0x0203},
      {"DBNZ dp taken", {0x6E, 0x10, 0x04}, 0, 0, 0x02, 7, 0x0207},
      {"DBNZ dp not taken", {0x6E, 0x10, 0x04}, 0, 0, 0x01, 5, 0x0203},
  };
  for (const BranchCase& c : cases) {
    SCOPED_TRACE(c.name);
    spc->PC = 0x0200;
    for (size_t i = 0; i < c.bytes.size(); ++i) apu->ram[0x0200 + i] = c.bytes[i];
    spc->Z = c.z;
    spc->A = c.a;
    // Set again for each case because DBNZ writes its decremented count back here.
    apu->ram[0x10] = c.dp10;
    EXPECT_EQ(spc_runOpcode(spc), c.cycles);
    EXPECT_EQ(spc->PC, c.pc);
  }
}

// A stopped processor still reports 1 cycle per call, with PC held just past the SLEEP byte.
TEST_F(Spc700, SleepStopsForGood) {
  code({0xEF, 0x00});
  EXPECT_EQ(spc_runOpcode(spc), 3);
  EXPECT_EQ(spc->stopped, 1);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(spc_runOpcode(spc), 1);
    EXPECT_EQ(spc->PC, 0x0201);
  }
  // The unit keeps ticking; only the processor halts.
  const uint64_t before = apu->cycles;
  for (int i = 0; i < 10; ++i) apu_cycle(apu);
  EXPECT_EQ(apu->cycles, before + 10);
  EXPECT_EQ(spc->PC, 0x0201);
}

TEST_F(Spc700, TraceSwitchedOnEvenByZeroDumpsAtTheHalt) {
  // The variable's presence is what counts, not its value.
  setenv("CORVANE_SPC_TRACE", "0", 1);
  code({0xE8, 0x05, 0x00, 0xFF});  // MOV A,#5 ; NOP ; STOP
  testing::internal::CaptureStderr();
  // MOV takes two bytes, so the three instructions start at $0200, $0202 and $0203. The fourth
  // call finds the processor already stopped and must not print a second dump.
  for (int i = 0; i < 4; ++i) spc_runOpcode(spc);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[spc] HALT at pc=0203 opcode=ff (STOP) after 3 traced insns\n"
            "[spc] 0200: e8\n"
            "[spc] 0202: 00\n"
            "[spc] 0203: ff\n");
}

TEST_F(Spc700, NoTraceWithoutTheSwitch) {
  // The environment outlives a single test, so a value set by the trace test above has to be
  // removed here.
  unsetenv("CORVANE_SPC_TRACE");
  // SLEEP halts at once, reaching the point where a trace would be dumped if it were on.
  code({0xEF});
  testing::internal::CaptureStderr();
  spc_runOpcode(spc);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
