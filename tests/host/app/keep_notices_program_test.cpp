// The real program saying where it kept a file of the player's, where the player sees it: a keep
// made as the window closes for a restart shows in the new window, a relaunched game (whose stderr
// goes nowhere) shows its start's keeps on screen, and every keep of a run reaches saves/kept.log
// once the run's saves are written. The other folder's autosave comes in while the game plays.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../desktop_support.h"
#include "../osd_toast.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = DORVAK_PROGRAM;
constexpr const char* kAutosave = "saves/DVK1_autosave.sav";
constexpr const char* kLog = "saves/kept.log";

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// Autosave = 1, and Ctrl+R on a key the script can press alone.
std::string config_text() {
  return desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                       {"Autosave = 0", "Autosave = 1"},
                                       {"Reset = Ctrl+r", "Reset = F11"}});
}

// Writes `bytes` into the file itself, as `cp` over it does, or into a new file where none is (a
// start moved the one there to its kept name).
bool overwrite_in_place(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && written;
}

// A program folder that has played, and the saves of a copy of it played apart.
struct Folders {
  kit::TempDir here{"dorvak-kept-notices"};
  kit::TempDir other{"dorvak-kept-notices-other"};
  std::string their_autosave, their_record, their_save;

  Folders() {
    for (const kit::TempDir* d : {&here, &other}) {
      desktop::write_cart(d->file("cart.sfc"));
      kit::WriteFile(d->file("config.ini"), config_text());
    }
    EXPECT_EQ(run(here, 60).code, 0);
    fs::create_directories(other.file("saves"));
    for (const auto& e : fs::directory_iterator(here.file("saves")))
      fs::copy_file(e.path(), other.file("saves/" + e.path().filename().string()));
    EXPECT_EQ(run(other, 40).code, 0);
    their_autosave = kit::ReadFile(other.file(kAutosave));
    their_record = kit::ReadFile(other.file(std::string(kAutosave) + ".order"));
    their_save = kit::ReadFile(other.file("saves/save.srm"));
  }
  static desktop::RunResult run(const kit::TempDir& d, int frames) {
    return desktop::run_program(kProgram, d.path(), std::string("--config config.ini cart.sfc ") + desktop::kChildRole,
                                {"CORVANE_RUN_FRAMES=" + std::to_string(frames)});
  }
  // The other copy's autosave and its record, copied over this folder's while a game plays.
  void autosave_comes_in() {
    ASSERT_TRUE(overwrite_in_place(here.file(kAutosave), their_autosave));
    ASSERT_TRUE(overwrite_in_place(here.file(std::string(kAutosave) + ".order"), their_record));
  }
};

// The game as the watched child, its script through a pipe: `change` comes once the start has read
// the saves, then `script` plays. Returns the game's exit code once it has ended; what it relaunched
// plays on, with the same environment.
int play(Folders& f, const std::string& script, const std::vector<std::string>& env,
         const std::function<void()>& change) {
  const std::string exe = desktop::program_copy(kProgram, f.here.path());
  const std::string pipe = f.here.file("run.txt");
  if (mkfifo(pipe.c_str(), 0600) != 0) return -1;
  const pid_t game = fork();
  if (game == 0) {
    if (chdir(f.here.path().c_str()) != 0) _exit(126);
    const int out = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    desktop::headless_child_env(env);
    execl(exe.c_str(), exe.c_str(), "--config", "config.ini", "--script", "run.txt", "cart.sfc",
          "--dorvak-boot-status", "boot-status", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (game < 0) return -1;
  int fd = -1;
  while ((fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO && waitpid(game, nullptr, WNOHANG) == 0)
    pause_briefly();
  if (fd >= 0) {
    fcntl(fd, F_SETFL, 0);
    change();
    const ssize_t n = write(fd, script.data(), script.size());
    (void)n;
    close(fd);
  } else {
    ADD_FAILURE() << "the game never read its script: " << kit::ReadFile(f.here.file("err.txt"));
  }
  int status = 0;
  waitpid(game, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for `text` in the file at `path` (a watchdog's trace, the log); false when it never came.
bool wait_for(const std::string& path, const std::string& text) {
  for (int i = 0; i < 2400; ++i) {
    if (kit::ReadFile(path).find(text) != std::string::npos) return true;
    pause_briefly();
  }
  return false;
}

// The running process started from `exe` with `arg` among its arguments, or 0.
pid_t process_with(const std::string& exe, const std::string& arg) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = kit::ReadFile(e.path().string() + "/cmdline");
    std::vector<std::string> args;
    for (size_t at = 0; at < cmdline.size();) {
      const size_t end = cmdline.find('\0', at);
      args.push_back(cmdline.substr(at, end - at));
      at = end == std::string::npos ? cmdline.size() : end + 1;
    }
    const std::string stat = kit::ReadFile(e.path().string() + "/stat");
    const size_t close = stat.rfind(')');
    if (args.empty() || args[0] != exe || close == std::string::npos || stat.compare(close, 3, ") Z") == 0) continue;
    for (const std::string& a : args)
      if (a == arg) return static_cast<pid_t>(std::stoi(name));
  }
  return 0;
}

// A keep made as the window closes for a Ctrl+R, the menu's Reboot or a menu restart (the other
// copy's autosave, copied in while the game played) is said in the relaunched game's first picture.
TEST(KeptNotices, AKeepAsTheWindowClosesForARestartShowsInTheNewWindow) {
  const struct {
    const char* name;
    const char* script;
  } cases[] = {
      {"Ctrl+R", "wait 5\nhostkey F11\n"},
      {"the menu's Reboot", "wait 5\nhostoption Reboot 1\n"},
      {"a menu restart", "wait 2\nhostkey Escape\nhostoption EnableShaders 1\nhostkey Escape\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folders f;
    const std::string trace = f.here.file("boot-trace.txt");
    fs::create_directories(f.here.file("pictures"));
    // The relaunched game's pictures are written last: they are the ones left.
    const int code = play(f, c.script,
                          {"CORVANE_RUN_FRAMES=60", "DORVAK_BOOT_TRACE=" + trace,
                           "CORVANE_SCREENSHOT_DIR=" + f.here.file("pictures/"), "CORVANE_SCREENSHOT_TO=2"},
                          [&] { f.autosave_comes_in(); });
    ASSERT_EQ(code, 0) << kit::ReadFile(f.here.file("err.txt"));
    const std::string kept = f.here.file("saves/DVK1_autosave.kept-1.sav");
    EXPECT_NE(kit::ReadFile(f.here.file("err.txt"))
                  .find("[autosave] " + f.here.file(kAutosave) + " changed while the game played: it is kept as " + kept + ".\n"),
              std::string::npos)
        << kit::ReadFile(f.here.file("err.txt"));
    EXPECT_TRUE(kit::ReadFile(kept) == f.their_autosave);
    // The relaunched game plays its 60 frames, short of stability, and ends.
    ASSERT_TRUE(wait_for(trace, "failed candidate=-1 code=0")) << kit::ReadFile(trace);
    EXPECT_TRUE(desktop::shows_toast(f.here.file("pictures/present_000000.ppm"),
                                     "Autosave changed in play. Kept\nas DVK1_autosave.kept-1.sav"))
        << "the relaunched game's first picture does not say it";
    // Its own quit, with the autosave as the run before left it, keeps nothing more.
    EXPECT_FALSE(fs::exists(f.here.file("saves/DVK1_autosave.kept-2.sav")));
  }
}

// A relaunched game has no stderr anyone reads. What its start keeps is on its screen; what its quit
// keeps is in saves/kept.log, with every other keep of the run, after the quit's saves.
TEST(KeptNotices, ARelaunchedGamesKeepsReachTheScreenAndTheLog) {
  Folders f;
  const std::string trace = f.here.file("boot-trace.txt");
  fs::create_directories(f.here.file("pictures"));
  // A lock as a playing game holds it: the relaunched copy waits for it before it starts.
  fs::create_directories(f.here.file("fallback"));
  const int held = open(f.here.file("fallback").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_SH), 0);
  const int code = play(f, "wait 5\nhostoption Reboot 1\n",
                        {"CORVANE_RUN_FRAMES=100000", "DORVAK_BOOT_TRACE=" + trace,
                         "CORVANE_SCREENSHOT_DIR=" + f.here.file("pictures/"), "CORVANE_SCREENSHOT_TO=2"},
                        [] {});
  ASSERT_EQ(code, 0) << kit::ReadFile(f.here.file("err.txt"));
  EXPECT_EQ(kit::ReadFile(f.here.file(kLog)), "") << "the reboot kept nothing";
  // Before the relaunched game starts: the other copy's save.srm, which its records cannot place
  // beside this folder's autosave.
  kit::WriteFile(f.here.file("saves/save.srm"), f.their_save);
  close(held);
  ASSERT_TRUE(wait_for(trace, "stable candidate=-1")) << kit::ReadFile(trace);
  EXPECT_TRUE(desktop::shows_toast(f.here.file("pictures/present_000000.ppm"),
                                   "Autosave not resumed. Kept as\nDVK1_autosave.kept-1.sav"))
      << "the relaunched game's start does not say it on screen";
  // Then the other copy's autosave comes in under it, and it quits.
  f.autosave_comes_in();
  const std::string exe = f.here.file("dorvak");
  const pid_t parent = process_with(exe, "--dorvak-relaunched");
  const pid_t game = process_with(exe, "--dorvak-boot-status");
  ASSERT_GT(game, 0);
  ASSERT_EQ(kill(game, SIGTERM), 0);
  const std::string at_quit = "[autosave] " + f.here.file(kAutosave) + " changed while the game played: it is kept as " +
                              f.here.file("saves/DVK1_autosave.kept-2.sav") + ".\n";
  EXPECT_TRUE(wait_for(f.here.file(kLog), at_quit)) << kit::ReadFile(f.here.file(kLog));
  for (int i = 0; i < 2400 && parent > 0 && process_with(exe, "--dorvak-relaunched") == parent; ++i) pause_briefly();
  const std::string log = kit::ReadFile(f.here.file(kLog));
  const size_t at_start = log.find("the autosave is kept as " + f.here.file("saves/DVK1_autosave.kept-1.sav") + ".\n");
  EXPECT_NE(at_start, std::string::npos) << log;
  EXPECT_LT(at_start, log.find(at_quit)) << log;
  EXPECT_EQ(log.rfind("# ", 0), 0u) << "a line with the time leads: " << log;
  EXPECT_TRUE(kit::ReadFile(f.here.file("saves/DVK1_autosave.kept-2.sav")) == f.their_autosave);
  EXPECT_FALSE(kit::ReadFile(f.here.file(kAutosave)) == f.their_autosave) << "the quit did not write its own";
}

// Any quit's keeps go to the log, a later one's after the earlier ones; a log that cannot be written
// (a folder in its place) fails nothing.
TEST(KeptNotices, AQuitsKeepsAreAppendedToTheLogWhichNeverFailsTheQuit) {
  Folders f;
  const std::string line = "[autosave] " + f.here.file(kAutosave) + " changed while the game played: it is kept as " +
                           f.here.file("saves/DVK1_autosave.kept-1.sav") + ".\n";
  kit::WriteFile(f.here.file(kLog), "an earlier line\n");
  ASSERT_EQ(play(f, "wait 5\n", {"CORVANE_RUN_FRAMES=30"}, [&] { f.autosave_comes_in(); }), 0)
      << kit::ReadFile(f.here.file("err.txt"));
  const std::string log = kit::ReadFile(f.here.file(kLog));
  EXPECT_EQ(log.rfind("an earlier line\n# ", 0), 0u) << log;
  EXPECT_NE(log.find(line), std::string::npos) << log;

  fs::remove(f.here.file("run.txt"));
  fs::remove(f.here.file(kLog));
  fs::create_directories(f.here.file(kLog));
  const std::string before = kit::ReadFile(f.here.file("saves/save.srm"));
  ASSERT_EQ(play(f, "wait 5\n", {"CORVANE_RUN_FRAMES=30"}, [&] { f.autosave_comes_in(); }), 0)
      << kit::ReadFile(f.here.file("err.txt"));
  EXPECT_NE(kit::ReadFile(f.here.file("err.txt")).find(" changed while the game played: it is kept as "), std::string::npos)
      << kit::ReadFile(f.here.file("err.txt"));
  EXPECT_FALSE(kit::ReadFile(f.here.file("saves/save.srm")) == before) << "the quit wrote no save.srm";
}

// A run killed after the settings' write, before its end wrote the log, left the player's edit in
// config.ini.kept-1 named nowhere; a quit on a disk that had no room for the log left
// save.srm.kept-1 so too. The next start names both (stderr, screen, the log), and the start after
// it neither.
TEST(KeptNotices, KeptFilesNoLogNamesAreNamedAtTheNextStart) {
  kit::TempDir d("dorvak-kept-unnamed");
  desktop::write_cart(d.file("cart.sfc"));
  const std::string edit = desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                                         {"Volume = 100", "Volume = 35"}});
  kit::WriteFile(d.file("config.ini"), config_text());
  kit::WriteFile(d.file("config.ini.kept-1"), edit);
  fs::create_directories(d.file("saves"));
  kit::WriteFile(d.file("saves/save.srm.kept-1"), std::string(2048, '\x5a'));
  kit::WriteFile(d.file(kLog), "# 2024-05-01 12:00:00\n[saves] saves/save.srm changed while the game played: it is "
                                "kept as saves/save.srm.kept-2.\n");
  fs::create_directories(d.file("pictures"));
  const auto run = [&] {
    return desktop::run_program(kProgram, d.path(), std::string("--config config.ini cart.sfc ") + desktop::kChildRole,
                                {"CORVANE_RUN_FRAMES=30", "CORVANE_SCREENSHOT_DIR=" + d.file("pictures/"),
                                 "CORVANE_SCREENSHOT_TO=2"});
  };
  const desktop::RunResult first = run();
  ASSERT_EQ(first.code, 0) << first.err;
  const std::string settings = "config.ini.kept-1, earlier settings kept aside and not named before: to use them, "
                               "close the game and copy it over ";
  const std::string save = "save.srm.kept-1, an earlier save.srm kept aside and not named before; it stays until you "
                           "remove it.\n";
  EXPECT_NE(first.err.find(settings), std::string::npos) << first.err;
  EXPECT_NE(first.err.find(save), std::string::npos) << first.err;
  EXPECT_EQ(first.err.find("save.srm.kept-2,"), std::string::npos) << "the log named it: " << first.err;
  EXPECT_TRUE(desktop::shows_toast(d.file("pictures/present_000000.ppm"),
                                   "Found 2 kept files not named\nbefore: see kept.log"))
      << "the first picture does not say it";
  const std::string log = kit::ReadFile(d.file(kLog));
  EXPECT_NE(log.find(settings), std::string::npos) << log;
  EXPECT_NE(log.find(save), std::string::npos) << log;
  EXPECT_EQ(kit::ReadFile(d.file("config.ini.kept-1")), edit) << "the player's settings";

  const desktop::RunResult second = run();
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.err.find("kept aside and not named before"), std::string::npos) << second.err;
  EXPECT_EQ(kit::ReadFile(d.file(kLog)), log) << "the second start said something";
}

// A FIFO at the log's name (no one reading it) does not hold up the quit that keeps a file: the
// saves are written, the log is passed over with a line on stderr, and the FIFO stays as it was.
TEST(KeptNotices, AQuitPassesOverALogThatIsNoFile) {
  Folders f;
  ASSERT_EQ(mkfifo(f.here.file(kLog).c_str(), 0644), 0);
  const std::string before = kit::ReadFile(f.here.file("saves/save.srm"));
  // A quit that waits on the FIFO for longer than any quit takes is let go by a reader, and fails.
  std::atomic<bool> ended{false};
  std::atomic<bool> rescued{false};
  std::thread rescue([&] {
    for (int i = 0; i < 6000 && !ended; ++i) pause_briefly();
    if (ended) return;
    rescued = true;
    const int fd = open(f.here.file(kLog).c_str(), O_RDONLY | O_NONBLOCK);
    for (int i = 0; i < 200 && !ended; ++i) {
      char sink[4096];
      while (fd >= 0 && read(fd, sink, sizeof sink) > 0) {
      }
      pause_briefly();
    }
    if (fd >= 0) close(fd);
  });
  const int code = play(f, "wait 5\n", {"CORVANE_RUN_FRAMES=30"}, [&] { f.autosave_comes_in(); });
  ended = true;
  rescue.join();
  EXPECT_FALSE(rescued) << "the quit waited on the FIFO";
  EXPECT_EQ(code, 0) << kit::ReadFile(f.here.file("err.txt"));
  const std::string err = kit::ReadFile(f.here.file("err.txt"));
  EXPECT_NE(err.find(" changed while the game played: it is kept as "), std::string::npos) << err;
  EXPECT_NE(err.find("kept.log is not a regular file: the keeps said above are not logged there.\n"), std::string::npos)
      << err;
  struct stat st {};
  ASSERT_EQ(lstat(f.here.file(kLog).c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(kit::ReadFile(f.here.file("saves/save.srm")) == before) << "the quit wrote no save.srm";
}

}  // namespace
