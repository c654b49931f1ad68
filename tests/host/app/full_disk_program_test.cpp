// The real dorvak program on a small file system of its own that runs full: the mods' saved choices
// at start, the battery save and the settings at quit, when the disk has no room left. The program
// works in its executable's folder, so its copy lives on that file system; its output goes elsewhere.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../mods/zip_builder.h"
#include "../desktop_support.h"
#include "../programs/child_process.h"
#include "../program_disk.h"
#include "host/base/sha256.h"
#include "kit/temp_dir.h"
#include "../../menu/child_process.h"

#ifdef DORVAK_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace fs = std::filesystem;

namespace {

using desktop::lines;

const std::string kProgram = DORVAK_PROGRAM;

using desktop::cart_without_battery;

// A package for this game and the image `rom`, with one feature on by default that needs no plug-in.
std::string package_for(const std::string& rom) {
  char sha[65];
  sha256_hex(rom.data(), rom.size(), sha);
  ziptest::Entry manifest;
  manifest.name = "manifest.toml";
  manifest.data = "format_version = 1\nid = \"test.extra\"\nversion = \"1.0\"\nname = \"Extra\"\n"
                  "[[target]]\ngame_id = \"dorvak-jp\"\nrom_sha256 = \"" + std::string(sha) + "\"\n"
                  "[[feature]]\nid = \"extra\"\nname = \"Extra\"\ndefault_enabled = true\n";
  ziptest::Archive zip;
  zip.entries.push_back(manifest);
  return ziptest::Build(zip);
}

std::string config_with_active(const std::string& active) {
  return desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"}}) +
         "\n[ActiveMods]\n" + active;
}

// The program's folder on a tmpfs of its own, with the runs' trace and box titles kept outside it.
class Disk : public smalldisk::ProgramFolder {
 public:
  explicit Disk(const std::string& cart) : ProgramFolder(kProgram, cart, "dorvak-full-disk") {}
  std::string trace() const { return outside("boot.txt"); }
  // The titles of the message boxes the runs asked for, one a line.
  std::string boxes() const { return kit::ReadFile(outside("boxes.txt")); }

  // A start as the player makes one: the watching parent runs the game as its child. Without a
  // frame limit the game runs until it is told to quit. `before_exec` runs in the started process.
  child::Result start(int frames, int hang_limit_s = 120, const std::vector<std::string>& extra_env = {},
                      bool (*before_exec)() = nullptr) const {
    return run({"--config", "config.ini", "cart.sfc"}, frames, hang_limit_s, extra_env, before_exec);
  }
  // The same with a script of host keys, and more of the environment ("NAME=value").
  child::Result start_scripted(const std::string& script, const std::vector<std::string>& env) const {
    return run({"--config", "config.ini", "--script", script, "cart.sfc"}, 0, 600, env);
  }
  // The game alone, as the watched child, so that its own exit code is the run's.
  child::Result start_game(int frames) const {
    return run({"--config", "config.ini", "cart.sfc", "--dorvak-boot-status", "boot-status"}, frames, 120);
  }

 private:
  child::Result run(const std::vector<std::string>& args, int frames, int hang_limit_s,
                    const std::vector<std::string>& extra_env = {}, bool (*before_exec)() = nullptr) const {
    std::vector<std::string> env = {"SDL_FRAMEBUFFER_ACCELERATION=0", "DORVAK_BOOT_TIMEOUT_MS=600000",
                                    "DORVAK_BOOT_TRACE=" + trace(), "DORVAK_BOX_LOG=" + outside("boxes.txt")};
    if (frames) env.push_back("CORVANE_RUN_FRAMES=" + std::to_string(frames));
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return child::Run(file("dorvak"), args, path(), env, hang_limit_s, before_exec);
  }
};

// Choices that turn nothing on are not needed to play: when they cannot be saved the game still
// starts, without mods, and says why. Choices already on disk need no write at all. No half-written
// file is left. A package in play whose changed choices cannot be saved still stops the game; a
// full disk cannot show that, since the installer needs room for the package first (it skips it),
// so a folder at the temporary name stands in the way there.
TEST(FullDisk, ModChoicesThatCannotBeSavedStopOnlyAPlanWithAPackageInPlay) {
  struct Case {
    const char* name;
    const char* first_active;   // [ActiveMods] of the first start, on a disk with room
    const char* second_active;  // and of the second
    bool full;                  // the second start on a full disk, else past a folder at state.toml.tmp
    int code;                   // the second start's exit code
    const char* line;           // its mods' line; null: none
  };
  const Case cases[] = {
      {"nothing in play, the same choices", "", "", true, 0, nullptr},
      {"the package turned off", "extra.snesmod\n", "", true, 0,
       "mods: unavailable: cannot finish writing mod state: No space left on device\n"},
      {"the package in play, its choice changed", "", "extra.snesmod\n", false, 1,
       "mods: plan rejected: cannot write mod state: Is a directory\n"},
  };
  const std::string cart = cart_without_battery();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Disk disk(cart);
    if (!disk.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << disk.why_not();
    fs::create_directories(disk.file("mods"));
    kit::WriteFile(disk.file("mods/extra.snesmod"), package_for(cart));
    kit::WriteFile(disk.file("config.ini"), config_with_active(c.first_active));
    const child::Result first = disk.start_game(30);
    ASSERT_TRUE(first.exited && first.exit_code == 0) << first.out << first.err;
    const std::string state_path = disk.file("mods/preloaded/state.toml");
    const std::string state = kit::ReadFile(state_path);
    ASSERT_NE(state.find("format_version = 1"), std::string::npos) << state;
    kit::WriteFile(disk.file("config.ini"), config_with_active(c.second_active));
    if (c.full) {
      ASSERT_TRUE(smalldisk::fill(disk.file("filler")));
    } else {
      fs::create_directory(disk.file("mods/preloaded/state.toml.tmp"));
    }

    const child::Result second = disk.start_game(30);
    ASSERT_TRUE(second.exited) << second.err;
    EXPECT_EQ(second.exit_code, c.code) << second.out << second.err;
    if (c.line) {
      EXPECT_NE(second.out.find(c.line), std::string::npos) << second.out;
    } else {
      EXPECT_EQ(second.out.find("mods: "), std::string::npos) << second.out;
    }
    if (c.full) {
      EXPECT_FALSE(fs::exists(disk.file("mods/preloaded/state.toml.tmp")));
    }
    EXPECT_EQ(kit::ReadFile(state_path), state);
  }
}

// With no room for the battery save at quit, the player is told (a message box where there is a
// display, a line on standard error always) and the program fails; the save from before is kept.
// The game had become stable, so the watching parent ends with its code and starts no second game.
TEST(FullDisk, ABatterySaveThatCannotBeWrittenEndsTheProgramWithAFailure) {
  const std::vector<uint8_t> bytes = desktop::backdrop_cart();  // 2 KiB of battery RAM
  Disk disk(std::string(bytes.begin(), bytes.end()));
  if (!disk.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << disk.why_not();
  kit::WriteFile(disk.file("config.ini"), config_with_active(""));
  std::string old_save(2048, '\0');
  for (size_t i = 0; i < old_save.size(); ++i) old_save[i] = static_cast<char>(i * 7 + 1);
  fs::create_directories(disk.file("saves"));
  kit::WriteFile(disk.file("saves/save.srm"), old_save);

  std::future<child::Result> run = std::async(std::launch::async, [&disk] { return disk.start(0, 600); });
  // The parent notes the game's stability in its trace; only then does the disk run full.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (kit::ReadFile(disk.trace()).find("stable candidate=-1") == std::string::npos &&
         run.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < until) {
  }
  const bool stable = kit::ReadFile(disk.trace()).find("stable candidate=-1") != std::string::npos;
  const bool filled = stable && smalldisk::fill(disk.file("filler"));
  const pid_t parent = desktop::child_of(getpid());
  const pid_t game = parent > 0 ? desktop::child_of(parent) : 0;
  if (filled && game > 0) {
    // SDL turns SIGTERM into a quit request: the game shuts down as when its window is closed.
    kill(game, SIGTERM);
  } else if (parent > 0) {
    // Nothing to check: the parent goes first, so that it starts no other game.
    kill(parent, SIGKILL);
    if (game > 0) kill(game, SIGKILL);
  }
  const child::Result r = run.get();
  ASSERT_TRUE(stable) << kit::ReadFile(disk.trace()) << r.out << r.err;
  ASSERT_TRUE(filled);
  ASSERT_GT(game, 0);

  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Unable to write saves/save.srm: No space left on device\n"), std::string::npos) << r.err;
  EXPECT_EQ(kit::ReadFile(disk.file("saves/save.srm")), old_save);
  EXPECT_FALSE(fs::exists(disk.file("saves/save.srm.tmp")));
  EXPECT_EQ(lines(kit::ReadFile(disk.trace())),
            (std::vector<std::string>{"attempt candidate=-1 code=0", "stable candidate=-1 code=0"}));
  EXPECT_EQ(lines(disk.boxes()), std::vector<std::string>{"Save not written"});
}

// A game that quits before it is stable, and whose battery save, or the bigger window the player
// asked for (the O key), cannot be written (a folder stands at the temporary name): the player
// closed the window, so the parent ends with the failure, starts no game on an older configuration
// and keeps no snapshot of one that never ran stably.
TEST(FullDisk, AFailedSaveAtAnEarlyQuitStartsNoOtherGame) {
  struct Case {
    const char* name;
    bool battery;         // 2 KiB of battery RAM, else none
    const char* blocked;  // the folder in the way
    const char* script;
    const char* line;  // on stderr
  };
  const Case cases[] = {
      {"the battery save", true, "saves/save.srm.tmp", "", "Unable to write saves/save.srm"},
      {"a bigger window", false, "config.ini.pending", "wait 10\nhostkey o\n",
       "Unable to write config.ini: Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("dorvak-early-quit");
    const std::vector<uint8_t> bytes = desktop::backdrop_cart();
    kit::WriteFile(dir.file("cart.sfc"), c.battery ? std::string(bytes.begin(), bytes.end()) : cart_without_battery());
    kit::WriteFile(dir.file("config.ini"), config_with_active(""));
    kit::WriteFile(dir.file("script.txt"), c.script);
    fs::create_directories(dir.file(c.blocked));
    const std::string program = desktop::program_copy(kProgram, dir.path());
    const std::string trace = dir.file("boot.txt");
    // 30 frames never reach the 120 a stable start needs.
    const child::Result r =
        child::Run(program, {"--config", "config.ini", "--script", dir.file("script.txt"), "cart.sfc"}, dir.path(),
                   {"SDL_FRAMEBUFFER_ACCELERATION=0", "DORVAK_BOOT_TIMEOUT_MS=600000", "DORVAK_BOOT_TRACE=" + trace,
                    "CORVANE_RUN_FRAMES=30", "DORVAK_BOX_LOG=" + dir.file("boxes.txt")});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    EXPECT_EQ(lines(kit::ReadFile(trace)),
              (std::vector<std::string>{"attempt candidate=-1 code=0", "failed candidate=-1 code=1"}));
    EXPECT_EQ(lines(kit::ReadFile(dir.file("boxes.txt"))), std::vector<std::string>{"Save not written"});
    EXPECT_TRUE(fs::is_empty(dir.file("fallback"))) << "no snapshot, no status file left";
  }
}

// A disk with not one byte free from the start: the watching parent cannot give its status file the
// block it needs, yet it hears the game, so a healthy game is neither killed at the start-up
// timeout nor started again on an older configuration. It plays until the player closes it, past
// that timeout, and ends as it would with room: 0 with nothing to save, 1 with the "Save not
// written" box when its battery save finds no room, before stability or after.
TEST(FullDisk, AGameStartedWithNoRoomLeftIsHeardByItsWatchdog) {
  struct Case {
    const char* name;
    bool battery;
    int frames;  // 0: played until the player closes the window once the game is stable
    int code;
    std::vector<std::string> trace;
    std::vector<std::string> boxes;
  };
  const std::vector<std::string> stable = {"attempt candidate=-1 code=0", "stable candidate=-1 code=0"};
  const Case cases[] = {
      {"nothing to save, closed after stability", false, 0, 0, stable, {}},
      {"a battery save, closed after stability", true, 0, 1, stable, {"Save not written"}},
      // 30 frames never make a child stable.
      {"a battery save, quit before stability", true, 30, 1,
       {"attempt candidate=-1 code=0", "failed candidate=-1 code=1"}, {"Save not written"}},
  };
  // Long enough for a slow sanitized child to become stable on a machine with several busy
  // processes a core (the watchdog counts the time it ran, not its share of a core), far shorter
  // than the hang bounds.
  constexpr int kTimeoutMs = 60000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = desktop::backdrop_cart();
    Disk disk(c.battery ? std::string(bytes.begin(), bytes.end()) : cart_without_battery());
    if (!disk.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << disk.why_not();
    kit::WriteFile(disk.file("config.ini"), config_with_active(""));
    fs::create_directories(disk.file("saves"));
    fs::create_directories(disk.file("fallback"));
    ASSERT_TRUE(smalldisk::fill(disk.file("filler")));

    const auto started = std::chrono::steady_clock::now();
    std::future<child::Result> run = std::async(std::launch::async, [&] {
      return disk.start(c.frames, 600, {"DORVAK_BOOT_TIMEOUT_MS=" + std::to_string(kTimeoutMs)});
    });
    if (!c.frames) {
      // Stable, and past the timeout that a game still unheard would have been killed at.
      const auto until = started + std::chrono::seconds(300);
      while (run.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready &&
             std::chrono::steady_clock::now() < until &&
             (kit::ReadFile(disk.trace()).find("stable candidate=-1") == std::string::npos ||
              std::chrono::steady_clock::now() < started + std::chrono::milliseconds(kTimeoutMs + 2000))) {
      }
      const pid_t parent = desktop::child_of(getpid());
      const pid_t game = parent > 0 ? desktop::child_of(parent) : 0;
      if (run.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (kit::ReadFile(disk.trace()).find("stable candidate=-1") != std::string::npos && game > 0) {
          kill(game, SIGTERM);  // the player closes the window
        } else if (parent > 0) {
          kill(parent, SIGKILL);
          if (game > 0) kill(game, SIGKILL);
        }
      }
    }
    const child::Result r = run.get();
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
    EXPECT_EQ(lines(kit::ReadFile(disk.trace())), c.trace) << r.err;
    EXPECT_EQ(lines(disk.boxes()), c.boxes);
    if (c.battery) {
      EXPECT_NE(r.err.find("Unable to write saves/save.srm: No space left on device\n"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(disk.file("fallback"))) << "no status file left";
  }
}

// ---- Settings at quit --------------------------------------------------------------------------

// What a quit on a full disk left, and how far the run got (nothing to check when a step was not
// reached: the parent and the game are killed then).
struct FullDiskQuit {
  child::Result r;
  bool stable = false, filled = false, ended = false;
  std::string config;  // config.ini as it was when the disk ran full
};

// Host keys that change a setting once the game plays: the window made bigger (the O key), or the
// volume turned down (saved by a writer of its own).
const char* const kBiggerWindow = "wait 30\nhostkey o\n";
const char* const kVolumeDown = "wait 30\nhostkey Keypad -\n";
const char* const kVolumeDownAndUp = "wait 30\nhostkey Keypad -\nwait 10\nhostkey Keypad +\n";

// A battery-less game that runs `script`. Once the parent notes it stable the disk runs full, and
// `end` ends the game (given its pid).
FullDiskQuit quit_on_full_disk(const Disk& disk, const std::string& script, const std::vector<std::string>& env,
                               const std::function<bool(pid_t)>& end, const std::string& config = config_with_active("")) {
  FullDiskQuit q;
  kit::WriteFile(disk.file("config.ini"), config);
  kit::WriteFile(disk.outside("script.txt"), script);
  std::future<child::Result> run =
      std::async(std::launch::async, [&] { return disk.start_scripted(disk.outside("script.txt"), env); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (kit::ReadFile(disk.trace()).find("stable candidate=-1") == std::string::npos &&
         run.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < until) {
  }
  q.stable = kit::ReadFile(disk.trace()).find("stable candidate=-1") != std::string::npos;
  q.config = kit::ReadFile(disk.file("config.ini"));
  q.filled = q.stable && smalldisk::fill(disk.file("filler"));
  const pid_t parent = desktop::child_of(getpid());
  const pid_t game = parent > 0 ? desktop::child_of(parent) : 0;
  q.ended = q.filled && game > 0 && end(game);
  if (!q.ended && parent > 0) {
    // The parent goes first, so that it starts no other game; a box the game opened is a fork of it.
    const pid_t box = game > 0 ? desktop::child_of(game) : 0;
    kill(parent, SIGKILL);
    if (box > 0) kill(box, SIGKILL);
    if (game > 0) kill(game, SIGKILL);
  }
  q.r = run.get();
  return q;
}

// What a run that quit on a full disk must show: with a setting changed, the same box as a failed
// battery save, config.ini and the system's reason once on stderr, a failed run and no second game;
// with nothing changed, nothing lost (the file already reads as the settings) and a run that ends
// well, with no box and no line.
void expect_quit(const Disk& disk, const FullDiskQuit& q, bool changed) {
  ASSERT_TRUE(q.stable) << kit::ReadFile(disk.trace()) << q.r.out << q.r.err;
  ASSERT_TRUE(q.filled);
  ASSERT_TRUE(q.ended);
  ASSERT_TRUE(q.r.exited) << q.r.err;
  EXPECT_EQ(q.r.exit_code, changed ? 1 : 0) << q.r.out << q.r.err;
  const std::string line = "Unable to write config.ini: No space left on device\n";
  const size_t told = q.r.err.find(line);
  EXPECT_EQ(told != std::string::npos, changed) << q.r.err;
  if (told != std::string::npos) EXPECT_EQ(q.r.err.find(line, told + 1), std::string::npos) << "said once: " << q.r.err;
  EXPECT_EQ(lines(disk.boxes()), changed ? std::vector<std::string>{"Save not written"} : std::vector<std::string>{});
  EXPECT_EQ(lines(kit::ReadFile(disk.trace())),
            (std::vector<std::string>{"attempt candidate=-1 code=0", "stable candidate=-1 code=0"}));
  EXPECT_EQ(kit::ReadFile(disk.file("config.ini")), q.config);
  EXPECT_NE(q.config.find("WindowSize = 1344x672\n"), std::string::npos) << q.config;
  EXPECT_FALSE(fs::exists(disk.file("config.ini.pending")));
}

// Settings changed in this run that cannot be written when the game is told to quit (SDL turns
// SIGTERM into the quit a closed window asks for) are lost, so the player is told as for a battery
// save, and the run fails; a quit that changed nothing loses nothing, so it needs no room.
TEST(FullDisk, SettingsThatCannotBeWrittenAtQuitAreToldAndFailTheRun) {
  struct Case {
    const char* name;
    const char* script;
    bool changed;
  };
  const Case cases[] = {
      {"a bigger window", kBiggerWindow, true},
      {"the volume turned down", kVolumeDown, true},
      {"nothing changed", "", false},
      // The default text lacks keys the settings writer stores: what the reader takes is the same.
      {"the volume turned down and up again", kVolumeDownAndUp, false},
  };
  const std::string cart = cart_without_battery();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Disk disk(cart);
    if (!disk.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << disk.why_not();
    const FullDiskQuit q = quit_on_full_disk(disk, c.script, {}, [](pid_t game) { return kill(game, SIGTERM) == 0; });
    expect_quit(disk, q, c.changed);
  }
}

// A quit that changed nothing loses nothing, however config.ini spells the settings or whichever
// key it leaves out whose default is in play: both writers at quit (the menu's commit and the
// volume's) find the file already reads as the settings, so there is no box, no line and the run
// ends with 0, whether the player quits or the frame limit ends the run. A real change in such a
// file still fails, and is said.
TEST(FullDisk, AQuitThatChangedNothingIsNoFailureHoweverTheFileSpellsIt) {
  using Edits = std::vector<std::pair<std::string, std::string>>;
  const Edits hand_spelled = {{"Fullscreen = 0\n", "Fullscreen = false\n"}, {"VSync = 1\n", "VSync = true\n"}};
  struct Case {
    const char* name;
    Edits edits;
    const char* script;
    bool frame_limit;  // the run ends at CORVANE_RUN_FRAMES, else the player closes the window
    bool changed;
  };
  const Case cases[] = {
      {"hand-spelled, closed", hand_spelled, "", false, false},
      {"hand-spelled, frame limit", hand_spelled, "", true, false},
      {"without RewindDepth", {{"RewindDepth = 240\n", ""}}, "", false, false},
      {"without DisplayAspect", {{"DisplayAspect = 4:3\n", ""}}, "", false, false},
      {"without Volume", {{"Volume = 100\n", ""}}, "", false, false},
      {"without Volume, frame limit", {{"Volume = 100\n", ""}}, "", true, false},
      {"without Volume, turned down and up", {{"Volume = 100\n", ""}}, kVolumeDownAndUp, false, false},
      {"hand-spelled, a bigger window", hand_spelled, kBiggerWindow, false, true},
      {"hand-spelled, a bigger window, frame limit", hand_spelled, kBiggerWindow, true, true},
  };
  // Paced frames: long enough for the disk to be filled once the parent notes the game stable.
  constexpr int kFrames = 1200;
  const std::string cart = cart_without_battery();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Disk disk(cart);
    if (!disk.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << disk.why_not();
    Edits edits = c.edits;
    edits.emplace_back("OutputMethod = OpenGL", "OutputMethod = SDL-Software");
    const std::string config = desktop::default_config_with(edits);
    std::vector<std::string> env;
    if (c.frame_limit) env.push_back("CORVANE_RUN_FRAMES=" + std::to_string(kFrames));
    const FullDiskQuit q = quit_on_full_disk(
        disk, c.script, env,
        [&](pid_t game) { return c.frame_limit ? kill(game, 0) == 0 : kill(game, SIGTERM) == 0; }, config);
    expect_quit(disk, q, c.changed);
  }
}

// A quit that changed no setting, on a full disk, after the player edited config.ini in play, where
// the file the run read spells its settings otherwise than the program writes them (as an older
// settings snapshot a fall-back plays may): the menu's commit would only spell them anew, so it is
// no change of the run's, and the player's edit stays as it is, with no box, no line and exit 0.
TEST(FullDisk, AnEditInPlayIsLeftByAQuitThatChangedNoSettingOfAFileSpelledOtherwise) {
  const std::string cart = cart_without_battery();
  Disk disk(cart);
  if (!disk.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << disk.why_not();
  const std::string config =
      desktop::default_config_with({{"Fullscreen = 0\n", "Fullscreen = false\n"}, {"VSync = 1\n", "VSync = true\n"},
                                    {"OutputMethod = OpenGL", "OutputMethod = SDL-Software"}});
  std::string edit = config;
  edit.replace(edit.find("Volume = 100\n"), std::strlen("Volume = 100\n"), "Volume = 35\n");
  const FullDiskQuit q = quit_on_full_disk(
      disk, "", {},
      [&](pid_t game) {
        // In place, as an editor saves: the shorter text fits where the longer one was.
        const int fd = open(disk.file("config.ini").c_str(), O_WRONLY | O_TRUNC);
        const bool written = fd >= 0 && write(fd, edit.data(), edit.size()) == static_cast<ssize_t>(edit.size());
        if (fd >= 0) close(fd);
        return written && kill(game, SIGTERM) == 0;
      },
      config);
  ASSERT_TRUE(q.stable) << kit::ReadFile(disk.trace()) << q.r.out << q.r.err;
  ASSERT_TRUE(q.filled);
  ASSERT_TRUE(q.ended);
  ASSERT_TRUE(q.r.exited) << q.r.err;
  EXPECT_EQ(q.r.exit_code, 0) << q.r.err;
  EXPECT_EQ(q.r.err.find("Unable to"), std::string::npos) << q.r.err;
  EXPECT_EQ(lines(disk.boxes()), std::vector<std::string>{});
  EXPECT_EQ(kit::ReadFile(disk.file("config.ini")), edit);
  EXPECT_FALSE(fs::exists(disk.file("config.ini.kept-1")));
  EXPECT_FALSE(fs::exists(disk.file("config.ini.pending")));
}

// ---- Starts that find no room ---------------------------------------------------------------

// A first start in a folder holding only the program and a cartridge, on a disk with no room for
// config.ini: the run cannot go on without its settings file, and says why, on stderr and in a
// box, before it ends with 1. Nothing half-written is left.
TEST(FullDisk, AFirstStartWithNoRoomForItsSettingsSaysWhy) {
  Disk disk(cart_without_battery());
  if (!disk.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << disk.why_not();
  ASSERT_TRUE(smalldisk::fill(disk.file("filler")));
  const child::Result r = child::Run(disk.file("dorvak"), {"cart.sfc"}, disk.path(),
                                     {"DORVAK_BOOT_TRACE=" + disk.trace(), "DORVAK_BOX_LOG=" + disk.outside("boxes.txt")});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("config.ini: No space left on device\n"), std::string::npos) << r.err;
  EXPECT_EQ(lines(disk.boxes()), std::vector<std::string>{"Settings not written"});
  EXPECT_EQ(kit::ReadFile(disk.trace()).find("attempt"), std::string::npos) << "no game was started";
  EXPECT_FALSE(fs::exists(disk.file("config.ini")));
  EXPECT_FALSE(fs::exists(disk.file("config.ini.tmp")));
}

// The ROM named on the command line is remembered in config.ini for the next start; with no room
// for that, the game plays all the same and says on stderr why the next start will not know it.
TEST(FullDisk, ARomThatCannotBeRememberedIsSaid) {
  Disk disk(cart_without_battery());
  if (!disk.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << disk.why_not();
  const std::string config = config_with_active("");
  kit::WriteFile(disk.file("config.ini"), config);
  ASSERT_NE(config.find("Rom = \"\"\n"), std::string::npos);
  ASSERT_TRUE(smalldisk::fill(disk.file("filler")));
  const child::Result r = disk.start_game(30);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("ROM not remembered for the next start: Unable to write config.ini: No space left on device\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(kit::ReadFile(disk.file("config.ini")), config);
}

// A start that fails (here: no sound output can be opened) on a disk with no room: neither the older
// settings can be copied for the next start nor the default ones written. The "Cannot start" box says
// how the first start ended, with the game's own reason (and so the way to play without sound), and
// that room is what the start needs.
TEST(FullDisk, AStartThatFailsWithNoRoomLeftSaysToFreeSpace) {
  struct Case {
    const char* name;
    uint64_t free;  // bytes left free
    bool older;     // older settings to fall back on
    std::vector<std::string> trace;
  };
  const std::vector<std::string> live_failed = {"attempt candidate=-1 code=0", "failed candidate=-1 code=1"};
  const auto then = [&](std::vector<std::string> more) {
    more.insert(more.begin(), live_failed.begin(), live_failed.end());
    return more;
  };
  const Case cases[] = {
      {"no room, no older settings", 0, false, then({"attempt candidate=0 code=0"})},
      {"no room, older settings", 0, true, then({"attempt candidate=0 code=0", "attempt candidate=1 code=0"})},
      {"4 KiB free, older settings", 4096, true, then({"attempt candidate=0 code=0", "attempt candidate=1 code=0"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Disk disk(cart_without_battery());
    if (!disk.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << disk.why_not();
    const std::string config = config_with_active("");
    kit::WriteFile(disk.file("config.ini"), config);
    fs::create_directories(disk.file("fallback"));
    const std::string older = disk.file("fallback/config_20200101_000000.ini");
    if (c.older) kit::WriteFile(older, config);
    ASSERT_TRUE(smalldisk::fill(disk.file("filler")));
    fs::resize_file(disk.file("filler"), fs::file_size(disk.file("filler")) - c.free);
    const child::Result r =
        disk.start(0, 120, {"SDL_AUDIO_DRIVER=disk", "SDL_AUDIO_DISK_OUTPUT_FILE=" + disk.outside("no-such/sound.raw")});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(lines(disk.boxes()), std::vector<std::string>{"Cannot start"});
    EXPECT_EQ(lines(kit::ReadFile(disk.trace())), c.trace) << r.err;
    if (c.older) {
      EXPECT_NE(r.err.find("[boot] Trying the older settings " + older + " next.\n"), std::string::npos) << r.err;
    }
    // The game's own reason reaches the box through the room the status channel keeps for it, which
    // needs no block of the full disk. The box leads with it, then says what the defaults could not.
    const size_t box = r.err.find("\nThe first start, on the settings in " + disk.file("config.ini") +
                                  ", ended: exit code 1\nFailed to open audio device: ");
    ASSERT_NE(box, std::string::npos) << r.err;
    const size_t defaults = r.err.find("\nTo play without sound, set EnableAudio = 0 in the [Sound] section of "
                                       "config.ini.\nThe game cannot be started: its default settings cannot be "
                                       "written to " + disk.path() + "/fallback/.boot-",
                                       box);
    ASSERT_NE(defaults, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(".attempt.ini: No space left on device\nThere is no room left on the disk of " + disk.path() +
                             "/: free some space there, then start the game again.\n",
                         defaults),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("The last start before them"), std::string::npos) << "no other start failed: " << r.err;
  }
}

// ---- A game its watchdog cannot hear ---------------------------------------------------------

// A game started on a full disk whose status the watching parent cannot hear plays on: it is not
// taken for one that stopped (so not killed at the start-up timeout), and its failure (here its
// battery save, which finds no room at quit) says nothing about its configuration, so no game is
// started again on an older one. Said once on stderr. The timeout is far shorter than the play.
constexpr int kUnheardTimeoutMs = 8000;
constexpr int kUnheardFrames = 720;  // 12 paced seconds

void expect_unheard_run(const Disk& disk, const child::Result& r, const std::string& line,
                        const std::vector<std::string>& trace) {
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const size_t said = r.err.find(line);
  EXPECT_NE(said, std::string::npos) << r.err;
  if (said != std::string::npos) {
    EXPECT_EQ(r.err.find(line, said + 1), std::string::npos) << "said once: " << r.err;
  }
  EXPECT_NE(r.err.find("Unable to write saves/save.srm: No space left on device\n"), std::string::npos) << r.err;
  EXPECT_EQ(lines(kit::ReadFile(disk.trace())), trace) << r.err;
  EXPECT_EQ(lines(disk.boxes()), std::vector<std::string>{"Save not written"});
}

// The parent keeps its status in memory (no block for a file), which the game opens through the
// parent's /proc entry; here that one open is refused (a preloaded library stands in for a system
// that keeps a parent's entries from its children). The game tells its parent so at once.
TEST(FullDiskUnheard, AGameRefusedItsStatusChannelPlaysOnAndIsNotStartedAgain) {
  const std::vector<uint8_t> battery = desktop::backdrop_cart();
  Disk disk(std::string(battery.begin(), battery.end()));
  if (!disk.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << disk.why_not();
  kit::WriteFile(disk.file("config.ini"), config_with_active(""));
  fs::create_directories(disk.file("saves"));
  fs::create_directories(disk.file("fallback"));
  ASSERT_TRUE(smalldisk::fill(disk.file("filler")));
  // The library is not the sanitizer's runtime, which then no longer comes first.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const child::Result r =
      disk.start(kUnheardFrames, 600,
                 {"DORVAK_BOOT_TIMEOUT_MS=" + std::to_string(kUnheardTimeoutMs),
                  std::string("LD_PRELOAD=") + DORVAK_REFUSE_PARENT_FD,
                  std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"});
  expect_unheard_run(disk, r, "[boot] The watchdog's status channel cannot be opened (/proc/",
                     {"attempt candidate=-1 code=0", "unwatched candidate=-1 code=0", "failed candidate=-1 code=1"});
}

// No channel at all: no block for a file, and a parent whose /proc entries no one may open. A
// program installed set-group-ID (as games are, with a group of their own) is such a process where
// the system dumps no process that changed its ids on exec (fs.suid_dumpable 0 or 2). The parent
// says so once.
TEST(FullDiskUnheard, AGameWithNoStatusChannelPlaysOnAndIsNotStartedAgain) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the program's copy another group";
  if (kit::ReadFile("/proc/sys/fs/suid_dumpable") == "1\n")
    GTEST_SKIP() << "this system lets a process that changed its ids be dumped (fs.suid_dumpable = 1)";
  const std::vector<uint8_t> battery = desktop::backdrop_cart();
  Disk disk(std::string(battery.begin(), battery.end()));
  if (!disk.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << disk.why_not();
  ASSERT_EQ(chown(disk.file("dorvak").c_str(), 0, 65534), 0) << std::strerror(errno);
  // Without the group's execute bit the set-group-ID bit changes nothing on exec.
  fs::permissions(disk.file("dorvak"), fs::perms::owner_all | fs::perms::group_exec | fs::perms::set_gid);
  kit::WriteFile(disk.file("config.ini"), config_with_active(""));
  ASSERT_TRUE(smalldisk::fill(disk.file("filler")));
  const child::Result r = disk.start(kUnheardFrames, 600, {"DORVAK_BOOT_TIMEOUT_MS=" + std::to_string(kUnheardTimeoutMs)});
  expect_unheard_run(disk, r, "[boot] No status file can be made",
                     {"attempt candidate=-1 code=0", "failed candidate=-1 code=1"});
}

// With no capability at all, for good (root's too, which a user namespace's root has): a file's
// mode bits then hold for this process and what it starts, as for a player without privileges.
bool drop_capabilities() {
  if (prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED) != 0) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  return syscall(SYS_capset, &header, none) == 0;
}

// The same with a program installed execute-only (mode 0100 here, 0711 for a player who is not its
// owner): a program its starter may not read runs as a process no one may dump, whatever its ids,
// so its /proc entries are closed to its children as well. This needs no other user or group, so it
// runs without root, in a user namespace of the test's own as the other full-disk tests do.
TEST(FullDiskUnheard, AGameInstalledExecuteOnlyHasNoStatusChannelAndPlaysOn) {
  if (kit::ReadFile("/proc/sys/fs/suid_dumpable") == "1\n")
    GTEST_SKIP() << "this system lets a process that may not read its program be dumped (fs.suid_dumpable = 1)";
  const std::vector<uint8_t> battery = desktop::backdrop_cart();
  Disk disk(std::string(battery.begin(), battery.end()));
  if (!disk.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << disk.why_not();
  fs::permissions(disk.file("dorvak"), fs::perms::owner_exec);
  kit::WriteFile(disk.file("config.ini"), config_with_active(""));
  ASSERT_TRUE(smalldisk::fill(disk.file("filler")));
  const child::Result r =
      disk.start(kUnheardFrames, 600, {"DORVAK_BOOT_TIMEOUT_MS=" + std::to_string(kUnheardTimeoutMs)}, drop_capabilities);
  expect_unheard_run(disk, r, "[boot] No status file can be made",
                     {"attempt candidate=-1 code=0", "failed candidate=-1 code=1"});
}

// ---- The window closed under an X server -------------------------------------------------------

// This test reruns its own program under xvfb-run, where the game's window is closed as a window
// manager's close button closes it, and its box is a real one the player closes too.
bool x_child() { return std::getenv("DORVAK_X11_CHILD") != nullptr; }

TEST(FullDiskWindowClosed, SettingsThatCannotBeWrittenAreToldAndFailTheRun) {
  if (x_child()) GTEST_SKIP() << "the parent's test";
#ifndef DORVAK_HAVE_X11
  GTEST_SKIP() << "built without the X11 client library";
#else
  if (!menu_test::have("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  kit::TempDir io("dorvak-full-disk-x11");
  // The X client libraries leak at unload, so nothing under the server checks for leaks.
  const std::string command = "xvfb-run -a -s '-screen 0 1024x768x24' env DORVAK_X11_CHILD=1 "
                              "ASAN_OPTIONS=detect_leaks=0 '" + menu_test::self() +
                              "' --gtest_filter='FullDiskWindowClosedX11.*' > '" + io.file("out") + "' 2>&1";
  const int status = std::system(command.c_str());
  const std::string out = kit::ReadFile(io.file("out"));
  if (out.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << out;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
#endif
}

#ifdef DORVAK_HAVE_X11
// Asks every top-level window that `mine` picks to close, as a window manager's close button does
// (WM_DELETE_WINDOW); true when one was asked.
bool close_windows(const std::function<bool(Display*, Window)>& mine) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom close = XInternAtom(display, "WM_DELETE_WINDOW", False);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  bool asked = false;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      if (!mine(display, children[i])) continue;
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = children[i];
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(close);
      e.xclient.data.l[1] = CurrentTime;
      asked = XSendEvent(display, children[i], False, NoEventMask, &e) != 0 || asked;
    }
    if (children) XFree(children);
  }
  XCloseDisplay(display);
  return asked;
}

// The windows of process `pid`, as it names itself to window managers (_NET_WM_PID).
std::function<bool(Display*, Window)> of_process(pid_t pid) {
  return [pid](Display* display, Window w) {
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = pid_atom != None &&
                       XGetWindowProperty(display, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                          &after, &data) == Success &&
                       data && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
    if (data) XFree(data);
    return found;
  };
}

// The windows titled `title` (in any of the title's encodings, SDL's boxes use UTF-8).
std::function<bool(Display*, Window)> titled(const std::string& title) {
  return [title](Display* display, Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display, w, XA_WM_NAME, 0, 256, False, AnyPropertyType, &type, &format,
                                          &items, &after, &data) == Success &&
                       data && format == 8 && std::string(reinterpret_cast<char*>(data), items) == title;
    if (data) XFree(data);
    return found;
  };
}

bool within(std::chrono::seconds limit, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST(FullDiskWindowClosedX11, SettingsThatCannotBeWrittenAreToldAndFailTheRun) {
  if (!x_child()) GTEST_SKIP() << "runs under xvfb-run only";
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr);
  for (const bool bigger_window : {true, false}) {
    SCOPED_TRACE(bigger_window ? "a bigger window" : "nothing changed");
    Disk disk(cart_without_battery());
    if (!disk.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << disk.why_not();
    // The player closes the window, then any box it shows once read.
    const auto close_game = [&](pid_t game) {
      if (!within(std::chrono::seconds(60), [&] { return close_windows(of_process(game)); })) return false;
      bool box = false;
      if (!within(std::chrono::seconds(120), [&] { return (box = !disk.boxes().empty()) || kill(game, 0) != 0; }))
        return false;
      return !box || within(std::chrono::seconds(60), [&] { return close_windows(titled("Save not written")); });
    };
    const FullDiskQuit q = quit_on_full_disk(disk, bigger_window ? kBiggerWindow : "",
                                             {"SDL_VIDEO_DRIVER=x11", std::string("DISPLAY=") + display}, close_game);
    expect_quit(disk, q, bigger_window);
  }
  // SIGTERM to the first process while the box for the battery save is still open: the box goes
  // with the game, and what it said is on stderr already.
  SCOPED_TRACE("ended with the box open");
  const std::vector<uint8_t> battery = desktop::backdrop_cart();
  Disk disk(std::string(battery.begin(), battery.end()));
  const auto interrupt_at_box = [&](pid_t game) {
    if (!within(std::chrono::seconds(60), [&] { return close_windows(of_process(game)); })) return false;
    if (!within(std::chrono::seconds(120), [&] { return !disk.boxes().empty(); })) return false;
    return kill(desktop::child_of(getpid()), SIGTERM) == 0;
  };
  const FullDiskQuit q =
      quit_on_full_disk(disk, "", {"SDL_VIDEO_DRIVER=x11", std::string("DISPLAY=") + display}, interrupt_at_box);
  ASSERT_TRUE(q.ended) << q.r.err;
  ASSERT_TRUE(q.r.exited) << q.r.err;
  EXPECT_EQ(q.r.exit_code, 128 + SIGTERM) << q.r.err;
  EXPECT_NE(q.r.err.find("Unable to write saves/save.srm: No space left on device\n"), std::string::npos) << q.r.err;
}
#endif

}  // namespace
