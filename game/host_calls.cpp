// Event polling through the menu first (with two optional debugging keys), render vsync with a log
// line, the final shutdown, and the pause before a native file dialog.
#include "game/host_calls.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/music_routing.h"
#include "host/config/dorvak_config.h"
#include "host/audio/host_audio.h"
#include "host/base/dorvak_log.h"
#include "host/game_loop_services.h"
#include "host/game_services.h"
#include "host/recomp_menu_game.h"

namespace {

// F5/F6 belong to the music routing's debug actions only when DORVAK_DEBUG_KEYS is exactly "1".
bool debug_key(const SDL_Event* event) {
  const char* keys = std::getenv("DORVAK_DEBUG_KEYS");
  if (!keys || std::strcmp(keys, "1") != 0) return false;
  if (event->type != SDL_EVENT_KEY_DOWN && event->type != SDL_EVENT_KEY_UP) return false;
  return event->key.key == SDLK_F5 || event->key.key == SDLK_F6;
}

}  // namespace

bool DorvakPollEvent(SDL_Event* event) {
  RecompMenuCursorUpdate(nullptr);
  RecompMenuSync();
  for (;;) {
    if (!SDL_PollEvent(event)) return false;
    RecompMenuSync();
    if (RecompMenuEvent(event)) continue;
    if (!event || !debug_key(event)) return true;
    if (event->type == SDL_EVENT_KEY_DOWN && !event->key.repeat) DorvakAudioDebug(event->key.key == SDLK_F5);
  }
}

bool DorvakSetRenderVSync(SDL_Renderer* renderer, int vsync) {
  const bool ok = SDL_SetRenderVSync(renderer, vsync);
  // Taken before the query below can replace it.
  char error[256] = "";
  if (!ok) std::snprintf(error, sizeof error, "%s", SDL_GetError());
  int actual = -1;
  SDL_GetRenderVSync(renderer, &actual);
  DorvakLogPrint(stderr, "[dorvak-video] SDL VSync requested=%d actual=%d success=%d%s%s\n", vsync, actual, ok ? 1 : 0,
                 ok ? "" : " error=", error);
  return ok;
}

void DorvakDebugQuit() {
  // The device worker and the log writer stop before SDL goes away under them.
  RecompDevicesShutdown();
  DorvakLogShutdown();
  SDL_Quit();
}

void DorvakPauseForDialog() { DorvakHostDialogPause(); }
