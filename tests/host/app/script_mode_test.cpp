// Script mode: the script file's syntax, the tick schedule, pokes and host options.
#include "host/app/script_mode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "host/config/kyr_config.h"
#include "host/recomp_menu.h"
#include "kit/temp_dir.h"
#include "runtime/cpu_state.h"

namespace {

// Feeds small script files to the loader and then steps the script one tick at a time, checking
// the button mask returned and the effects on g_ram, the settings and the log. Loading turns the
// text into entries, with waits folded into the command behind them; TickScriptImpl then works
// through the entries in order. The entries are global, so a script must be loaded before its
// ticks and freed after the test.
constexpr uint32_t kA = 256, kUp = 16, kRight = 128;

class ScriptMode : public ::testing::Test {
 protected:
  // The loaded script outlives the fixture object, so without this the next test could start with
  // old entries.
  void TearDown() override { ScriptFree(); }
  // Loads the script text; returns what it logged.
  std::string load(const std::string& text) {
    kit::WriteFile(dir_.file("s.txt"), text);
    testing::internal::CaptureStdout();
    LoadScriptFile(dir_.file("s.txt").c_str());
    return testing::internal::GetCapturedStdout();
  }
  kit::TempDir dir_{"dorvak-script"};
};

TEST_F(ScriptMode, WaitThenPressHoldsAOnTicksElevenToThirteen) {
  load("wait 10\npress a 3\n");
  ASSERT_EQ(ScriptEntryCount(), 1);
  // Ticks 1 to 10 are the wait, 11 to 13 the press, and on 14 the script is over. Both lines form
  // a single entry.
  for (int tick = 1; tick <= 14; ++tick) {
    const uint32_t mask = TickScriptImpl(false);
    EXPECT_EQ(mask, tick >= 11 && tick <= 13 ? kA : 0u) << "tick " << tick;
  }
  EXPECT_EQ(TickScriptImpl(false), 0u);  // past the end
}

TEST_F(ScriptMode, ButtonLists) {
  struct Case {
    const char* text;
    uint32_t mask;
  } const cases[] = {
      {"up+right,a", kUp | kRight | kA},
      {"+a", 0},
      {"a+", kA},
      {"b|y", 3},
      {"select,start,down,left,x,l,r", 4 | 8 | 32 | 64 | 512 | 1024 | 2048},
      {"A", 0},  // names are lower case
      {"abcdefghijabcdefghijabcdefghijab", 0},
  };
  for (const Case& c : cases) {
    // Captured only to keep the messages about unknown names out of the test output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ParseButtonMask(c.text), c.mask) << c.text;
    testing::internal::GetCapturedStdout();
  }
  testing::internal::CaptureStdout();
  // An unknown name is logged and dropped; the known buttons in the same list still count.
  EXPECT_EQ(ParseButtonMask("a+jump"), kA);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "script: unknown button 'jump'\n");
}

TEST_F(ScriptMode, PokesAreBoundedAndWrittenOnTheirTicks) {
  // The first five lines are refused: two addresses out of range, no digits after "0x", an odd
  // number of digits, and two bytes at 1ffff, the second of which would land on 0x20000. Three
  // entries remain.
  const std::string log = load("poke 7e0010 01\npoke ffffffff 01\npoke 0010 0x\npoke 0010 010\npoke 1ffff 0102\n"
                               "poke 0010 0102\npokefor 0030 ff 5\nforcepoke 0020 00\n");
  EXPECT_EQ(log, "script: loaded 3 entries from '" + dir_.file("s.txt") + "'\n");
  std::memset(g_ram, 0xAA, 0x40);
  TickScriptImpl(false);  // the poke
  EXPECT_EQ(g_ram[0x10], 0x01);
  EXPECT_EQ(g_ram[0x11], 0x02);
  // Overwrites the poked byte so that a second write on the next tick would show.
  g_ram[0x10] = 0xAA;
  TickScriptImpl(false);  // advances
  EXPECT_EQ(g_ram[0x10], 0xAA);  // written once
  int writes = 0;
  for (int tick = 0; tick < 8; ++tick) {
    // Cleared before the tick, so the count goes up only for a fresh write: 5 in 8 ticks.
    g_ram[0x30] = 0;
    TickScriptImpl(false);
    writes += g_ram[0x30] == 0xFF;
  }
  EXPECT_EQ(writes, 5);
  // The force poke outlives the script: written before every frame from now on.
  for (int tick = 0; tick < 5; ++tick) {
    g_ram[0x20] = 0x77;
    TickScriptImpl(false);
  }
  EXPECT_EQ(g_ram[0x20], 0x00);
  g_ram[0x20] = 0x77;
  // Applies the force poke without a tick, which shows that it no longer depends on the script's
  // progress.
  ScriptApplyForcePokes();
  EXPECT_EQ(g_ram[0x20], 0x00);
}

TEST_F(ScriptMode, HostOptionVolumeGoesThroughTheMenu) {
  load("hostoption Volume 50\nhostoption Bogus 1\nhostoption MenuCloseAfter 0\n");
  g_config.volume = 100;
  // Takes whatever changes are already pending, so the volume bit checked at the end comes from
  // this script.
  RecompMenuTakeSettings();
  testing::internal::CaptureStdout();
  for (int tick = 0; tick < 6; ++tick) TickScriptImpl(false);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log, "[script-option] Volume=50\nscript: unknown host option Bogus\nscript: unknown host option MenuCloseAfter\n");
  EXPECT_EQ(g_config.volume, 50);
  EXPECT_EQ(RecompMenuTakeSettings() & kMenuSettingVolume, kMenuSettingVolume);
}

TEST_F(ScriptMode, UnknownCommandsAndKeysAreLoggedAndSkipped) {
  // A key name may contain spaces, as the first message shows, while hosthold splits the trailing
  // number off as its time.
  const std::string log = load("jump 3\nhostkey No Such Key\nhosthold Nokey 50\npress a\n");
  EXPECT_NE(log.find("script: unknown command 'jump'\n"), std::string::npos) << log;
  EXPECT_NE(log.find("script: unknown host key 'No Such Key'\n"), std::string::npos) << log;
  EXPECT_NE(log.find("script: unknown host key 'Nokey'\n"), std::string::npos) << log;
  EXPECT_EQ(ScriptEntryCount(), 1);
}

TEST_F(ScriptMode, EntriesAndDefaults) {
  // Nine lines give seven entries, because the two waits are added up in the press behind them: 4
  // + 2 = 6.
  load("savestate 17\nloadstate 3\nhostfocus 0\nhosthold F12\nhostkey Keypad -\nhostpadhold a 0\nwait 4\nwait 2\npress b\n");
  ASSERT_EQ(ScriptEntryCount(), 7);
  // Slot 17 comes out as 1, which is 16 less; slot 3 below is kept as it is.
  EXPECT_EQ(ScriptEntryAt(0)->flags, kScriptSave | 1);
  EXPECT_EQ(ScriptEntryAt(1)->flags, kScriptLoad | 3);
  // A focus time of 0 is raised to 1.
  EXPECT_EQ(ScriptEntryAt(2)->focus_ms, 1);
  EXPECT_EQ(ScriptEntryAt(3)->hold_ms, 100);
  EXPECT_NE(ScriptEntryAt(3)->key, 0);
  EXPECT_NE(ScriptEntryAt(4)->key, 0);
  EXPECT_EQ(ScriptEntryAt(4)->hold_ms, 0);
  EXPECT_EQ(ScriptEntryAt(5)->pad_button, 1);  // SDL's "a" (south) + 1
  // A hold time of 0 gives the same 100 as leaving it out, as hosthold F12 does.
  EXPECT_EQ(ScriptEntryAt(5)->hold_ms, 100);
  EXPECT_EQ(ScriptEntryAt(6)->wait, 6);
  EXPECT_EQ(ScriptEntryAt(6)->count, 1);
}

// Waits that sum or parse past the range of int stay at its ends: a wrapped wait would turn a
// very long pause into a negative one, and the press behind it would fire on the first frame.
TEST_F(ScriptMode, HugeWaitsSaturate) {
  // 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits. The limit applies at each
  // addition: in the last case the sum stops at INT32_MAX before 10 is taken off, so the result is
  // INT32_MAX - 10 and not - 9.
  struct Case {
    const char* waits;
    int32_t wait;
  } const cases[] = {
      {"wait 2147483647\nwait 1\n", INT32_MAX},
      {"wait 2000000000\nwait 2000000000\nwait 2000000000\n", INT32_MAX},
      {"wait 4294967297\n", INT32_MAX},
      {"wait 99999999999999999999999\n", INT32_MAX},
      {"wait -2147483648\nwait -1\n", INT32_MIN},
      {"wait 2147483647\nwait 1\nwait -10\n", INT32_MAX - 10},
  };
  for (const Case& c : cases) {
    // Loading replaces the previous script, so the count stays 1 although nothing is freed between
    // cases.
    load(std::string(c.waits) + "press a\n");
    ASSERT_EQ(ScriptEntryCount(), 1) << c.waits;
    EXPECT_EQ(ScriptEntryAt(0)->wait, c.wait) << c.waits;
    if (c.wait > 0) {
      EXPECT_EQ(TickScriptImpl(false), 0u) << c.waits;
    }
  }
}

TEST_F(ScriptMode, OverlongLinesAreSkippedWhole) {
  // 313 characters with the line break. Reading just its beginning would yield a valid "press a
  // 5", so the single entry must be the b press, whose bit is 1.
  const std::string longline = "press a 5 # " + std::string(300, 'x') + "\n";
  load(longline + "press b 2\n");
  ASSERT_EQ(ScriptEntryCount(), 1);
  EXPECT_EQ(ScriptEntryAt(0)->flags, 1);
}

TEST_F(ScriptMode, AllCommentFileIsSilent) {
  // A script without entries does not even log a "loaded" line.
  EXPECT_EQ(load("# nothing\n\n   # still nothing\n"), "");
  EXPECT_EQ(ScriptEntryCount(), 0);
  EXPECT_EQ(TickScriptImpl(false), 0u);
}

TEST_F(ScriptMode, MissingFileIsReported) {
  testing::internal::CaptureStdout();
  // Called directly because load() would create the file first.
  LoadScriptFile(dir_.file("none.txt").c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "script: cannot open '" + dir_.file("none.txt") + "'\n");
}

}  // namespace
