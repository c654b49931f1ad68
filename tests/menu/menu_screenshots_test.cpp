// The real program's menu on a real X server: the program plays the reference cartridge in a window
// of 1280x720 and of 640x480, Escape (typed through XTest) opens the menu, 'e' steps through the
// eight pages, and each page is read back from the X server and kept as a PNG in the build tree
// (DORVAK_MENU_PAGES_DIR). Every shot must show the menu's nearly black window with text on it and
// differ from the page before. The parent test reruns this program under xvfb-run; it skips when
// xvfb-run or xdotool is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "../host/desktop_support.h"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"
// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#ifndef DORVAK_REFERENCE_PROGRAM
#define DORVAK_REFERENCE_PROGRAM ""  // built without the program: the test skips
#endif

namespace {

constexpr const char* kPages[] = {"file", "game", "graphics", "audio", "controls", "hotkeys", "mods", "shaders"};
// Polls of the screen before giving up on a change that never comes (not a time limit: a slow,
// sanitized program gets every one of them).
constexpr int kPolls = 1200;

using menu_test::have;
using menu_test::self;

bool child() { return std::getenv("DORVAK_SCREENSHOT_CHILD") != nullptr; }

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(MenuScreenshots, EightPagesAtTwoWindowSizes) {
  if (child()) GTEST_SKIP() << "the parent's test";
  if (!*DORVAK_REFERENCE_PROGRAM) GTEST_SKIP() << "built without the program";
  if (!have("xvfb-run") || !have("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
  namespace fs = std::filesystem;
  fs::remove_all(DORVAK_MENU_PAGES_DIR);
  kit::TempDir dir("dorvak-menu-shots");
  // The two window sizes play side by side, each under an X server of its own; their searches for a
  // free display start apart from each other and from xvfb-run's 99, which the other X tests use.
  const auto shots = [&](const char* size, const char* server, std::string* log_text, int* status) {
    const std::string log = dir.file(std::string("child_") + size + ".txt");
    // The X and D-Bus client libraries leak at unload: the child does not check for leaks. The
    // server repeats no held key (-r), however long a loaded machine takes between press and release.
    const std::string command = std::string("xvfb-run -a -n ") + server + " -s '-screen 0 1600x1000x24 -r' env " +
                                "DORVAK_SCREENSHOT_CHILD=1 ASAN_OPTIONS=detect_leaks=0 '" + self() +
                                "' --gtest_filter='ScreenshotsChild.PagesAt" + size + "' > '" + log + "' 2>&1";
    // Two xvfb-run -a starting at once may pick the same display: the loser's server does not start.
    for (int attempt = 0; attempt < 3; ++attempt) {
      *status = std::system(command.c_str());
      if (kit::ReadFile(log).find("Xvfb failed to start") == std::string::npos) break;
    }
    *log_text = kit::ReadFile(log);
  };
  std::string log_large, log_small;
  int status_large = 0, status_small = 0;
  desktop::side_by_side({[&] { shots("1280x720", "150", &log_large, &status_large); },
                         [&] { shots("640x480", "250", &log_small, &status_small); }});
  EXPECT_TRUE(WIFEXITED(status_large) && WEXITSTATUS(status_large) == 0) << log_large;
  EXPECT_TRUE(WIFEXITED(status_small) && WEXITSTATUS(status_small) == 0) << log_small;
  int pngs = 0;
  if (fs::is_directory(DORVAK_MENU_PAGES_DIR))
    for (const auto& entry : fs::directory_iterator(DORVAK_MENU_PAGES_DIR)) pngs += entry.path().extension() == ".png";
  EXPECT_EQ(pngs, 16) << "eight pages at two sizes in " << DORVAK_MENU_PAGES_DIR;
}

// ---- Under the X server --------------------------------------------------------------------------

struct Shot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows top to bottom
  bool operator==(const Shot&) const = default;
};

int g_x_errors = 0;
int count_error(Display*, XErrorEvent*) {
  ++g_x_errors;
  return 0;
}

// The window's pixels as the X server holds them; empty when it cannot be read.
Shot grab(Display* display, Window window) {
  Shot shot;
  XWindowAttributes attributes;
  g_x_errors = 0;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return shot;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  XSync(display, False);
  if (!image || g_x_errors) {
    if (image) XDestroyImage(image);
    return shot;
  }
  auto shift = [](unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++s;
    }
    return s;
  };
  const int rs = shift(image->red_mask), gs = shift(image->green_mask), bs = shift(image->blue_mask);
  shot.width = image->width;
  shot.height = image->height;
  shot.rgb.resize(static_cast<size_t>(shot.width) * shot.height * 3);
  uint8_t* out = shot.rgb.data();
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      *out++ = static_cast<uint8_t>((p & image->red_mask) >> rs);
      *out++ = static_cast<uint8_t>((p & image->green_mask) >> gs);
      *out++ = static_cast<uint8_t>((p & image->blue_mask) >> bs);
    }
  XDestroyImage(image);
  return shot;
}

// What the menu's window shows: centred, 0.9 of the height tall, 4:3.
struct WindowLook {
  double dark = 0;    // share of the page area at most 10 % bright (the 90 % black background)
  int text = 0;       // pixels of the page area (below the tabs) at least 60 % bright
  double frame = 0;   // share of rows whose left and right window edges are drawn
};

WindowLook look(const Shot& s) {
  const int h = s.height * 9 / 10, w = h * 4 / 3;
  const int x0 = (s.width - w) / 2, x1 = x0 + w - 1, y0 = (s.height - h) / 2, y1 = y0 + h - 1;
  auto high = [&](int x, int y) {
    const uint8_t* p = &s.rgb[(static_cast<size_t>(y) * s.width + x) * 3];
    return std::max({p[0], p[1], p[2]});
  };
  auto edge = [&](int x, int y) { return std::max({high(x - 1, y), high(x, y), high(x + 1, y)}) > 26; };
  WindowLook l;
  int area = 0, dark = 0, rows = 0, framed = 0;
  for (int y = y0 + h / 10; y < y1 - 2; ++y) {
    for (int x = x0 + 2; x < x1 - 2; ++x) {
      const int v = high(x, y);
      ++area;
      dark += v <= 26;
      l.text += v >= 153;
    }
    ++rows;
    framed += edge(x0, y) && edge(x1, y);
  }
  l.dark = area ? static_cast<double>(dark) / area : 0;
  l.frame = rows ? static_cast<double>(framed) / rows : 0;
  return l;
}

size_t differing(const Shot& a, const Shot& b) {
  if (a.rgb.size() != b.rgb.size()) return a.rgb.size() + b.rgb.size();
  size_t n = 0;
  for (size_t i = 0; i < a.rgb.size(); i += 3) n += std::memcmp(&a.rgb[i], &b.rgb[i], 3) != 0;
  return n;
}

class ScreenshotsChild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!child()) GTEST_SKIP() << "runs under xvfb-run only";
    XSetErrorHandler(count_error);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "no X server at DISPLAY";
    std::filesystem::create_directories(DORVAK_MENU_PAGES_DIR);
  }
  void TearDown() override {
    stop();
    if (display_) XCloseDisplay(display_);
  }

  // The program in its own folder, with its config.ini and the reference cartridge.
  void start(int width, int height) {
    dir_ = std::make_unique<kit::TempDir>("dorvak-menu-pages");
    const std::string size = "WindowSize = " + std::to_string(width) + "x" + std::to_string(height);
    kit::WriteFile(dir_->file("config.ini"),
                   desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                                 {"WindowSize = 1344x672", size}}));
    kit::WriteFile(dir_->file("reference.sfc"), kit::ReadFile(std::string(DORVAK_TEST_ASM_DIR) + "/asm_reference.bin"));
    const std::string program = desktop::program_copy(DORVAK_REFERENCE_PROGRAM, dir_->path());
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      if (chdir(dir_->path().c_str()) != 0) _exit(120);
      std::freopen("out.txt", "w", stdout);
      std::freopen("err.txt", "w", stderr);
      setenv("SDL_VIDEO_DRIVER", "x11", 1);
      setenv("SDL_AUDIO_DRIVER", "dummy", 1);
      setenv("SDL_RENDER_DRIVER", "software", 1);
      // A slow sanitized start is never taken for a stuck one.
      setenv("DORVAK_BOOT_TIMEOUT_MS", "600000", 1);
      // A line for each frame presented: the first one tells that the game window is in place.
      setenv("CORVANE_PRESENT_LOG", "presents.csv", 1);
      // As the watched child itself: no watching parent between this test and the window.
      execl(program.c_str(), program.c_str(), "--config", "config.ini", "reference.sfc", "--dorvak-boot-status",
            "boot-status", static_cast<char*>(nullptr));
      _exit(121);
    }
  }
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }
  // SDL turns SIGTERM into a quit request; the program shuts down as when its window is closed.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < kPolls && running(); ++i) usleep(50000);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  std::string log() const { return dir_ ? kit::ReadFile(dir_->file("err.txt")) : std::string(); }

  // The program's game window (0 when the program ended first). The program may show and destroy a
  // window before its game window, for as long as a loaded machine makes it: the one wanted is there
  // once a frame has been presented (the log's header and a line), has the configured size and stays
  // over a few looks.
  Window find_window(int width, int height) {
    for (int i = 0; i < kPolls && running(); ++i) {
      const std::string presents = kit::ReadFile(dir_->file("presents.csv"));
      if (std::count(presents.begin(), presents.end(), '\n') >= 2) break;
      usleep(50000);
    }
    Window last = 0;
    int seen = 0;
    for (int i = 0; i < kPolls && running(); ++i) {
      const std::string ids = output_of("xdotool search --onlyvisible --pid " + std::to_string(pid_) + " 2>/dev/null");
      const Window now = static_cast<Window>(std::strtoul(ids.c_str(), nullptr, 10));
      seen = now && now == last ? seen + 1 : 0;
      last = now;
      if (seen >= 3) {
        const Shot shot = grab(display_, now);
        if (shot.width == width && shot.height == height) return now;
      }
      usleep(50000);
    }
    return 0;
  }
  // The screen once it has changed from `before` and holds still over three reads.
  Shot settled(Window window, const Shot& before) {
    Shot last;
    int same = 0;
    for (int i = 0; i < kPolls && running(); ++i) {
      usleep(100000);
      Shot now = grab(display_, window);
      same = !now.rgb.empty() && now == last && now != before ? same + 1 : 0;
      last = std::move(now);
      if (same == 2) break;
    }
    return last;
  }
  void key(const char* name) {
    ASSERT_EQ(std::system((std::string("xdotool key ") + name).c_str()), 0) << name;
  }

  void pages(int width, int height) {
    start(width, height);
    const Window window = find_window(width, height);
    ASSERT_NE(window, 0u) << "no game window of " << width << "x" << height << ":\n" << log();
    // Keys go to the focused window; the pointer stays off it so that no row shows a hover.
    ASSERT_EQ(std::system(("xdotool mousemove 1599 999 windowfocus --sync " + std::to_string(window)).c_str()), 0);
    const Shot game = grab(display_, window);
    ASSERT_EQ(game.width, width) << log();
    key("Escape");
    Shot before = game;
    for (int page = 0; page < 8; ++page) {
      SCOPED_TRACE(kPages[page]);
      if (page > 0) key("e");
      const Shot shot = settled(window, before);
      ASSERT_TRUE(running()) << log();
      ASSERT_TRUE(shot != before) << "the picture did not change";
      const WindowLook l = look(shot);
      EXPECT_GT(l.frame, 0.9) << "the menu's window, centred, 0.9 of the height, 4:3";
      EXPECT_GT(l.dark, 0.8) << "its 90 % black background";
      EXPECT_GT(l.text, 20) << "text on the page";
      EXPECT_GT(differing(shot, before), 500u) << "another page than the one before";
      char name[128];
      std::snprintf(name, sizeof name, "%dx%d_%d_%s.png", width, height, page + 1, kPages[page]);
      const std::string path = std::string(DORVAK_MENU_PAGES_DIR) + "/" + name;
      EXPECT_TRUE(stbi_write_png(path.c_str(), shot.width, shot.height, 3, shot.rgb.data(), shot.width * 3)) << path;
      before = shot;
    }
    stop();
  }

  Display* display_ = nullptr;
  std::unique_ptr<kit::TempDir> dir_;
  pid_t pid_ = -1;
};

TEST_F(ScreenshotsChild, PagesAt1280x720) { pages(1280, 720); }
TEST_F(ScreenshotsChild, PagesAt640x480) { pages(640, 480); }

}  // namespace
