// The real dorvak program, run in a temporary directory with SDL's headless drivers, a test
// cartridge, CORVANE_RUN_FRAMES and a script.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../desktop_support.h"
#include "../osd_toast.h"
#include "host/config/dorvak_config.h"
#include "../programs/child_process.h"
#include "kit/json.h"

namespace fs = std::filesystem;

namespace {

using desktop::run_program;
using desktop::shows_toast;

const std::string kProgram = DORVAK_PROGRAM;

// A software-rendered config with the Screenshot key on F12.
std::string software_config() {
  return desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                       {"Screenshot = None", "Screenshot = F12"}});
}

// The cartridge of tests/asm/<name>.s (or a picture case's, "ppuframe_<case>") as a LoROM image file,
// at the one image size the ROM guard lets through.
void write_asm_cart(const std::string& path, const std::string& name) {
  kit::CartImage cart(kit::CartMap::LoRom, desktop::kCartSize);
  cart.at(0x00, 0x8000, kit::load_asm(name));
  const std::vector<uint8_t> bytes = cart.build();
  kit::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// The last value of each work-RAM byte named in a CORVANE_WRAM_TRACE_FILE trace, and the last
// frame number it shows.
struct WramTrace {
  std::map<unsigned, unsigned> last;
  unsigned frames = 0;
};
WramTrace read_wram_trace(const std::string& text) {
  WramTrace t;
  desktop::for_each_byte_trace_row(text, [&t](unsigned f, unsigned adr, unsigned, unsigned val) {
    t.last[adr] = val;
    t.frames = std::max(t.frames, f);
  });
  return t;
}

// The screenshots of a run in the order they were taken. The names end in unpadded nanoseconds
// since start, so they are ordered by that number, not by text.
std::vector<std::string> screenshots_in_order(const std::string& dir) {
  std::vector<std::string> shots;
  for (const auto& e : fs::directory_iterator(dir)) shots.push_back(e.path().string());
  const auto ticks = [](const std::string& p) {
    const size_t us = p.rfind('_');
    return std::stoull(p.substr(us + 1, p.rfind('.') - us - 1));
  };
  std::sort(shots.begin(), shots.end(), [&](const std::string& a, const std::string& b) { return ticks(a) < ticks(b); });
  return shots;
}

// The colour of the middle pixel of a PNG (0xRRGGBB), or -1.
long png_centre(const std::string& path) {
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 3);
  if (!px) return -1;
  const unsigned char* p = px + (static_cast<size_t>(h / 2) * w + w / 2) * 3;
  const long c = long{p[0]} << 16 | long{p[1]} << 8 | p[2];
  stbi_image_free(px);
  return c;
}

TEST(DesktopProgram, FirstStartInEmptyDirectoryWithOpenGlOutput) {
  kit::TempDir dir("dorvak-first");
  fs::copy_file(kProgram, dir.file("dorvak"));
  fs::permissions(dir.file("dorvak"), fs::perms::owner_all);
  desktop::write_cart(dir.file("cart.sfc"));
  // The default output is OpenGL (Mesa's llvmpipe under the offscreen driver); Mesa leaks at
  // unload, so this one process runs without the leak checker. It runs as the watched child: a
  // watching parent would make config.ini before the host anchors it.
  const auto r = run_program("./dorvak", dir.path(), std::string("cart.sfc ") + desktop::kChildRole,
                             {"CORVANE_RUN_FRAMES=30", "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The default text, with the ROM the menu's start remembers.
  const std::string config = kit::ReadFile(dir.file("config.ini"));
  // The default text, with the ROM the start resolved remembered.
  EXPECT_EQ(config, desktop::default_config_with({{"Rom = \"\"", "Rom = \"cart.sfc\""}}));
  EXPECT_FALSE(kit::Exists(dir.file("config.ini.tmp")));
  EXPECT_TRUE(fs::is_directory(dir.file("saves")));
  EXPECT_NE(r.out.find("[config.ini] Generated config.ini in the anchored directory"), std::string::npos);
  const std::string report = kit::ReadFile(dir.file("last_run_report.json"));
  EXPECT_NE(report.find("renderer initialized: opengl"), std::string::npos) << report;
  EXPECT_NE(report.find("exit: RUN_FRAMES reached after 30 frames"), std::string::npos);
}

TEST(DesktopProgram, ScriptedScreenshotsShowTheBackdropWithAndWithoutA) {
  kit::TempDir dir("dorvak-shots");
  kit::WriteFile(dir.file("config.ini"), software_config());
  desktop::write_cart(dir.file("cart.sfc"));
  kit::WriteFile(dir.file("run.txt"), "# screenshot, hold A, screenshot\nwait 10\nhostkey F12\npress a 40\nhostkey F12\n");
  const auto r = run_program(kProgram, dir.path(), "--config config.ini --script run.txt cart.sfc",
                             {"CORVANE_RUN_FRAMES=120"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The watching parent passed the script on as an absolute path.
  EXPECT_NE(r.out.find("script: loaded 3 entries from '" + dir.file("run.txt") + "'"), std::string::npos) << r.out;

  const std::vector<std::string> shots = screenshots_in_order(dir.file("screenshots"));
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(png_centre(shots[0]), 0x0000FF);  // blue: A not held
  EXPECT_EQ(png_centre(shots[1]), 0xFF0000);  // red: A held

  // The battery RAM counted the frames and was saved at exit.
  const std::string srm = kit::ReadFile(dir.file("saves/save.srm"));
  ASSERT_EQ(srm.size(), 2048u);
  EXPECT_GE(static_cast<uint8_t>(srm[0]), 100);

  const std::string report = kit::ReadFile(dir.file("last_run_report.json"));
  EXPECT_NE(report.find("\"reason\": \"atexit\""), std::string::npos) << report;
  EXPECT_NE(report.find("exit: RUN_FRAMES reached after 120 frames"), std::string::npos) << report;
  // Nothing changed the volume, so config.ini is as written but for the remembered ROM.
  EXPECT_EQ(kit::ReadFile(dir.file("config.ini")),
            desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                          {"Screenshot = None", "Screenshot = F12"},
                                          {"Rom = \"\"", "Rom = \"" + dir.file("cart.sfc") + "\""}}));
}

TEST(DesktopProgram, StartUpFailures) {
  struct Case {
    const char* name;
    std::string args;
    std::vector<std::string> env;
    bool tiny_rom;
    int code;
    const char* stderr_text;
  };
  const Case cases[] = {
      {"no rom", "--config config.ini", {}, false, 1, "usage: "},
      {"missing rom", "--config config.ini nosuch.sfc", {}, false, 1, "You must legally own a copy of Dorvak Recompiled."},
      {"tiny rom", "--config config.ini tiny.sfc", {}, true, 1, "tiny.sfc: This build requires the supported Dorvak (Japan) ROM."},
      {"no video driver", "--config config.ini cart.sfc", {"SDL_VIDEO_DRIVER=nosuchdriver"}, false, 1,
       "Failed to init SDL: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("dorvak-fail");
    kit::WriteFile(dir.file("config.ini"), software_config());
    desktop::write_cart(dir.file("cart.sfc"));
    if (c.tiny_rom) kit::WriteFile(dir.file("tiny.sfc"), std::string(100, '\x55'));
    const auto r = run_program(kProgram, dir.path(), c.args + " " + desktop::kChildRole, c.env);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.stderr_text), std::string::npos) << r.err;
    if (std::strcmp(c.name, "no video driver") == 0) {
      EXPECT_NE(kit::ReadFile(dir.file("last_run_report.json")).find("SDL_Init FAILED"), std::string::npos);
    }
  }
}

// A ROM argument the program cannot take says why, in the system's words, before the usage text.
// `as_nobody` starts the program as `nobody` (root reads through any mode bits).
void expect_refused_rom_says_why(const std::string& rom, const std::string& reason, bool as_nobody) {
  kit::TempDir dir("dorvak-rom-why");
  fs::permissions(dir.path(), fs::perms::all);
  kit::WriteFile(dir.file("config.ini"), software_config());
  fs::permissions(dir.file("config.ini"), fs::perms::all);
  fs::create_directory(dir.file("roms"));
  desktop::write_cart(dir.file("locked.sfc"));
  fs::permissions(dir.file("locked.sfc"), fs::perms::none);
  const std::string exe = desktop::program_copy(kProgram, dir.path());
  fs::permissions(exe, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  const std::string args = "--config config.ini " + rom + " " + desktop::kChildRole;
  const auto r = as_nobody ? run_program("setpriv", dir.path(), "--reuid=65534 --regid=65534 --clear-groups ./dorvak " + args)
                           : run_program(kProgram, dir.path(), args);
  EXPECT_EQ(r.code, 1) << r.err;
  const size_t at = r.err.find(rom + ": " + reason + "\n");
  EXPECT_NE(at, std::string::npos) << r.err;
  EXPECT_LT(at, r.err.find("usage: ")) << r.err;
}

TEST(DesktopProgram, MissingOrFolderRomSaysWhy) {
  expect_refused_rom_says_why("nosuch.sfc", "No such file or directory", false);
  expect_refused_rom_says_why("roms", "Is a directory", false);
}

TEST(DesktopProgram, UnreadableRomSaysWhy) {
  const bool as_root = geteuid() == 0;
  if (as_root && std::system("command -v setpriv >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "running as root without setpriv to read the file as nobody";
  if (as_root && !desktop::can_become_nobody())
    GTEST_SKIP() << "running as root without the capability to change user ids (CAP_SETUID), so not as nobody";
  expect_refused_rom_says_why("locked.sfc", "Permission denied", as_root);
}

// The executable's directory is made immutable (chattr +i), so even root cannot write its probe.
// The run is the watched child's: a watching parent works in the executable's folder.
TEST(DesktopProgram, DeclinedExecutableDirectoryFindsConfigTwoLevelsUp) {
  kit::TempDir dir("dorvak-up");
  kit::WriteFile(dir.file("config.ini"), software_config());
  desktop::write_cart(dir.file("cart.sfc"));
  fs::create_directories(dir.file("a/b"));
  fs::create_directories(dir.file("bin"));
  fs::copy_file(kProgram, dir.file("bin/dorvak"));
  if (std::system(("chattr +i '" + dir.file("bin") + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "chattr +i is not available here";
  const auto r = run_program(dir.file("bin/dorvak"), dir.file("a/b"),
                             "'" + dir.file("cart.sfc") + "' " + desktop::kChildRole,
                             {"CORVANE_RUN_FRAMES=2"});
  std::system(("chattr -i '" + dir.file("bin") + "'").c_str());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Found config.ini in " + dir.path()), std::string::npos) << r.out;
  // That directory became current: the run's files are there, not in a/b.
  EXPECT_TRUE(kit::Exists(dir.file("last_run_report.json")));
  EXPECT_TRUE(fs::is_directory(dir.file("saves")));
  EXPECT_FALSE(kit::Exists(dir.file("a/b/config.ini")));
}

// The crash drill armed for a run of 400 frames: the main loop's 120th pass fires it, and the
// program ends the way the drill asks, leaving the report and its timestamped copy. The run is the
// watched child's, whose end is the fault's own.
TEST(DesktopProgram, CrashDrillEndsTheRunWithAReport) {
  struct Case {
    const char* mode;
    int signal, exit_code;  // the fault ends by its signal, "die" with exit code 1
    const char* message;
    const char* reason;
  };
  const Case cases[] = {
      {"segv", SIGSEGV, -1, "    access violation: write at 0x0\n", "seh"},
      {"die", 0, 1, "Error: CORVANE_CRASH_TEST=die drill\n", "atexit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    kit::TempDir dir("dorvak-drill");
    kit::WriteFile(dir.file("config.ini"), software_config());
    desktop::write_cart(dir.file("cart.sfc"));
    const child::Result r = child::Run(desktop::program_copy(kProgram, dir.path()),
                                       {"--config", "config.ini", "cart.sfc", "--dorvak-boot-status", "boot-status"},
                                       dir.path(),
                                       {std::string("CORVANE_CRASH_TEST=") + c.mode, "CORVANE_RUN_FRAMES=400"});
    ASSERT_FALSE(r.hung) << r.err;
    EXPECT_EQ(r.signal, c.signal) << r.err;
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(std::string("CORVANE_CRASH_TEST firing (mode=") + c.mode + ")"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;

    const std::string doc = kit::ReadFile(dir.file("last_run_report.json"));
    kit::JsonValue report;
    std::string error;
    ASSERT_TRUE(kit::json_parse(doc, &report, &error)) << error << "\n" << doc;
    const auto text = [](const kit::JsonValue* v) { return v ? v->text : std::string("(absent)"); };
    EXPECT_EQ(text(report.get("reason")), c.reason);
    EXPECT_EQ(doc.find("RUN_FRAMES reached"), std::string::npos) << "the run ended early";
    if (c.signal) {
      const kit::JsonValue* seh = report.get("seh");
      EXPECT_EQ(text(seh ? seh->get("access") : nullptr), "write");
    } else {
      EXPECT_EQ(text(report.get("fatal")), "CORVANE_CRASH_TEST=die drill");
    }
    std::vector<std::string> copies;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind("crash_report_", 0) == 0) copies.push_back(e.path().string());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(kit::ReadFile(copies[0]), doc);
  }
}

// A save.srm that cannot be read whole (7 bytes beside a good 2 KiB backup) is set aside as
// save.srm.bad and the backup is played; the quit writes save.srm and keeps the good backup. With a
// short backup too, the battery RAM starts empty. The cartridge counts frames in its first byte.
TEST(DesktopProgram, DamagedBatterySaveKeepsTheGoodBackup) {
  struct Case {
    const char* name;
    size_t backup_size;
    const char* message;
  } const cases[] = {
      {"whole backup", 2048, "[saves] loaded the backup saves/save.srm.bak instead"},
      {"short backup", 100, "[saves] no whole backup in saves/save.srm.bak: starting with empty battery RAM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("dorvak-srm");
    kit::WriteFile(dir.file("config.ini"), software_config());
    desktop::write_cart(dir.file("cart.sfc"));
    fs::create_directory(dir.file("saves"));
    std::string backup(c.backup_size, '\0');
    for (size_t i = 0; i < backup.size(); ++i) backup[i] = static_cast<char>(0x40 + i * 3);
    backup[0] = 0;
    kit::WriteFile(dir.file("saves/save.srm"), "damaged");
    kit::WriteFile(dir.file("saves/save.srm.bak"), backup);
    const auto r = run_program(kProgram, dir.path(), std::string("--config config.ini cart.sfc ") + desktop::kChildRole,
                               {"CORVANE_RUN_FRAMES=30"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("Error reading saves/save.srm\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(kit::ReadFile(dir.file("saves/save.srm.bad")), "damaged");
    EXPECT_TRUE(kit::ReadFile(dir.file("saves/save.srm.bak")) == backup) << "the backup was replaced";
    const std::string srm = kit::ReadFile(dir.file("saves/save.srm"));
    ASSERT_EQ(srm.size(), 2048u);
    EXPECT_GE(static_cast<uint8_t>(srm[0]), 20) << "the frames were counted from 0";
    const std::string played = c.backup_size == 2048 ? backup.substr(1) : std::string(2047, '\0');
    EXPECT_TRUE(srm.substr(1) == played) << "battery RAM did not start from the expected bytes";
  }
}

// The backup a start played in place of a damaged save.srm stays the save when that run ends
// without writing one (here its save.srm.tmp cannot be made): the next start plays it again, and
// its quit keeps it as the backup.
TEST(DesktopProgram, ABackupPlayedForADamagedSaveSurvivesARunThatCouldNotSave) {
  kit::TempDir dir("dorvak-srm-twice");
  kit::WriteFile(dir.file("config.ini"), software_config());
  desktop::write_cart(dir.file("cart.sfc"));
  fs::create_directory(dir.file("saves"));
  std::string backup(2048, '\0');
  for (size_t i = 1; i < backup.size(); ++i) backup[i] = static_cast<char>(0x21 + i * 7);
  kit::WriteFile(dir.file("saves/save.srm"), std::string(100, 'x'));
  kit::WriteFile(dir.file("saves/save.srm.bak"), backup);
  const std::string args = std::string("--config config.ini cart.sfc ") + desktop::kChildRole;

  fs::create_directory(dir.file("saves/save.srm.tmp"));
  const auto failed = run_program(kProgram, dir.path(), args, {"CORVANE_RUN_FRAMES=30"});
  EXPECT_EQ(failed.code, 1) << failed.err;
  EXPECT_NE(failed.err.find("[saves] loaded the backup saves/save.srm.bak instead"), std::string::npos) << failed.err;
  EXPECT_TRUE(kit::ReadFile(dir.file("saves/save.srm")) == backup) << "the backup played is not the save";
  EXPECT_EQ(kit::ReadFile(dir.file("saves/save.srm.bad")), std::string(100, 'x'));
  fs::remove(dir.file("saves/save.srm.tmp"));

  const auto next = run_program(kProgram, dir.path(), args, {"CORVANE_RUN_FRAMES=30"});
  ASSERT_EQ(next.code, 0) << next.err;
  EXPECT_EQ(next.err.find("Error reading"), std::string::npos) << next.err;
  const std::string srm = kit::ReadFile(dir.file("saves/save.srm"));
  ASSERT_EQ(srm.size(), 2048u);
  EXPECT_TRUE(srm.substr(1) == backup.substr(1)) << "the next start did not play the backup";
  EXPECT_TRUE(kit::ReadFile(dir.file("saves/save.srm.bak")) == backup) << "the player's save is not the backup";
}

// Output appended to a log that is already past the file-size limit ("ulimit -f") fails as a full
// disk does: neither the watchdog nor the game ends by it, and the quit writes the battery save.
TEST(DesktopProgram, OutputPastTheFileSizeLimitNeverEndsTheGame) {
  kit::TempDir dir("dorvak-fsize");
  kit::WriteFile(dir.file("config.ini"), software_config());
  desktop::write_cart(dir.file("cart.sfc"));
  desktop::program_copy(kProgram, dir.path());
  kit::WriteFile(dir.file("s.log"), std::string(100000, 'l'));
  // 240 paced frames pass the watchdog's stability (120 frames and 3 s) before the quit.
  const std::string cmd = "cd '" + dir.path() + "' && (ulimit -f 16; exec env SDL_VIDEO_DRIVER=offscreen "
                          "SDL_AUDIO_DRIVER=dummy SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0 "
                          "DORVAK_BOOT_TIMEOUT_MS=600000 "
                          "DORVAK_BOOT_TRACE=boot.txt CORVANE_RUN_FRAMES=240 ./dorvak --config config.ini cart.sfc) "
                          ">> s.log 2>&1";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(kit::ReadFile(dir.file("boot.txt")), "attempt candidate=-1 code=0\nstable candidate=-1 code=0\n");
  EXPECT_EQ(kit::ReadFile(dir.file("saves/save.srm")).size(), 2048u);
  EXPECT_EQ(fs::file_size(dir.file("s.log")), 100000u) << "nothing could be appended past the limit";
}

// Only the first argument may be --config: after "--paused" it is not honoured, config.ini is
// anchored beside the executable instead, and "--config" is no ROM path.
TEST(DesktopProgram, ConfigNotFirstIsNotHonoured) {
  kit::TempDir dir("dorvak-order");
  fs::copy_file(kProgram, dir.file("dorvak"));
  kit::WriteFile(dir.file("x.ini"), software_config());
  desktop::write_cart(dir.file("cart.sfc"));
  // As the watched child: a watching parent would hand its child the --config it found.
  const auto r = run_program("./dorvak", dir.path(), std::string("--paused --config x.ini cart.sfc ") + desktop::kChildRole,
                             {"CORVANE_RUN_FRAMES=1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("usage: ./dorvak [--config <ini>]"), std::string::npos) << r.err;
  EXPECT_EQ(kit::ReadFile(dir.file("config.ini")), std::string(DorvakDefaultConfig));
  EXPECT_EQ(kit::ReadFile(dir.file("x.ini")), software_config());
}

// A start that moves the former default gamepad deadzone (10000) to the current one says so in its
// report and rewrites config.ini with it, although a start reads the same from the file either way.
TEST(DesktopProgram, TheFormerDefaultDeadzoneIsWrittenBackAtStart) {
  kit::TempDir dir("dorvak-deadzone");
  fs::copy_file(kProgram, dir.file("dorvak"));
  fs::permissions(dir.file("dorvak"), fs::perms::owner_all);
  kit::WriteFile(dir.file("config.ini"), software_config() + "\n[GamepadMap]\nGamepadDeadzone = 10000\n");
  desktop::write_cart(dir.file("cart.sfc"));
  const auto r = run_program("./dorvak", dir.path(), std::string("cart.sfc ") + desktop::kChildRole,
                             {"CORVANE_RUN_FRAMES=1"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string report = kit::ReadFile(dir.file("last_run_report.json"));
  EXPECT_NE(report.find("(rewriting config.ini)"), std::string::npos) << report;
  const std::string config = kit::ReadFile(dir.file("config.ini"));
  EXPECT_NE(config.find("EnableGamepad = 1\nGamepadDeadzone = 3277\n[Keyboard.Keybinds.Player1]\n"), std::string::npos) << config;
  EXPECT_NE(config.find("[GamepadMap]\nGamepadDeadzone = 10000\n"), std::string::npos) << "the writer keeps other keys";
}

// A cartridge that keeps NMI off and waits on the $4210 flag spends whole frames waiting, so its
// frames end with the beam exactly at line 225; each next frame must still run a full frame.
TEST(DesktopProgram, CartridgeWaitingOnTheVblankFlagCountsEveryFrame) {
  kit::TempDir dir("dorvak-vblank");
  kit::WriteFile(dir.file("config.ini"),
                 desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                               {"DisableFrameDelay = 0", "DisableFrameDelay = 1"}}));
  write_asm_cart(dir.file("cart.sfc"), "vblank_poll");
  const auto r = run_program(kProgram, dir.path(), "--config config.ini cart.sfc",
                             {"CORVANE_RUN_FRAMES=600", "CORVANE_WRAM_TRACE_FILE=wram.jsonl"});
  ASSERT_EQ(r.code, 0) << r.err;
  WramTrace t = read_wram_trace(kit::ReadFile(dir.file("wram.jsonl")));
  EXPECT_EQ(t.frames, 600u);
  // Every vertical blank but the last frame's was seen by the loop.
  EXPECT_EQ(t.last[0x100] | t.last[0x101] << 8, 599u);
}

// The reset hotkey reboots: the run ends and a new instance of the program starts on the same ROM,
// from the cartridge's reset vector. The mode-7 picture case sets its picture up once at reset and
// then only waits for NMIs, so the new instance shows the picture only if it started over that way.
TEST(DesktopProgram, ResetHotkeyRebootsIntoTheCartridgesPicture) {
  kit::TempDir dir("dorvak-reset");
  kit::WriteFile(dir.file("config.ini"),
                 desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                               {"Reset = Ctrl+r", "Reset = F11"},
                                               {"Screenshot = None", "Screenshot = F12"}}));
  write_asm_cart(dir.file("cart.sfc"), "ppuframe_mode7");
  // The picture is the same from its 12th frame on. The first run ends at its reset, before frame
  // 40, where the new instance (same environment, no script) takes its picture.
  kit::WriteFile(dir.file("run.txt"), "wait 30\nhostkey F12\nhostkey F11\n");
  const auto r = run_program(kProgram, dir.path(), "--config config.ini --script run.txt cart.sfc",
                             {"CORVANE_RUN_FRAMES=100", "DORVAK_BOOT_TRACE=boot.txt", "CORVANE_SCREENSHOT=after.ppm",
                              "CORVANE_SCREENSHOT_FRAME=40"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The new instance runs on its own under its own watchdog, whose trace ends with its second line.
  const auto trace_lines = [&] {
    std::istringstream in(kit::ReadFile(dir.file("boot.txt")));
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  for (int i = 0; i < 12000 && trace_lines() < 4; ++i) usleep(10000);
  ASSERT_EQ(trace_lines(), 4u) << kit::ReadFile(dir.file("boot.txt"));
  const std::vector<std::string> shots = screenshots_in_order(dir.file("screenshots"));
  ASSERT_EQ(shots.size(), 1u) << "the first run ended at the reset";
  ASSERT_NE(png_centre(shots[0]), 0) << "the picture before the reset is black";
  EXPECT_EQ(png_centre(dir.file("after.ppm")), png_centre(shots[0]));
}

// --framedump: for each frame of CORVANE_FRAMEDUMP_START..END the program writes a JSON record and
// the raw work RAM; the record's CRC is the standard CRC-32 of that image, and the images are the
// frames in turn (the cartridge counts frames at $0100). Frames outside the range leave no files.
TEST(DesktopProgram, FrameDumpWritesTheWorkRamOfEachFrameInRange) {
  kit::TempDir dir("dorvak-framedump");
  kit::WriteFile(dir.file("config.ini"), software_config());
  desktop::write_cart(dir.file("cart.sfc"));
  const auto r = run_program(kProgram, dir.path(), "--config config.ini --framedump dumps cart.sfc",
                             {"CORVANE_RUN_FRAMES=20", "CORVANE_FRAMEDUMP_START=0x5", "CORVANE_FRAMEDUMP_END=9"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The folder may be reported as given or made absolute.
  const size_t said = r.err.find("framedump: writing to '");
  ASSERT_NE(said, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("dumps' frames 5..9\n", said), std::string::npos) << r.err;
  ASSERT_TRUE(fs::is_directory(dir.file("dumps")));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.file("dumps"))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> want;
  for (unsigned f = 5; f <= 9; ++f) {
    char json[32], bin[32];
    std::snprintf(json, sizeof json, "frame_%06u.json", f);
    std::snprintf(bin, sizeof bin, "frame_%06u_wram.bin", f);
    want.push_back(json);
    want.push_back(bin);
  }
  std::sort(want.begin(), want.end());
  ASSERT_EQ(names, want);

  unsigned previous_count = 0;
  for (unsigned f = 5; f <= 9; ++f) {
    char stem[32];
    std::snprintf(stem, sizeof stem, "dumps/frame_%06u", f);
    const std::string image = kit::ReadFile(dir.file(std::string(stem) + "_wram.bin"));
    ASSERT_EQ(image.size(), 131072u) << stem;
    const unsigned long crc = crc32(0L, reinterpret_cast<const Bytef*>(image.data()), static_cast<uInt>(image.size()));
    char record[160];
    std::snprintf(record, sizeof record, "{\n  \"frame\": %u,\n  \"wram_size\": 131072,\n  \"crc32_wram\": \"0x%08lX\"\n}\n",
                  f, crc);
    EXPECT_EQ(kit::ReadFile(dir.file(std::string(stem) + ".json")), record);
    const unsigned count = static_cast<uint8_t>(image[0x100]) | static_cast<uint8_t>(image[0x101]) << 8;
    if (f > 5) {
      EXPECT_EQ(count, previous_count + 1) << stem;
    }
    previous_count = count;
  }
}

// With the menu open the picture's place follows the window: the window grows from 448x224 to
// 1344x672 while the menu is up, and the screenshot taken then (at window size) shows the blue
// picture fitted to the new size (4:3, so 896 wide from x 224, full height), not where the last
// played frame put it.
TEST(DesktopProgram, ResizeWhileTheMenuIsOpenMovesThePicture) {
  kit::TempDir dir("dorvak-menu-resize");
  kit::WriteFile(dir.file("config.ini"), desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                                                        {"Screenshot = None", "Screenshot = F12"},
                                                                        {"WindowSize = 1344x672", "WindowSize = 448x224"},
                                                                        {"Widescreen = 1", "Widescreen = 0"}}));
  desktop::write_cart(dir.file("cart.sfc"));
  kit::WriteFile(dir.file("run.txt"),
                 "wait 10\nhostkey Escape\nhostoption WindowSize 3\nhostkey F12\nhostoption MenuCloseAfter 300\n");
  const auto r = run_program(kProgram, dir.path(), "--config config.ini --script run.txt cart.sfc",
                             {"CORVANE_RUN_FRAMES=30"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> shots = screenshots_in_order(dir.file("screenshots"));
  ASSERT_EQ(shots.size(), 1u);
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(shots[0].c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr);
  // "blue", "black" or "other": the scaled picture is filtered, so blue is near full, not exact.
  const auto at = [&](int x, int y) -> std::string {
    const unsigned char* p = px + (static_cast<size_t>(y) * w + x) * 3;
    if (p[0] < 16 && p[1] < 16 && p[2] > 200) return "blue";
    if (p[0] < 16 && p[1] < 16 && p[2] < 16) return "black";
    return "other";
  };
  EXPECT_EQ(w, 1344);
  EXPECT_EQ(h, 672);
  if (w == 1344 && h == 672) {
    // Points clear of the menu window (x 269..1074, y 33..637) and of the picture's soft edges.
    EXPECT_EQ(at(232, 660), "blue") << "bottom left of the fitted picture";
    EXPECT_EQ(at(1110, 660), "blue") << "bottom right of the fitted picture";
    EXPECT_EQ(at(1110, 8), "blue") << "top right of the fitted picture";
    EXPECT_EQ(at(100, 100), "black") << "left of the fitted picture, inside the old place";
    EXPECT_EQ(at(1200, 300), "black") << "right of the fitted picture";
  }
  stbi_image_free(px);
}

// How many of the pictures kept in `shots` show the toast `text`, and how many were kept.
std::pair<size_t, size_t> pictures_showing(const std::string& shots, const std::string& text) {
  size_t shown = 0, pictures = 0;
  for (const auto& e : fs::directory_iterator(shots)) {
    if (e.path().extension() != ".ppm") continue;
    ++pictures;
    if (shows_toast(e.path().string(), text)) ++shown;
  }
  return {shown, pictures};
}

// A slot save by hotkey that cannot be written says so on screen, naming the slot; a save that
// works shows nothing and leaves the slot file. SaveSlot3 is bound to a plain key the script can
// press; a folder where the slot file or its temporary file must go makes the write fail, even as
// root. Every picture from before the key to the end of the run is kept.
TEST(DesktopProgram, AFailedSlotSaveByHotkeyIsShownOnScreen) {
  struct Case {
    const char* name;
    const char* obstacle;  // a folder made in saves/, or null
    bool fails;
  };
  const Case cases[] = {
      {"folder at the slot file", "DVK1_save_03.sav", true},
      {"folder at the temporary file", "DVK1_save_03.sav.tmp", true},
      {"writable slot", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("dorvak-slot-save");
    kit::WriteFile(dir.file("config.ini"),
                   desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                                 {"SaveSlot3 = Shift+F3", "SaveSlot3 = k"}}));
    desktop::write_cart(dir.file("cart.sfc"));
    if (c.obstacle) fs::create_directories(dir.file("saves/") + c.obstacle);
    fs::create_directories(dir.file("shots"));
    kit::WriteFile(dir.file("run.txt"), "wait 10\nhostkey k\n");
    const auto r = run_program(kProgram, dir.path(), "--config config.ini --script run.txt cart.sfc",
                               {"CORVANE_RUN_FRAMES=40", "CORVANE_SCREENSHOT_DIR=" + dir.file("shots"),
                                "CORVANE_SCREENSHOT_FROM=5"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto [shown, pictures] = pictures_showing(dir.file("shots"), "Slot 3 save failed");
    ASSERT_GT(pictures, 0u);
    EXPECT_EQ(shown > 0, c.fails) << shown << " of " << pictures << " pictures show the failure";
    EXPECT_EQ(fs::is_regular_file(dir.file("saves/DVK1_save_03.sav")), !c.fails);
    EXPECT_FALSE(fs::is_regular_file(dir.file("saves/DVK1_save_03.sav.tmp")));
  }
}

// A screenshot that cannot be written says so on screen with the reason, and play goes on; one that
// can be written leaves its PNG and says nothing. Screenshot is bound to a plain key the script can
// press; a file where the "screenshots" folder goes makes the write fail, even as root. Every
// picture from before the key to the end of the run is kept.
TEST(DesktopProgram, AFailedScreenshotIsShownOnScreen) {
  struct Case {
    const char* name;
    bool blocked;
  };
  const Case cases[] = {{"file at the screenshots folder", true}, {"writable folder", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("dorvak-screenshot");
    kit::WriteFile(dir.file("config.ini"),
                   desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                                 {"Screenshot = None", "Screenshot = k"}}));
    desktop::write_cart(dir.file("cart.sfc"));
    if (c.blocked) kit::WriteFile(dir.file("screenshots"), "a file where the folder belongs");
    fs::create_directories(dir.file("shots"));
    kit::WriteFile(dir.file("run.txt"), "wait 10\nhostkey k\n");
    const auto r = run_program(kProgram, dir.path(), "--config config.ini --script run.txt cart.sfc",
                               {"CORVANE_RUN_FRAMES=60", "CORVANE_SCREENSHOT_DIR=" + dir.file("shots"),
                                "CORVANE_SCREENSHOT_FROM=5"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto [shown, pictures] = pictures_showing(dir.file("shots"), "Screenshot not saved: Not a\ndirectory");
    ASSERT_GT(pictures, 0u);
    EXPECT_EQ(shown > 0, c.blocked) << shown << " of " << pictures << " pictures show the failure";
    const size_t pngs = c.blocked ? 0 : std::distance(fs::directory_iterator(dir.file("screenshots")), {});
    EXPECT_EQ(pngs, c.blocked ? 0u : 1u) << r.err;
  }
}

}  // namespace
