// Bank $A2's sound interface against the reference cartridge's guest code: the command entry and
// its handlers, the port transfers and the command ports, run natively and interpreted from one
// fixture, with the fixture sound driver on the console's real SPC700 where the routines need an
// answer; and inside the LLE scheduler, where the deadline or the port routines' own rule hands
// them to the interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/apu/apu_sync.h"
#include "game/recompiled/translated_routines.h"
#include "reference_machine.h"
#include "runtime/interp_bridge.h"
#include "runtime/lle_scheduler.h"
#include "runtime/watchdog.h"
#include "sound_driver.h"

namespace {

using namespace refm;

using Fixture = std::function<void()>;

// The test callers in bank $A2 (reference_a2_sound.inc): each calls one routine, then waits.
constexpr uint32_t kCallEntry = 0xA2FF00;
constexpr uint32_t kCallWait0968 = 0xA2FF07;
constexpr uint32_t kCallHandshake = 0xA2FF0D;
constexpr uint32_t kCallMusic = 0xA2FF13;

struct Ran {
  Outcome o;
  std::array<uint8_t, 4> to_spc;  // what the CPU last wrote to the four ports
};

Ran finish(int result, uint64_t before) {
  const Apu* apu = g_snes->apu;
  return {capture(result, before), {apu->inPorts[0], apu->inPorts[1], apu->inPorts[2], apu->inPorts[3]}};
}

// The state a routine of the sound interface runs in: D = $0300, DB = PB = $A2, 16-bit registers.
void sound_area() {
  set_widths(0, 0);
  g_cpu.D = 0x0300;
  g_cpu.DB = 0xA2;
  g_cpu.PB = 0xA2;
}

// Caller frames: a JSL from $80:9000, or a JSR from $A2:FF00.
void push_caller(int frame) {
  if (frame == 3) {
    g_cpu.PB = 0x80;
    push_frame(3, 0x9000);
    g_cpu.PB = 0xA2;
  } else {
    g_cpu.PB = 0xA2;
    push_frame(2, 0xFF00);
  }
}

void prepare(bool translations, bool driver, const Fixture& setup) {
  boot();
  g_apu_frame_time_valid = 0;
  use_translations(translations);
  // Without the driver the boot ROM answers: it shows $AA and $BB once it has set itself up.
  if (driver)
    sdrv::start_driver();
  else
    ASSERT_TRUE(sdrv::wait_port(0, 0xAA) && sdrv::wait_port(1, 0xBB));
  setup();
}

Ran run_native(RecompFn fn, int frame, bool driver, const Fixture& setup) {
  prepare(true, driver, setup);
  push_caller(frame);
  const uint64_t before = g_cpu.cycles;
  const int r = fn(&g_cpu);
  if (frame == 3) g_cpu.PB = 0x80;  // the caller's JSL puts its bank back
  return finish(r, before);
}

Ran run_reference(uint32_t pc, int frame, bool driver, const Fixture& setup) {
  prepare(false, driver, setup);
  push_caller(frame);
  const uint64_t before = g_cpu.cycles;
  const int r = interp_bridge_run(&g_cpu, pc);
  return finish(r == kInterpRunStop ? 0 : r, before);
}

void expect_same_run(const Ran& native, const Ran& ref) {
  expect_same_state(native.o, ref.o);
  EXPECT_EQ(native.o.cycles, ref.o.cycles);
  EXPECT_EQ(native.to_spc, ref.to_spc);
}

// What the sound processor shows on port n now.
uint8_t from_spc(int n) { return g_snes->apu->outPorts[n]; }

// The caller's registers around a command: distinct values in every byte, carry and overflow set.
struct Caller {
  uint16_t a, x, y;
};
void caller_registers(const Caller& c) {
  g_cpu.A = c.a;
  g_cpu.X = c.x;
  g_cpu.Y = c.y;
  g_cpu.D = 0x1100;
  g_cpu.DB = 0x7E;
  g_cpu.flag_c = g_cpu.flag_v = 1;
  g_cpu.P |= 0x41;
}
void expect_caller_registers(const Outcome& o, const Caller& c) {
  EXPECT_EQ(o.A, c.a);
  EXPECT_EQ(o.X, c.x);
  EXPECT_EQ(o.Y, c.y);
  EXPECT_EQ(o.D, 0x1100);
  EXPECT_EQ(o.DB, 0x7E);
  EXPECT_EQ(o.P & 0x71, 0x41) << "m = x = 0, v and c as the caller left them";
  EXPECT_EQ(o.c, 1);
  EXPECT_EQ(o.v, 1);
  EXPECT_EQ(o.S, 0x1F00);
  EXPECT_EQ(o.PB, 0x80);
}

// ---- Command entry ----

struct SendCase {
  const char* name;
  uint16_t a;    // the command (high byte ignored)
  uint16_t y;    // the parameter
  int port;      // 0 music, 1 effect
  uint8_t sent;  // the byte before the toggle bit
};

class CommandSend : public ::testing::TestWithParam<SendCase> {};

TEST_P(CommandSend, SendsOnItsPortAndReturnsWithTheCallersRegisters) {
  const SendCase& c = GetParam();
  const Caller caller{c.a, 0x1234, c.y};
  uint8_t shown = 0;
  const Fixture setup = [&] {
    set_widths(0, 0);
    caller_registers(caller);
    // The last music byte is the one the driver shows, so the music port does not wait.
    poke8(0x0376, from_spc(0));
    shown = from_spc(c.port);
  };
  const Ran native = run_native(bank_A2_8000_M0X0, 3, true, setup);
  EXPECT_EQ(native.o.result, 0);
  const uint8_t expected = static_cast<uint8_t>(c.sent | (~shown & 0x80));
  EXPECT_EQ(native.to_spc[c.port], expected);
  EXPECT_EQ(native.o.wram[0x0330], c.sent) << "dp $30 keeps the command";
  if (c.port == 0) EXPECT_EQ(native.o.wram[0x0376], expected) << "dp $76 keeps the byte sent";
  expect_caller_registers(native.o, caller);

  const Ran ref = run_reference(0xA28000, 3, true, setup);
  expect_same_run(native, ref);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandSend,
    ::testing::Values(SendCase{"c3_music", 0x0003, 0x5512, 0, 0x12}, SendCase{"c3_high_a", 0x0103, 0x0012, 0, 0x12},
                      SendCase{"c4_effect", 0x7704, 0x0034, 1, 0x34}, SendCase{"c20_effect", 0x0014, 0xAA56, 1, 0x56},
                      SendCase{"c21", 0x0015, 0x1111, 0, 0x3B}, SendCase{"c22", 0x0016, 0x1111, 0, 0x3A},
                      SendCase{"c23", 0x0017, 0x1111, 0, 0x39}, SendCase{"c24", 0x0018, 0x1111, 0, 0x38},
                      SendCase{"c26", 0x001A, 0x1111, 0, 0x3F}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandEntry, Command25StoresTheParametersLowByteAsAWord) {
  const Caller caller{0x0019, 0x2222, 0xABCD};
  const Fixture setup = [&] {
    set_widths(0, 0);
    caller_registers(caller);
    poke16(0x0374, 0xFFFF);
  };
  const Ran native = run_native(bank_A2_8000_M0X0, 3, false, setup);
  EXPECT_EQ(native.o.result, 0);
  EXPECT_EQ(peek16(0x0374), 0x00CD);
  expect_caller_registers(native.o, caller);
  expect_same_run(native, run_reference(0xA28000, 3, false, setup));
}

// Command 27 has no row: the word after the table ($A2:8067, read as $08FA) is where the
// interpreter goes on. The fixture puts a handler there in work RAM: take back X, common exit.
int g_beyond_table_runs = 0;
void count_beyond_table(CpuState*, uint32_t) { ++g_beyond_table_runs; }

TEST(CommandEntry, Command27GoesOnInTheInterpreterAtTheWordAfterTheTable) {
  const Caller caller{0x001B, 0x3333, 0x4444};
  const Fixture setup = [&] {
    set_widths(0, 0);
    caller_registers(caller);
    const uint8_t handler[] = {0xFA, 0x5C, 0x2A, 0x80, 0xA2};  // PLX; JML $A2802A
    for (int i = 0; i < 5; ++i) poke8(0x08FA + i, handler[i]);
    g_beyond_table_runs = 0;
    interp_bridge_set_pre_opcode_hook(0, nullptr);
    interp_bridge_set_pre_opcode_hook(0xA208FA, count_beyond_table);
  };
  const Ran native = run_native(bank_A2_8000_M0X0, 3, false, setup);
  EXPECT_EQ(g_beyond_table_runs, 1);
  EXPECT_EQ(native.o.result, 0);
  expect_caller_registers(native.o, caller);
  interp_bridge_set_pre_opcode_hook(0, nullptr);
}

// $A2:8198 on its own: the list at $7E:1000 (or at WMDATA, whose reads move the work-RAM port,
// for the empty list that must not be read).
struct SearchCase {
  const char* name;
  uint8_t count;
  std::vector<uint8_t> list;
  uint16_t id;  // $0330
  bool found;
  uint8_t index;
};

class ListSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(ListSearch, GivesTheFirstMatchingIndexOrNotFound) {
  const SearchCase& c = GetParam();
  const Fixture setup = [&] {
    sound_area();
    poke8(0x0322, c.count);
    poke16(0x0330, c.id);
    g_cpu.Y = 0x7777;
    if (c.list.empty()) {
      poke16(0x032C, 0x2180);  // WMDATA
      poke8(0x032E, 0x00);
    } else {
      poke16(0x032C, 0x1000);
      poke8(0x032E, 0x7E);
      for (size_t i = 0; i < c.list.size(); ++i) poke8(0x1000 + i, c.list[i]);
    }
  };
  const Ran native = run_native(bank_A2_8198_M0X0, 2, false, setup);
  EXPECT_EQ(native.o.result, 0);
  EXPECT_EQ(native.o.c, c.found ? 0 : 1);
  if (c.found) EXPECT_EQ(native.o.Y, c.index);
  if (c.list.empty()) EXPECT_EQ(native.o.wram_port, 0u) << "the list was read";
  EXPECT_EQ(native.o.m, 0);
  EXPECT_EQ(native.o.x, 0);
  expect_same_run(native, run_reference(0xA28198, 2, false, setup));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListSearch,
    ::testing::Values(SearchCase{"empty_list_is_not_read", 0, {}, 0x05, false, 0},
                      SearchCase{"first_of_two_matches", 4, {5, 9, 9, 3}, 0x09, true, 1},
                      SearchCase{"last_entry", 4, {5, 9, 9, 3}, 0x03, true, 3},
                      SearchCase{"beyond_the_count", 2, {5, 9, 9, 3}, 0x03, false, 0},
                      SearchCase{"high_byte_of_id_ignored", 3, {1, 2, 0x21}, 0x0121, true, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Bounced from interpreted code inside the scheduler, with the deadline inside the entry or a
// handler: the routine stops at a block start and the interpreter finishes it, leaving what the
// interpreter alone leaves. Command 19 with an identifier no set holds: the set selection runs
// its whole scan over the reference data and nothing is loaded.
TEST(CommandEntry, StoppedByTheDeadlineIsFinishedByTheInterpreterWithTheSameEndState) {
  const auto setup = [] {
    set_widths(0, 0);
    g_cpu.PB = 0xA2;
    g_cpu.A = 0x0013;
    g_cpu.X = 0x0101;
    g_cpu.Y = 0x0045;  // identifier 5: in neither of the reference data's two sets
    poke16(0x031A, 0xFFFF);
    poke8(0x0376, 0xAA);
    ASSERT_TRUE(sdrv::wait_port(0, 0xAA)) << "the boot ROM shows $AA";
  };
  boot();
  use_translations(false);
  setup();
  interp_bridge_set_master_deadline(g_cpu.master_cycles + 1000000);
  ASSERT_NE(interp_bridge_run_until_quiescent(&g_cpu, kCallEntry), 0);
  interp_bridge_set_master_deadline(0);
  const Outcome ref = capture(0, 0);
  const uint8_t ref_port0 = g_snes->apu->inPorts[0];
  ASSERT_EQ(peek16(0x031A), 1) << "the identifier is in no set: the last set stays selected";

  int stopped = 0;
  for (uint64_t into = 48; into <= 4000; into += 48) {
    boot();
    use_translations(true);
    setup();
    // The caller's JSL (8 cycles) runs first; the deadline then falls inside the routine.
    interp_bridge_set_master_deadline(g_cpu.master_cycles + 64 + into);
    ASSERT_NE(interp_bridge_run_until_quiescent(&g_cpu, kCallEntry), 0);
    const uint32_t resume = interp_bridge_lle_resume_pc() & 0xFFFFFF;
    interp_bridge_set_master_deadline(0);
    if (resume < 0xA28000 || resume > 0xA281B2) continue;
    ++stopped;
    interp_bridge_set_master_deadline(g_cpu.master_cycles + 1000000);
    ASSERT_NE(interp_bridge_run_until_quiescent(&g_cpu, resume), 0);
    interp_bridge_set_master_deadline(0);
    SCOPED_TRACE("resumed at " + std::to_string(resume));
    expect_same_state(capture(0, 0), ref);
    EXPECT_EQ(g_snes->apu->inPorts[0], ref_port0);
  }
  EXPECT_GT(stopped, 5) << "deadlines inside the entry";
}

// A routine run under the frame's watchdog, whose clock (read every 10,000 block starts) reports
// the frame over after `reads` reads: false when the watchdog ended it.
int g_watch_reads = 0;
int g_watch_limit = 0;
uint64_t watch_clock() { return ++g_watch_reads > g_watch_limit ? 60000 : 0; }

bool run_watched(RecompFn fn, int reads, int* result) {
  g_watch_reads = 0;
  g_watch_limit = reads;
  watchdog_set_clock(watch_clock);
  snes_frame_counter = 1;  // the watchdog sleeps on frame 0
  WatchdogFrameStart();
  bool finished = false;
  if (setjmp(g_watchdog_jmp) == 0) {
    *result = fn(&g_cpu);
    finished = true;
  }
  watchdog_set_clock(nullptr);
  snes_frame_counter = 0;
  if (!finished) recomp_stack_frame_start();
  return finished;
}

// ---- Every command, with a sound processor that answers ----

// The command driver: a small SPC700 program that answers the start-up sequence of a set load.
// It shows $0968 on ports 2-3 when it starts and echoes ports 0 and 1. $3E (either bit 7) clears
// port 0 and then answers $0265 on ports 2-3; the port toggle that ends a load ($01, either bit 7)
// is a restart: port 0 back to 0, which the next music command waits for, then $0968 again. Port
// 0 is cleared before the answer the CPU waits for, so what the CPU reads there next does not
// depend on how fast each side runs.
const std::vector<uint8_t> kCommandDriver = {
    0x8F, 0x68, 0xF6,  // 0200 MOV $F6,#$68
    0x8F, 0x09, 0xF7,  // 0203 MOV $F7,#$09
    0xE4, 0xF4,        // 0206 MOV A,$F4        port 0 as the boot ROM left it
    0xC4, 0x12,        // 0208 MOV $12,A
    0xC4, 0xF4,        // 020A MOV $F4,A
    0xE4, 0xF5,        // 020C loop: MOV A,$F5
    0xC4, 0xF5,        // 020E MOV $F5,A
    0xE4, 0xF4,        // 0210 MOV A,$F4
    0x64, 0x12,        // 0212 CMP A,$12
    0xF0, 0xF6,        // 0214 BEQ loop
    0xC4, 0x12,        // 0216 MOV $12,A
    0x28, 0x7F,        // 0218 AND A,#$7F
    0x68, 0x3E,        // 021A CMP A,#$3E
    0xF0, 0x0A,        // 021C BEQ answer
    0x68, 0x01,        // 021E CMP A,#$01
    0xF0, 0x11,        // 0220 BEQ restart
    0xE4, 0x12,        // 0222 echo: MOV A,$12
    0xC4, 0xF4,        // 0224 MOV $F4,A
    0x2F, 0xE4,        // 0226 BRA loop
    0x8F, 0x00, 0xF4,  // 0228 answer: MOV $F4,#$00
    0x8F, 0x65, 0xF6,  // 022B MOV $F6,#$65
    0x8F, 0x02, 0xF7,  // 022E MOV $F7,#$02
    0x2F, 0xD9,        // 0231 BRA loop
    0x8F, 0x00, 0xF4,  // 0233 restart: MOV $F4,#$00
    0x8F, 0x68, 0xF6,  // 0236 MOV $F6,#$68
    0x8F, 0x09, 0xF7,  // 0239 MOV $F7,#$09
    0x2F, 0xCE,        // 023C BRA loop
};

// The uploads (commands 1 and 16-18) need the boot ROM; everything else the command driver.
enum class Spc { BootRom, Driver };

void start_spc(Spc spc) {
  g_apu_frame_time_valid = 0;
  ASSERT_TRUE(sdrv::wait_port(0, 0xAA) && sdrv::wait_port(1, 0xBB)) << "boot ROM ready";
  if (spc == Spc::BootRom) return;
  const uint8_t kick = sdrv::send_block(0x0200, kCommandDriver, 0xCC);
  sdrv::port_out(2, 0x00);
  sdrv::port_out(3, 0x02);
  sdrv::port_out(1, 0);
  sdrv::port_out(0, kick);
  ASSERT_TRUE(sdrv::wait_port(0, kick)) << "start";
  ASSERT_TRUE(sdrv::wait_port(2, 0x68) && sdrv::wait_port(3, 0x09)) << "the driver shows $0968";
}

// Far more block starts than any command needs with an answering sound processor.
constexpr int kCommandWatchReads = 300;

// JSL $A2:8000 from $80:9000, natively under the frame's watchdog: a command that keeps waiting
// fails instead of hanging.
Ran command_native(Spc spc, const Fixture& setup) {
  boot();
  use_translations(true);
  start_spc(spc);
  setup();
  push_caller(3);
  register_writes().clear();
  const uint64_t before = g_cpu.cycles;
  int result = -1;
  const bool finished = run_watched(bank_A2_8000_M0X0, kCommandWatchReads, &result);
  EXPECT_TRUE(finished) << "the command kept waiting";
  g_cpu.PB = 0x80;  // the caller's JSL puts its bank back
  return finish(finished ? result : -1, before);
}

// The same in the interpreter, whose step cap ends a run that keeps waiting.
Ran command_reference(Spc spc, const Fixture& setup) {
  boot();
  use_translations(false);
  start_spc(spc);
  setup();
  push_caller(3);
  register_writes().clear();
  const uint64_t before = g_cpu.cycles;
  const int r = interp_bridge_run(&g_cpu, 0xA28000);
  EXPECT_EQ(r, kInterpRunStop) << "the interpreted command kept waiting";
  return finish(r == kInterpRunStop ? 0 : -1, before);
}

// Native and interpreted runs of a command leave the same machine; where the command waited on
// the sound processor, the waits end at other moments, and so do the cycles.
void expect_same_command(const Ran& native, const Ran& ref, bool waited) {
  expect_same_state(native.o, ref.o);
  EXPECT_EQ(native.to_spc, ref.to_spc);
  if (!waited) EXPECT_EQ(native.o.cycles, ref.o.cycles);
}

// The first set of the reference data: its bank $A2 address, behind the set count.
uint16_t first_set() {
  const std::vector<uint8_t>& image = reference_image();
  constexpr size_t kDirectory = 0x1109A2;  // $A2:89A2
  return static_cast<uint16_t>(0x89A2 + ((image[kDirectory + 2] << 8) | image[kDirectory + 3]) + 2);
}

struct AnyCommand {
  const char* name;
  uint16_t a, x, y;
  Spc spc;
  bool waits = false;  // loads or uploads: waits on the sound processor
};

class EveryCommand : public ::testing::TestWithParam<AnyCommand> {};

// Distinct bytes in A, X, Y, D and DB, and n, v, z and c set: the common exit gives every one back.
TEST_P(EveryCommand, ReturnsWithTheCallersRegistersNativelyAndInterpretedAlike) {
  const AnyCommand& c = GetParam();
  // Command 5 takes its set-data pointer from Y (address) and X (bank).
  const Caller caller{c.a, c.x, c.a == 5 ? first_set() : c.y};
  const Fixture setup = [&] {
    set_widths(0, 0);
    caller_registers(caller);
    g_cpu.flag_n = g_cpu.flag_z = 1;
    g_cpu.P |= 0x82;
    poke8(0x0376, from_spc(0));
    poke16(0x031A, 0xFFFF);
  };
  const Ran native = command_native(c.spc, setup);
  EXPECT_EQ(native.o.result, 0);
  expect_caller_registers(native.o, caller);
  EXPECT_EQ(native.o.P, 0xC7);
  EXPECT_EQ(native.o.n, 1);
  EXPECT_EQ(native.o.z, 1);
  EXPECT_EQ(native.o.i, 1);
  EXPECT_EQ(native.o.d, 0);
  EXPECT_EQ(native.o.depth, 0) << "every nest unwound";
  expect_same_command(native, command_reference(c.spc, setup), c.waits);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, EveryCommand,
    ::testing::Values(AnyCommand{"c0", 0x0000, 0x2233, 0x4455, Spc::Driver},
                      AnyCommand{"c1", 0x0001, 0x2233, 0x4455, Spc::BootRom, true},
                      AnyCommand{"c2", 0x0002, 0x2233, 0x0001, Spc::Driver, true},
                      AnyCommand{"c3", 0x0003, 0x2233, 0x4412, Spc::Driver},
                      AnyCommand{"c4", 0x0004, 0x2233, 0x4434, Spc::Driver},
                      AnyCommand{"c5", 0x0005, 0x00A2, 0, Spc::Driver, true},
                      AnyCommand{"c6", 0x0006, 0x2233, 0x4455, Spc::Driver},
                      AnyCommand{"c7", 0x0007, 0x2233, 0x4455, Spc::Driver},
                      AnyCommand{"c8", 0x0008, 0x2233, 0x4455, Spc::Driver},
                      AnyCommand{"c9", 0x0009, 0x2233, 0x4455, Spc::Driver},
                      AnyCommand{"c10", 0x000A, 0x2233, 0x4455, Spc::Driver},
                      AnyCommand{"c11", 0x000B, 0x2233, 0x4455, Spc::Driver},
                      AnyCommand{"c12", 0x000C, 0x2233, 0x4455, Spc::Driver},
                      AnyCommand{"c13", 0x000D, 0x2233, 0x4455, Spc::Driver},
                      AnyCommand{"c14", 0x000E, 0x2233, 0x4455, Spc::Driver},
                      AnyCommand{"c15", 0x000F, 0x2233, 0x4455, Spc::Driver},
                      AnyCommand{"c16", 0x0010, 0x2233, 0x4455, Spc::BootRom, true},
                      AnyCommand{"c17", 0x0011, 0x2233, 0x4455, Spc::BootRom, true},
                      AnyCommand{"c18", 0x0012, 0x2233, 0x4455, Spc::BootRom, true},
                      AnyCommand{"c19", 0x0013, 0x2233, 0x44C1, Spc::Driver, true},
                      AnyCommand{"c20", 0x0014, 0x2233, 0x4456, Spc::Driver},
                      AnyCommand{"c21", 0x0015, 0x2233, 0x4455, Spc::Driver},
                      AnyCommand{"c22", 0x0016, 0x2233, 0x4455, Spc::Driver},
                      AnyCommand{"c23", 0x0017, 0x2233, 0x4455, Spc::Driver},
                      AnyCommand{"c24", 0x0018, 0x2233, 0x4455, Spc::Driver},
                      AnyCommand{"c25", 0x0019, 0x2233, 0x4455, Spc::Driver},
                      AnyCommand{"c26", 0x001A, 0x2233, 0x4455, Spc::Driver}),
    [](const auto& info) { return std::string(info.param.name); });

// Command 19 on the reference data: two sets, whose third lists are {1} (set 0) and empty (set 1).
bool sent_3e(const std::vector<RegisterWrite>& writes) {
  return std::any_of(writes.begin(), writes.end(),
                     [](const RegisterWrite& w) { return w.address == 0x2140 && (w.value & 0x7F) == 0x3E; });
}
int port_write_count(const std::vector<RegisterWrite>& writes) {
  return static_cast<int>(std::count_if(writes.begin(), writes.end(), [](const RegisterWrite& w) {
    return w.address >= 0x2140 && w.address <= 0x2143;
  }));
}

struct FindCase {
  const char* name;
  uint16_t selected;  // $031A before
  uint16_t y;         // the parameter: identifier Y & $3F, Y's low byte on port 0
  uint16_t selected_after;
  bool loaded;
};

class Command19 : public ::testing::TestWithParam<FindCase> {};

TEST_P(Command19, MovesTheSelectionLoadsWhenItMovedAndSendsTheWholeLowByte) {
  const FindCase& c = GetParam();
  const Caller caller{0x0013, 0x0101, c.y};
  const Fixture setup = [&] {
    set_widths(0, 0);
    caller_registers(caller);
    poke16(0x031A, c.selected);
    poke16(0x031C, 0xBEEF);
    poke8(0x0376, from_spc(0));
  };
  const Ran native = command_native(Spc::Driver, setup);
  EXPECT_EQ(native.o.result, 0);
  const uint8_t sent = static_cast<uint8_t>(c.y);  // bit 7 set: the toggle leaves it
  EXPECT_EQ(peek16(0x031A), c.selected_after);
  EXPECT_EQ(sent_3e(native.o.writes), c.loaded) << "the set's start-up sequence ran";
  EXPECT_EQ(peek16(0x031C) != 0xBEEF, c.loaded) << "the set's data went to audio RAM";
  if (!c.loaded) EXPECT_EQ(port_write_count(native.o.writes), 1) << "only the command byte";
  ASSERT_FALSE(native.o.writes.empty());
  EXPECT_EQ(native.o.writes.back(), (RegisterWrite{0x2140, sent})) << "the byte goes out last";
  EXPECT_EQ(native.o.wram[0x0330], sent) << "the music port's command byte";
  // Without a load nothing else touched the identifier's high byte.
  if (!c.loaded) EXPECT_EQ(peek16(0x0330), sent);
  expect_caller_registers(native.o, caller);
  expect_same_command(native, command_reference(Spc::Driver, setup), c.loaded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Command19,
    ::testing::Values(FindCase{"held_by_the_selected_set", 0, 0x7EC1, 0, false},
                      FindCase{"none_selected_scans_from_0", 0xFFFF, 0x00C1, 0, true},
                      FindCase{"only_in_another_set", 1, 0x00C1, 0, true},
                      FindCase{"held_by_no_set_leaves_the_last", 0, 0x00C5, 1, false},
                      // Neither the high byte nor bits 6-7 take part: identifier 1.
                      FindCase{"identifier_is_y_and_3f", 1, 0x00C1 | 0x3F00, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Only A's low byte picks the command: $0113 is command 19, the same steps and the same machine
// as $0013, and the caller gets its $0113 back.
TEST(CommandEntry, Command0113ActsAsCommand19) {
  const auto run = [](uint16_t a) {
    const Caller caller{a, 0x0101, 0x00C1};
    const Fixture setup = [&] {
      set_widths(0, 0);
      caller_registers(caller);
      poke16(0x031A, 1);
      poke8(0x0376, from_spc(0));
    };
    Ran native = command_native(Spc::Driver, setup);
    EXPECT_EQ(native.o.A, a);
    expect_same_command(native, command_reference(Spc::Driver, setup), true);
    // Apart from A and the stack below the caller, where the entry saved A.
    native.o.A = 0;
    std::fill(native.o.wram.begin() + 0x1E00, native.o.wram.begin() + 0x1F00, 0);
    return native;
  };
  const Ran high = run(0x0113);
  const Ran plain = run(0x0013);
  EXPECT_EQ(peek16(0x031A), 0) << "moved to the set holding identifier 1";
  EXPECT_TRUE(sent_3e(high.o.writes)) << "and loaded it";
  expect_same_run(high, plain);
}

// ---- Transfers, with the driver ----

// Port-0 bytes the CPU writes.
std::vector<uint8_t> g_tokens;
int record_token(uint16_t adr, uint8_t value) {
  if ((adr & 3) == 0) g_tokens.push_back(value);
  return 0;
}
struct TokenLog {
  TokenLog() {
    g_tokens.clear();
    RtlAddApuPortObserver(record_token);
  }
  ~TokenLog() { RtlRemoveApuPortObserver(record_token); }
};

TEST(Transfers, WordAndPairSendsStoreAtTheAddressesSentWithAlternatingTokens) {
  boot();
  use_translations(true);
  sdrv::start_driver();
  sound_area();
  poke16(0x031C, 0x0500);
  poke16(0x0364, 0x0600);
  poke16(0x0368, 0x1234);
  const uint8_t before = from_spc(0);
  TokenLog log;

  g_cpu.A = 0xBEEF;
  g_cpu.X = 0x1111;
  g_cpu.Y = 0x2222;
  push_caller(2);
  ASSERT_EQ(bank_A2_81B3_M0X0(&g_cpu), 0);
  EXPECT_EQ(sdrv::audio_word(0x0500), 0xBEEF);
  EXPECT_EQ(peek16(0x031C), 0x0502);
  EXPECT_EQ(g_cpu.X, 0x1111);
  EXPECT_EQ(g_cpu.Y, 0x2222);
  EXPECT_EQ(g_cpu.A & 0xFF, g_tokens.back()) << "A's low byte holds the last token";
  EXPECT_EQ(g_cpu.A >> 8, 0xBE);

  push_caller(2);
  ASSERT_EQ(bank_A2_81C6_M0X0(&g_cpu), 0);
  EXPECT_EQ(sdrv::audio_word(0x0600), 0x1234);

  ASSERT_EQ(g_tokens.size(), 4u);
  uint8_t previous = before;
  for (size_t i = 0; i < g_tokens.size(); ++i) {
    SCOPED_TRACE("token " + std::to_string(i));
    EXPECT_EQ(g_tokens[i] & 0x80, ~previous & 0x80) << "bit 7 alternates";
    if (i % 2 == 0)
      EXPECT_EQ(g_tokens[i] & 0x40, 0x40) << "marked";
    else
      EXPECT_EQ(g_tokens[i] & 0x7F, 0) << "plain";
    previous = g_tokens[i];
  }
}

struct BlockCase {
  const char* name;
  RecompFn fn;
  uint32_t pc;
  uint32_t source;  // 24-bit
  uint16_t length;
  uint16_t dest;
  std::vector<uint32_t> words_from;  // where each word sent comes from (24-bit)
  uint16_t dest_after;
  uint16_t y_after;
  uint8_t bank_after;
};

uint16_t guest_word(uint32_t at) {
  const uint32_t next = (at + 1) & 0xFFFFFF;
  return static_cast<uint16_t>(cpu_read8(&g_cpu, at >> 16, static_cast<uint16_t>(at)) |
                               (cpu_read8(&g_cpu, next >> 16, static_cast<uint16_t>(next)) << 8));
}

class BlockUpload : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockUpload, SendsTheWordsToTheAddressAndAdvancesIt) {
  const BlockCase& c = GetParam();
  TokenLog log;
  const sdrv::PortReads reads;
  const Fixture setup = [&] {
    g_tokens.clear();
    sdrv::PortReads::reset();
    sound_area();
    poke16(0x031C, c.dest);
    poke16(0x0364, static_cast<uint16_t>(c.source));
    poke16(0x0366, static_cast<uint16_t>(c.source >> 16));
    poke16(0x0368, c.length);
    // Distinct words around the ends of banks $7E and $7F.
    for (uint32_t at : {0x0FFFCu, 0x0FFFEu, 0x00000u, 0x00002u, 0x10000u, 0x18000u, 0x18002u})
      poke16(at, static_cast<uint16_t>(0x1000 + at / 2));
    poke8(0x10000, 0x7F);  // $7F:0000 and $7E:0000 differ
  };
  const Ran native = run_native(c.fn, 2, true, setup);
  const uint64_t native_outside_waits = sdrv::PortReads::outside_waits(native.o.cycles);
  EXPECT_EQ(native.o.result, 0);
  for (size_t i = 0; i < c.words_from.size(); ++i)
    EXPECT_EQ(sdrv::audio_word(static_cast<uint16_t>(c.dest + 2 * i)), guest_word(c.words_from[i])) << "word " << i;
  EXPECT_EQ(g_tokens.size(), 1 + c.words_from.size()) << "the address, then one token per word";
  EXPECT_EQ(peek16(0x031C), c.dest_after);
  EXPECT_EQ(peek16(0x0364), 0);
  EXPECT_EQ(native.o.X, 0);
  EXPECT_EQ(native.o.Y, c.y_after);
  EXPECT_EQ(native.o.wram[0x0366], c.bank_after);

  const Ran ref = run_reference(c.pc, 2, true, setup);
  expect_same_state(native.o, ref.o);
  // Only the passes of the waits differ.
  EXPECT_EQ(native_outside_waits, sdrv::PortReads::outside_waits(ref.o.cycles));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockUpload,
    ::testing::Values(
        BlockCase{"rom_block", bank_A2_81D5_M0X0, 0xA281D5, 0xA28012, 8, 0x0700,
                  {0xA28012, 0xA28014, 0xA28016, 0xA28018}, 0x0708, 0x801A, 0xA2},
        BlockCase{"odd_length_even_dest", bank_A2_81D5_M0X0, 0xA281D5, 0xA28012, 5, 0x0700,
                  {0xA28012, 0xA28014, 0xA28016}, 0x0706, 0x8018, 0xA2},
        BlockCase{"odd_length_odd_dest", bank_A2_821E_M0X0, 0xA2821E, 0x7F1000, 5, 0x0701,
                  {0x7F1000, 0x7F1002, 0x7F1004}, 0x0706, 0x1006, 0x7F},
        BlockCase{"crosses_into_the_next_bank", bank_A2_81D5_M0X0, 0xA281D5, 0x7EFFFC, 8, 0x0800,
                  {0x7EFFFC, 0x7EFFFE, 0x7F8000, 0x7F8002}, 0x0808, 0x8004, 0x7F},
        BlockCase{"wraps_within_the_bank", bank_A2_821E_M0X0, 0xA2821E, 0x7EFFFC, 8, 0x0800,
                  {0x7EFFFC, 0x7EFFFE, 0x7E0000, 0x7E0002}, 0x0808, 0x0004, 0x7E},
        // A word read at $xx:FFFF takes its high byte from $xx+1:0000, as the chip reads it.
        BlockCase{"word_straddles_FFFF_across_banks", bank_A2_81D5_M0X0, 0xA281D5, 0x7EFFFF, 2, 0x0800,
                  {0x7EFFFF}, 0x0802, 0x8000, 0x7F},
        BlockCase{"word_straddles_FFFF_within_a_bank", bank_A2_821E_M0X0, 0xA2821E, 0x7EFFFD, 4, 0x0800,
                  {0x7EFFFD, 0x7EFFFF}, 0x0804, 0x0001, 0x7E}),
    [](const auto& info) { return std::string(info.param.name); });

// A length of 0 gives a word count of 0, tested only after the first word: 65,536 words. The
// source is zeros and the destination lies past the driver, so the stores wrap into the direct
// page, where they keep resetting the store address before they reach the driver or its token.
TEST(Transfers, ALengthOf0Sends65536Words) {
  boot();
  use_translations(true);
  sdrv::start_driver();
  sound_area();
  poke16(0x031C, 0x0260);
  poke16(0x0364, 0x8000);
  poke16(0x0366, 0x0081);
  poke16(0x0368, 0x0000);
  TokenLog log;
  push_caller(2);
  int result = -1;
  // About five block starts a word: far below the watchdog's bound unless the transfer stalls.
  ASSERT_TRUE(run_watched(bank_A2_81D5_M0X0, 1000, &result)) << "the transfer stalled";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(g_tokens.size(), 1u + 65536u);
  EXPECT_EQ(g_ram[0x0366], 0x85) << "four banks of $8000 bytes";
  EXPECT_EQ(g_cpu.Y, 0x8000);
  EXPECT_EQ(peek16(0x031C), 0x0260);
}

// The boot ROM never echoes a token; the driver patched to echo $00 echoes the wrong one. Either
// way the routine keeps waiting until the frame's watchdog ends it.

class WrongEcho : public ::testing::TestWithParam<bool> {};

TEST_P(WrongEcho, KeepsTheTransferWaiting) {
  boot();
  use_translations(true);
  if (GetParam()) {
    sdrv::start_driver();
    sdrv::audio_ram()[0x025A] = 0xE8;  // MOV A,$12 -> MOV A,#$00
    sdrv::audio_ram()[0x025B] = 0x00;
  }
  sound_area();
  g_cpu.A = 0x1234;
  push_caller(2);
  const uint64_t before = g_cpu.cycles;
  int result = -1;
  EXPECT_FALSE(run_watched(bank_A2_825C_M0X0, 3, &result)) << "the transfer returned";
  const uint8_t token = g_snes->apu->inPorts[0];
  EXPECT_EQ(token & 0x40, 0x40);
  EXPECT_NE(from_spc(0), token);
  EXPECT_EQ(g_cpu.A & 0xFF, token) << "still comparing the token";
  EXPECT_GT(g_cpu.cycles - before, 10000u * 6) << "many passes of the wait";
}

INSTANTIATE_TEST_SUITE_P(Drivers, WrongEcho, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "EchoesZero" : "BootRom"; });

// ---- Command ports ----

TEST(Ports, EqualCommandsDifferInBit7AndASetBit7Stays) {
  boot();
  use_translations(true);
  sdrv::start_driver();
  sound_area();
  poke8(0x0376, from_spc(0));
  std::vector<uint8_t> sent;
  // Each call waits for the echo of the byte before, so that is what its toggle comes from.
  uint8_t shown = from_spc(0);
  for (uint16_t command : {0x05, 0x05, 0x85, 0x85}) {
    g_cpu.A = static_cast<uint16_t>(0x7700 | command);
    push_caller(2);
    ASSERT_EQ(bank_A2_84E3_M0X0(&g_cpu), 0);
    const uint8_t byte = g_snes->apu->inPorts[0];
    EXPECT_EQ(byte, static_cast<uint8_t>(command | (~shown & 0x80)));
    shown = byte;
    EXPECT_EQ(g_cpu.A, 0x7700 | byte) << "A's low byte returns the byte sent";
    EXPECT_EQ(g_ram[0x0376], byte);
    EXPECT_EQ(g_ram[0x0330], command);
    sent.push_back(byte);
  }
  EXPECT_EQ(sent[0] ^ sent[1], 0x80);
  EXPECT_EQ(sent[2] & 0x80, 0x80);
  EXPECT_EQ(sent[3] & 0x80, 0x80);
}

TEST(Ports, TheEffectPortNeverWaits) {
  // The boot ROM consumes nothing on port 1: both commands still go out, each in one block.
  const Fixture setup = [] {
    sound_area();
    g_cpu.A = 0x0042;
  };
  const Ran first = run_native(bank_A2_84FF_M0X0, 2, false, setup);
  EXPECT_EQ(first.o.result, 0);
  EXPECT_EQ(first.to_spc[1], 0x42) << "$BB shown: bit 7 cleared";
  EXPECT_EQ(first.o.cycles, 34u);
  push_caller(2);
  g_cpu.A = 0x0042;
  ASSERT_EQ(bank_A2_84FF_M0X0(&g_cpu), 0);
  EXPECT_EQ(g_snes->apu->inPorts[1], 0x42);
  expect_same_run(first, run_reference(0xA284FF, 2, false, setup));
}

class Wait0968 : public ::testing::TestWithParam<int> {};

TEST_P(Wait0968, EveryEntryWaitsForTheDriverAndClearsTheAcknowledge) {
  static const RecompFn kEntries[4] = {bank_A2_84BB_M0X0, nullptr, bank_A2_84BB_M1X0, bank_A2_84BB_M1X1};
  const int widths = GetParam();
  const Fixture setup = [&] {
    sound_area();
    set_widths(static_cast<uint8_t>(widths >> 1), static_cast<uint8_t>(widths & 1));
    g_cpu.A = 0x1234;
    poke16(0x0376, 0xFFFF);
  };
  const Ran native = run_native(kEntries[widths], 2, true, setup);
  EXPECT_EQ(native.o.result, 0);
  EXPECT_EQ(native.o.A, 0x0968);
  EXPECT_EQ(peek16(0x0376), 0);
  EXPECT_EQ(native.o.m, widths >> 1);
  EXPECT_EQ(native.o.x, widths & 1);
  expect_same_run(native, run_reference(0xA284BB, 2, true, setup));
}

INSTANTIATE_TEST_SUITE_P(Widths, Wait0968, ::testing::Values(0, 2, 3),
                         [](const auto& info) { return "w" + std::to_string(info.param); });

TEST(Ports, Command3EAndItsHandshake) {
  const Fixture setup = [] {
    sound_area();
    poke8(0x0376, from_spc(0));
  };
  const Ran native = run_native(bank_A2_84AD_M0X0, 2, true, setup);
  EXPECT_EQ(native.o.result, 0);
  EXPECT_EQ(native.o.A, 0x0265);
  EXPECT_EQ(native.to_spc[0], 0);
  EXPECT_EQ(native.to_spc[1], 0);
  EXPECT_EQ(native.to_spc[2], 0x65);
  EXPECT_EQ(native.to_spc[3], 0x02);
  EXPECT_EQ(native.o.wram[0x0330], 0x3E);
}

// Inside the scheduler these routines never run natively: the interpreter takes them from their
// first instruction, which a pre-instruction hook there sees.
int g_first_instruction = 0;
void count_first(CpuState*, uint32_t) { ++g_first_instruction; }

struct InSchedulerCase {
  const char* name;
  uint32_t caller;
  uint32_t routine;
  bool answer_3e;
};

class InScheduler : public ::testing::TestWithParam<InSchedulerCase> {};

TEST_P(InScheduler, RunsInTheInterpreterFromItsFirstInstruction) {
  const InSchedulerCase& c = GetParam();
  boot();
  use_translations(true);
  sdrv::start_driver();
  if (c.answer_3e) {
    // The driver answers $3E with $0265, which the handshake waits for.
    const uint8_t kick = static_cast<uint8_t>(0x3E | (~from_spc(0) & 0x80));
    sdrv::port_out(0, kick);
    ASSERT_TRUE(sdrv::wait_port(0, kick) && sdrv::wait_port(2, 0x65));
  }
  sound_area();
  poke8(0x0376, from_spc(0));
  g_cpu.A = 0x0021;
  g_first_instruction = 0;
  interp_bridge_set_pre_opcode_hook(0, nullptr);
  interp_bridge_set_pre_opcode_hook(c.routine, count_first);
  interp_bridge_set_master_deadline(g_cpu.master_cycles + 100000000);
  ASSERT_NE(interp_bridge_run_until_quiescent(&g_cpu, c.caller), 0);
  interp_bridge_set_master_deadline(0);
  interp_bridge_set_pre_opcode_hook(0, nullptr);
  EXPECT_EQ(g_first_instruction, 1);
  EXPECT_EQ(g_cpu.S, 0x1F00) << "back in the caller";
}

INSTANTIATE_TEST_SUITE_P(Routines, InScheduler,
                         ::testing::Values(InSchedulerCase{"wait_0968", kCallWait0968, 0xA284BB, false},
                                           InSchedulerCase{"handshake_0265", kCallHandshake, 0xA284CA, true},
                                           InSchedulerCase{"music_port", kCallMusic, 0xA284E3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
