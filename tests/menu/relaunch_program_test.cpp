// The real dorvak program's relaunch at the end of a run, as the watched child itself (no watching
// parent to retry): a reboot ends the run, and a new instance that cannot be started makes the exit
// code 1. The run reads its script from a pipe, so the test knows the program is running when it
// takes away the file the program was started from.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../host/desktop_support.h"
#include "kit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The script pipe, open for blocking writes once the program opens it for reading; -1 when `pid`
// ended first (it is then reaped).
int open_script(const std::string& path, pid_t pid) {
  for (;;) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);
      return fd;
    }
    if (errno != ENXIO) {
      ADD_FAILURE() << path << ": " << std::strerror(errno);
      return -1;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) return -1;
    usleep(10000);
  }
}

const std::string kProgram = DORVAK_PROGRAM;

TEST(RelaunchProgram, ARelaunchThatCannotStartEndsTheRunWithOne) {
  const struct {
    const char* script;
    int code;
  } cases[] = {
      {"wait 5\nhostoption Reboot 1\n", 1},
      // Without a reboot nothing is relaunched: the missing file alone changes nothing.
      {"wait 5\n", 0},
  };
  for (const auto& c : cases) {
    kit::TempDir dir("dorvak-relaunch");
    kit::WriteFile(dir.file("config.ini"),
                   desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                                 {"DisableFrameDelay = 0", "DisableFrameDelay = 1"}}));
    desktop::write_cart(dir.file("cart.sfc"));
    const std::string exe = desktop::program_copy(kProgram, dir.path());
    ASSERT_EQ(mkfifo(dir.file("run.txt").c_str(), 0600), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      const int fd = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
      setenv("SDL_AUDIO_DRIVER", "dummy", 1);
      setenv("SDL_RENDER_DRIVER", "software", 1);
      setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
      setenv("CORVANE_RUN_FRAMES", "60", 1);
      execl(exe.c_str(), exe.c_str(), "--dorvak-boot-status", "boot-status", "--config", "config.ini", "--script",
            "run.txt", "cart.sfc", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    const int fifo = open_script(dir.file("run.txt"), pid);
    ASSERT_GE(fifo, 0) << kit::ReadFile(dir.file("err.txt"));
    ASSERT_TRUE(fs::remove(exe));
    int status = 0;
    ASSERT_EQ(write(fifo, c.script, std::strlen(c.script)), static_cast<ssize_t>(std::strlen(c.script)));
    close(fifo);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code) << c.script << kit::ReadFile(dir.file("err.txt"));
  }
}

// A reboot of a watched game: the new instance, a watchdog of its own, is started detached, so the
// old parent, which ends everything its game leaves behind, lets it play to its end.
TEST(RelaunchProgram, ARebootOutlivesTheEndOfTheRunThatAskedForIt) {
  kit::TempDir dir("dorvak-relaunch-watched");
  kit::WriteFile(dir.file("config.ini"),
                 desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                               {"DisableFrameDelay = 0", "DisableFrameDelay = 1"}}));
  desktop::write_cart(dir.file("cart.sfc"));
  kit::WriteFile(dir.file("run.txt"), "wait 5\nhostoption Reboot 1\n");
  const std::string trace = dir.file("boot.txt");
  const auto r = desktop::run_program(kProgram, dir.path(), "--config config.ini --script run.txt cart.sfc",
                                      {"CORVANE_RUN_FRAMES=60", "DORVAK_BOOT_TRACE=" + trace,
                                       "DORVAK_BOX_LOG=" + dir.file("boxes.txt")});
  EXPECT_EQ(r.code, 0) << r.err;
  // Each run: an attempt on the live configuration, whose game ends well before stability. The new
  // instance plays in the same folder once the old one has ended, so their lines do not interleave.
  const std::vector<std::string> both = {"attempt candidate=-1 code=0", "failed candidate=-1 code=0",
                                         "attempt candidate=-1 code=0", "failed candidate=-1 code=0"};
  for (int i = 0; i < 2400 && desktop::lines(kit::ReadFile(trace)).size() < both.size(); ++i) usleep(50000);
  EXPECT_EQ(desktop::lines(kit::ReadFile(trace)), both);
  EXPECT_EQ(kit::ReadFile(dir.file("boxes.txt")), "");
}

// The old copy takes long to end after its game asked for a reboot: its first process is held stopped
// (SIGSTOP) for longer than a player's start waits for a copy that is ending. The new instance waits
// for it rather than being refused as a second copy, and plays in the same folder once it has ended.
TEST(RelaunchProgram, ARebootWaitsForTheCopyItReplacesToEnd) {
  kit::TempDir dir("dorvak-relaunch-wait");
  kit::WriteFile(dir.file("config.ini"),
                 desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                               {"DisableFrameDelay = 0", "DisableFrameDelay = 1"}}));
  desktop::write_cart(dir.file("cart.sfc"));
  const std::string exe = desktop::program_copy(kProgram, dir.path());
  ASSERT_EQ(mkfifo(dir.file("run.txt").c_str(), 0600), 0);
  const pid_t first = fork();
  if (first == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    const int fd = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    setpgid(0, 0);
    desktop::headless_child_env(
        {"DORVAK_BOOT_TRACE=boot.txt", "DORVAK_BOX_LOG=" + dir.file("boxes.txt"), "CORVANE_RUN_FRAMES=60"});
    execl(exe.c_str(), exe.c_str(), "--config", "config.ini", "--script", "run.txt", "cart.sfc",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(first, 0);
  // The game opens its script, the pipe, once it runs: then its first process is held.
  const int fifo = open_script(dir.file("run.txt"), first);
  ASSERT_GE(fifo, 0) << kit::ReadFile(dir.file("err.txt"));
  const pid_t game = desktop::child_of(first);
  // What a failed check leaves: the first process, held, and its game.
  struct Held {
    pid_t first, game;
    bool ended = false;
    ~Held() {
      if (ended) return;
      if (game > 0) kill(game, SIGKILL);
      kill(first, SIGKILL);
      kill(first, SIGCONT);
      waitpid(first, nullptr, 0);
    }
  } held{first, game};
  ASSERT_GT(game, 0);
  ASSERT_EQ(kill(first, SIGSTOP), 0);
  const char* script = "wait 5\nhostoption Reboot 1\n";
  ASSERT_EQ(write(fifo, script, std::strlen(script)), static_cast<ssize_t>(std::strlen(script)));
  close(fifo);
  // The game relaunches and ends; its first process, stopped, cannot notice.
  for (int i = 0; i < 2400 && kit::ReadFile("/proc/" + std::to_string(game) + "/stat").find(") Z") == std::string::npos; ++i)
    usleep(50000);
  sleep(4);
  kill(first, SIGCONT);
  held.ended = true;
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << kit::ReadFile(dir.file("err.txt"));
  const std::string trace = dir.file("boot.txt");
  const std::vector<std::string> both = {"attempt candidate=-1 code=0", "failed candidate=-1 code=0",
                                         "attempt candidate=-1 code=0", "failed candidate=-1 code=0"};
  for (int i = 0; i < 2400 && desktop::lines(kit::ReadFile(trace)).size() < both.size(); ++i) usleep(50000);
  EXPECT_EQ(desktop::lines(kit::ReadFile(trace)), both) << kit::ReadFile(dir.file("err.txt"));
  EXPECT_EQ(kit::ReadFile(dir.file("boxes.txt")), "") << "the new instance was refused";
}

}  // namespace
