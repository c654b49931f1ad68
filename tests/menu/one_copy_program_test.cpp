// One copy of the real dorvak program per folder: a second copy started where one plays is refused
// before it writes anything, and a copy that was killed or crashed keeps no one out. Each copy runs
// from the same program file in one temporary folder, with SDL's headless drivers (the refused copy's
// box, measured, on an X server).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../host/desktop_support.h"
#include "child_process.h"
#include "kit/temp_dir.h"
// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#ifdef DORVAK_HAVE_X11
#include <X11/Xlib.h>
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kProgram = DORVAK_PROGRAM;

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

// Whether `pid` is a process that has not ended (a zombie has).
bool alive(pid_t pid) {
  const std::string stat = kit::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A copy of the program started in `dir` without waiting for it, its output in `log` there. Started
// with SIGTERM ignored (`ignore_term`), its game plays on when its first process dies.
pid_t start_copy(const std::string& exe, const std::string& dir, const std::string& log,
                 const std::vector<std::string>& env, bool ignore_term = false) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open((dir + "/" + log).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || chdir(dir.c_str()) != 0) _exit(121);
    setpgid(0, 0);
    if (ignore_term) signal(SIGTERM, SIG_IGN);
    desktop::headless_child_env(env);
    execl(exe.c_str(), exe.c_str(), "--config", "config.ini", "cart.sfc", static_cast<char*>(nullptr));
    _exit(122);
  }
  return pid;
}

// The exit status of `pid` ("signal N" or the code), killing it after `limit`.
std::string wait_status(pid_t pid, std::chrono::seconds limit) {
  int status = 0;
  const bool ended = within(limit, [&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return "hung";
  }
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return std::to_string(WEXITSTATUS(status));
}

// Ends what a failed run left behind: each process and the group it leads.
struct Leftovers {
  std::vector<pid_t> pids;
  ~Leftovers() {
    for (pid_t p : pids) {
      if (p <= 0) continue;
      kill(-p, SIGKILL);
      kill(p, SIGKILL);
    }
  }
};

// A file's bytes in short: its size, its first byte (the frames the cartridge counted in battery RAM)
// and a digest of the rest.
std::string summary(const std::string& bytes) {
  uint64_t digest = 14695981039346656037ull;
  for (const unsigned char c : bytes) digest = (digest ^ c) * 1099511628211ull;
  return std::to_string(bytes.size()) + " bytes, first " +
         (bytes.empty() ? std::string("none") : std::to_string(static_cast<unsigned char>(bytes[0]))) + ", digest " +
         std::to_string(digest);
}

// What a quit writes and a second copy must leave alone: config.ini and everything under saves/.
std::map<std::string, std::string> players_files(const std::string& dir) {
  std::map<std::string, std::string> files = {{"config.ini", summary(kit::ReadFile(dir + "/config.ini"))}};
  if (fs::is_directory(dir + "/saves"))
    for (const auto& e : fs::directory_iterator(dir + "/saves"))
      files["saves/" + e.path().filename().string()] = summary(kit::ReadFile(e.path().string()));
  return files;
}

bool has(const std::string& path, const std::string& text) { return kit::ReadFile(path).find(text) != std::string::npos; }

void write_folder(const kit::TempDir& dir) {
  // Paced frames, and the autosave written at quit too.
  kit::WriteFile(dir.file("config.ini"), desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                                                       {"Autosave = 0", "Autosave = 1"}}));
  desktop::write_cart(dir.file("cart.sfc"));
}

// A second copy started in the folder where one plays says so on stderr and in a box, starts no game
// and exits 1, so the first copy's quit, which comes after it, is what the folder keeps: its battery
// RAM (the cartridge counts frames in it), the backup, the autosave and their records. So also where
// the first copy's first process was killed and its game plays on (started with SIGTERM ignored).
TEST(OneCopyProgram, ASecondCopyIsRefusedWhileOnePlays) {
  const struct {
    const char* name;
    bool first_process_killed;
  } cases[] = {{"the first copy watched by its first process", false},
               {"the first copy's first process killed, its game playing on", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("dorvak-one-copy");
    write_folder(dir);
    const std::string exe = desktop::program_copy(kProgram, dir.path());
    Leftovers left;
    const pid_t first = start_copy(exe, dir.path(), "a.txt", {"CORVANE_RUN_FRAMES=100000", "DORVAK_BOOT_TRACE=boot-a.txt"},
                                   c.first_process_killed);
    ASSERT_GT(first, 0);
    left.pids.push_back(first);
    ASSERT_TRUE(within(std::chrono::seconds(120), [&] { return has(dir.file("boot-a.txt"), "stable candidate=-1"); }))
        << kit::ReadFile(dir.file("a.txt"));
    const pid_t game = desktop::child_of(first);
    ASSERT_GT(game, 0);
    left.pids.push_back(game);
    if (c.first_process_killed) {
      kill(first, SIGKILL);
      ASSERT_EQ(wait_status(first, std::chrono::seconds(60)), "signal 9");
      ASSERT_TRUE(alive(game)) << "the game plays on";
    }

    const pid_t second = start_copy(exe, dir.path(), "b.txt",
                                    {"CORVANE_RUN_FRAMES=100000", "DORVAK_BOOT_TRACE=boot-b.txt", "DORVAK_BOX_LOG=boxes-b.txt"});
    ASSERT_GT(second, 0);
    left.pids.push_back(second);
    // Until the second copy has ended, or plays.
    int second_status = 0;
    bool second_ended = false;
    within(std::chrono::seconds(120), [&] {
      second_ended = waitpid(second, &second_status, WNOHANG) == second;
      return second_ended || has(dir.file("boot-b.txt"), "stable candidate=");
    });

    // The first copy quits, and saves.
    if (c.first_process_killed) {
      kill(game, SIGINT);
      ASSERT_TRUE(within(std::chrono::seconds(60), [&] { return !alive(game); }));
    } else {
      kill(first, SIGTERM);
      ASSERT_EQ(wait_status(first, std::chrono::seconds(60)), std::to_string(128 + SIGTERM));
    }
    const std::map<std::string, std::string> kept = players_files(dir.path());
    ASSERT_EQ(kit::ReadFile(dir.file("saves/save.srm")).size(), 2048u);
    ASSERT_EQ(kept.count("saves/DVK1_autosave.sav"), 1u);

    // Then the second copy, if it still plays.
    std::string ended;
    if (second_ended) {
      ended = WIFEXITED(second_status) ? std::to_string(WEXITSTATUS(second_status)) : "signal";
    } else {
      kill(second, SIGTERM);
      ended = wait_status(second, std::chrono::seconds(60));
    }
    const std::string said = kit::ReadFile(dir.file("b.txt"));
    EXPECT_EQ(ended, "1") << said;
    EXPECT_NE(said.find("[boot] Another copy of the game is playing in " + dir.path() +
                        "/: this one does not start, so that neither writes over the other's saves. Close the other "
                        "copy first, or run this one from a folder of its own.\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(kit::ReadFile(dir.file("boxes-b.txt")), "Already playing\n");
    EXPECT_EQ(kit::ReadFile(dir.file("boot-b.txt")), "") << "the second copy started a game";
    EXPECT_EQ(players_files(dir.path()), kept) << "the second copy wrote over the first one's files";
  }
}

// A copy that ends without its quit keeps no one out: its game and first process killed with
// SIGKILL, or its game crashed. The next start in the folder plays and saves.
TEST(OneCopyProgram, ACopyKilledOrCrashedLeavesTheFolderFree) {
  const struct {
    const char* name;
    int game_signal;
    bool first_process_killed;
  } cases[] = {{"the game and its first process killed", SIGKILL, true}, {"the game crashed", SIGSEGV, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("dorvak-one-copy-killed");
    write_folder(dir);
    const std::string exe = desktop::program_copy(kProgram, dir.path());
    Leftovers left;
    const pid_t first = start_copy(exe, dir.path(), "a.txt", {"CORVANE_RUN_FRAMES=100000", "DORVAK_BOOT_TRACE=boot-a.txt"});
    ASSERT_GT(first, 0);
    left.pids.push_back(first);
    ASSERT_TRUE(within(std::chrono::seconds(120), [&] { return has(dir.file("boot-a.txt"), "stable candidate=-1"); }))
        << kit::ReadFile(dir.file("a.txt"));
    const pid_t game = desktop::child_of(first);
    ASSERT_GT(game, 0);
    left.pids.push_back(game);
    kill(game, c.game_signal);
    if (c.first_process_killed) kill(first, SIGKILL);
    const std::string first_end = wait_status(first, std::chrono::seconds(60));
    EXPECT_EQ(first_end, c.first_process_killed ? "signal 9" : std::to_string(128 + c.game_signal));
    ASSERT_TRUE(within(std::chrono::seconds(60), [&] { return !alive(game); }));
    fs::remove(dir.file("saves/save.srm"));

    const pid_t next = start_copy(exe, dir.path(), "b.txt",
                                  {"CORVANE_RUN_FRAMES=30", "DORVAK_BOOT_TRACE=boot-b.txt", "DORVAK_BOX_LOG=boxes-b.txt"});
    ASSERT_GT(next, 0);
    left.pids.push_back(next);
    EXPECT_EQ(wait_status(next, std::chrono::seconds(120)), "0") << kit::ReadFile(dir.file("b.txt"));
    EXPECT_EQ(desktop::lines(kit::ReadFile(dir.file("boot-b.txt"))),
              (std::vector<std::string>{"attempt candidate=-1 code=0", "failed candidate=-1 code=0"}))
        << kit::ReadFile(dir.file("b.txt"));
    EXPECT_EQ(kit::ReadFile(dir.file("boxes-b.txt")), "");
    EXPECT_EQ(kit::ReadFile(dir.file("saves/save.srm")).size(), 2048u) << "the next start's quit saved";
  }
}

// ---- The box on an X server ---------------------------------------------------------------------
// SDL's X11 box is as wide as its longest line: the "Already playing" text, a folder in it, made a box
// of about 1420 px, off the edge of a 1280 px screen. The second copy shows it on a real X server of
// that width. The test reruns its own program under xvfb-run; it skips where no X server can be had.

bool x_child() { return std::getenv("DORVAK_X11_CHILD") != nullptr; }

TEST(OneCopyProgram, TheAlreadyPlayingBoxFitsA1280PixelScreen) {
  if (x_child()) GTEST_SKIP() << "the parent's test";
#ifndef DORVAK_HAVE_X11
  GTEST_SKIP() << "built without the X11 client library";
#else
  if (!menu_test::have("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  kit::TempDir io("dorvak-one-copy-x11");
  // The X client libraries leak at unload, so nothing under the server checks for leaks. A server
  // whose last client leaves resets, and drops a client still connecting then (the box): -noreset.
  const std::string command = "xvfb-run -a -s '-screen 0 1280x1024x24 -noreset' env DORVAK_X11_CHILD=1 ASAN_OPTIONS=detect_leaks=0 '" +
                              menu_test::self() + "' --gtest_filter='OneCopyProgramX11.*' > '" + io.file("out") + "' 2>&1";
  int status = 0;
  // Two xvfb-run -a starting at once may pick the same display: the loser's server does not start.
  for (int attempt = 0; attempt < 3; ++attempt) {
    status = std::system(command.c_str());
    if (kit::ReadFile(io.file("out")).find("Xvfb failed to start") == std::string::npos) break;
  }
  const std::string out = kit::ReadFile(io.file("out"));
  if (out.find("Xvfb failed to start") != std::string::npos) GTEST_SKIP() << "no X server could be started:\n" << out;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
#endif
}

#ifdef DORVAK_HAVE_X11
// The width of the mapped top-level window `title` (its _NET_WM_NAME, as SDL names its boxes); 0
// while there is none. xdotool's search cannot read such a name as SDL stores it (UTF8_STRING).
int mapped_width(Display* display, const std::string& title) {
  const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  int width = 0;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !width; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      const bool named = XGetWindowProperty(display, children[i], name, 0, 256, False, utf8, &type, &format, &items,
                                            &after, &data) == Success &&
                         data && std::string(reinterpret_cast<char*>(data), items) == title;
      if (data) XFree(data);
      XWindowAttributes attributes;
      if (named && XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
        width = attributes.width;
    }
    if (children) XFree(children);
  }
  return width;
}
#endif

TEST(OneCopyProgramX11, TheAlreadyPlayingBoxFitsTheScreen) {
  if (!x_child()) GTEST_SKIP() << "runs under xvfb-run only";
#ifdef DORVAK_HAVE_X11
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr);
  // One connection for the whole test: one opened and closed at each look would leave the server
  // without clients between looks, and a server that resets then drops the box as it connects.
  const std::unique_ptr<Display, int (*)(Display*)> x(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_NE(x, nullptr) << display;
  kit::TempDir dir("dorvak-one-copy-box");
  write_folder(dir);
  const std::string exe = desktop::program_copy(kProgram, dir.path());
  Leftovers left;
  const pid_t first = start_copy(exe, dir.path(), "a.txt", {"CORVANE_RUN_FRAMES=100000", "DORVAK_BOOT_TRACE=boot-a.txt"});
  ASSERT_GT(first, 0);
  left.pids.push_back(first);
  ASSERT_TRUE(within(std::chrono::seconds(120), [&] { return has(dir.file("boot-a.txt"), "stable candidate=-1"); }))
      << kit::ReadFile(dir.file("a.txt"));
  left.pids.push_back(desktop::child_of(first));

  const pid_t second = start_copy(exe, dir.path(), "b.txt",
                                  {"SDL_VIDEO_DRIVER=x11", std::string("DISPLAY=") + display, "DORVAK_BOX_LOG=boxes-b.txt",
                                   "DORVAK_BOOT_TRACE=boot-b.txt"});
  ASSERT_GT(second, 0);
  left.pids.push_back(second);
  int width = 0;
  EXPECT_TRUE(within(std::chrono::seconds(120), [&] { return (width = mapped_width(x.get(), "Already playing")) > 0; }))
      << kit::ReadFile(dir.file("boxes-b.txt")) << kit::ReadFile(dir.file("b.txt"));
  EXPECT_GT(width, 200);
  EXPECT_LE(width, 1200) << "the box runs off a 1280 px screen";

  // The box waits for the player: its copy and the box go together, then the first copy quits.
  kill(-second, SIGKILL);
  kill(second, SIGKILL);
  EXPECT_EQ(wait_status(second, std::chrono::seconds(60)), "signal 9");
  kill(first, SIGTERM);
  EXPECT_EQ(wait_status(first, std::chrono::seconds(60)), std::to_string(128 + SIGTERM)) << kit::ReadFile(dir.file("a.txt"));
  EXPECT_EQ(kit::ReadFile(dir.file("boot-b.txt")), "") << "the second copy started a game";
#endif
}

}  // namespace
