// The real menu on an offscreen window for the game's tests: bound to the game's own service table,
// its config.ini and folders in a temporary directory, opened and closed with Escape through the
// menu's event hook, as the game's event poll hands it on.
#pragma once

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "game/menu_register.h"
#include "host/config/dorvak_config.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "kit/temp_dir.h"
#include "menu/menu_paths.h"

namespace gametest {

inline std::string g_menu_base;

class RealMenu {
 public:
  // `rom`: the ROM path the host resolved (a translation's stock ROM).
  explicit RealMenu(const std::string& rom = "") : dir_("dorvak-real-menu") {
    setenv("SDL_VIDEO_DRIVER", "offscreen", 0);
    setenv("SDL_RENDER_DRIVER", "software", 0);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    EXPECT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    g_menu_base = dir_.path() + "/";
    RecompMenuPathsReset([] { return g_menu_base.c_str(); });
    EXPECT_TRUE(DorvakConfigSelect(dir_.file("config.ini").c_str()));
    EXPECT_TRUE(DorvakMenuRegister());
    window_ = SDL_CreateWindow("menu", 320, 240, 0);
    EXPECT_NE(window_, nullptr) << SDL_GetError();
    RecompMenuInit(window_, rom.c_str());
  }
  ~RealMenu() {
    RecompMenuShutdown();
    SDL_DestroyWindow(window_);
    RecompMenuPathsReset(nullptr);
    SDL_Quit();
  }
  RealMenu(const RealMenu&) = delete;
  RealMenu& operator=(const RealMenu&) = delete;

  // Escape pressed and released; the hook consumes both.
  void escape() {
    for (bool down : {true, false}) {
      SDL_Event e{};
      e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
      e.key.key = SDLK_ESCAPE;
      e.key.scancode = SDL_SCANCODE_ESCAPE;
      e.key.down = down;
      EXPECT_TRUE(RecompMenuEvent(&e));
    }
  }
  void set_shown(bool shown) {
    if (RecompMenuVisible() != shown) escape();
    EXPECT_EQ(RecompMenuVisible(), shown);
  }

 private:
  kit::TempDir dir_;
  SDL_Window* window_ = nullptr;
};

}  // namespace gametest
