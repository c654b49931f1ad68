// The game's event source and vsync setter, with real SDL events: the menu sees each event first,
// F5/F6 are debugging keys only when DORVAK_DEBUG_KEYS is exactly "1", and a refused vsync mode is
// logged with SDL's error.
#include "game/host_calls.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../host/sdl_headless.h"
#include "host/config/kyr_config.h"
#include "host/game_loop_services.h"
#include "host/game_services.h"
#include "host/recomp_menu.h"
#include "real_menu.h"

namespace {

// The tests count this text in captured stderr to learn how often the audio debug call ran, so it
// has to match the printed line.
constexpr char kMsuLine[] = "[dorvak-debug] MSU disabled";

// Searching again one character past each hit makes overlapping matches count: "aa" is found twice
// in "aaa".
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The event starts zeroed and down is derived from the type, so the two can't disagree.
SDL_Event key(SDL_EventType type, SDL_Keycode code, bool repeat = false) {
  SDL_Event e{};
  e.type = type;
  e.key.key = code;
  e.key.down = type == SDL_EVENT_KEY_DOWN;
  e.key.repeat = repeat;
  return e;
}

class PollEvent : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pump moves events that start-up left pending into SDL's queue so that the flush can drop
    // them. Without it they could surface later, among the events a test pushes itself.
    headless::StartVideo();
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
  }
  void TearDown() override {
    // The environment belongs to the process, so a value left set would reach a later test in the
    // same run.
    unsetenv("DORVAK_DEBUG_KEYS");
    SDL_Quit();
  }
  // Pushes the events, then reads them all through the game's event source: the key events the host
  // got, and what the audio debug call printed.
  std::vector<SDL_Event> run(const std::vector<SDL_Event>& events, std::string* err) {
    // The loop variable is a copy because SDL_PushEvent takes a non-const pointer and the vector
    // is const.
    for (SDL_Event e : events) EXPECT_TRUE(SDL_PushEvent(&e)) << SDL_GetError();
    std::vector<SDL_Event> got;
    testing::internal::CaptureStderr();
    SDL_Event e;
    // Reading until false empties the queue, so one test can call run repeatedly. Events of other
    // types still pass through DorvakPollEvent but are left out of the result.
    while (DorvakPollEvent(&e))
      if (e.type == SDL_EVENT_KEY_DOWN || e.type == SDL_EVENT_KEY_UP) got.push_back(e);
    *err = testing::internal::GetCapturedStderr();
    return got;
  }
};

TEST_F(PollEvent, DebugKeysOnlyWhenTheVariableIsExactlyOne) {
  const struct {
    const char* value;  // null: unset
    // With "1" the press, the repeat and the release are all withheld, yet only one debug call is
    // made, so a held key doesn't trigger it again. Each other value delivers all three events and
    // makes no call, "1 " and "11" included, which rules out a prefix or numeric comparison.
    int delivered, debug_calls;
  } cases[] = {{"1", 0, 1}, {nullptr, 3, 0}, {"1 ", 3, 0}, {"11", 3, 0}, {"0", 3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // The value changes between rounds within one process, so the table passes only if the event
    // source doesn't keep the first value it read.
    if (c.value)
      setenv("DORVAK_DEBUG_KEYS", c.value, 1);
    else
      unsetenv("DORVAK_DEBUG_KEYS");
    std::string err;
    // F5 pressed, held (one repeat) and released.
    const std::vector<SDL_Event> got = run({key(SDL_EVENT_KEY_DOWN, SDLK_F5), key(SDL_EVENT_KEY_DOWN, SDLK_F5, true),
                                            key(SDL_EVENT_KEY_UP, SDLK_F5)},
                                           &err);
    EXPECT_EQ(static_cast<int>(got.size()), c.delivered);
    EXPECT_EQ(count(err, kMsuLine), c.debug_calls) << err;
  }
}

TEST_F(PollEvent, OtherKeysReachTheHostWithDebugKeysOn) {
  setenv("DORVAK_DEBUG_KEYS", "1", 1);
  std::string err;
  // F6 goes down between the press and release of F4; only that middle event may disappear, with
  // the other two still in order.
  const std::vector<SDL_Event> got =
      run({key(SDL_EVENT_KEY_DOWN, SDLK_F4), key(SDL_EVENT_KEY_DOWN, SDLK_F6), key(SDL_EVENT_KEY_UP, SDLK_F4)}, &err);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].key.key, SDLK_F4);
  EXPECT_EQ(got[1].key.key, SDLK_F4);
  EXPECT_EQ(count(err, kMsuLine), 1) << err;  // F6 down
}

TEST_F(PollEvent, AnEventTheMenuConsumesIsNeverExaminedForDebugKeys) {
  gametest::RealMenu menu;
  menu.set_shown(true);  // the shown menu consumes every key
  setenv("DORVAK_DEBUG_KEYS", "1", 1);
  std::string err;
  const std::vector<SDL_Event> got =
      run({key(SDL_EVENT_KEY_DOWN, SDLK_F5), key(SDL_EVENT_KEY_DOWN, SDLK_A), key(SDL_EVENT_KEY_UP, SDLK_A)}, &err);
  // An empty result alone proves little for F5, which the debug keys would withhold as well. The
  // zero count below shows that the menu took it first.
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(count(err, kMsuLine), 0) << err;
}

TEST_F(PollEvent, FocusReachesTheMenu) {
  gametest::RealMenu menu;
  g_config.pause_when_inactive = true;
  std::string err;
  SDL_Event lost{};
  lost.type = SDL_EVENT_WINDOW_FOCUS_LOST;
  // run returns key events only, so the effect of a focus event is read from the menu's own state
  // once the queue is drained.
  run({lost}, &err);
  EXPECT_TRUE(RecompMenuInactive());
  SDL_Event gained{};
  gained.type = SDL_EVENT_WINDOW_FOCUS_GAINED;
  run({gained}, &err);
  EXPECT_FALSE(RecompMenuInactive());
}

TEST(RenderVSync, EveryRequestLogsOneLine) {
  headless::StartVideo();
  // A software renderer on a plain surface needs no window. It refuses vsync 1 and accepts 0,
  // which exercises both forms of the log line.
  SDL_Surface* surface = SDL_CreateSurface(64, 64, SDL_PIXELFORMAT_XRGB8888);
  ASSERT_NE(surface, nullptr);
  SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
  ASSERT_NE(renderer, nullptr) << SDL_GetError();

  testing::internal::CaptureStderr();
  const bool refused = DorvakSetRenderVSync(renderer, 1);
  // SDL keeps only the latest error message, so it is copied before another SDL call can replace
  // it. The expected line below is built from this copy.
  const std::string error = SDL_GetError();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(refused);
  ASSERT_FALSE(error.empty());
  EXPECT_EQ(err, "[dorvak-video] SDL VSync requested=1 actual=0 success=0 error=" + error + "\n");

  testing::internal::CaptureStderr();
  EXPECT_TRUE(DorvakSetRenderVSync(renderer, 0));
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[dorvak-video] SDL VSync requested=0 actual=0 success=1\n");

  // The renderer draws into the surface, so it is destroyed first, and both go before SDL_Quit.
  SDL_DestroyRenderer(renderer);
  SDL_DestroySurface(surface);
  SDL_Quit();
}

}  // namespace
