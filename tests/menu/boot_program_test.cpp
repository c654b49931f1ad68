// The real dorvak program under its own watchdog: a copy in a temporary folder (the watching parent
// works in the executable's folder) with a test cartridge and SDL's headless drivers.
// The pictures' reader, its implementation here.
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../host/desktop_support.h"
#include "../host/osd_toast.h"
#include "../host/small_disk.h"
#include "child_process.h"
#include "kit/temp_dir.h"

namespace {

using desktop::lines;

namespace fs = std::filesystem;

const std::string kProgram = DORVAK_PROGRAM;

// Everything the run left in "fallback", by name.
std::vector<std::string> fallback_names(const std::string& dir) {
  std::vector<std::string> names;
  if (fs::is_directory(dir + "/fallback"))
    for (const auto& e : fs::directory_iterator(dir + "/fallback")) names.push_back(e.path().filename().string());
  return names;
}

class BootProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Paced frames: a run of n frames lasts at least n / 60 seconds.
    kit::WriteFile(dir_.file("config.ini"),
                   desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"}}));
    desktop::write_cart(dir_.file("cart.sfc"));
  }
  desktop::RunResult run(int frames) {
    return desktop::run_program(kProgram, dir_.path(), "--config config.ini cart.sfc",
                                {"CORVANE_RUN_FRAMES=" + std::to_string(frames), "DORVAK_BOOT_TRACE=boot.txt"});
  }
  kit::TempDir dir_{"dorvak-boot"};
};

TEST_F(BootProgram, ChildEndingWellBeforeStabilityEndsTheParentWithZero) {
  // 60 frames never make a child stable, however long they take.
  const auto r = run(60);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lines(kit::ReadFile(dir_.file("boot.txt"))),
            (std::vector<std::string>{"attempt candidate=-1 code=0", "failed candidate=-1 code=0"}));
  // No snapshot, and neither the status nor the attempt file is left.
  EXPECT_EQ(fallback_names(dir_.path()), std::vector<std::string>{});
}

TEST_F(BootProgram, StableRunLeavesASnapshotOfTheLiveConfiguration) {
  // 240 paced frames (4 seconds from the first) pass both marks: 120 frames and 3 seconds.
  const auto r = run(240);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lines(kit::ReadFile(dir_.file("boot.txt"))),
            (std::vector<std::string>{"attempt candidate=-1 code=0", "stable candidate=-1 code=0"}));
  const std::vector<std::string> names = fallback_names(dir_.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].size(), 26u) << names[0];
  EXPECT_EQ(names[0].rfind("config_", 0), 0u) << names[0];
  EXPECT_EQ(kit::ReadFile(dir_.file("fallback/" + names[0])), kit::ReadFile(dir_.file("config.ini")));
}

// ---- Starts that fail --------------------------------------------------------------------------

// SDL's audio driver that writes to a file, here one in a folder that is not there: the sound output
// cannot be opened, as on a machine without a sound card or server.
std::vector<std::string> without_sound_output(const std::string& dir) {
  return {"SDL_AUDIO_DRIVER=disk", "SDL_AUDIO_DISK_OUTPUT_FILE=" + dir + "/no-such-folder/sound.raw"};
}

// How many of the pictures in `shots` show `text` as the toast.
size_t pictures_showing(const std::string& shots, const std::string& text) {
  size_t shown = 0;
  for (const auto& e : fs::directory_iterator(shots))
    if (e.path().extension() == ".ppm" && desktop::shows_toast(e.path().string(), text)) ++shown;
  return shown;
}

// The player's settings (a changed volume) do not start the game: its sound output cannot be opened.
// An older snapshot, without sound, plays and replaces them; the player's file is kept beside it under
// the name said on stderr and on screen.
TEST_F(BootProgram, AStartOnOlderSettingsKeepsThePlayersFileAndSaysSo) {
  const std::string players = desktop::default_config_with(
      {{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"}, {"Volume = 100", "Volume = 37"}});
  kit::WriteFile(dir_.file("config.ini"), players);
  fs::create_directories(dir_.file("fallback"));
  kit::WriteFile(dir_.file("fallback/config_20200101_000000.ini"),
                 desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                               {"EnableAudio = 1", "EnableAudio = 0"}}));
  fs::create_directories(dir_.file("shots"));
  std::vector<std::string> env = without_sound_output(dir_.path());
  for (const char* e : {"CORVANE_RUN_FRAMES=300", "CORVANE_SCREENSHOT_FROM=120", "DORVAK_BOOT_TRACE=boot.txt"})
    env.push_back(e);
  env.push_back("CORVANE_SCREENSHOT_DIR=" + dir_.file("shots"));
  const auto r = desktop::run_program(kProgram, dir_.path(), "--config config.ini cart.sfc", env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lines(kit::ReadFile(dir_.file("boot.txt"))),
            (std::vector<std::string>{"attempt candidate=-1 code=0", "failed candidate=-1 code=1",
                                      "attempt candidate=0 code=0", "resume-unavailable candidate=-1 code=0",
                                      "stable candidate=0 code=0"}));
  // The older settings are in place; the player's are kept whole (with the ROM that the failed start
  // remembered in them), under the name said.
  const std::string config = kit::ReadFile(dir_.file("config.ini"));
  EXPECT_NE(config.find("EnableAudio = 0\n"), std::string::npos) << config;
  EXPECT_NE(config.find("Volume = 100\n"), std::string::npos) << config;
  std::string kept = players;
  const std::string rom_line = "Rom = \"\"";
  kept.replace(kept.find(rom_line), rom_line.size(), "Rom = \"" + dir_.file("cart.sfc") + "\"");
  EXPECT_EQ(kit::ReadFile(dir_.file("config.ini.kept-1")), kept);
  EXPECT_NE(r.err.find("(exit code 1): Failed to open audio device: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("; the older settings that did are now in it, and yours are kept as "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("/config.ini.kept-1\n"), std::string::npos) << r.err;
  EXPECT_GT(pictures_showing(dir_.file("shots"), "Older settings in use. Yours\nare kept as config.ini.kept-1"), 0u)
      << "the fall-back is said on screen";
}

// The watchdog's own lines ("[boot] The game did not start on ...") go to a log already past the
// file-size limit ("ulimit -f"): they fail as on a full disk and end nothing. The player's settings
// fail to start, older ones play, the quit writes the battery save, and the run ends with 0.
TEST_F(BootProgram, TheWatchdogsOwnLinesPastTheFileSizeLimitNeverEndIt) {
  kit::WriteFile(dir_.file("config.ini"),
                 desktop::default_config_with(
                     {{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"}, {"Volume = 100", "Volume = 37"}}));
  fs::create_directories(dir_.file("fallback"));
  kit::WriteFile(dir_.file("fallback/config_20200101_000000.ini"),
                 desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                               {"EnableAudio = 1", "EnableAudio = 0"}}));
  desktop::program_copy(kProgram, dir_.path());
  kit::WriteFile(dir_.file("s.log"), std::string(100000, 'l'));
  std::string env;
  for (const std::string& e : without_sound_output(dir_.path())) env += " '" + e + "'";
  // 300 paced frames pass the older settings' stability (120 frames and 3 s) before the quit.
  const std::string cmd = "cd '" + dir_.path() + "' && (ulimit -f 16; exec env SDL_VIDEO_DRIVER=offscreen "
                          "SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0 DORVAK_BOOT_TIMEOUT_MS=600000 "
                          "DORVAK_BOOT_TRACE=boot.txt CORVANE_RUN_FRAMES=300" +
                          env + " ./dorvak --config config.ini cart.sfc) >> s.log 2>&1";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(lines(kit::ReadFile(dir_.file("boot.txt"))),
            (std::vector<std::string>{"attempt candidate=-1 code=0", "failed candidate=-1 code=1",
                                      "attempt candidate=0 code=0", "resume-unavailable candidate=-1 code=0",
                                      "stable candidate=0 code=0"}));
  EXPECT_EQ(kit::ReadFile(dir_.file("saves/save.srm")).size(), 2048u);
  EXPECT_NE(kit::ReadFile(dir_.file("config.ini")).find("EnableAudio = 0\n"), std::string::npos);
  EXPECT_NE(kit::ReadFile(dir_.file("config.ini.kept-1")).find("Volume = 37\n"), std::string::npos);
  EXPECT_EQ(fs::file_size(dir_.file("s.log")), 100000u) << "nothing could be appended past the limit";
}

constexpr const char* kPlayWithoutSound =
    "To play without sound, set EnableAudio = 0 in the [Sound] section of config.ini.";
constexpr const char* kTriedPlayWithSound =
    "These settings, tried in place of yours, play with sound. Yours play without it with EnableAudio = 0 in the "
    "[Sound] section of config.ini.";

// No settings start the game, since none can open the sound output: the player's own start's reason,
// with the setting that plays without sound, is on stderr and in the "Cannot start" box, before the
// last start's; the run ends with 1.
TEST_F(BootProgram, WithoutASoundOutputTheStartSaysHowToPlayWithoutSound) {
  std::vector<std::string> env = without_sound_output(dir_.path());
  env.push_back("DORVAK_BOOT_TRACE=boot.txt");
  env.push_back("DORVAK_BOX_LOG=boxes.txt");
  const auto r = desktop::run_program(kProgram, dir_.path(), "--config config.ini cart.sfc", env);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(lines(kit::ReadFile(dir_.file("boxes.txt"))), std::vector<std::string>{"Cannot start"});
  const size_t box = r.err.find("The game could not be started on any of its settings.\nThe first start, on the "
                                "settings in " + dir_.file("config.ini") +
                                ", ended: exit code 1\nFailed to open audio device: ");
  ASSERT_NE(box, std::string::npos) << r.err;
  const size_t hint = r.err.find(std::string("\n") + kPlayWithoutSound + "\n", box);
  EXPECT_NE(hint, std::string::npos) << r.err;
  const size_t last = r.err.find("\nThe last start, on the default settings, ended: exit code 1\nFailed to open "
                                 "audio device: ", box);
  EXPECT_NE(last, std::string::npos) << r.err;
  EXPECT_LT(hint, last) << r.err;
  EXPECT_NE(r.err.find(kTriedPlayWithSound, last), std::string::npos) << r.err;
  EXPECT_EQ(lines(kit::ReadFile(dir_.file("boot.txt"))).back(), "failed candidate=0 code=1");
}

// The player's settings already play without sound, and fail for another reason (a renderer that is
// not there); the default settings then fail for want of a sound output. The box reads the player's
// reason first, and the sound hint is the defaults' own: it never asks for the setting the player has.
TEST_F(BootProgram, TheCannotStartBoxReadsThePlayersOwnReasonFirst) {
  kit::WriteFile(dir_.file("config.ini"),
                 desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL"},
                                               {"EnableAudio = 1", "EnableAudio = 0"}}));
  std::vector<std::string> env = without_sound_output(dir_.path());
  // The renderer OutputMethod = SDL asks SDL for; the defaults' OpenGL names its own.
  env.push_back("SDL_RENDER_DRIVER=no-such-renderer");
  env.push_back("DORVAK_BOOT_TRACE=boot.txt");
  env.push_back("DORVAK_BOX_LOG=boxes.txt");
  const auto r = desktop::run_program(kProgram, dir_.path(), "--config config.ini cart.sfc", env);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(lines(kit::ReadFile(dir_.file("boxes.txt"))), std::vector<std::string>{"Cannot start"});
  const size_t box = r.err.find("The game could not be started on any of its settings.\nThe first start, on the "
                                "settings in " + dir_.file("config.ini") +
                                ", ended: exit code 1\nFailed to start the picture's output method: ");
  ASSERT_NE(box, std::string::npos) << r.err;
  const size_t last = r.err.find("\nThe last start, on the default settings, ended: exit code 1\nFailed to open "
                                 "audio device: ", box);
  ASSERT_NE(last, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(std::string("\n") + kTriedPlayWithSound + "\n", last), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(kPlayWithoutSound), std::string::npos) << r.err;
  const std::vector<std::string> trace = lines(kit::ReadFile(dir_.file("boot.txt")));
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ(trace[1], "failed candidate=-1 code=1");
  EXPECT_EQ(trace.back(), "failed candidate=0 code=1");
}

// ---- A stable child that dies --------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// Where a started program's output goes instead of out.txt/err.txt: a descriptor of the test's (a
// pipe, or a terminal, which is then the program's controlling terminal and its input too). And how
// else it is started: with hangups ignored, as nohup starts it, or in a mount namespace of its own
// whose /proc is an empty folder.
struct Stdio {
  int fd = -1;
  bool terminal = false;
  bool ignore_hangup = false;
  bool without_proc = false;
  bool closed = false;  // standard input, output and error closed, as `<&- >&- 2>&-` starts it
  // Started as `( exec 40</dev/null; ulimit -n 16; … )`: nothing open but the standard streams and
  // one descriptor above a lowered open-file limit.
  bool descriptor_above_limit = false;
  // The program's file, or its whole folder, gone once the program has started (an update that
  // replaced or removed it during the start): it runs from a descriptor opened before.
  bool program_removed = false;
  bool folder_removed = false;
};

// Exit codes of a started program's child before its exec: it could not take the terminal, or hide
// /proc (no mount namespace may be had here), or open its output.
constexpr int kNoTerminal = 123, kNoHiddenProc = 124, kNoSetUp = 125;

// Covers /proc with an empty file system in a mount namespace of this process's own. Only in a
// child that is about to exec.
bool hide_proc() {
  return smalldisk::enter_own_mount_namespace().empty() && mount("none", "/proc", "tmpfs", 0, "size=4k") == 0;
}

// A program (a path, or a command on PATH) started in `dir` without waiting for it (headless, output
// in out.txt/err.txt); with `own_group` in a process group of its own, as a shell starts a job.
pid_t start_program(const std::string& exe, const std::string& dir, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, bool own_group = false, Stdio io = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (own_group && !io.terminal) setpgid(0, 0);  // a session of its own is a group of its own too
    if (io.terminal && (setsid() < 0 || ioctl(io.fd, TIOCSCTTY, 0) != 0 || dup2(io.fd, 0) < 0)) _exit(kNoTerminal);
    if (io.ignore_hangup) signal(SIGHUP, SIG_IGN);
    if (io.without_proc && !hide_proc()) _exit(kNoHiddenProc);
    const int o = io.fd >= 0 ? io.fd : open((dir + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = io.fd >= 0 ? io.fd : open((dir + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.c_str()) != 0) _exit(121);
    if (io.closed) {
      for (const int fd : {0, 1, 2, o, e}) close(fd);
    }
    if (io.descriptor_above_limit) {
      const rlimit limit{16, 16};
      if (close_range(3, ~0U, 0) != 0 || open("/dev/null", O_RDONLY) != 3 || dup2(3, 40) != 40 || close(3) != 0 ||
          setrlimit(RLIMIT_NOFILE, &limit) != 0)
        _exit(kNoSetUp);
    }
    int program = -1;
    if (io.program_removed || io.folder_removed) {
      program = open(exe.c_str(), O_RDONLY | O_CLOEXEC);
      if (program < 0 || unlink(exe.c_str()) != 0 ||
          (io.folder_removed && rmdir(fs::path(exe).parent_path().c_str()) != 0))
        _exit(kNoSetUp);
    }
    desktop::headless_child_env(env);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (program >= 0)
      fexecve(program, argv.data(), environ);
    else
      execvp(exe.c_str(), argv.data());
    _exit(122);
  }
  return pid;
}

// The exit status of `pid` ("signal N" or the code), killing it after `limit`.
std::string wait_status(pid_t pid, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (Clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return "hung";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return std::to_string(WEXITSTATUS(status));
}

size_t crash_reports(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().rfind("crash_report_", 0) == 0;
  return n;
}

class StableChildDeath : public BootProgram, public ::testing::WithParamInterface<int> {};

TEST_P(StableChildDeath, EndsTheParentWithAFailureAndNoSecondGame) {
  const int sig = GetParam();
  const std::string exe = desktop::program_copy(kProgram, dir_.path());
  // 900 paced frames outlast the wait for stability; a parent that went on to play would end
  // with 0 after them.
  const pid_t parent = start_program(exe, dir_.path(), {"--config", "config.ini", "cart.sfc"},
                                     {"CORVANE_RUN_FRAMES=900", "DORVAK_BOOT_TRACE=boot.txt",
                                      "DORVAK_WINDOW_TRACE=windows.txt"});
  ASSERT_GT(parent, 0);
  const auto until = Clock::now() + std::chrono::seconds(120);
  while (kit::ReadFile(dir_.file("boot.txt")).find("stable candidate=-1") == std::string::npos &&
         Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const pid_t child = desktop::child_of(parent);
  if (child > 0) kill(child, sig);
  const std::string status = wait_status(parent, std::chrono::seconds(120));
  ASSERT_GT(child, 0) << "no stable child: " << kit::ReadFile(dir_.file("boot.txt"));
  // As a shell reports a death by that signal.
  EXPECT_EQ(status, std::to_string(128 + sig)) << kit::ReadFile(dir_.file("err.txt"));
  EXPECT_EQ(lines(kit::ReadFile(dir_.file("boot.txt"))),
            (std::vector<std::string>{"attempt candidate=-1 code=0", "stable candidate=-1 code=0"}));
  EXPECT_EQ(lines(kit::ReadFile(dir_.file("windows.txt"))).size(), 1u) << "one window: no second game";
  EXPECT_EQ(crash_reports(dir_.path()), sig == SIGSEGV ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Signals, StableChildDeath, ::testing::Values(SIGKILL, SIGSEGV),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == SIGKILL ? std::string("Kill") : std::string("Segv");
                         });

// ---- The parent's end, and what a child opened ----------------------------------------------

// Whether `pid` is a process that has not ended (a zombie has).
bool alive(pid_t pid) {
  const std::string stat = kit::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Waits for `done`, up to a bound no loaded machine reaches; whether it came.
template <typename Done>
bool within(std::chrono::seconds limit, Done done) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

size_t line_count(const std::string& path) { return lines(kit::ReadFile(path)).size(); }

// Ends what a failed run left behind.
struct Leftovers {
  std::vector<pid_t> groups, pids;
  ~Leftovers() {
    for (pid_t g : groups)
      if (g > 0) kill(-g, SIGKILL);
    for (pid_t p : pids)
      if (p > 0) kill(p, SIGKILL);
  }
};

struct SignalCase {
  const char* name;
  int sig;
  bool dialog;  // started with no ROM given or remembered: the game waits in its ROM dialog
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class ParentSignal : public BootProgram, public ::testing::WithParamInterface<SignalCase> {};

// The player's Ctrl+C, or a SIGTERM, reaches the watching parent, started as a shell starts a job.
// It passes the signal on: a playing game saves and quits; a game in its ROM dialog, which does not
// end on it, is ended after a while together with the dialog (a program on the PATH that SDL runs,
// here one that the signal does not end). The parent ends as a shell reports the signal.
TEST_P(ParentSignal, EndsTheChildAndWhatItOpenedFirst) {
  const SignalCase& c = GetParam();
  const std::string exe = desktop::program_copy(kProgram, dir_.path());
  const std::string bin = dir_.file("bin");
  const std::string dialog_pid = dir_.file("dialog.pid");
  fs::create_directory(bin);
  kit::WriteFile(bin + "/zenity", "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\ntrap '' INT TERM\necho $$ > '" +
                                      dialog_pid + "'\nexec sleep 600\n");
  fs::permissions(bin + "/zenity", fs::perms::owner_all);
  std::vector<std::string> args = {"--config", "config.ini"};
  if (!c.dialog) args.push_back("cart.sfc");
  const char* path = std::getenv("PATH");
  const pid_t parent = start_program(exe, dir_.path(), args,
                                     {"PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"),
                                      "SDL_FILE_DIALOG_DRIVER=zenity", "DORVAK_BOOT_TRACE=boot.txt",
                                      "DORVAK_WINDOW_TRACE=windows.txt"},
                                     true);
  ASSERT_GT(parent, 0);
  Leftovers left;
  left.groups.push_back(parent);
  const bool ready = within(std::chrono::seconds(120), [&] {
    return c.dialog ? !kit::ReadFile(dialog_pid).empty() : line_count(dir_.file("windows.txt")) >= 1;
  });
  const pid_t game = desktop::child_of(parent);
  const pid_t dialog = c.dialog ? std::atoi(kit::ReadFile(dialog_pid).c_str()) : 0;
  left.groups.push_back(game);
  left.pids = {game, dialog};
  ASSERT_TRUE(ready) << kit::ReadFile(dir_.file("err.txt"));
  ASSERT_GT(game, 0);

  kill(-parent, c.sig);
  EXPECT_EQ(wait_status(parent, std::chrono::seconds(120)), std::to_string(128 + c.sig))
      << kit::ReadFile(dir_.file("err.txt"));
  EXPECT_TRUE(within(std::chrono::seconds(30), [&] { return !alive(game); })) << "the game outlived its parent";
  if (c.dialog) {
    EXPECT_TRUE(within(std::chrono::seconds(30), [&] { return !alive(dialog); })) << "the dialog outlived its game";
  } else {
    EXPECT_EQ(kit::ReadFile(dir_.file("saves/save.srm")).size(), 2048u) << "the game saved as it quit";
  }
  EXPECT_EQ(kit::ReadFile(dir_.file("boot.txt")).find("attempt candidate=0"), std::string::npos)
      << "no second game: " << kit::ReadFile(dir_.file("boot.txt"));
}

INSTANTIATE_TEST_SUITE_P(Signals, ParentSignal,
                         ::testing::Values(SignalCase{"TermWhilePlaying", SIGTERM, false},
                                           SignalCase{"InterruptInTheRomDialog", SIGINT, true}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// ---- A game held still at its start -------------------------------------------------------

// The game is stopped (SIGSTOP) as soon as it is started, for longer than the watchdog's timeout,
// then let go: the time it was stopped is not its own, so it is neither killed nor replaced by a
// game on older settings. The timeout is far beyond a start on a loaded machine.
TEST_F(BootProgram, AGameStoppedPastTheTimeoutAtItsStartIsNotTakenForAStuckOne) {
  const std::string exe = desktop::program_copy(kProgram, dir_.path());
  const int timeout_ms = 40000;
  const pid_t parent = start_program(exe, dir_.path(), {"--config", "config.ini", "cart.sfc"},
                                     {"CORVANE_RUN_FRAMES=240", "DORVAK_BOOT_TRACE=boot.txt",
                                      "DORVAK_BOOT_TIMEOUT_MS=" + std::to_string(timeout_ms)},
                                     true);
  ASSERT_GT(parent, 0);
  Leftovers left;
  left.groups.push_back(parent);
  pid_t game = 0;
  within(std::chrono::seconds(120), [&] {
    game = desktop::child_of(parent);
    return game > 0 || !alive(parent);
  });
  ASSERT_GT(game, 0) << kit::ReadFile(dir_.file("err.txt"));
  left.pids.push_back(game);
  ASSERT_EQ(kill(game, SIGSTOP), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms + 2000));
  kill(game, SIGCONT);
  EXPECT_EQ(wait_status(parent, std::chrono::seconds(120)), "0") << kit::ReadFile(dir_.file("err.txt"));
  EXPECT_EQ(lines(kit::ReadFile(dir_.file("boot.txt"))),
            (std::vector<std::string>{"attempt candidate=-1 code=0", "stable candidate=-1 code=0"}));
  EXPECT_EQ(kit::ReadFile(dir_.file("err.txt")).find("[boot] The game did not start"), std::string::npos);
}

// A ROM path the game cannot take says why before the file dialog asks for another, and a cancelled
// dialog is the player's answer: the watching parent starts no second game to ask again. The dialog
// is a stand-in on the PATH that SDL runs; it notes what the program had said by then.
TEST_F(BootProgram, ARomNotTakenSaysWhyBeforeItsOneDialog) {
  const std::string exe = desktop::program_copy(kProgram, dir_.path());
  const std::string bin = dir_.file("bin");
  fs::create_directory(bin);
  fs::create_directory(dir_.file("roms"));
  const std::string dialogs = dir_.file("dialogs.txt");
  kit::WriteFile(bin + "/zenity", "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\n{ cat '" + dir_.file("err.txt") +
                                      "'; echo '-- dialog'; } >> '" + dialogs + "'\nexit 1\n");
  fs::permissions(bin + "/zenity", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  const struct {
    const char* rom;
    const char* reason;
  } cases[] = {{"nosuch.sfc", "No such file or directory"}, {"roms", "Is a directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rom);
    fs::remove(dialogs);
    fs::remove(dir_.file("boot.txt"));
    const pid_t parent = start_program(exe, dir_.path(), {"--config", "config.ini", c.rom},
                                       {"PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"),
                                        "DORVAK_BOOT_TRACE=boot.txt"});
    ASSERT_GT(parent, 0);
    EXPECT_EQ(wait_status(parent, std::chrono::seconds(120)), "1") << kit::ReadFile(dir_.file("err.txt"));
    const std::string seen = kit::ReadFile(dialogs);
    const size_t first = seen.find("-- dialog");
    ASSERT_NE(first, std::string::npos) << "no dialog\n" << kit::ReadFile(dir_.file("err.txt"));
    EXPECT_EQ(seen.find("-- dialog", first + 1), std::string::npos) << "one dialog:\n" << seen;
    EXPECT_LT(seen.find(std::string(c.rom) + ": " + c.reason + "\n"), first) << "said before the dialog:\n" << seen;
    EXPECT_EQ(lines(kit::ReadFile(dir_.file("boot.txt"))),
              (std::vector<std::string>{"attempt candidate=-1 code=0", "failed candidate=-1 code=1"}));
  }
}

// ---- A hangup -----------------------------------------------------------------------------

enum class Hangup { ToTheFirstProcess, ToTheGame, ToTheFirstProcessWithItsPipeGone, TheTerminalClosed };
struct HangupCase {
  const char* name;
  Hangup how;
  const char* code;  // the first process's, as wait_status gives it
};
void PrintTo(const HangupCase& c, std::ostream* os) { *os << c.name; }

class HangupSignal : public BootProgram, public ::testing::WithParamInterface<HangupCase> {};

// 2 KiB of battery RAM from an earlier session; the cartridge counts frames in its first byte.
std::string earlier_save() {
  std::string save(2048, '\0');
  for (size_t i = 0; i < save.size(); ++i) save[i] = static_cast<char>(i * 7 + 1);
  return save;
}

// Everything that can be read from `fd` now, without waiting (a terminal's output must be taken
// off it, or a program writing to it would wait).
void drain(int fd) {
  char buffer[4096];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
}

// A hangup, as a closed terminal gives one or as `kill -HUP` sends it, to the first process or to the
// game: the game saves this session's battery RAM and quits, as on SIGTERM, also when what its
// output went to is gone (a terminal that hung up, a pipe whose reader ended) and every write to
// stdout and stderr fails. The first process ends as a shell reports the signal it was sent.
TEST_P(HangupSignal, SavesThisSessionsBatteryRamAndQuits) {
  const HangupCase& c = GetParam();
  const std::string exe = desktop::program_copy(kProgram, dir_.path());
  fs::create_directories(dir_.file("saves"));
  kit::WriteFile(dir_.file("saves/save.srm"), earlier_save());
  Stdio io;
  int test_end = -1;  // the pipe's reader or the terminal's master, which the test closes
  if (c.how == Hangup::ToTheFirstProcessWithItsPipeGone) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    test_end = fds[0];
    fcntl(test_end, F_SETFL, O_NONBLOCK);
    io.fd = fds[1];
  } else if (c.how == Hangup::TheTerminalClosed) {
    test_end = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (test_end < 0) GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
    ASSERT_EQ(grantpt(test_end), 0);
    ASSERT_EQ(unlockpt(test_end), 0);
    io.fd = open(ptsname(test_end), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(io.fd, 0) << std::strerror(errno);
    io.terminal = true;
  }
  const pid_t parent = start_program(exe, dir_.path(), {"--config", "config.ini", "cart.sfc"},
                                     {"DORVAK_BOOT_TRACE=boot.txt", "DORVAK_WINDOW_TRACE=windows.txt",
                                      "CORVANE_PRESENT_LOG=presents.csv"},
                                     true, io);
  if (io.fd >= 0) close(io.fd);  // the program's end alone is left
  if (c.how == Hangup::ToTheFirstProcessWithItsPipeGone) {
    close(test_end);  // before the program has written a line: every write it makes fails
    test_end = -1;
  }
  ASSERT_GT(parent, 0);
  Leftovers left;
  left.groups.push_back(parent);
  // With its pipe gone the game plays on for a while: its log goes out every 180 frames and fails.
  const size_t presents = c.how == Hangup::ToTheFirstProcessWithItsPipeGone ? 600 : 1;
  const bool ready = within(std::chrono::seconds(120), [&] {
    if (test_end >= 0) drain(test_end);
    return line_count(dir_.file("presents.csv")) > presents || !alive(parent);
  });
  const pid_t game = desktop::child_of(parent);
  left.groups.push_back(game);
  left.pids = {game};
  ASSERT_TRUE(ready) << kit::ReadFile(dir_.file("err.txt"));
  ASSERT_GT(game, 0) << "no game: " << kit::ReadFile(dir_.file("boot.txt"));

  switch (c.how) {
    case Hangup::ToTheFirstProcess:
    case Hangup::ToTheFirstProcessWithItsPipeGone:
      kill(parent, SIGHUP);
      break;
    case Hangup::ToTheGame:
      kill(game, SIGHUP);
      break;
    case Hangup::TheTerminalClosed:
      close(test_end);  // the kernel hangs the terminal up and tells its session's leader
      break;
  }
  EXPECT_EQ(wait_status(parent, std::chrono::seconds(120)), c.code) << kit::ReadFile(dir_.file("err.txt"));
  EXPECT_TRUE(within(std::chrono::seconds(30), [&] { return !alive(game); })) << "the game outlived its parent";
  // This session's save replaced the earlier one, which became the backup.
  EXPECT_TRUE(kit::ReadFile(dir_.file("saves/save.srm.bak")) == earlier_save()) << "no save was written";
  const std::string save = kit::ReadFile(dir_.file("saves/save.srm"));
  EXPECT_EQ(save.size(), 2048u);
  EXPECT_TRUE(save.size() == 2048 && save.substr(1) == earlier_save().substr(1));
  EXPECT_EQ(kit::ReadFile(dir_.file("boot.txt")).find("attempt candidate=0"), std::string::npos)
      << "no second game: " << kit::ReadFile(dir_.file("boot.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Hangups, HangupSignal,
    ::testing::Values(HangupCase{"ToTheFirstProcess", Hangup::ToTheFirstProcess, "129"},
                      HangupCase{"ToTheGame", Hangup::ToTheGame, "0"},
                      HangupCase{"ToTheFirstProcessWithItsPipeGone", Hangup::ToTheFirstProcessWithItsPipeGone, "129"},
                      HangupCase{"TheTerminalClosed", Hangup::TheTerminalClosed, "129"}),
    [](const ::testing::TestParamInfo<HangupCase>& info) { return std::string(info.param.name); });

// ---- Started from a terminal -----------------------------------------------------------------

// A pseudo-terminal to start a program on: the program's end, and the test's end, which the test
// keeps drained and closes to hang the terminal up. With `tostop`, as "stty tostop" sets it: a
// process of a background group that writes to it is stopped (SIGTTOU).
struct Terminal {
  explicit Terminal(bool tostop = false) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      why_not = std::string("no pseudo-terminal: ") + std::strerror(errno);
      return;
    }
    program = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios mode {};
    if (program < 0 || tcgetattr(program, &mode) != 0) {
      why_not = std::string("cannot open the terminal's end: ") + std::strerror(errno);
      return;
    }
    if (tostop) {
      mode.c_lflag |= TOSTOP;
      if (tcsetattr(program, TCSANOW, &mode) != 0) why_not = std::string("cannot set tostop: ") + std::strerror(errno);
    }
  }
  ~Terminal() {
    close_program_end();
    hang_up();
  }
  // The program has its own copy once started.
  void close_program_end() {
    if (program >= 0) close(program);
    program = -1;
  }
  // The kernel hangs the terminal up and tells its session's leader (and foreground group).
  void hang_up() {
    if (master >= 0) close(master);
    master = -1;
  }
  void drain_output() {
    if (master >= 0) drain(master);
  }
  int master = -1, program = -1;
  std::string why_not;
};

// Started with nohup from a terminal that then closes: the hangup was asked to be ignored, so the
// game plays on without its terminal, and when the player quits later this play is saved. Here the
// first process leads the terminal's session, so the kernel's hangup reaches it directly, as a
// shell's passed-on hangup reaches a job.
TEST_F(BootProgram, UnderNohupTheGameOutlivesItsTerminalAndSavesAtTheQuit) {
  const std::string exe = desktop::program_copy(kProgram, dir_.path());
  fs::create_directories(dir_.file("saves"));
  kit::WriteFile(dir_.file("saves/save.srm"), earlier_save());
  Terminal terminal;
  if (!terminal.why_not.empty()) GTEST_SKIP() << terminal.why_not;
  Stdio io;
  io.fd = terminal.program;
  io.terminal = true;
  io.ignore_hangup = true;
  const pid_t parent = start_program(exe, dir_.path(), {"--config", "config.ini", "cart.sfc"},
                                     {"DORVAK_BOOT_TRACE=boot.txt", "CORVANE_PRESENT_LOG=presents.csv"}, true, io);
  terminal.close_program_end();
  ASSERT_GT(parent, 0);
  Leftovers left;
  left.groups.push_back(parent);
  const bool ready = within(std::chrono::seconds(120), [&] {
    terminal.drain_output();
    return line_count(dir_.file("presents.csv")) > 1 || !alive(parent);
  });
  const pid_t game = desktop::child_of(parent);
  left.groups.push_back(game);
  left.pids = {game};
  ASSERT_TRUE(ready) << kit::ReadFile(dir_.file("err.txt"));
  ASSERT_GT(game, 0) << "no game: " << kit::ReadFile(dir_.file("boot.txt"));

  terminal.hang_up();
  const size_t at_hangup = line_count(dir_.file("presents.csv"));
  // Two seconds of play after the hangup, or the end of the run.
  within(std::chrono::seconds(120),
         [&] { return line_count(dir_.file("presents.csv")) > at_hangup + 120 || !alive(parent); });
  EXPECT_TRUE(alive(parent)) << "the hangup ended the run: " << kit::ReadFile(dir_.file("err.txt"));
  EXPECT_TRUE(alive(game)) << "the hangup ended the game";

  kill(parent, SIGTERM);  // the player's quit, later
  EXPECT_EQ(wait_status(parent, std::chrono::seconds(120)), std::to_string(128 + SIGTERM))
      << kit::ReadFile(dir_.file("err.txt"));
  EXPECT_TRUE(kit::ReadFile(dir_.file("saves/save.srm.bak")) == earlier_save()) << "no save was written";
  EXPECT_EQ(kit::ReadFile(dir_.file("saves/save.srm")).size(), 2048u);
  EXPECT_EQ(kit::ReadFile(dir_.file("boot.txt")).find("attempt candidate=0"), std::string::npos)
      << "no second game: " << kit::ReadFile(dir_.file("boot.txt"));
}

// With "stty tostop" a background group that writes to the terminal is stopped. The game leads a
// group of its own, which is such a group, and writes its log there: it must play all the same,
// become stable and end as the first process's run.
TEST_F(BootProgram, AGameStartedOnATerminalWithTostopPlays) {
  const std::string exe = desktop::program_copy(kProgram, dir_.path());
  Terminal terminal(true);
  if (!terminal.why_not.empty()) GTEST_SKIP() << terminal.why_not;
  Stdio io;
  io.fd = terminal.program;
  io.terminal = true;
  // 240 paced frames pass both marks of stability; the timeout is far beyond them.
  const pid_t parent = start_program(exe, dir_.path(), {"--config", "config.ini", "cart.sfc"},
                                     {"CORVANE_RUN_FRAMES=240", "DORVAK_BOOT_TRACE=boot.txt",
                                      "DORVAK_BOOT_TIMEOUT_MS=60000"},
                                     true, io);
  terminal.close_program_end();
  ASSERT_GT(parent, 0);
  Leftovers left;
  left.groups.push_back(parent);
  left.pids.push_back(parent);
  int status = 0;
  const bool ended = within(std::chrono::seconds(120), [&] {
    terminal.drain_output();
    return waitpid(parent, &status, WNOHANG) == parent;
  });
  ASSERT_TRUE(ended) << "the run did not end: " << kit::ReadFile(dir_.file("boot.txt"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(lines(kit::ReadFile(dir_.file("boot.txt"))),
            (std::vector<std::string>{"attempt candidate=-1 code=0", "stable candidate=-1 code=0"}));
}

// ---- Standard streams closed ------------------------------------------------------------------

// Where a process's descriptor leads ("/dev/null", "socket:[…]", a path), or "" when it is closed.
std::string descriptor(pid_t pid, int fd) {
  char target[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// Started with standard input, output and error closed: the numbers 0-2 would go to the next files
// and sockets the program opens, and its output into them. Both processes hold them on /dev/null,
// the game plays to its end and saves, and config.ini holds no stray output.
TEST_F(BootProgram, WithItsStandardStreamsClosedTheGamePlaysAndWritesNothingAstray) {
  const std::string exe = desktop::program_copy(kProgram, dir_.path());
  const std::string config = kit::ReadFile(dir_.file("config.ini"));
  Stdio io;
  io.closed = true;
  const pid_t parent =
      start_program(exe, dir_.path(), {"cart.sfc"},
                    {"CORVANE_RUN_FRAMES=240", "DORVAK_BOOT_TRACE=boot.txt", "CORVANE_PRESENT_LOG=presents.csv"}, false,
                    io);
  ASSERT_GT(parent, 0);
  Leftovers left;
  left.pids.push_back(parent);
  pid_t game = 0;
  const bool playing = within(std::chrono::seconds(120), [&] {
    game = desktop::child_of(parent);
    return (game > 0 && line_count(dir_.file("presents.csv")) > 1) || !alive(parent);
  });
  left.pids.push_back(game);
  ASSERT_TRUE(playing);
  ASSERT_GT(game, 0) << kit::ReadFile(dir_.file("boot.txt"));
  for (const pid_t pid : {parent, game})
    for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(descriptor(pid, fd), "/dev/null") << "pid " << pid << " fd " << fd;
  EXPECT_EQ(wait_status(parent, std::chrono::seconds(120)), "0");
  EXPECT_EQ(lines(kit::ReadFile(dir_.file("boot.txt"))),
            (std::vector<std::string>{"attempt candidate=-1 code=0", "stable candidate=-1 code=0"}));
  EXPECT_EQ(kit::ReadFile(dir_.file("saves/save.srm")).size(), 2048u);
  // The settings as they were, with the ROM remembered, nothing else.
  std::string expected = config;
  const std::string rom_line = "Rom = \"\"";
  expected.replace(expected.find(rom_line), rom_line.size(), "Rom = \"" + dir_.file("cart.sfc") + "\"");
  EXPECT_EQ(kit::ReadFile(dir_.file("config.ini")), expected);
}

// ---- No /proc -------------------------------------------------------------------------------

// Without /proc the first process cannot find its own file, which it runs again as the game: it
// says so, on stderr and in a box, and the run ends with 1.
TEST_F(BootProgram, WithoutProcTheStartSaysWhyItCannotGoOn) {
  const std::string exe = desktop::program_copy(kProgram, dir_.path());
  Stdio io;
  io.without_proc = true;
  const pid_t pid = start_program(exe, dir_.path(), {"cart.sfc"},
                                  {"DORVAK_BOOT_TRACE=boot.txt", "DORVAK_BOX_LOG=boxes.txt"}, false, io);
  ASSERT_GT(pid, 0);
  const std::string status = wait_status(pid, std::chrono::seconds(120));
  if (status == std::to_string(kNoHiddenProc)) GTEST_SKIP() << "no mount namespace of its own to hide /proc in";
  const std::string err = kit::ReadFile(dir_.file("err.txt"));
  EXPECT_EQ(status, "1") << err;
  EXPECT_NE(err.find("/proc/self/exe: No such file or directory"), std::string::npos) << err;
  EXPECT_EQ(lines(kit::ReadFile(dir_.file("boxes.txt"))), std::vector<std::string>{"Cannot start"});
  EXPECT_EQ(kit::ReadFile(dir_.file("boot.txt")).find("attempt"), std::string::npos);
}

// ---- A start that cannot go on, and one that can --------------------------------------------

// A refused start is said on stderr and in a "Cannot start" box; the run ends with 1 and no game
// plays. `trace` is the watchdog's trace file.
void expect_refused(const std::string& status, const std::string& err, const std::vector<std::string>& said,
                    const std::string& boxes, const std::string& trace) {
  EXPECT_EQ(status, "1") << err;
  for (const std::string& text : said) EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << err;
  EXPECT_EQ(lines(kit::ReadFile(boxes)), std::vector<std::string>{"Cannot start"}) << err;
  EXPECT_EQ(kit::ReadFile(trace).find("stable"), std::string::npos) << kit::ReadFile(trace);
}

// The program file gone by the time the first process runs it again as the game: no game can be
// started, and the run says so with the system's reason (in SDL's words after ours).
TEST_F(BootProgram, AGameThatCannotBeStartedIsSaid) {
  const std::string exe = desktop::program_copy(kProgram, dir_.path());
  Stdio io;
  io.program_removed = true;
  const pid_t pid = start_program(exe, dir_.path(), {"cart.sfc"},
                                  {"CORVANE_RUN_FRAMES=60", "DORVAK_BOOT_TRACE=" + dir_.file("boot.txt"),
                                   "DORVAK_BOX_LOG=" + dir_.file("boxes.txt")},
                                  false, io);
  ASSERT_GT(pid, 0);
  const std::string status = wait_status(pid, std::chrono::seconds(120));
  ASSERT_NE(status, std::to_string(kNoSetUp));
  expect_refused(status, kit::ReadFile(dir_.file("err.txt")),
                 {"The game could not be started: ", "failed: No such file or directory"},
                 dir_.file("boxes.txt"), dir_.file("boot.txt"));
}

// The program's folder gone too: the first process cannot move into it, and says so.
TEST_F(BootProgram, AProgramFolderThatCannotBeEnteredIsSaid) {
  // As the program finds its folder: through /proc/self/exe, with no link left in the path.
  const std::string game = fs::canonical(dir_.path()).string() + "/game";
  fs::create_directory(game);
  const std::string exe = desktop::program_copy(kProgram, game);
  Stdio io;
  io.folder_removed = true;
  const pid_t pid = start_program(exe, dir_.path(), {dir_.file("cart.sfc")},
                                  {"CORVANE_RUN_FRAMES=60", "DORVAK_BOOT_TRACE=" + dir_.file("boot.txt"),
                                   "DORVAK_BOX_LOG=" + dir_.file("boxes.txt")},
                                  false, io);
  ASSERT_GT(pid, 0);
  const std::string status = wait_status(pid, std::chrono::seconds(120));
  ASSERT_NE(status, std::to_string(kNoSetUp));
  expect_refused(status, kit::ReadFile(dir_.file("err.txt")),
                 {"The program cannot enter its folder " + game + "/: No such file or directory"}, dir_.file("boxes.txt"),
                 dir_.file("boot.txt"));
  EXPECT_EQ(kit::ReadFile(dir_.file("boot.txt")).find("attempt"), std::string::npos);
}

// A descriptor left open at or above a lowered open-file limit is none of the game's business, and
// once kept SDL from starting it ("Cannot start" with a reason that was not the cause): the game
// plays to its end and saves.
TEST_F(BootProgram, ADescriptorAboveALoweredFileLimitDoesNotStopTheStart) {
  const std::string exe = desktop::program_copy(kProgram, dir_.path());
  Stdio io;
  io.descriptor_above_limit = true;
  const pid_t pid = start_program(exe, dir_.path(), {"cart.sfc"},
                                  {"CORVANE_RUN_FRAMES=240", "DORVAK_BOOT_TRACE=boot.txt", "DORVAK_BOX_LOG=boxes.txt"},
                                  false, io);
  ASSERT_GT(pid, 0);
  const std::string status = wait_status(pid, std::chrono::seconds(120));
  ASSERT_NE(status, std::to_string(kNoSetUp));
  const std::string err = kit::ReadFile(dir_.file("err.txt"));
  EXPECT_EQ(status, "0") << err;
  EXPECT_EQ(lines(kit::ReadFile(dir_.file("boot.txt"))),
            (std::vector<std::string>{"attempt candidate=-1 code=0", "stable candidate=-1 code=0"}))
      << err;
  EXPECT_EQ(kit::ReadFile(dir_.file("boxes.txt")), "") << err;
  EXPECT_EQ(kit::ReadFile(dir_.file("saves/save.srm")).size(), 2048u) << err;
}

// Under an X server SDL shows a message box from a fork of the game. The game is killed while its
// "Save not written" box is open: the box goes with it, and the parent, told of the failed save,
// ends with the game's end and starts no other. This test reruns its own program under xvfb-run.
bool x_child() { return std::getenv("DORVAK_X11_CHILD") != nullptr; }

TEST(BoxOfAKilledGame, GoesWithIt) {
  if (x_child()) GTEST_SKIP() << "the parent's test";
  if (!menu_test::have("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  kit::TempDir io("dorvak-box-x11");
  // The X client libraries leak at unload, so nothing under the server checks for leaks.
  const std::string command = "xvfb-run -a -s '-screen 0 1024x768x24' env DORVAK_X11_CHILD=1 ASAN_OPTIONS=detect_leaks=0 '" +
                              menu_test::self() + "' --gtest_filter='BoxOfAKilledGameX11.*' > '" + io.file("out") +
                              "' 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << kit::ReadFile(io.file("out"));
  EXPECT_NE(kit::ReadFile(io.file("out")).find("[  PASSED  ] 1 test"), std::string::npos) << kit::ReadFile(io.file("out"));
}

class BoxOfAKilledGameX11 : public BootProgram {
 protected:
  void SetUp() override {
    if (!x_child()) GTEST_SKIP() << "runs under xvfb-run only";
    BootProgram::SetUp();
  }
};

TEST_F(BoxOfAKilledGameX11, GoesWithIt) {
  const std::string exe = desktop::program_copy(kProgram, dir_.path());
  fs::create_directories(dir_.file("saves/save.srm.tmp"));  // the battery save cannot be written
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr);
  const pid_t parent = start_program(exe, dir_.path(), {"--config", "config.ini", "cart.sfc"},
                                     {"SDL_VIDEO_DRIVER=x11", std::string("DISPLAY=") + display,
                                      "DORVAK_BOOT_TRACE=boot.txt", "DORVAK_WINDOW_TRACE=windows.txt",
                                      "DORVAK_BOX_LOG=boxes.txt"},
                                     true);
  ASSERT_GT(parent, 0);
  Leftovers left;
  left.groups.push_back(parent);
  const bool shown = within(std::chrono::seconds(120), [&] { return line_count(dir_.file("windows.txt")) >= 1; });
  const pid_t game = desktop::child_of(parent);
  left.groups.push_back(game);
  left.pids.push_back(game);
  ASSERT_TRUE(shown) << kit::ReadFile(dir_.file("err.txt"));
  ASSERT_GT(game, 0);
  kill(game, SIGTERM);  // the player closes the window
  pid_t box = 0;
  const bool asked = within(std::chrono::seconds(120), [&] {
    box = kit::ReadFile(dir_.file("boxes.txt")) == "Save not written\n" ? desktop::child_of(game) : 0;
    return box > 0;
  });
  left.pids.push_back(box);
  ASSERT_TRUE(asked) << kit::ReadFile(dir_.file("boxes.txt")) << kit::ReadFile(dir_.file("err.txt"));

  kill(game, SIGKILL);
  EXPECT_EQ(wait_status(parent, std::chrono::seconds(120)), std::to_string(128 + SIGKILL))
      << kit::ReadFile(dir_.file("err.txt"));
  EXPECT_TRUE(within(std::chrono::seconds(30), [&] { return !alive(box); })) << "the box outlived its game";
  EXPECT_EQ(kit::ReadFile(dir_.file("boot.txt")).find("attempt candidate=0"), std::string::npos)
      << kit::ReadFile(dir_.file("boot.txt"));
}

// ---- Paths relative to where the player stands ----------------------------------------------

// The player's folder "home" with roms/cart.sfc and conf/my.ini; the program is elsewhere.
class RelativePaths : public BootProgram {
 protected:
  void SetUp() override {
    BootProgram::SetUp();
    fs::create_directories(home_ + "/roms");
    fs::create_directories(home_ + "/conf");
    desktop::write_cart(home_ + "/roms/cart.sfc");
    kit::WriteFile(home_ + "/conf/my.ini", kit::ReadFile(dir_.file("config.ini")));
  }
  // The ROM was found and the relative config is the one in use: it now caches the ROM's path.
  void expect_played(const desktop::RunResult& r) {
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(kit::ReadFile(home_ + "/conf/my.ini").find("Rom = \"" + home_ + "/roms/cart.sfc\""), std::string::npos)
        << kit::ReadFile(home_ + "/conf/my.ini");
    EXPECT_EQ(lines(kit::ReadFile(home_ + "/boot.txt")),
              (std::vector<std::string>{"attempt candidate=-1 code=0", "failed candidate=-1 code=0"}));
  }
  std::string home_ = dir_.file("home");
};

TEST_F(RelativePaths, TheProgramFindsTheRomAndConfigWhereThePlayerStands) {
  const std::string exe = desktop::program_copy(kProgram, dir_.path());
  for (const char* args : {"--config conf/my.ini roms/cart.sfc", "--rom roms/cart.sfc --config conf/my.ini"}) {
    SCOPED_TRACE(args);
    fs::remove(home_ + "/boot.txt");
    kit::WriteFile(home_ + "/conf/my.ini", kit::ReadFile(dir_.file("config.ini")));
    expect_played(desktop::run_program(exe, home_, args, {"CORVANE_RUN_FRAMES=60", "DORVAK_BOOT_TRACE=" + home_ + "/boot.txt"}));
  }
}

TEST_F(RelativePaths, RunScriptPassesThemOnResolved) {
  // The script itself in a repository of its own: its dependency set-up and the build are stood in
  // for (an empty cache file, a cmake that does nothing), the build folder holds the program.
  const std::string repo = dir_.file("repo");
  fs::create_directories(repo + "/tools");
  fs::copy_file(std::string(DORVAK_SOURCE_DIR) + "/tools/run.sh", repo + "/tools/run.sh");
  kit::WriteFile(repo + "/tools/setup-deps.sh", "echo /dev/null\n");
  const std::string bin = dir_.file("bin");
  fs::create_directories(bin);
  kit::WriteFile(bin + "/cmake", "#!/bin/sh\nexit 0\n");
  fs::permissions(bin + "/cmake", fs::perms::owner_all);
  desktop::program_copy(kProgram, dir_.path());
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  const auto r = desktop::run_program("bash", home_, "'" + repo + "/tools/run.sh' --config conf/my.ini roms/cart.sfc",
                                      {"PATH=" + bin + ":" + path, "DORVAK_BUILD=" + dir_.path(),
                                       "CORVANE_RUN_FRAMES=60", "DORVAK_BOOT_TRACE=" + home_ + "/boot.txt"});
  expect_played(r);
}

// ---- A program folder the player cannot write ---------------------------------------------

struct LockedCase {
  const char* name;
  bool config;    // a readable config.ini beside the program
  bool fallback;  // only "fallback", where a child reports, is locked; the folder itself is open
};
void PrintTo(const LockedCase& c, std::ostream* os) { *os << c.name; }

// The program and the cartridge in "game", with a folder in it that the player may read but not
// write; the run's trace and output go to "out", which anyone may write. As root, the player is
// `nobody` (root writes through any mode bits); otherwise the locked folder loses its write bits.
class ReadOnlyFolder : public BootProgram, public ::testing::WithParamInterface<LockedCase> {
 protected:
  void SetUp() override {
    BootProgram::SetUp();
    as_root_ = geteuid() == 0;
    if (as_root_ && !menu_test::have("setpriv")) GTEST_SKIP() << "running as root without setpriv to become nobody";
    if (as_root_ && !desktop::can_become_nobody())
      GTEST_SKIP() << "running as root without the capability to change user ids (CAP_SETUID), so not as nobody";
    const LockedCase& c = GetParam();
    const fs::perms readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(dir_.path(), readable);
    fs::create_directory(game_);
    fs::create_directory(out_);
    fs::permissions(out_, fs::perms::all);
    exe_ = desktop::program_copy(kProgram, game_);
    fs::permissions(exe_, readable);
    fs::copy_file(dir_.file("cart.sfc"), game_ + "/cart.sfc");
    if (c.config) fs::copy_file(dir_.file("config.ini"), game_ + "/config.ini");
    for (const char* name : {"cart.sfc", "config.ini"})
      if (fs::exists(game_ + "/" + name))
        fs::permissions(game_ + "/" + name, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    if (c.fallback) {
      fs::create_directory(locked_);
      fs::permissions(game_, fs::perms::all);
    }
    if (!as_root_)
      fs::permissions(locked_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    if (player_can_write_locked()) GTEST_SKIP() << "the player can write " << locked_ << " here";
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(locked_, fs::perms::owner_write, fs::perm_options::add, ec);
  }
  std::vector<std::string> as_player(std::vector<std::string> command) {
    if (as_root_) command.insert(command.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return command;
  }
  // A file the player made there would mean the set-up grants what it must not.
  bool player_can_write_locked() {
    const std::string probe = locked_ + "/probe";
    std::string line;
    for (const std::string& word : as_player({"sh", "-c", "echo > '" + probe + "'"})) line += "\"" + word + "\" ";
    const bool wrote = std::system((line + "2>/dev/null").c_str()) == 0 || fs::exists(probe);
    std::error_code ec;
    fs::remove(probe, ec);
    return wrote;
  }
  // The player's start of the program (stdout and stderr in out/); its exit status as wait_status. A
  // child that did start plays a short while and ends by itself.
  std::string run_as_player() {
    const std::vector<std::string> command = as_player({exe_, game_ + "/cart.sfc"});
    const pid_t pid = start_program(command.front(), out_, {command.begin() + 1, command.end()},
                                    {"CORVANE_RUN_FRAMES=120", "DORVAK_BOOT_TRACE=" + out_ + "/boot.txt",
                                     "DORVAK_BOX_LOG=" + out_ + "/boxes.txt"});
    return wait_status(pid, std::chrono::seconds(120));
  }
  bool as_root_ = false;
  std::string game_ = dir_.file("game");
  std::string locked_ = GetParam().fallback ? game_ + "/fallback" : game_;
  std::string out_ = dir_.file("out");
  std::string exe_;
};

TEST_P(ReadOnlyFolder, SaysWhyAndStartsNoChildThatCannotReport) {
  const std::string status = run_as_player();
  const std::string err = kit::ReadFile(out_ + "/err.txt");
  EXPECT_NE(status, "0") << err;
  EXPECT_NE(status, "hung") << err;
  EXPECT_NE(err.find("folder " + fs::canonical(locked_).string() + "/: Permission denied"), std::string::npos) << err;
  // The watchdog never got to its first attempt.
  EXPECT_EQ(kit::ReadFile(out_ + "/boot.txt").find("attempt"), std::string::npos)
      << kit::ReadFile(out_ + "/boot.txt") << err;
  // Where a display can show it, the player is told in a box.
  EXPECT_EQ(lines(kit::ReadFile(out_ + "/boxes.txt")), std::vector<std::string>{"Folder not writable"});
}

INSTANTIATE_TEST_SUITE_P(Locked, ReadOnlyFolder,
                         ::testing::Values(LockedCase{"NoConfig", false, false}, LockedCase{"ReadableConfig", true, false},
                                           LockedCase{"OnlyFallback", true, true}),
                         [](const ::testing::TestParamInfo<LockedCase>& info) { return std::string(info.param.name); });

}  // namespace
