// The boot watchdog as a parent: this test binary reruns itself as the watched child, which does
// what MENU_FAKE_CHILD scripts for its attempt and notes what it was given in the trace; the trace
// is then compared line by line. Also the snapshot history and the timeout text.
#include "menu/boot_watchdog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../host/small_disk.h"
#include "host/config/dorvak_config.h"
#include "host/menu_services.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "host/recomp_menu_service_table.h"
#include "kit/temp_dir.h"
#include "menu/menu_paths.h"
#include "service_table_slots.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep)) out.push_back(item);
  return out;
}

// ---- The fake child --------------------------------------------------------------------------

void child_write(const std::string& path, const std::string& word) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << word;
}

void child_trace(const std::string& line) {
  if (const char* trace = std::getenv("DORVAK_BOOT_TRACE")) std::ofstream(trace, std::ios::app) << line << "\n";
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool parent_noted(const std::string& start) {
  std::ifstream in(std::getenv("DORVAK_BOOT_TRACE"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(start, 0) == 0) return true;
  return false;
}

// Whether `pid` is stopped (state T in its /proc entry).
bool process_stopped(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

// As long as a box the player leaves open: past the parent's timeout.
void outlast_timeout() { pause_ms(std::atoi(std::getenv("DORVAK_BOOT_TIMEOUT_MS")) + 1000); }

RecompMenuServiceTable services();

uint64_t g_child_ms = 1000;
uint64_t child_clock() { return g_child_ms; }

// The watchdog's own child side, entered with the fake's arguments; `frames` presented frames, the
// last 3 s after the first.
void real_child(const std::vector<std::string>& args, int frames) {
  static const RecompMenuServiceTable table = services();
  RecompMenuBindHost(&table);
  static std::vector<std::string> kept = args;
  static std::vector<char*> argv;
  for (std::string& a : kept) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(kept.size());
  char** list = argv.data();
  RecompMenuBootEnter(&argc, &list);
  RecompMenuBootSetClock(child_clock);
  for (int i = 0; i < frames; ++i) {
    if (i == frames - 1) g_child_ms += 3000;
    RecompMenuBootPresent(false);
  }
}

[[noreturn]] void run_fake_child(const std::vector<std::string>& args) {
  std::string config, status;
  bool restore = false, resume = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--config" && i + 1 < args.size()) config = args[++i];
    else if (args[i] == "--dorvak-boot-status" && i + 1 < args.size()) status = args[++i];
    else if (args[i] == "--dorvak-restore-config" && i + 1 < args.size()) restore = !args[++i].empty();
    else if (args[i] == "--dorvak-resume-autosave") resume = true;
  }
  // The attempt number is the count of "attempt" lines the parent wrote so far.
  int attempt = 0;
  {
    std::ifstream in(std::getenv("DORVAK_BOOT_TRACE"));
    for (std::string line; std::getline(in, line);) attempt += line.rfind("attempt ", 0) == 0;
  }
  std::string first_line;
  {
    std::ifstream in(config);
    std::getline(in, first_line);
  }
  child_trace("child config=" + first_line + " restore=" + std::to_string(restore) + " resume=" +
              std::to_string(resume));
  const std::vector<std::string> script = split(std::getenv("MENU_FAKE_CHILD"), ';');
  const std::string step = script[std::min<size_t>(attempt, script.size()) - 1];
  const size_t colon = step.find(':');
  std::string what = step.substr(0, colon);
  const int code = colon == std::string::npos ? 0 : std::atoi(step.c_str() + colon + 1);
  if (what.rfind("full-", 0) == 0) {
    // The disk of the working folder runs full before the child's first word.
    if (!smalldisk::fill("filler")) _exit(98);
    what = what.substr(5);
  }
  if (what.rfind("inodes-", 0) == 0) {
    // The disk of the working folder has no file left to give, though it has blocks.
    if (!smalldisk::fill_inodes("empty-")) _exit(98);
    what = what.substr(7);
  }
  if (what == "real-stable" || what == "quit-failed" || what == "applying-quit-failed") {
    // The player quits and the battery save fails ("quit-failed"), and the box stays open.
    real_child(args, what == "quit-failed" ? 1 : 120);
    if (what == "applying-quit-failed") {
      // Once the parent has seen the stable start, a shader chain is being applied for a while.
      for (int i = 0; i < 1200 && !parent_noted("stable "); ++i) pause_ms(50);
      RecompMenuBootApplying(true);
      pause_ms(300);
    }
    if (what != "real-stable") RecompMenuBootQuitFailed();
    outlast_timeout();
    _exit(code);
  }
  if (what == "exit") _exit(code);
  if (what == "hold") {
    // Plays until the test lets it go.
    child_write(status, "stable");
    while (!kit::Exists(std::getenv("MENU_FAKE_RELEASE"))) pause_ms(50);
    _exit(code);
  }
  if (what == "start-failed") {
    // The game's own side: it cannot open its sound output and tells its parent why.
    real_child(args, 0);
    RecompMenuBootStartFailed("Failed to open audio device: no such device");
    _exit(code);
  }
  if (what == "start-failed-no-descriptor") {
    // As "start-failed", once the child has run out of descriptors: its channel cannot be opened
    // for the reason, though it could be at its start.
    real_child(args, 0);
    const int next = dup(0);
    close(next);
    const rlimit none{static_cast<rlim_t>(next), static_cast<rlim_t>(next)};
    if (next < 0 || setrlimit(RLIMIT_NOFILE, &none) != 0 || open("/dev/null", O_RDONLY) >= 0) _exit(97);
    RecompMenuBootStartFailed("Failed to open audio device: no such device");
    _exit(code);
  }
  if (what == "running-silent") {
    child_write(status, "running");
    pause_ms(60000);
    _exit(99);
  }
  if (what == "freeze-game") {
    // Frozen in a cgroup of its own right after its start, past the timeout, then thawed.
    const std::string group = std::getenv("MENU_FAKE_CGROUP");
    const bool unified = kit::Exists(group + "/cgroup.freeze");
    const pid_t game = getpid();
    const pid_t helper = fork();
    if (helper == 0) {
      const auto put = [&](const std::string& file, const std::string& text) {
        std::ofstream out(group + "/" + file);
        out << text;
        out.close();
        return static_cast<bool>(out);
      };
      const std::string freeze = unified ? "cgroup.freeze" : "freezer.state";
      if (!put("cgroup.procs", std::to_string(game)) || !put(freeze, unified ? "1" : "FROZEN")) _exit(1);
      outlast_timeout();
      pause_ms(1000);
      put(freeze, unified ? "0" : "THAWED");
      _exit(0);
    }
    int helped = 0;
    waitpid(helper, &helped, 0);
    if (!WIFEXITED(helped) || WEXITSTATUS(helped) != 0) _exit(97);
    pause_ms(500);
    child_write(status, "stable");
    pause_ms(300);
    _exit(0);
  }
  if (what == "stop-game" || what == "stop-watchdog" || what == "stop-both") {
    // Held still right after its start for longer than the timeout, then let go: the game
    // (SIGSTOP to it), its watchdog (stopped or frozen), or both, as a frozen cgroup holds them.
    const pid_t game = getpid(), watchdog = getppid();
    const bool game_held = what != "stop-watchdog", watchdog_held = what != "stop-game";
    const pid_t helper = fork();
    if (helper == 0) {
      if (game_held)
        for (int i = 0; i < 6000 && !process_stopped(game); ++i) pause_ms(10);
      if (watchdog_held) kill(watchdog, SIGSTOP);
      outlast_timeout();
      pause_ms(1000);
      if (game_held) kill(game, SIGCONT);
      if (watchdog_held) kill(watchdog, SIGCONT);
      _exit(0);
    }
    if (game_held) raise(SIGSTOP);
    else waitpid(helper, nullptr, 0);
    pause_ms(500);
    child_write(status, "stable");
    pause_ms(300);
    _exit(0);
  }
  if (what == "args") {
    std::ofstream out(std::getenv("MENU_FAKE_ARGS"), std::ios::binary);
    for (size_t i = 1; i < args.size(); ++i) out << args[i] << "\n";
    out.close();
    _exit(0);
  }
  if (what == "crash") {
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
  }
  if (what == "wait") {
    for (int t = 0; t < 3000; t += 200) {
      child_write(status, "wait");
      pause_ms(200);
    }
    _exit(0);
  }
  if (what == "wait-exit") {
    child_write(status, "wait");
    _exit(code);
  }
  if (what == "wait-start") {
    // Longer in the dialog than the parent's timeout, then a normal start.
    for (int t = 0; t < 5000; t += 200) {
      child_write(status, "wait");
      pause_ms(200);
    }
    child_write(status, "running");
    pause_ms(500);
    child_write(status, "stable");
    pause_ms(300);
    _exit(0);
  }
  if (what == "fail") child_write(status, "fail");
  if (what == "stable" || what == "applying" || what == "shader-ready" || what == "stable-crash") {
    child_write(status, "stable");
    pause_ms(300);
    if (what == "stable") _exit(code);
    if (what == "shader-ready") {
      // A shader chain applied after stability, then the player quits.
      child_write(status, "shader-ready");
      pause_ms(300);
      _exit(code);
    }
    if (what == "stable-crash") {
      signal(SIGSEGV, SIG_DFL);
      raise(SIGSEGV);
    }
    child_write(status, "applying");
  }
  pause_ms(60000);  // silent: the parent kills it
  _exit(99);
}

// ---- The parent under test -------------------------------------------------------------------

void unused_hotkey(int, bool) {}

RecompMenuServiceTable services() {
  RecompMenuServiceTable t{};
  set_slots(&t, 18, 38, reinterpret_cast<uintptr_t>(unused_hotkey));
  t.version = 2;
  t.size = 304;
  t.executable_name = "DorvakRecomp.exe";
  t.autosave_name = "DVK1_autosave.sav";
  t.save_slot_format = "%sDVK1_save_%02d.sav";
  t.osd_label = "Dorvak HUD";
  t.default_config_ini = DorvakDefaultConfig;
  t.mods_hint = "hint";
  t.unsupported_rom_message = "unsupported";
  t.flag_boot_status = "--dorvak-boot-status";
  t.flag_restore_config = "--dorvak-restore-config";
  t.flag_resume_autosave = "--dorvak-resume-autosave";
  t.flag_graphics_restart = "--dorvak-graphics-restart";
  t.flag_fullscreen = "--dorvak-fullscreen";
  t.env_boot_trace = "DORVAK_BOOT_TRACE";
  t.env_boot_timeout_ms = "DORVAK_BOOT_TIMEOUT_MS";
  t.env_test_font_fallback = "DORVAK_TEST_FONT_FALLBACK";
  t.env_test_font_no_files = "DORVAK_TEST_FONT_NO_FILES";
  t.config_path = DorvakConfigPath;
  t.config_select = DorvakConfigSelect;
  return t;
}

std::string g_base;
const char* test_base() { return g_base.c_str(); }

std::string default_first_line() { return split(DorvakDefaultConfig, '\n')[0]; }

std::string history_name(time_t t) {
  struct tm local;
  localtime_r(&t, &local);
  char name[64];
  std::strftime(name, sizeof name, "config_%Y%m%d_%H%M%S.ini", &local);
  return name;
}

std::vector<std::string> folder(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Watchdog : public ::testing::Test {
 protected:
  void SetUp() override {
    const RecompMenuServiceTable t = services();
    ASSERT_TRUE(RecompMenuBindHost(&t));
    old_ = fs::current_path();
    g_base = dir_.path() + "/";
    RecompMenuPathsReset(test_base);
    RecompMenuBootReset();
    kit::WriteFile(dir_.file("config.ini"), "; live\n");
    fs::create_directory(dir_.file("fallback"));
    // Long enough for a sanitizer-built child to start on a busy machine; the stuck children
    // still cost one timeout each.
    setenv("DORVAK_BOOT_TIMEOUT_MS", "4000", 1);
    setenv("DORVAK_BOOT_TRACE", dir_.file("trace.txt").c_str(), 1);
  }
  void TearDown() override {
    fs::current_path(old_);
    RecompMenuPathsReset(nullptr);
    unsetenv("MENU_FAKE_CHILD");
    unsetenv("DORVAK_BOOT_TRACE");
    unsetenv("DORVAK_BOOT_TIMEOUT_MS");
  }
  void history(const std::string& name, const std::string& text) {
    kit::WriteFile(dir_.file("fallback/" + name), text);
  }
  int run(const char* script) {
    setenv("MENU_FAKE_CHILD", script, 1);
    char program[] = "dorvak";
    char* argv[] = {program, nullptr};
    int argc = 1;
    char** list = argv;
    return RecompMenuBootEnter(&argc, &list);
  }
  std::vector<std::string> trace() { return split(kit::ReadFile(dir_.file("trace.txt")), '\n'); }
  // Only history files stay behind: no status or attempt file.
  void expect_only_history() {
    for (const std::string& name : folder(dir_.file("fallback")))
      EXPECT_EQ(name.rfind("config_", 0), 0u) << name;
  }
  kit::TempDir dir_{"dorvak-watchdog"};
  fs::path old_;
};

using Lines = std::vector<std::string>;

TEST_F(Watchdog, CrashRestartsOnTheNewestSnapshotWithRestoreAndResume) {
  history("config_20200101_000000.ini", "; older\n");
  history("config_20210101_000000.ini", "; newer\n");
  EXPECT_EQ(run("exit:5;exit:0"), 0);
  EXPECT_EQ(trace(), (Lines{"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0",
                            "failed candidate=-1 code=5", "attempt candidate=0 code=0",
                            "child config=; newer restore=1 resume=1", "failed candidate=0 code=0"}));
  expect_only_history();
}

TEST_F(Watchdog, ChildKilledByASignalIsAFailureNotASuccess) {
  EXPECT_EQ(run("crash;exit:0"), 0);
  const std::vector<std::string> lines = trace();
  ASSERT_EQ(lines.size(), 6u);
  // As a shell reports it: 128 + SIGABRT.
  EXPECT_EQ(lines[2], "failed candidate=-1 code=134");
  EXPECT_EQ(lines[3], "attempt candidate=0 code=0");
}

TEST_F(Watchdog, StableChildKilledByASignalEndsTheParentWithAFailure) {
  // Never a negative code: the caller would take it for "run the game here".
  EXPECT_EQ(run("stable-crash;exit:0"), 128 + SIGSEGV);
  EXPECT_EQ(trace(), (Lines{"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0",
                            "stable candidate=-1 code=0"}));
  expect_only_history();
}

TEST_F(Watchdog, PathArgumentsReachTheChildAbsoluteAgainstTheStartingFolder) {
  // The parent works in the executable's folder; the player started elsewhere.
  const std::string player = dir_.file("player");
  fs::create_directory(player);
  fs::current_path(player);
  kit::WriteFile(player + "/my.ini", "; mine\n");
  setenv("MENU_FAKE_CHILD", "args", 1);
  setenv("MENU_FAKE_ARGS", dir_.file("args.txt").c_str(), 1);
  std::vector<std::string> given = {"dorvak",        "--paused",  "--script", "s.txt", "--framedump", "dumps",
                                    "--dorvak-fullscreen", "--rom", "../r.sfc", "--config", "my.ini",
                                    "/abs/game.sfc", "game.sfc", ""};
  std::vector<char*> argv;
  for (std::string& a : given) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(given.size());
  char** list = argv.data();
  EXPECT_EQ(RecompMenuBootEnter(&argc, &list), 0);
  unsetenv("MENU_FAKE_ARGS");
  const std::vector<std::string> got = split(kit::ReadFile(dir_.file("args.txt")), '\n');
  // The child's own switches first, then the player's in order without "--config".
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0], "--config");
  EXPECT_EQ(got[1], player + "/my.ini") << "the live configuration is the player's file";
  EXPECT_EQ(std::vector<std::string>(got.begin() + 4, got.end()),
            (std::vector<std::string>{"--paused", "--script", player + "/s.txt", "--framedump", player + "/dumps",
                                      "--dorvak-fullscreen", "--rom", player + "/../r.sfc", "/abs/game.sfc",
                                      player + "/game.sfc", ""}));
  EXPECT_EQ(kit::ReadFile(player + "/my.ini"), "; mine\n");
}

TEST_F(Watchdog, EmptyHistoryFallsToTheDefaultTextAndThenGivesUp) {
  EXPECT_EQ(run("exit:5;exit:6"), 1);
  EXPECT_EQ(trace(), (Lines{"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0",
                            "failed candidate=-1 code=5", "attempt candidate=0 code=0",
                            "child config=" + default_first_line() + " restore=1 resume=1",
                            "failed candidate=0 code=6"}));
  expect_only_history();
  // The live configuration is never overwritten by a failed attempt.
  EXPECT_EQ(kit::ReadFile(dir_.file("config.ini")), "; live\n");
}

TEST_F(Watchdog, ChildrenThatStopReportingOrFailAreKilled) {
  const struct {
    const char* script;
  } cases[] = {{"silent;exit:0"}, {"fail;exit:0"}};
  for (const auto& c : cases) {
    fs::remove(dir_.file("trace.txt"));
    RecompMenuBootReset();
    EXPECT_EQ(run(c.script), 0) << c.script;
    EXPECT_EQ(trace(), (Lines{"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0",
                              "failed candidate=-1 code=72", "attempt candidate=0 code=0",
                              "child config=" + default_first_line() + " restore=1 resume=1",
                              "failed candidate=0 code=0"}))
        << c.script;
  }
  expect_only_history();
}

// Each start that ends before the game plays is said on stderr with why, as the kernel tells it,
// and which settings come next; the trace keeps its own lines.
TEST_F(Watchdog, EachFailedStartIsSaidWithWhyAndWhatComesNext) {
  history("config_20210101_000000.ini", "; newer\n");
  const std::string live = "the settings in " + dir_.file("config.ini");
  const std::string older = "the older settings " + dir_.file("fallback/config_20210101_000000.ini");
  const struct {
    const char* script;
    std::string said;
  } cases[] = {
      {"exit:5;exit:0",
       "[boot] The game did not start on " + live + " (exit code 5)\n[boot] Trying " + older + " next.\n"},
      {"crash;exit:0", "[boot] The game did not start on " + live + " (killed by signal 6 (Aborted))\n"},
      {"silent;exit:0", "[boot] The game did not start on " + live + " (no frame within 4 s)\n"},
      {"running-silent;exit:0", "[boot] The game did not start on " + live + " (no progress within 4 s)\n"},
      {"exit:5;exit:6;exit:0",
       "[boot] The game did not start on " + older + " (exit code 6)\n[boot] Trying the default settings next.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    fs::remove(dir_.file("trace.txt"));
    RecompMenuBootReset();
    testing::internal::CaptureStderr();
    const int code = run(c.script);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0);
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    EXPECT_EQ(trace()[2].rfind("failed candidate=-1 code=", 0), 0u);
  }
}

// Every start failed: the last one's reason, with what the game itself said, is on stderr and in
// the "Cannot start" box, after the first start's, which was another; the run ends with 1.
TEST_F(Watchdog, WhenEveryStartFailsTheLastReasonIsInTheCannotStartBox) {
  setenv("DORVAK_BOX_LOG", dir_.file("boxes.txt").c_str(), 1);
  testing::internal::CaptureStderr();
  const int code = run("exit:5;start-failed:1");
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("DORVAK_BOX_LOG");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(kit::ReadFile(dir_.file("boxes.txt")), "Cannot start\n");
  EXPECT_NE(err.find("[boot] The game did not start on the default settings (exit code 1): Failed to open audio "
                     "device: no such device\n[boot] No other settings are left to try.\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("The game could not be started on any of its settings.\nThe first start, on the settings in " +
                     dir_.file("config.ini") +
                     ", ended: exit code 5\nThe last start, on the default settings, ended: exit code 1\nFailed to "
                     "open audio device: no such device\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(trace().back(), "failed candidate=0 code=1");
  expect_only_history();
}

// A game that cannot start and, by then, cannot open its status channel either (no descriptor left)
// is still a failed start, not an unwatched game: the watchdog falls back to the older settings. Only
// a channel the game cannot open from its start makes it unwatched.
TEST_F(Watchdog, AStartThatFailsWhereItsChannelCannotBeOpenedStillFallsBack) {
  history("config_20210101_000000.ini", "; newer\n");
  testing::internal::CaptureStderr();
  const int code = run("start-failed-no-descriptor:1;exit:0");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(trace(), (Lines{"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0",
                            "failed candidate=-1 code=1", "attempt candidate=0 code=0",
                            "child config=; newer restore=1 resume=1", "failed candidate=0 code=0"}));
  EXPECT_EQ(err.find("status channel cannot be opened"), std::string::npos) << err;
  EXPECT_NE(err.find("[boot] The game did not start on the settings in " + dir_.file("config.ini") +
                     " (exit code 1)\n[boot] Trying the older settings "),
            std::string::npos)
      << err;
}

// A start that plays stably forgets the failures before it: when, after its restart (a shader that
// ended it), no settings start the game, the box's first start is one after the restart, not the
// stale one from before.
TEST_F(Watchdog, TheCannotStartBoxForgetsFailuresBeforeAStableStart) {
  setenv("DORVAK_BOX_LOG", dir_.file("boxes.txt").c_str(), 1);
  testing::internal::CaptureStderr();
  const int code = run("exit:5;shader-ready:3;exit:6;exit:7;exit:8");
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("DORVAK_BOX_LOG");
  EXPECT_EQ(code, 3) << "the stable game's code stays the run's";
  EXPECT_EQ(kit::ReadFile(dir_.file("boxes.txt")), "Cannot start\n");
  EXPECT_NE(err.find("The game could not be started on any of its settings.\nThe first start, on the settings in " +
                     dir_.file("config.ini") +
                     ", ended: exit code 6\nThe last start, on the default settings, ended: exit code 8\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("ended: exit code 5"), std::string::npos) << err;
}

// Time during which the game or its watchdog was held still is not the game's: held right after its
// start for longer than the timeout, the game then plays, on the player's settings.
TEST_F(Watchdog, TimeTheGameOrItsWatchdogWasStoppedDoesNotCount) {
  for (const char* script : {"stop-game", "stop-watchdog", "stop-both"}) {
    SCOPED_TRACE(script);
    fs::remove(dir_.file("trace.txt"));
    RecompMenuBootReset();
    EXPECT_EQ(run(script), 0);
    EXPECT_EQ(trace(), (Lines{"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0",
                              "stable candidate=-1 code=0"}));
  }
}

// The same for a game frozen in a cgroup of its own (its watchdog runs on): the cgroup says so.
// A cgroup is made where this test may: the first version's freezer, or the unified hierarchy.
TEST_F(Watchdog, TimeTheGameWasFrozenInACgroupDoesNotCount) {
  const std::string name = "/dorvak-freeze-" + std::to_string(getpid());
  std::string group;
  for (const char* root : {"/sys/fs/cgroup/freezer", "/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
    const std::string probe = root + name;
    if (mkdir(probe.c_str(), 0755) != 0) continue;
    if (kit::Exists(probe + "/freezer.state") || kit::Exists(probe + "/cgroup.freeze")) {
      group = probe;
      break;
    }
    rmdir(probe.c_str());
  }
  if (group.empty()) GTEST_SKIP() << "no cgroup with a freezer may be made here";
  setenv("MENU_FAKE_CGROUP", group.c_str(), 1);
  const int code = run("freeze-game");
  unsetenv("MENU_FAKE_CGROUP");
  rmdir(group.c_str());
  EXPECT_EQ(code, 0);
  EXPECT_EQ(trace(), (Lines{"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0",
                            "stable candidate=-1 code=0"}));
}

TEST_F(Watchdog, WaitingChildOutlivesTheTimeout) {
  EXPECT_EQ(run("wait"), 0);
  EXPECT_EQ(trace(), (Lines{"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0",
                            "failed candidate=-1 code=0"}));
}

TEST_F(Watchdog, ChildThatWaitedPastTheTimeoutAndThenStartsIsNotKilled) {
  EXPECT_EQ(run("wait-start;exit:0"), 0);
  EXPECT_EQ(trace(), (Lines{"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0",
                            "stable candidate=-1 code=0"}));
}

TEST_F(Watchdog, ChildThatEndsWhileWaitingIsNoticed) {
  EXPECT_EQ(run("wait-exit:4;exit:0"), 0);
  EXPECT_EQ(trace(), (Lines{"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0",
                            "failed candidate=-1 code=4", "attempt candidate=0 code=0",
                            "child config=" + default_first_line() + " restore=1 resume=1",
                            "failed candidate=0 code=0"}));
}

TEST_F(Watchdog, StableChildsExitCodeIsTheParents) {
  EXPECT_EQ(run("stable:3"), 3);
  EXPECT_EQ(trace(), (Lines{"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0",
                            "stable candidate=-1 code=0"}));
  // What worked is kept.
  const std::vector<std::string> kept = RecompMenuBootHistory();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kit::ReadFile(dir_.file("fallback/" + kept[0])), "; live\n");
  expect_only_history();
}

TEST_F(Watchdog, ShaderReadyChildEndsTheParentUnlessItFailed) {
  const struct {
    const char* script;
    int code;
    Lines lines;
  } cases[] = {
      // The player quits after a shader change: nothing to restart.
      {"shader-ready:0;exit:0", 0,
       {"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0", "stable candidate=-1 code=0"}},
      // A failure right after a shader change restarts on the live configuration.
      {"shader-ready:5;exit:0", 0,
       {"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0", "stable candidate=-1 code=0",
        "attempt candidate=-1 code=0", "child config=; live restore=0 resume=1", "failed candidate=-1 code=0"}},
  };
  for (const auto& c : cases) {
    fs::remove(dir_.file("trace.txt"));
    RecompMenuBootReset();
    EXPECT_EQ(run(c.script), c.code) << c.script;
    EXPECT_EQ(trace(), c.lines) << c.script;
  }
}

TEST_F(Watchdog, StableFallbackDeletesOnlyTheNewerFailedSnapshots) {
  history("config_20200101_000000.ini", "; oldest\n");
  history("config_20210101_000000.ini", "; works\n");
  history("config_20220101_000000.ini", "; newer\n");
  history("config_20230101_000000.ini", "; newest\n");
  EXPECT_EQ(run("exit:5;exit:6;exit:7;stable:0"), 0);
  EXPECT_EQ(trace(), (Lines{"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0",
                            "failed candidate=-1 code=5", "attempt candidate=0 code=0",
                            "child config=; newest restore=1 resume=1", "failed candidate=0 code=6",
                            "attempt candidate=1 code=0", "child config=; newer restore=1 resume=1",
                            "failed candidate=1 code=7", "attempt candidate=2 code=0",
                            "child config=; works restore=1 resume=1", "stable candidate=2 code=0"}));
  const std::vector<std::string> kept = RecompMenuBootHistory();
  ASSERT_EQ(kept.size(), 3u);
  // The new snapshot of the live file, then the one that worked and the older one.
  EXPECT_EQ(kit::ReadFile(dir_.file("fallback/" + kept[0])), "; live\n");
  EXPECT_EQ(kept[1], "config_20210101_000000.ini");
  EXPECT_EQ(kept[2], "config_20200101_000000.ini");
  expect_only_history();
}

TEST_F(Watchdog, StuckApplyingRestartsOnTheLiveConfigurationThenTheHistory) {
  history("config_20000101_000000.ini", "; old\n");
  EXPECT_EQ(run("applying;applying;exit:0"), 0);
  EXPECT_EQ(trace(), (Lines{"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0",
                            "stable candidate=-1 code=0", "attempt candidate=-1 code=0",
                            "child config=; live restore=0 resume=1", "stable candidate=-1 code=0",
                            "attempt candidate=0 code=0", "child config=; live restore=1 resume=1",
                            "failed candidate=0 code=0"}));
  expect_only_history();
}

TEST_F(Watchdog, StuckApplyingWhoseRestartsAllFailEndsWithTheKilledChildsCode) {
  // The stuck child was the last to run stably: its SIGKILL, as a shell reports it, is the
  // parent's code, not the 1 of a run that never got that far.
  EXPECT_EQ(run("applying;exit:5;exit:6;exit:7"), 128 + SIGKILL);
  EXPECT_EQ(trace(), (Lines{"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0",
                            "stable candidate=-1 code=0", "attempt candidate=-1 code=0",
                            "child config=; live restore=0 resume=1", "failed candidate=-1 code=5",
                            "attempt candidate=0 code=0", "child config=; live restore=1 resume=1",
                            "failed candidate=0 code=6", "attempt candidate=1 code=0",
                            "child config=" + default_first_line() + " restore=1 resume=1",
                            "failed candidate=1 code=7"}));
  expect_only_history();
}

// The player quit and the battery save failed, the box left open past the timeout: the run ends
// with the child's code. Nothing starts again, no snapshot is kept or deleted because of it, and the
// live configuration stays as it was.
TEST_F(Watchdog, AFailedSaveAtQuitEndsTheRun) {
  const struct {
    const char* name;
    const char* script;
    Lines lines;
    bool snapshot;  // of the live file, as any stable start keeps
  } cases[] = {
      {"on the live configuration", "quit-failed:1",
       {"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0", "failed candidate=-1 code=1"},
       false},
      {"on an older configuration", "exit:5;exit:6;quit-failed:1",
       {"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0", "failed candidate=-1 code=5",
        "attempt candidate=0 code=0", "child config=; newer restore=1 resume=1", "failed candidate=0 code=6",
        "attempt candidate=1 code=0", "child config=; older restore=1 resume=1", "failed candidate=1 code=1"},
       false},
      {"applying a shader chain after stability", "applying-quit-failed:1",
       {"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0", "stable candidate=-1 code=0"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_.file("trace.txt"));
    fs::remove_all(dir_.file("fallback"));
    fs::create_directory(dir_.file("fallback"));
    history("config_20200101_000000.ini", "; older\n");
    history("config_20210101_000000.ini", "; newer\n");
    RecompMenuBootReset();
    EXPECT_EQ(run(c.script), 1);
    EXPECT_EQ(trace(), c.lines);
    std::vector<std::string> kept = RecompMenuBootHistory();
    if (c.snapshot && !kept.empty()) {
      EXPECT_EQ(kit::ReadFile(dir_.file("fallback/" + kept[0])), "; live\n");
      kept.erase(kept.begin());
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"config_20210101_000000.ini", "config_20200101_000000.ini"}));
    EXPECT_EQ(kit::ReadFile(dir_.file("fallback/config_20210101_000000.ini")), "; newer\n");
    EXPECT_EQ(kit::ReadFile(dir_.file("config.ini")), "; live\n");
    expect_only_history();
  }
}

// Two copies started together, each in a folder of its own: each parent's children report into a
// file of its own, whose name (relative to the folder) no other parent's can share.
TEST_F(Watchdog, EachParentHasAStatusFileOfItsOwn) {
  pid_t parents[2];
  for (int i = 0; i < 2; ++i) {
    const std::string folder = dir_.file("copy" + std::to_string(i));
    fs::create_directories(folder + "/fallback");
    kit::WriteFile(folder + "/config.ini", "; live\n");
    parents[i] = fork();
    if (parents[i] == 0) {
      g_base = folder + "/";
      setenv("MENU_FAKE_ARGS", dir_.file("args" + std::to_string(i)).c_str(), 1);
      setenv("DORVAK_BOOT_TRACE", dir_.file("trace" + std::to_string(i)).c_str(), 1);
      _exit(run("args"));
    }
    ASSERT_GT(parents[i], 0);
  }
  std::string status[2];
  for (int i = 0; i < 2; ++i) {
    int wstatus = 0;
    ASSERT_EQ(waitpid(parents[i], &wstatus, 0), parents[i]);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
    const std::vector<std::string> args = split(kit::ReadFile(dir_.file("args" + std::to_string(i))), '\n');
    for (size_t a = 0; a + 1 < args.size(); ++a)
      if (args[a] == "--dorvak-boot-status") status[i] = args[a + 1];
    ASSERT_FALSE(status[i].empty());
    // The name carries the parent's process id: no start time, however close, can share it.
    const std::string pid = "-" + std::to_string(parents[i]);
    EXPECT_EQ(status[i].compare(status[i].size() - std::min(status[i].size(), pid.size()), pid.size(), pid), 0)
        << status[i];
  }
  EXPECT_NE(status[0], status[1]);
  unsetenv("MENU_FAKE_ARGS");
}

// A second start in the folder where a parent watches its game: a start by the player is refused
// (stderr and the "Already playing" box, no game, 1); one that a relaunch started waits for the
// first copy to end, then plays, and its game is not given the relaunch's mark.
TEST_F(Watchdog, ASecondParentInTheFolderIsRefusedUnlessARelaunchStartedIt) {
  const struct {
    const char* name;
    bool relaunched;
    int code;
  } cases[] = {{"started by the player", false, 1}, {"started by a relaunch", true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecompMenuBootReset();
    for (const char* name : {"trace.txt", "trace-first.txt", "release", "args", "boxes.txt"}) fs::remove(dir_.file(name));
    const pid_t first = fork();
    if (first == 0) {
      setenv("MENU_FAKE_RELEASE", dir_.file("release").c_str(), 1);
      setenv("DORVAK_BOOT_TRACE", dir_.file("trace-first.txt").c_str(), 1);
      _exit(run("hold"));
    }
    ASSERT_GT(first, 0);
    // The first copy's game runs once its child says which configuration it was given.
    bool playing = false;
    for (int i = 0; i < 2400 && !playing; ++i) {
      playing = kit::ReadFile(dir_.file("trace-first.txt")).find("child config=") != std::string::npos;
      if (!playing) pause_ms(50);
    }
    if (!playing) {
      kit::WriteFile(dir_.file("release"), "");
      waitpid(first, nullptr, 0);
    }
    ASSERT_TRUE(playing);

    setenv("MENU_FAKE_ARGS", dir_.file("args").c_str(), 1);
    setenv("DORVAK_BOX_LOG", dir_.file("boxes.txt").c_str(), 1);
    int code = -1;
    std::string err;
    {
      // Let go of the first copy's game once the second start has waited longer than a player's would.
      std::thread release([&] {
        pause_ms(c.relaunched ? 3000 : 0);
        if (c.relaunched) kit::WriteFile(dir_.file("release"), "");
      });
      testing::internal::CaptureStderr();
      char program[] = "dorvak";
      char mark[] = "--dorvak-relaunched";
      char* argv[] = {program, mark, nullptr};
      int argc = c.relaunched ? 2 : 1;
      if (!c.relaunched) argv[1] = nullptr;
      char** list = argv;
      setenv("MENU_FAKE_CHILD", "args", 1);
      code = RecompMenuBootEnter(&argc, &list);
      err = testing::internal::GetCapturedStderr();
      release.join();
    }
    kit::WriteFile(dir_.file("release"), "");
    int wstatus = 0;
    ASSERT_EQ(waitpid(first, &wstatus, 0), first);
    unsetenv("MENU_FAKE_ARGS");
    unsetenv("DORVAK_BOX_LOG");
    EXPECT_EQ(code, c.code) << err;
    const std::string said = "[boot] Another copy of the game is playing in " + g_base +
                             ": this one does not start, so that neither writes over the other's saves. Close the "
                             "other copy first, or run this one from a folder of its own.\n";
    if (c.relaunched) {
      EXPECT_EQ(err.find("Another copy"), std::string::npos) << err;
      EXPECT_EQ(kit::ReadFile(dir_.file("boxes.txt")), "");
      EXPECT_EQ(trace(), (Lines{"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0",
                                "failed candidate=-1 code=0"}));
      const std::string args = kit::ReadFile(dir_.file("args"));
      EXPECT_FALSE(args.empty());
      EXPECT_EQ(args.find("relaunched"), std::string::npos) << args;
    } else {
      EXPECT_EQ(err, said);
      EXPECT_EQ(kit::ReadFile(dir_.file("boxes.txt")), "Already playing\n");
      EXPECT_FALSE(kit::Exists(dir_.file("trace.txt"))) << "no game was started";
    }
  }
}

// The disk of the program's folder is full before a child writes its first word, as when the player's
// disk runs full during a start: the word still reaches the parent, whose file already has its room.
class FullDiskWatchdog : public Watchdog {
 protected:
  void SetUp() override {
    Watchdog::SetUp();
    fs::create_directory(disk_);
    tmpfs_ = std::make_unique<smalldisk::Tmpfs>(disk_, 1u << 20);
    if (!tmpfs_->why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << tmpfs_->why_not();
    g_base = disk_ + "/";
    kit::WriteFile(disk_ + "/config.ini", "; live\n");
    fs::create_directory(disk_ + "/fallback");
  }
  void TearDown() override {
    Watchdog::TearDown();
    tmpfs_.reset();
  }
  std::string disk_ = dir_.file("disk");
  std::unique_ptr<smalldisk::Tmpfs> tmpfs_;
};

// The last settings to try, the defaults, cannot be written for the game (the disk ran full): the
// start ends in the "Cannot start" box, which leads with how the player's own start ended, then why
// the defaults were not tried.
TEST_F(FullDiskWatchdog, DefaultSettingsThatCannotBeWrittenEndInTheCannotStartBox) {
  setenv("DORVAK_BOX_LOG", dir_.file("boxes.txt").c_str(), 1);
  testing::internal::CaptureStderr();
  const int code = run("full-exit:5");
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("DORVAK_BOX_LOG");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(kit::ReadFile(dir_.file("boxes.txt")), "Cannot start\n");
  // The box leads with the player's own start, the only one that ended: no "last start" follows.
  const size_t box = err.find("[boot] Trying the default settings next.\nThe first start, on the settings in " + disk_ +
                              "/config.ini, ended: exit code 5\nThe game cannot be started: its default settings "
                              "cannot be written to " + disk_ + "/fallback/.boot-");
  ASSERT_NE(box, std::string::npos) << err;
  EXPECT_NE(err.find(".attempt.ini: No space left on device\nThere is no room left on the disk of " + disk_ +
                         "/: free some space there, then start the game again.\n",
                     box),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("The last start before them"), std::string::npos) << err;
  EXPECT_EQ(trace(), (Lines{"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0",
                            "failed candidate=-1 code=5", "attempt candidate=0 code=0"}));
}

// The defaults' attempt file cannot be made for want of room though blocks are left (no inode, as a
// disk of small files runs out): the box still says to free space, from the write's own error.
TEST_F(FullDiskWatchdog, DefaultSettingsWithNoFileLeftToMakeSayToFreeSpace) {
  tmpfs_.reset();
  tmpfs_ = std::make_unique<smalldisk::Tmpfs>(disk_, 1u << 20, 32);
  if (!tmpfs_->why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << tmpfs_->why_not();
  kit::WriteFile(disk_ + "/config.ini", "; live\n");
  fs::create_directory(disk_ + "/fallback");
  setenv("DORVAK_BOX_LOG", dir_.file("boxes.txt").c_str(), 1);
  testing::internal::CaptureStderr();
  const int code = run("inodes-exit:5");
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("DORVAK_BOX_LOG");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(kit::ReadFile(dir_.file("boxes.txt")), "Cannot start\n");
  EXPECT_GT(smalldisk::free_bytes(disk_), 0u) << "blocks are left: the disk is not full by its size";
  EXPECT_NE(err.find("\nThe first start, on the settings in " + disk_ +
                     "/config.ini, ended: exit code 5\nThe game cannot be started: its default settings cannot be "
                     "written to " + disk_ + "/fallback/.boot-"),
            std::string::npos)
      << err;
  const std::string end = ".attempt.ini: No space left on device\nThere is no room left on the disk of " + disk_ +
                          "/: free some space there, then start the game again.\n";
  EXPECT_TRUE(err.size() >= end.size() && err.compare(err.size() - end.size(), end.size(), end) == 0) << err;
}

// A "Cannot start" box names the first start that failed when later ones failed too (later starts, on
// other settings or on a disk that ran full meanwhile, hide its reason, often the real one), as the
// watchdog heard it, with the game's own words, which the status channel has room for on a full disk;
// it reads before the last one's, and before the defaults' attempt file that found no room, also when
// it is the only start that ended. When the disk is full, the box ends saying that room is what the
// start needs.
TEST_F(FullDiskWatchdog, TheCannotStartBoxKeepsTheFirstReasonAndSaysWhenRoomIsWhatIsNeeded) {
  const std::string live = "the settings in " + disk_ + "/config.ini";
  const std::string first = "\nThe first start, on " + live +
                            ", ended: exit code 1\nFailed to open audio device: no such device";
  const std::string room = "\nThere is no room left on the disk of " + disk_ +
                           "/: free some space there, then start the game again.\n";
  const std::string none_started = "The game could not be started on any of its settings." + first +
                                   "\nThe last start, on the default settings, ended: exit code 6";
  const std::string defaults_unwritten =
      first + "\nThe game cannot be started: its default settings cannot be written to " + disk_ + "/fallback/.boot-";
  const struct {
    const char* name;
    const char* script;
    const char* history;  // an older snapshot to fall back on, or none
    std::string lead;     // where the box's text begins, up to the name of the defaults' attempt file
    std::string end;      // how stderr ends: the rest of the box's text
  } cases[] = {
      {"the game finds no room for a file of its reason", "full-start-failed:1", nullptr, defaults_unwritten,
       ".attempt.ini: No space left on device" + room},
      // An empty snapshot leaves its attempt file no block the defaults could be written into.
      {"the disk runs full on older settings, and the defaults find no room", "start-failed:1;full-exit:6", "",
       defaults_unwritten, ".attempt.ini: No space left on device\nThe last start before them ended: exit code 6" + room},
      {"the disk runs full on the older settings", "start-failed:1;full-exit:6", "; newer\n", "", none_started + room},
      {"the disk has room", "start-failed:1;exit:6", "; newer\n", "", none_started + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_.file("trace.txt"));
    fs::remove(dir_.file("boxes.txt"));
    fs::remove(disk_ + "/filler");
    fs::remove_all(disk_ + "/fallback");
    fs::create_directory(disk_ + "/fallback");
    if (c.history) kit::WriteFile(disk_ + "/fallback/config_20210101_000000.ini", c.history);
    RecompMenuBootReset();
    setenv("DORVAK_BOX_LOG", dir_.file("boxes.txt").c_str(), 1);
    testing::internal::CaptureStderr();
    const int code = run(c.script);
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("DORVAK_BOX_LOG");
    EXPECT_EQ(code, 1);
    EXPECT_EQ(kit::ReadFile(dir_.file("boxes.txt")), "Cannot start\n");
    EXPECT_TRUE(err.size() >= c.end.size() && err.compare(err.size() - c.end.size(), c.end.size(), c.end) == 0)
        << err;
    EXPECT_NE(err.find(c.lead), std::string::npos) << err;
  }
}

TEST_F(FullDiskWatchdog, ChildrenStillReport) {
  const struct {
    const char* script;
    int code;
    Lines lines;
  } cases[] = {
      {"full-real-stable:3;exit:0", 3,
       {"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0", "stable candidate=-1 code=0"}},
      {"full-quit-failed:1;exit:0", 1,
       {"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0", "failed candidate=-1 code=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    fs::remove(dir_.file("trace.txt"));
    fs::remove(disk_ + "/filler");
    RecompMenuBootReset();
    EXPECT_EQ(run(c.script), c.code);
    EXPECT_EQ(trace(), c.lines);
  }
}

// The disk is full before the parent starts: its status file cannot be given its room, yet the
// children's words reach it, so a stable child is not killed at the timeout and a failed save at quit
// (its box open past the timeout) ends the run, with no other game and no status file left.
TEST_F(FullDiskWatchdog, ChildrenReportWhenTheDiskWasFullFromTheStart) {
  const struct {
    const char* script;
    int code;
    Lines lines;
  } cases[] = {
      {"real-stable:3;exit:0", 3,
       {"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0", "stable candidate=-1 code=0"}},
      {"quit-failed:1;exit:0", 1,
       {"attempt candidate=-1 code=0", "child config=; live restore=0 resume=0", "failed candidate=-1 code=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    fs::remove(dir_.file("trace.txt"));
    fs::remove(disk_ + "/filler");
    RecompMenuBootReset();
    ASSERT_TRUE(smalldisk::fill(disk_ + "/filler"));
    EXPECT_EQ(run(c.script), c.code);
    EXPECT_EQ(trace(), c.lines);
    EXPECT_TRUE(fs::is_empty(disk_ + "/fallback"));
  }
}

// ---- Snapshot history, in process ----------------------------------------------------------

time_t g_clock = 0;
int g_clock_calls = 0;
time_t ticking_clock() {
  ++g_clock_calls;
  return g_clock++;
}

class History : public Watchdog {
 protected:
  void SetUp() override {
    Watchdog::SetUp();
    fs::current_path(dir_.path());
    g_clock = 1765800000;
    g_clock_calls = 0;
    RecompMenuBootSetWallClock(ticking_clock);
  }
  void TearDown() override {
    RecompMenuBootSetWallClock(nullptr);
    Watchdog::TearDown();
  }
};

TEST_F(History, UnchangedOnceChangedAgainNeverMoreThanFive) {
  RecompMenuBootSnapshot("config.ini");
  RecompMenuBootSnapshot("config.ini");
  EXPECT_EQ(RecompMenuBootHistory().size(), 1u);
  kit::WriteFile("config.ini", "; live\nVolume = 3\n");
  RecompMenuBootSnapshot("config.ini");
  ASSERT_EQ(RecompMenuBootHistory().size(), 2u);
  EXPECT_EQ(kit::ReadFile("fallback/" + RecompMenuBootHistory()[0]), "; live\nVolume = 3\n");
  for (int i = 0; i < 6; ++i) {
    kit::WriteFile("config.ini", "; live\nVolume = " + std::to_string(10 + i) + "\n");
    RecompMenuBootSnapshot("config.ini");
    EXPECT_LE(RecompMenuBootHistory().size(), 5u);
  }
  const std::vector<std::string> kept = RecompMenuBootHistory();
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_EQ(kit::ReadFile("fallback/" + kept[0]), "; live\nVolume = 15\n");
  EXPECT_EQ(kit::ReadFile("fallback/" + kept[4]), "; live\nVolume = 11\n");
  for (const std::string& name : folder("fallback")) EXPECT_EQ(name.find(".boot-tmp"), std::string::npos);
}

TEST_F(History, NamesOutsideThePatternAreIgnored) {
  const char* odd[] = {"config_20261215x120000.ini", "config_2026121a_120000.ini", "config_20261215_120000.txt",
                       "config_20261215_1200000.ini", "konfig_20261215_120000.ini"};
  for (const char* name : odd) history(name, "; live\n");
  fs::create_directory("fallback/config_20991231_235959.ini");  // a folder is no snapshot
  EXPECT_TRUE(RecompMenuBootHistory().empty());
  RecompMenuBootSnapshot("config.ini");
  EXPECT_EQ(RecompMenuBootHistory().size(), 1u);
  for (const char* name : odd) EXPECT_TRUE(kit::Exists(dir_.file(std::string("fallback/") + name))) << name;
}

TEST_F(History, TakenNameIsFormedAgainThreeNamesAtMost) {
  const struct {
    int taken;         // names already there, from the first one on
    int names_formed;  // clock reads
    int used;          // which of the names holds the live text
  } cases[] = {{1, 2, 1}, {3, 3, 2}};
  for (const auto& c : cases) {
    fs::remove_all("fallback");
    fs::create_directory("fallback");
    const time_t first = g_clock;
    for (int i = 0; i < c.taken; ++i) history(history_name(first + i), "; other " + std::to_string(i) + "\n");
    // The newest taken name must differ from the live text, or no snapshot is due at all.
    g_clock_calls = 0;
    RecompMenuBootSnapshot("config.ini");
    EXPECT_EQ(g_clock_calls, c.names_formed) << c.taken;
    EXPECT_EQ(kit::ReadFile("fallback/" + history_name(first + c.used)), "; live\n") << c.taken;
    g_clock = first + 10;
  }
}

// Whether the game's cgroup is frozen, read from its /proc/<pid>/cgroup text and a folder standing
// for /sys/fs/cgroup: the unified hierarchy (at the root, or at "unified" beside first-version
// hierarchies) by "frozen 1" in cgroup.events, the first version's freezer by any state but THAWED.
TEST(BootCgroup, FrozenIsReadFromTheHierarchiesTheGameIsIn) {
  const struct {
    const char* name;
    const char* cgroups;
    std::vector<std::pair<std::string, std::string>> files;  // under the root
    bool frozen;
  } cases[] = {
      {"unified, frozen", "0::/user.slice/game\n", {{"user.slice/game/cgroup.events", "populated 1\nfrozen 1\n"}},
       true},
      {"unified, thawed", "0::/user.slice/game\n", {{"user.slice/game/cgroup.events", "populated 1\nfrozen 0\n"}},
       false},
      {"unified, no events file", "0::/user.slice/game\n", {}, false},
      {"unified, another group frozen", "0::/user.slice/game\n", {{"user.slice/cgroup.events", "frozen 1\n"}}, false},
      {"hybrid, unified frozen", "5:freezer:/\n1:name=systemd:/game\n0::/game\n",
       {{"unified/game/cgroup.events", "populated 1\nfrozen 1\n"}}, true},
      {"hybrid, unified thawed", "5:freezer:/\n1:name=systemd:/game\n0::/game\n",
       {{"unified/game/cgroup.events", "populated 1\nfrozen 0\n"}}, false},
      {"freezer, frozen", "7:freezer:/game\n0::/\n", {{"freezer/game/freezer.state", "FROZEN\n"}}, true},
      {"freezer, freezing", "7:freezer:/game\n", {{"freezer/game/freezer.state", "FREEZING\n"}}, true},
      {"freezer, thawed", "7:freezer:/game\n", {{"freezer/game/freezer.state", "THAWED\n"}}, false},
      {"freezer, no state file", "7:freezer:/game\n", {}, false},
      {"freezer, empty state", "7:freezer:/game\n", {{"freezer/game/freezer.state", ""}}, false},
      {"freezer's root group", "7:freezer:/\n", {{"freezer/freezer.state", "FROZEN\n"}}, false},
      {"another controller's group", "4:memory:/game\n", {{"memory/game/freezer.state", "FROZEN\n"}}, false},
      {"last line without its newline", "7:freezer:/other\n0::/game", {{"game/cgroup.events", "frozen 1"}}, true},
      {"no cgroups", "", {{"cgroup.events", "frozen 1\n"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir root("dorvak-cgroup");
    for (const auto& [file, text] : c.files) {
      fs::create_directories(fs::path(root.file(file)).parent_path());
      ASSERT_TRUE(kit::WriteFile(root.file(file), text));
    }
    EXPECT_EQ(RecompMenuBootCgroupFrozen(c.cgroups, root.path()), c.frozen);
  }
}

TEST(BootTimeout, Text) {
  const RecompMenuServiceTable t = services();
  ASSERT_TRUE(RecompMenuBindHost(&t));
  const struct {
    const char* text;  // null: unset
    uint32_t ms;
  } cases[] = {{nullptr, 30000}, {"200", 1000}, {"0", 1000}, {"1000", 1000}, {"4500", 4500}};
  for (const auto& c : cases) {
    if (c.text) setenv("DORVAK_BOOT_TIMEOUT_MS", c.text, 1);
    else unsetenv("DORVAK_BOOT_TIMEOUT_MS");
    EXPECT_EQ(RecompMenuBootTimeoutMs(), c.ms) << (c.text ? c.text : "unset");
  }
  unsetenv("DORVAK_BOOT_TIMEOUT_MS");
}

}  // namespace

// A process started with the status switch is a fake child, never a test run. Decided in main, not
// in a static initializer: the child's side reaches the watchdog's globals, all built only by now.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--dorvak-boot-status") run_fake_child(args);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
