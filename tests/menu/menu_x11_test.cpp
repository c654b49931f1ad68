// What only a real X server shows: SDL's display scale reaching the menu's font size, and a key held
// down in the X server (through XTest) keeping the input owned after the menu closes. The parent
// tests rerun this program under xvfb-run; they skip when xvfb-run (or xdotool) is missing.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "child_process.h"
#include "host/recomp_menu.h"
#include "host_table.h"
#include "imgui.h"
#include "menu/menu_window.h"

namespace {

using menu_test::have;
using menu_test::self;

// Runs this program's child test under a fresh X server that repeats no held key (-r); the child's
// exit status. The X and D-Bus client libraries leak at unload, so the child does not check for leaks.
int run_child(const std::string& filter, const std::string& env) {
  const std::string command =
      "xvfb-run -a -s '-screen 0 1024x768x24 -r' env SDL_VIDEO_DRIVER=x11 DORVAK_X11_CHILD=1 ASAN_OPTIONS=detect_leaks=0 " +
                              env + " '" + self() + "' --gtest_filter=" + filter + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool child() { return std::getenv("DORVAK_X11_CHILD") != nullptr; }

TEST(X11, DisplayScaleOneAndAHalfBuildsThirtyPixelText) {
  if (child()) GTEST_SKIP() << "the parent's test";
  if (!have("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  EXPECT_EQ(run_child("X11Child.ScaledFont", "SDL_VIDEO_X11_SCALING_FACTOR=1.5"), 0);
}

TEST(X11, AKeyHeldInTheServerKeepsTheInputAfterClosing) {
  if (child()) GTEST_SKIP() << "the parent's test";
  if (!have("xvfb-run") || !have("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
  EXPECT_EQ(run_child("X11Child.HeldKey", ""), 0);
}

class X11Child : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!child()) GTEST_SKIP() << "runs under xvfb-run only";
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    const RecompMenuServiceTable t = menu_test::host_table();
    ASSERT_TRUE(RecompMenuBindHost(&t));
    window_ = SDL_CreateWindow("menu x11", 320, 240, 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    SDL_SetWindowPosition(window_, 0, 0);
    SDL_ShowWindow(window_);
    SDL_SyncWindow(window_);
    RecompMenuUiInit(window_);
  }
  void TearDown() override {
    if (!child()) return;
    RecompMenuUiShutdown();
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }
  // Hands the server's events to the menu until `done`; false when it never came (a bound no
  // loaded machine reaches, not a time limit).
  template <typename Done>
  bool pump_until(Done done) {
    SDL_Event e;
    for (int i = 0; i < 60000; ++i) {
      while (SDL_PollEvent(&e)) RecompMenuUiEvent(&e);
      if (done()) return true;
      SDL_Delay(2);
    }
    return false;
  }
  static bool key_a_down() { return SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_A]; }
  SDL_Window* window_ = nullptr;
};

TEST_F(X11Child, ScaledFont) {
  EXPECT_FLOAT_EQ(SDL_GetWindowDisplayScale(window_), 1.5f);
  RecompMenuUiSync();
  EXPECT_FLOAT_EQ(ImGui::GetIO().Fonts->Fonts[0]->LegacySize, 30.0f);
}

TEST_F(X11Child, HeldKey) {
  ASSERT_EQ(std::system("xdotool mousemove 40 40 && xdotool search --name 'menu x11' windowfocus --sync"), 0);
  ASSERT_TRUE(pump_until([&] { return SDL_GetKeyboardFocus() == window_; })) << "the window never had the keyboard";
  RecompMenuUiToggle();
  ASSERT_TRUE(RecompMenuVisible());
  ASSERT_EQ(std::system("xdotool keydown a"), 0);
  ASSERT_TRUE(pump_until(key_a_down)) << "the key never came down";
  RecompMenuUiToggle();
  ASSERT_FALSE(RecompMenuVisible());
  EXPECT_TRUE(RecompMenuOwnsInput()) << "a is still down";
  ASSERT_EQ(std::system("xdotool keyup a"), 0);
  ASSERT_TRUE(pump_until([] { return !key_a_down(); })) << "the key never came up";
  EXPECT_FALSE(RecompMenuOwnsInput());
}

}  // namespace
