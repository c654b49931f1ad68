// The whole menu as the program runs it, for the window, event hook and lifecycle tests: a service
// table whose configuration slots are the host's real config.ini functions on a temporary folder and
// whose other slots record what the menu asked; an offscreen window with SDL's software renderer; the
// menu started on it. Frames are real: the menu's two draw calls around a picture, pixels read back.
#pragma once

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/config/dorvak_config.h"
#include "host/config/kyr_config.h"
#include "host/menu_services.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "host_table.h"
#include "kit/temp_dir.h"
#include "menu/menu_paths.h"

namespace menutest {

// What the service slots were asked, in order.
inline std::vector<std::string> g_calls;
inline int g_commits = 0;
inline bool g_rom_ok = false;

inline std::string g_world_base;

inline bool world_commit(const ConfigUpdateEntry* entries, size_t count, const char* const* mods, size_t mod_count) {
  g_calls.push_back("commit_config");
  ++g_commits;
  return DorvakConfigCommitRuntime(entries, count, mods, mod_count);
}
inline void world_rumble_event(const SDL_Event*) {}
inline void world_rumble_enable(bool) {}
inline void world_rumble_shutdown() { g_calls.push_back("rumble_shutdown"); }
inline void world_translation_shutdown() { g_calls.push_back("translation_shutdown"); }
inline bool world_false() { return false; }
inline const char* world_no_error() { return ""; }
inline bool world_translation_start(const char*, const char*, const char*) { return false; }
inline void world_pause() {}
inline bool world_rom_matches(const uint8_t*, size_t) { return g_rom_ok; }
inline void world_widescreen(int) {}
inline void world_hotkey(int command, bool on) { g_calls.push_back("hotkey " + std::to_string(command) + (on ? "+" : "-")); }

inline RecompMenuServiceTable world_table() {
  RecompMenuServiceTable t = menu_test::host_table();
  t.osd_label = "Dorvak";
  t.mods_hint = "";
  t.unsupported_rom_message = "This ROM is not the supported revision.";
  t.env_test_font_fallback = "DORVAK_TEST_FONT_FALLBACK";
  t.env_test_font_no_files = "DORVAK_TEST_FONT_NO_FILES";
  t.host_hotkey = world_hotkey;
  t.commit_config = world_commit;
  t.pause_for_dialog = world_pause;
  t.rom_matches = world_rom_matches;
  t.rumble_event = world_rumble_event;
  t.rumble_set_enabled = world_rumble_enable;
  t.rumble_shutdown = world_rumble_shutdown;
  t.translation_busy = world_false;
  t.translation_error = world_no_error;
  t.translation_poll = world_false;
  t.translation_shutdown = world_translation_shutdown;
  t.translation_start = world_translation_start;
  t.set_widescreen = world_widescreen;
  return t;
}

class MenuWorld : public ::testing::Test {
 protected:
  static constexpr int kWidth = 640, kHeight = 360;

  // A config.ini holding `config`.
  explicit MenuWorld(std::string config = "") : config_(std::move(config)) {}

  void SetUp() override {
    setenv("SDL_VIDEO_DRIVER", "offscreen", 0);
    setenv("SDL_RENDER_DRIVER", "software", 0);
    // The system font is not part of these tests: the asset font or the stored one.
    setenv("DORVAK_TEST_FONT_FALLBACK", "1", 1);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
    g_calls.clear();
    g_commits = 0;
    g_rom_ok = false;
    g_world_base = dir_.path() + "/";
    RecompMenuPathsReset([] { return g_world_base.c_str(); });
    kit::WriteFile(dir_.file("config.ini"), config_);
    ASSERT_TRUE(DorvakConfigSelect(dir_.file("config.ini").c_str()));
    ConfigReloadKeyMap(dir_.file("config.ini").c_str());
    table_ = world_table();
    ASSERT_TRUE(RecompMenuBindHost(&table_));
    window_ = SDL_CreateWindow("menu world", kWidth, kHeight, 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    renderer_ = SDL_CreateRenderer(window_, "software");
    ASSERT_NE(renderer_, nullptr) << SDL_GetError();
    RecompMenuInit(window_, "");
  }
  void TearDown() override {
    RecompMenuShutdown();
    if (renderer_) {
      RecompMenuRendererShutdown();
      SDL_DestroyRenderer(renderer_);
    }
    if (window_) SDL_DestroyWindow(window_);
    RecompMenuPathsReset(nullptr);
    unsetenv("DORVAK_TEST_FONT_FALLBACK");
    SDL_Quit();
  }

  // One presented frame: the menu's build pass, the game picture, the menu's present pass; the
  // pixels (0xAARRGGBB) are kept.
  void frame(const std::function<void(SDL_Renderer*)>& picture = stripes) {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    RecompMenuDraw(renderer_, 0);
    picture(renderer_);
    RecompMenuDraw(renderer_, 1);
    SDL_Surface* shot = SDL_RenderReadPixels(renderer_, nullptr);
    ASSERT_NE(shot, nullptr) << SDL_GetError();
    SDL_Surface* argb = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_ARGB8888);
    SDL_DestroySurface(shot);
    ASSERT_NE(argb, nullptr);
    width_ = argb->w;
    height_ = argb->h;
    pixels_.assign(static_cast<size_t>(argb->w) * argb->h, 0);
    for (int y = 0; y < argb->h; ++y)
      std::memcpy(&pixels_[static_cast<size_t>(y) * argb->w], static_cast<uint8_t*>(argb->pixels) + y * argb->pitch,
                  static_cast<size_t>(argb->w) * 4);
    SDL_DestroySurface(argb);
    SDL_RenderPresent(renderer_);
  }
  uint32_t pixel(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }

  // Vertical stripes, 4 pixels of white then 4 of black: a blur turns them grey.
  static void stripes(SDL_Renderer* r) {
    int w = 0, h = 0;
    SDL_GetCurrentRenderOutputSize(r, &w, &h);
    SDL_SetRenderDrawColor(r, 255, 255, 255, 255);
    for (int x = 0; x < w; x += 8) {
      const SDL_FRect rect{static_cast<float>(x), 0.0f, 4.0f, static_cast<float>(h)};
      SDL_RenderFillRect(r, &rect);
    }
  }

  // The event as the game's event poll hands it over; true when the menu consumed it.
  bool send(SDL_Event e) {
    e.common.timestamp = SDL_GetTicksNS();
    if (e.type >= SDL_EVENT_KEY_DOWN && e.type <= SDL_EVENT_TEXT_INPUT) e.key.windowID = SDL_GetWindowID(window_);
    if (e.type >= SDL_EVENT_MOUSE_MOTION && e.type <= SDL_EVENT_MOUSE_WHEEL) e.motion.windowID = SDL_GetWindowID(window_);
    last_ = e;
    return RecompMenuEvent(&last_);
  }
  static SDL_Event key(bool down, SDL_Keycode k, SDL_Keymod mod = SDL_KMOD_NONE, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.key = k;
    e.key.scancode = SDL_GetScancodeFromKey(k, nullptr);
    e.key.mod = mod;
    e.key.down = down;
    e.key.repeat = repeat;
    return e;
  }
  static SDL_Event plain(SDL_EventType type) {
    SDL_Event e{};
    e.type = type;
    return e;
  }
  void tap(SDL_Keycode k, SDL_Keymod mod = SDL_KMOD_NONE) {
    send(key(true, k, mod));
    send(key(false, k, mod));
  }

  kit::TempDir dir_{"dorvak-menu-world"};
  std::string config_;
  RecompMenuServiceTable table_{};
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  std::vector<uint32_t> pixels_;
  int width_ = 0, height_ = 0;
  SDL_Event last_{};
};

}  // namespace menutest
