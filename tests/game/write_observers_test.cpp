// The game's observing versions of the framework's writes, on the event test cartridge and on the
// sound unit: the register-write trace and its limit, the effect-port audit, the watched-write and
// command-slot traces, speculative frames, and the memory dump of one frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/apu/apu.h"
#include "console/apu/dsp.h"
#include "console/ppu/ppu.h"
#include "console/snes.h"
#include "event_cart.h"
#include "game/frame_observer.h"
#include "kit/temp_dir.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"
#include "runtime/recomp_hw.h"

namespace {

using namespace event_cart;

// The lazily opened traces read their variables once per process: every test of this binary
// shares these files and looks at what it added.
struct Traces {
  // Declared first because the paths below are built from it, and members are initialised in
  // declaration order.
  kit::TempDir dir{"dorvak-observers"};
  std::string audit = dir.file("audit.csv");
  std::string writes = dir.file("writes.csv");
  std::string slots = dir.file("slots.csv");
  std::string keyon = dir.file("keyon.csv");
  std::string ram = dir.file("ram.bin");
  Traces() {
    setenv("DORVAK_RUMBLE_DSP", keyon.c_str(), 1);
    setenv("DORVAK_RUMBLE_RAM", ram.c_str(), 1);
    setenv("DORVAK_RUMBLE_AUDIT", audit.c_str(), 1);
    setenv("DORVAK_RUMBLE_WRITES", writes.c_str(), 1);
    setenv("DORVAK_RUMBLE_SPC", slots.c_str(), 1);
  }
};
// The first call sets the variables, and it has to come before anything that could open a trace.
// Later calls return the same paths, so files keep growing from test to test.
Traces& traces() {
  static Traces t;
  return t;
}

// Rows a trace gained since the mark.
struct Mark {
  // Must stay ahead of seen, whose initialiser reads the file at this path. Creating a Mark
  // therefore takes the count at once, so it belongs just before the write under test.
  std::string path;
  size_t seen = lines(path).size();
  std::vector<std::string> added() const {
    std::vector<std::string> all = lines(path);
    return {all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()};
  }
};

class Observers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variables have to be in place before DorvakHooksInit, and the hooks before boot, so that
    // the frames run under observation.
    traces();
    setenv("DORVAK_MMIO_TRACE", mmio_.c_str(), 1);
    DorvakHooksInit();
    boot();
    frame();
    frame();
  }
  void TearDown() override {
    DorvakHooksClose();
    unsetenv("DORVAK_MMIO_TRACE");
    // Clears the flag for the next test however this one ended.
    RtlSetSpeculativeFrame(0);
  }
  // Register-write rows for one register.
  std::vector<std::vector<std::string>> mmio_rows(const std::string& reg) const {
    std::vector<std::vector<std::string>> out;
    for (const std::string& line : lines(mmio_)) {
      std::vector<std::string> f = fields(line);
      // The columns are frame, clock, pc, dp, reg, value and width. The header also has seven
      // fields, but its fifth is the word reg, so it never matches a register number.
      if (f.size() == 7 && f[4] == reg) out.push_back(f);
    }
    return out;
  }
  kit::TempDir dir_;
  std::string mmio_ = dir_.file("mmio.csv");
};

TEST_F(Observers, AWordStoreToThePortsIsOneRowOfWidthTwoAndNoAudit) {
  Mark audit{traces().audit};
  // The word's low byte 04 belongs to $2140 and its high byte 1D to $2141, the effect port. Seen
  // as one store to $2140, it must leave no row for $2141 and nothing in the audit.
  frame({{kWord2140, 0x1D04}});
  const auto rows = mmio_rows("2140");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][5], "1D04");
  EXPECT_EQ(rows[0][6], "2");
  EXPECT_TRUE(mmio_rows("2141").empty()) << "the core splits the word below the observers";
  EXPECT_TRUE(audit.added().empty());
}

TEST_F(Observers, AByteStoreToTheEffectPortIsTracedWithTheStoresDirectPage) {
  Mark audit{traces().audit};
  frame({{kEffect, 0x0B}});
  const auto rows = mmio_rows("2141");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][3], "0300") << "D of the storing instruction";
  EXPECT_EQ(rows[0][5], "000B");
  EXPECT_EQ(rows[0][6], "1");
  // The store happens while the frame is still running, before that frame is observed, so its row
  // carries the number of the one before.
  EXPECT_EQ(rows[0][0], std::to_string(frame_number() - 1)) << "rows carry the last observed frame";
  const std::vector<std::string> added = audit.added();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(fields(added[0])[3], "0300");
  EXPECT_EQ(fields(added[0])[4], "0B");
}

TEST_F(Observers, TheRegisterTraceStopsAtItsLimitWhileWritesGoOn) {
  // The loop alone makes more than 200000 writes, so the limit is reached whatever rows SetUp
  // added. The values stay below 0x10, which makes the final 0x8F different from each of them.
  for (int i = 0; i < 200005; ++i) WriteReg(0x2100, static_cast<uint8_t>(i & 0x0F));
  WriteReg(0x2100, 0x8F);
  // Closed here so that the file is complete before it is read. TearDown then closes the hooks a
  // second time.
  DorvakHooksClose();
  const std::vector<std::string> all = lines(mmio_);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0], "frame,clock,pc,dp,reg,value,width");
  // One header and 200000 rows.
  EXPECT_EQ(all.size(), 200001u);
  EXPECT_EQ(g_ppu->inidisp, 0x8F) << "the last write still reached the PPU";
}

TEST(ObserversDeath, AnUnopenableRegisterTraceEndsTheProcess) {
  // The statement runs in a child process, so the bad path does not reach other tests. The exit
  // with 0 is reached only if DorvakHooksInit returns, and then fails the expected code 1.
  EXPECT_EXIT(
      {
        setenv("DORVAK_MMIO_TRACE", "/nonexistent-dir/mmio.csv", 1);
        DorvakHooksInit();
        std::exit(0);
      },
      testing::ExitedWithCode(1), "/nonexistent-dir/mmio.csv");
}

TEST_F(Observers, WatchedWritesAreTracedOnlyWhenTheByteChanges) {
  struct Case {
    const char* what;
    Command command;
    uint16_t address;
    uint8_t before, value;
    bool row;
  };
  // The pairs differ in one respect each: the actor byte is stored with a new and then with the
  // same value, and the table is written at 0x2940, a multiple of 64, and one byte later.
  const Case cases[] = {
      {"actor byte changed", kStore7F, 0xC123, 0x11, 0x22, true},
      {"actor byte stored again", kStore7F, 0xC123, 0x22, 0x22, false},
      {"game state byte", kStore7E, 0x0414, 0x00, 0x80, true},
      {"table slot on a 64-byte step", kStore7E, 0x2940, 0x01, 0x02, true},
      {"table slot between steps", kStore7E, 0x2941, 0x01, 0x02, false},
      {"unwatched byte", kStore7E, 0x0500, 0x01, 0x02, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Bank $7F is the second 64 KiB of g_ram, so $7F:C123 is at offset 0x1C123.
    const uint32_t offset = (c.command == kStore7F ? 0x10000u : 0u) + c.address;
    // Set directly in memory, past the observed writes, so that the old value itself adds no row.
    g_ram[offset] = c.before;
    Mark writes{traces().writes};
    frame({{c.command, c.value, c.address}});
    EXPECT_EQ(g_ram[offset], c.value);
    const std::vector<std::string> added = writes.added();
    ASSERT_EQ(added.size(), c.row ? 1u : 0u);
    if (!c.row) continue;
    const std::vector<std::string> f = fields(added[0]);
    char expected[32];
    std::snprintf(expected, sizeof expected, "%02X,%04X,%02X,%02X", c.command == kStore7F ? 0x7F : 0x7E, c.address,
                  c.before, c.value);
    // The row's fields from the third on are bank, address, old value and new value, in
    // hexadecimal.
    EXPECT_EQ(f[2] + "," + f[3] + "," + f[4] + "," + f[5], expected);
  }
}

TEST_F(Observers, ASpeculativeHitPointStoreIsForwardedAndTracedButDetectsNothing) {
  // Actor 1 with 10 hit points; the store brings them to 4 at the hit routine.
  set_word(actor(1) + 0x64, 10);
  g_ram[0x0413] = 0x80;
  Mark writes{traces().writes};
  // The flag is on for this one frame only.
  RtlSetSpeculativeFrame(1);
  frame({{kHit, 4, 0x0100}});
  RtlSetSpeculativeFrame(0);
  EXPECT_EQ(g_ram[actor(1) + 0x64], 4) << "forwarded unchanged";
  const std::vector<std::string> added = writes.added();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(fields(added[0])[1], "059905");
  EXPECT_EQ(fields(added[0])[3], "C164");
}

TEST_F(Observers, CommandSlotStoresAreTracedWithTheirByteAndOtherAddressesAreNot) {
  Apu* apu = g_snes->apu;
  Mark slots{traces().slots};
  // The stores at 0x30 and 0x27 lie above and below the traced slots. Only the one at 0x2B may add
  // a row.
  apu_cpuWrite(apu, 0x0030, 0x55);
  apu_cpuWrite(apu, 0x002B, 0xB8);
  apu_cpuWrite(apu, 0x0027, 0x66);
  EXPECT_EQ(apu->ram[0x2B], 0xB8);
  const std::vector<std::string> added = slots.added();
  ASSERT_EQ(added.size(), 1u);
  const std::vector<std::string> f = fields(added[0]);
  EXPECT_EQ(f[2], "002B");
  EXPECT_EQ(f[3], "B8");
}

TEST_F(Observers, KeyOnsAreTracedWithTheVoicesSourcesAndTheCommandSlots) {
  Apu* apu = g_snes->apu;
  apu_cpuWrite(apu, 0x0029, 0x9D);
  dsp_write(apu->dsp, 0x14, 0x21);  // voice 1's source number
  Mark keyon{traces().keyon};
  // Register 0x4C starts voices, one bit for each, so 0x00 starts none and 0x02 starts voice 1.
  dsp_write(apu->dsp, 0x4C, 0x00);
  dsp_write(apu->dsp, 0x4C, 0x02);
  const std::vector<std::string> added = keyon.added();
  ASSERT_EQ(added.size(), 2u) << "a key-on of no voice is not traced";
  const std::vector<std::string> voices = fields(added[0]);
  // Three leading fields, the third being the voice mask, and then one source number for each of
  // the eight voices. Voice 1's is therefore in field 4.
  ASSERT_EQ(voices.size(), 11u);
  EXPECT_EQ(voices[2], "02");
  EXPECT_EQ(voices[4], "21");
  const std::vector<std::string> tags = fields(added[1]);
  ASSERT_EQ(tags.size(), 10u);
  EXPECT_EQ(tags[0], "tags");
  EXPECT_EQ(tags[3], "9D");
}

TEST_F(Observers, TheRamAuditAppendsTheLowWorkRamAndTheActorsEveryFrame) {
  // Flushes every open output stream, since the audit's last bytes may still be buffered. Without
  // it the size measured here could be too small and the growth checked below too large.
  std::fflush(nullptr);
  const size_t before = kit::ReadFile(traces().ram).size();
  g_ram[0x0010] = 0xA5;
  g_ram[actor(0)] = 0x5A;
  frame();
  std::fflush(nullptr);
  const std::string audit = kit::ReadFile(traces().ram);
  // One frame adds 0x4000 bytes of low work RAM and then 0x2000 bytes of actors, 24576 in all.
  // Actor 0's first byte is therefore 0x4000 into the new part.
  ASSERT_EQ(audit.size(), before + 24576);
  EXPECT_EQ(static_cast<uint8_t>(audit[before + 0x0010]), 0xA5);
  EXPECT_EQ(static_cast<uint8_t>(audit[before + 0x4000]), 0x5A);
}

class Dump : public ::testing::Test {
 protected:
  void SetUp() override {
    boot();
    frame();
    setenv("DORVAK_DUMP_PREFIX", dir_.file("dump").c_str(), 1);
  }
  void TearDown() override {
    // Unset so that frames observed by later tests write no dump.
    unsetenv("DORVAK_DUMP_FRAME");
    unsetenv("DORVAK_DUMP_PREFIX");
  }
  kit::TempDir dir_;
};

TEST_F(Dump, TheNamedFrameWritesItsFourDumps) {
  setenv("DORVAK_DUMP_FRAME", "7", 1);
  g_ram[0x1234] = 0x5A;
  // The frame before the named one must leave no file, so a dump made too early is caught.
  DorvakObserveFrame(6);
  EXPECT_FALSE(kit::Exists(dir_.file("dump.wram")));
  DorvakObserveFrame(7);
  const struct {
    const char* suffix;
    // All 128 KiB of work RAM, 64 KiB each of video and sound RAM, and the 512 bytes of the main
    // sprite table.
    size_t size;
  } files[] = {{"wram", 131072}, {"vram", 65536}, {"oam", 512}, {"spc-ram", 65536}};
  for (const auto& f : files) EXPECT_EQ(kit::ReadFile(dir_.file(std::string("dump.") + f.suffix)).size(), f.size) << f.suffix;
  EXPECT_EQ(static_cast<uint8_t>(kit::ReadFile(dir_.file("dump.wram"))[0x1234]), 0x5A);
}

TEST_F(Dump, AFrameNumberNeverReachedWritesNothing) {
  // Fits in 32 bits unsigned but not signed, so the number must also be read without turning into
  // a smaller or negative one.
  setenv("DORVAK_DUMP_FRAME", "4000000000", 1);
  for (uint32_t f = 1; f <= 5; ++f) DorvakObserveFrame(f);
  EXPECT_FALSE(kit::Exists(dir_.file("dump.wram")));
  EXPECT_FALSE(kit::Exists(dir_.file("dump.spc-ram")));
}

}  // namespace
