// Bank $A2's sound start-up: the directory decoder on directories worked out by hand, the start-up
// sequence laying the reference cartridge's test sound data out in audio RAM (natively and
// interpreted alike, and whatever widths an earlier callee leaves), command 2 through the command
// entry doing the same for each set, after command 1 uploaded the driver through the boot ROM, and
// the decoder stopped by the frame deadline and finished by the interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "game/recompiled/translated_routines.h"
#include "sound_loader_machine.h"

namespace {

using namespace loadm;

constexpr size_t kDirectory = 0x1109A2;  // $A2:89A2 in the image

// The reference cartridge with the six directory offsets replaced.
std::vector<uint8_t> with_directory(const std::array<uint32_t, 6>& offsets) {
  std::vector<uint8_t> image = reference_image();
  for (size_t i = 0; i < 6; ++i)
    for (int b = 0; b < 4; ++b) image[kDirectory + 4 * i + b] = static_cast<uint8_t>(offsets[i] >> (24 - 8 * b));
  return image;
}

struct DirectoryCase {
  const char* name;
  std::array<uint32_t, 6> offsets;
  std::array<uint32_t, 6> pointers;  // bank word << 16 | address word, as decoded
};

class DirectoryDecoder : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoryDecoder, GivesTheLoRomAddressOfEachOffset) {
  const DirectoryCase& c = GetParam();
  static std::vector<uint8_t> image;
  image = with_directory(c.offsets);
  const Fixture setup = [] {};
  const LoaderRun native = run_native(bank_A2_82B6_M0X0, setup, Sound::BootRom, image);
  EXPECT_EQ(native.outcome.result, 0);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(pointer(native.outcome.wram, static_cast<uint8_t>(2 + 4 * i)), c.pointers[i]) << "entry " << i;
  // The set count: the big-endian word where entry 0 pointed before its step past it.
  const uint32_t count_at = c.pointers[0] == 0x00A30000 ? 0x117FFE : 0;
  if (count_at) EXPECT_EQ(dp16(native.outcome.wram, 0x00), (image[count_at] << 8) | image[count_at + 1]);
  EXPECT_EQ(native.outcome.m, 0);
  EXPECT_EQ(native.outcome.S, 0x1F00) << "returned to the caller";

  const LoaderRun ref = run_reference(0xA282B6, setup, Sound::BootRom, image);
  expect_equivalent(native, ref);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryDecoder,
    ::testing::Values(
        // Entry 0 ends at $FFFE: the step past the count is a plain add into the next bank.
        DirectoryCase{"edges",
                      {0x765C, 0, 0x7800, 0x12345, 0xFFFF, 0x7FFF8000},
                      {0x00A30000, 0x00A289A2, 0x00A381A2, 0x00A4ACE7, 0x00A489A1, 0x00A189A2}},
        DirectoryCase{"zeros",
                      {0, 0, 0, 0, 0, 0},
                      {0x00A289A4, 0x00A289A2, 0x00A289A2, 0x00A289A2, 0x00A289A2, 0x00A289A2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DirectoryDecoder, ReadsTheReferenceDirectory) {
  const LoaderRun native = run_native(bank_A2_82B6_M0X0, [] {}, Sound::BootRom);
  EXPECT_EQ(dp16(native.outcome.wram, 0x00), 2) << "two sets";
  EXPECT_EQ(pointer(native.outcome.wram, 0x12), 0x00A380A0u) << "block table A past the bank's end";
  for (int i = 0; i < 6; ++i) EXPECT_GE(pointer(native.outcome.wram, static_cast<uint8_t>(2 + 4 * i)) & 0xFFFF, 0x8000);
}

// ---- Start-up sequence on the reference data ----

// The directory decoded (interpreted) and set 0 selected, parameter word $0033.
void decoded() {
  const uint16_t s = g_cpu.S;
  push_frame(2, 0xF000);
  ASSERT_EQ(interp_bridge_run(&g_cpu, 0xA282B6), kInterpRunStop);
  ASSERT_EQ(g_cpu.S, s);
  put_dp16(0x1A, 0xFFFF);
  put_dp16(0x74, 0x0033);
}

// An index table as sent: 128 bytes of $FF but for the entries given.
std::vector<uint8_t> index_table(std::initializer_list<std::pair<int, uint8_t>> entries) {
  std::vector<uint8_t> t(0x80, 0xFF);
  for (const auto& [i, v] : entries) t[static_cast<size_t>(i)] = v;
  return t;
}

// Audio RAM as worked out by hand from the test data (sets 1 and 0; samples 2 and 0 in slots 0
// and 1; block set A = blocks 0, 1; block set B = block 1).
const Layout kLayout = {
    {
        {0x0800, 0x2200}, {0x2200, 0x2204}, {0x2202, 0x2214},                    // instrument sets
        {0x0802, 0x2300}, {0x2300, 0x2308}, {0x2302, 0x2309}, {0x2304, 0x230C},  // sample directory
        {0x2306, 0x230E},
        {0x0804, 0x2312}, {0x2312, 0x0200}, {0x2314, 0x2318}, {0x2316, 0x231C},  // block set A
        {0x0806, 0x2320}, {0x2320, 0x0100}, {0x2322, 0x2324},                    // block set B
        {0x0808, 0x2326}, {0x080A, 0x23A6}, {0x080C, 0x2426}, {0x080E, 0x24A6},  // index tables
        {0x0810, 0x0033},
    },
    {
        {0x2204, {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 2, 0x3D, 0x3E, 0x3F}},
        {0x2214, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 2, 0x1D, 0x1E, 0x1F}},
        {0x2224, {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0, 0x2D, 0x2E, 0x2F}},
        {0x2308, {0x70, 0x71, 0x72}},              // sample 2, slot 0
        {0x230C, {0x50, 0x51, 0x52, 0x53, 0x54}},  // sample 0, slot 1
        {0x2318, {0xA0, 0xA1, 0xA2}},              // block 0 of set A
        {0x231C, {0xC0, 0xC1, 0xC2, 0xC3}},        // block 1 of set A, from bank $A4
        {0x2324, {0xB8, 0xB9}},                    // block 1 of set B
        {0x2326, index_table({{1, 0x00}})},        // $7F:F000: block 1 of set B at index 0
        {0x23A6, index_table({{0, 0x00}, {1, 0x01}})},  // $7F:F080
        {0x2426, index_table({{0, 0x01}, {1, 0x00}})},  // $7F:F100: instrument sets 0 and 1
        {0x24A6, index_table({{0, 0x01}, {2, 0x00}})},  // $7F:F180: samples 0 and 2
    },
};

TEST(StartUp, LaysTheTestDataOutInAudioRamAsWorkedOutByHand) {
  const LoaderRun native = run_native(bank_A2_828E_M0X0, decoded);
  ASSERT_EQ(native.outcome.result, 0);
  expect_layout(native.aram, kLayout);
  EXPECT_EQ(dp16(native.outcome.wram, 0x1C), 0x2526) << "past the last index table";
  EXPECT_EQ(native.outcome.wram[0x0376], 0) << "ready: dp $76 cleared";
  EXPECT_EQ(g_snes->apu->inPorts[0] & 0x7F, 0x01) << "port 0 toggled from the last plain token";
  EXPECT_EQ(native.outcome.depth, 0) << "the nests unwound";
  EXPECT_EQ(native.outcome.m, 0);
  EXPECT_EQ(native.outcome.x, 0);

  const LoaderRun ref = run_reference(0xA2828E, decoded);
  expect_equivalent(native, ref, false);
}

// An earlier callee returning with 8-bit registers: every later callee still runs, through the
// entry its widths name (or the interpreter), and the layout is the same. The callees restore P, so
// only an interpreted one can be made to return narrow: entered with 8-bit index registers, the
// start-up sequence calls its first callees through the interpreter, and command $3E's routine
// is narrowed there before it saves P.
int g_hits = 0;
void narrow_widths(CpuState* s, uint32_t) {
  ++g_hits;
  s->flag_m = s->flag_x = 1;
  s->P |= 0x30;
  s->X &= 0xFF;
  s->Y &= 0xFF;
}

TEST(StartUp, EveryCalleeRunsWhenAnEarlierOneChangedTheWidths) {
  const Fixture setup = [] {
    decoded();
    set_widths(0, 1);
    g_hits = 0;
    interp_bridge_set_pre_opcode_hook(0xA284AD, narrow_widths);  // command $3E returns 8-bit
  };
  const LoaderRun native = run_native(bank_A2_828E_M0X0, setup);
  ASSERT_EQ(native.outcome.result, 0);
  EXPECT_EQ(g_hits, 1) << "command $3E ran in the interpreter";
  expect_layout(native.aram, kLayout);
  EXPECT_EQ(native.outcome.wram[0x0376], 0) << "the ready wait ran after command $3E";
  EXPECT_EQ(native.outcome.m, 0) << "P restored";
  EXPECT_EQ(native.outcome.x, 1);
  const LoaderRun ref = run_reference(0xA2828E, setup);
  expect_equivalent(native, ref, false);
}

// ---- Through the command entry ----

// Set 1 lists instrument set 0 and no blocks: records of samples 2 and 0, both block sets empty
// (only their address words), their index tables all $FF.
const Layout kSet1Layout = {
    {
        {0x0800, 0x2200}, {0x2200, 0x2202},                                      // instrument set 0
        {0x0802, 0x2300}, {0x2300, 0x2308}, {0x2302, 0x2309}, {0x2304, 0x230C},  // sample directory
        {0x2306, 0x230E},
        {0x0804, 0x2312}, {0x0806, 0x2312},                                      // empty block sets
        {0x0808, 0x2312}, {0x080A, 0x2392}, {0x080C, 0x2412}, {0x080E, 0x2492},  // index tables
        {0x0810, 0x0033},
    },
    {
        {0x2202, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 2, 0x1D, 0x1E, 0x1F,
                  0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0, 0x2D, 0x2E, 0x2F}},
        {0x2308, {0x70, 0x71, 0x72}},
        {0x230C, {0x50, 0x51, 0x52, 0x53, 0x54}},
        {0x2312, index_table({})},
        {0x2392, index_table({})},
        {0x2412, index_table({{0, 0x00}})},
        {0x2492, index_table({{0, 0x01}, {2, 0x00}})},
    },
};

struct Command {
  uint16_t number, parameter;
};

// Commands called one after another with JSL from $80:9000, from a caller with its own D and DB;
// the parameter word that the index tables close with is set beforehand (command 25's job).
LoaderRun run_commands(bool translated, Sound sound, const std::vector<Command>& commands) {
  boot_loader(reference_image(), sound);
  use_translations(translated);
  poke16(0x0374, 0x0033);
  register_writes().clear();
  const uint64_t before = g_cpu.cycles;
  int r = 0;
  for (const Command& c : commands) {
    set_widths(0, 0);
    g_cpu.A = c.number;
    g_cpu.Y = c.parameter;
    g_cpu.X = 0x4321;
    g_cpu.D = 0x1100;
    g_cpu.DB = 0x7E;
    g_cpu.PB = 0x80;
    push_frame(3, 0x9000);
    g_cpu.PB = 0xA2;
    if (translated) {
      r = bank_A2_8000_M0X0(&g_cpu);
      g_cpu.PB = 0x80;  // the caller's JSL puts its bank back
    } else {
      r = interp_bridge_run(&g_cpu, 0xA28000);
      if (r == kInterpRunStop) r = 0;
    }
    if (r != 0) break;
  }
  return finish(r, before);
}

struct CommandCase {
  const char* name;
  Sound sound;
  std::vector<Command> commands;
  const Layout* layout;
  uint16_t selected;  // $031A afterwards
};

class LoadCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(LoadCommand, FillsAudioRamAsWorkedOutByHand) {
  const CommandCase& c = GetParam();
  const LoaderRun native = run_commands(true, c.sound, c.commands);
  ASSERT_EQ(native.outcome.result, 0);
  expect_layout(native.aram, *c.layout);
  EXPECT_EQ(peek16(0x031A), c.selected);
  EXPECT_EQ(native.outcome.wram[0x0376], 0) << "ready";
  EXPECT_EQ(native.outcome.S, 0x1F00) << "back in the caller";
  EXPECT_EQ(native.outcome.D, 0x1100);
  EXPECT_EQ(native.outcome.DB, 0x7E);
  EXPECT_EQ(native.outcome.depth, 0);
  const LoaderRun ref = run_commands(false, c.sound, c.commands);
  expect_equivalent(native, ref, false);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadCommand,
    ::testing::Values(CommandCase{"set_0", Sound::Driver, {{2, 0}}, &kLayout, 0},
                      CommandCase{"set_1", Sound::Driver, {{2, 1}}, &kSet1Layout, 1},
                      // The reference stream's driver, uploaded by command 1, answers command 2.
                      CommandCase{"upload_then_set_0", Sound::BootRom, {{1, 0}, {2, 0}}, &kLayout, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The decoder stopped by the deadline ----

TEST(DirectoryDecoder, StoppedByTheDeadlineIsFinishedByTheInterpreter) {
  const uint32_t kCaller = 0xA2F000;
  const auto setup = [] { boot_loader(); };

  setup();
  use_translations(false);
  interp_bridge_set_master_deadline(g_cpu.master_cycles + 1000000);
  ASSERT_NE(interp_bridge_run_until_quiescent(&g_cpu, kCaller), 0);
  interp_bridge_set_master_deadline(0);
  const Outcome ref = capture(0, 0);

  std::vector<uint32_t> resumed_at;
  for (uint64_t into = 30; into <= 4000; into += 90) {
    setup();
    use_translations(true);
    // The caller's JSR costs 6 cycles; the deadline then falls inside the decoder.
    interp_bridge_set_master_deadline(g_cpu.master_cycles + 6 * 8 + into);
    ASSERT_NE(interp_bridge_run_until_quiescent(&g_cpu, kCaller), 0);
    const uint32_t resume = interp_bridge_lle_resume_pc() & 0xFFFFFF;
    interp_bridge_set_master_deadline(0);
    if (resume < 0xA282B6 || resume > 0xA28304) continue;
    resumed_at.push_back(resume);
    interp_bridge_set_master_deadline(g_cpu.master_cycles + 1000000);
    ASSERT_NE(interp_bridge_run_until_quiescent(&g_cpu, resume), 0);
    interp_bridge_set_master_deadline(0);
    SCOPED_TRACE("resumed at " + std::to_string(resume));
    expect_same_state(capture(0, 0), ref);
  }
  EXPECT_NE(std::find(resumed_at.begin(), resumed_at.end(), 0xA282BDu), resumed_at.end()) << "inside the entry loop";
  EXPECT_NE(std::find(resumed_at.begin(), resumed_at.end(), 0xA282EDu), resumed_at.end()) << "at the count";
}

}  // namespace
