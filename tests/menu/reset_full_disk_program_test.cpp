// The real dorvak program when a restart or a quit needs a save it cannot write: Reset on a full
// disk, the menu's close on a full disk, and an autosave that cannot be written at quit. The program
// works in its executable's folder, which lies on a small file system of its own where the disk must
// run full; its output goes to files outside, which the test reads while the game runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../host/desktop_support.h"
#include "../host/programs/child_process.h"
#include "../host/program_disk.h"
#include "kit/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using desktop::lines;

const std::string kProgram = DORVAK_PROGRAM;

// Without battery RAM only the autosave is at stake.
using desktop::cart_without_battery;

// 2 KiB of battery RAM, whose first byte the cartridge counts frames in.
std::string cart_with_battery() {
  const std::vector<uint8_t> bytes = desktop::backdrop_cart();
  return std::string(bytes.begin(), bytes.end());
}

// Reset on a key a script can press (it sends no modifiers).
std::string config(bool autosave) {
  return desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                       {"Reset = Ctrl+r", "Reset = F11"},
                                       {"Autosave = 0", autosave ? "Autosave = 1" : "Autosave = 0"}});
}

std::string old_save() {
  std::string save(2048, '\0');
  for (size_t i = 0; i < save.size(); ++i) save[i] = static_cast<char>(i * 7 + 1);
  return save;
}

// The frames a run reports at its end (`how` it ended, as the log words it).
int frames_run(const std::string& out, const std::string& how) {
  const std::string lead = "exit: " + how + " after ";
  const size_t at = out.find(lead);
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + lead.size());
}

// Whether `written` is `save` after `frames` frames: the cartridge counts every frame after the first
// in its first byte.
bool holds_frames(const std::string& written, std::string save, int frames) {
  save[0] = static_cast<char>(static_cast<uint8_t>(save[0]) + frames - 1);
  return written == save;
}

struct Played {
  bool exited = false;
  int exit_code = -1;
  std::string out, err, boxes;
};

// The game as the watched child itself (its exit code is the run's) in `dir`, reading its script
// from a pipe; `frames` ends it after that many frames. Once it reads the script it is running, and
// its executable is deleted: a new instance it starts cannot start, which ends the run with 1, so
// none outlives the test.
Played play(const std::string& dir, const std::string& script, int frames) {
  kit::TempDir io("dorvak-reset-io");
  const std::string out = io.file("out"), err = io.file("err"), pipe = io.file("script.txt"),
                    boxes = io.file("boxes.txt");
  Played r;
  if (mkfifo(pipe.c_str(), 0600) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.c_str()) != 0) _exit(121);
    setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    setenv("DORVAK_BOX_LOG", boxes.c_str(), 1);
    setenv("CORVANE_RUN_FRAMES", std::to_string(frames).c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    execl("./dorvak", "./dorvak", "--dorvak-boot-status", "boot-status", "--config", "config.ini", "--script",
          pipe.c_str(), "cart.sfc", static_cast<char*>(nullptr));
    _exit(122);
  }
  if (pid < 0) return r;
  // The pipe opens for writing once the program opens it for reading (or never, if it ended). A
  // generous bound guards against a hang only.
  int status = 0;
  bool ended = false;
  int fifo = -1;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!ended && std::chrono::steady_clock::now() < limit) {
    fifo = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fifo >= 0) break;
    ended = waitpid(pid, &status, WNOHANG) == pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fifo >= 0) {
    fs::remove(dir + "/dorvak");
    fcntl(fifo, F_SETFL, 0);
    if (write(fifo, script.data(), script.size()) != static_cast<ssize_t>(script.size())) ADD_FAILURE() << "script";
    close(fifo);
  }
  while (!ended && std::chrono::steady_clock::now() < limit) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  r.exited = ended && WIFEXITED(status);
  r.exit_code = r.exited ? WEXITSTATUS(status) : -1;
  r.out = kit::ReadFile(out);
  r.err = kit::ReadFile(err);
  r.boxes = kit::ReadFile(boxes);
  return r;
}

// The program's folder on a tmpfs of its own, with its configuration.
class Disk : public smalldisk::ProgramFolder {
 public:
  explicit Disk(const std::string& cart) : ProgramFolder(kProgram, cart, "dorvak-reset-disk") {
    if (why_not().empty()) kit::WriteFile(file("config.ini"), config(false));
  }
};

// Reset on a full disk: the new instance would start on the old save.srm and this play's battery
// RAM would be lost. The game plays on instead and says why. Here the disk stays full, so the quit
// at the run's end cannot save either, and says so in its box.
TEST(ResetFullDisk, AResetWithoutRoomForTheBatterySaveKeepsPlaying) {
  Disk disk(cart_with_battery());
  if (!disk.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << disk.why_not();
  fs::create_directories(disk.file("saves"));
  kit::WriteFile(disk.file("saves/save.srm"), old_save());
  ASSERT_TRUE(smalldisk::fill(disk.file("filler")));

  const Played r = play(disk.path(), "wait 30\nhostkey F11\n", 90);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(frames_run(r.out, "RUN_FRAMES reached"), 90) << "play went on after the reset\n" << r.out;
  EXPECT_NE(r.err.find("[menu] No restart: saves/save.srm: No space left on device\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.boxes, "Save not written\n");
  EXPECT_TRUE(kit::ReadFile(disk.file("saves/save.srm")) == old_save());
}

// A reset with room writes the battery save for the new instance, and the quit that follows does not
// write it again: the backup still holds the save from before this play.
TEST(ResetFullDisk, AResetWritesTheBatterySaveOnce) {
  kit::TempDir dir("dorvak-reset-once");
  desktop::program_copy(kProgram, dir.path());
  kit::WriteFile(dir.file("cart.sfc"), cart_with_battery());
  kit::WriteFile(dir.file("config.ini"), config(false));
  fs::create_directories(dir.file("saves"));
  kit::WriteFile(dir.file("saves/save.srm"), old_save());

  const Played r = play(dir.path(), "wait 30\nhostkey F11\n", 600);
  ASSERT_TRUE(r.exited) << r.err;
  // The new instance cannot start (its file is gone): the run ends with 1.
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const int frames = frames_run(r.out, "SDL_QUIT event");
  ASSERT_GT(frames, 30) << r.out;
  EXPECT_TRUE(holds_frames(kit::ReadFile(dir.file("saves/save.srm")), old_save(), frames));
  EXPECT_TRUE(kit::ReadFile(dir.file("saves/save.srm.bak")) == old_save());
}

// A change that needs a restart, made on a full disk: the menu stays open (the restart would lose
// the game without its autosave) and says why, on stderr as on the menu. Undone, the menu closes.
TEST(ResetFullDisk, AMenuThatCannotSaveForItsRestartSaysWhy) {
  Disk disk(cart_without_battery());
  if (!disk.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << disk.why_not();
  ASSERT_TRUE(smalldisk::fill(disk.file("filler")));

  const Played r = play(disk.path(),
                     "wait 10\nhostkey Escape\nhostoption EnableShaders 1\nhostkey Escape\n"
                     "hostoption EnableShaders 0\nhostkey Escape\n",
                     30);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(frames_run(r.out, "RUN_FRAMES reached"), 30) << r.out;
  const std::string line = "[menu] Game could not be saved for the restart: ";
  const size_t at = r.err.find(line);
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string said = r.err.substr(at, r.err.find('\n', at) - at);
  EXPECT_NE(said.find("/saves/DVK1_autosave.sav: No space left on device"), std::string::npos) << said;
  EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << "one refusal: " << r.err;
}

// With Autosave = 1 the next start resumes the autosave: one that cannot be written at quit is told
// in the same box as a battery save, and the run fails. The game quits before it is stable, and the
// watching parent starts no game on an older configuration.
TEST(ResetFullDisk, AnAutosaveThatCannotBeWrittenAtQuitIsToldAndFailsTheRun) {
  kit::TempDir dir("dorvak-autosave-quit");
  const std::string program = desktop::program_copy(kProgram, dir.path());
  kit::WriteFile(dir.file("cart.sfc"), cart_without_battery());
  kit::WriteFile(dir.file("config.ini"), config(true));
  fs::create_directories(dir.file("saves/DVK1_autosave.sav.tmp.tmp"));
  const std::string trace = dir.file("boot.txt"), boxes = dir.file("boxes.txt");
  // 30 frames never reach the 120 a stable start needs.
  const child::Result r = child::Run(program, {"--config", "config.ini", "cart.sfc"}, dir.path(),
                                     {"SDL_FRAMEBUFFER_ACCELERATION=0", "DORVAK_BOOT_TIMEOUT_MS=600000",
                                      "DORVAK_BOOT_TRACE=" + trace, "DORVAK_BOX_LOG=" + boxes,
                                      "CORVANE_RUN_FRAMES=30"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Unable to write "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("/saves/DVK1_autosave.sav: Is a directory\n"), std::string::npos) << r.err;
  EXPECT_EQ(kit::ReadFile(boxes), "Save not written\n");
  EXPECT_EQ(lines(kit::ReadFile(trace)),
            (std::vector<std::string>{"attempt candidate=-1 code=0", "failed candidate=-1 code=1"}));
  EXPECT_TRUE(fs::is_empty(dir.file("fallback"))) << "no configuration kept because of it";
}

}  // namespace
