// The mouse cursor hides after two seconds without mouse motion or clicks, menu open or not, and
// shows again at once on the next one. The wheel does not count.
#include <SDL3/SDL.h>

#include "host/recomp_menu_game.h"
#include "menu/menu_window.h"

namespace {

bool initialized = false;
uint64_t last_activity = 0;
uint64_t (*clock_source)() = nullptr;

constexpr uint64_t kIdleMs = 2000;

uint64_t now() { return clock_source ? clock_source() : SDL_GetTicks(); }

}  // namespace

void RecompMenuCursorSetClock(uint64_t (*clock)()) { clock_source = clock; }

void RecompMenuCursorReset() { initialized = false; }

void RecompMenuCursorUpdate(const SDL_Event* event) {
  if (!(SDL_WasInit(SDL_INIT_VIDEO) & SDL_INIT_VIDEO)) return;
  const uint64_t t = now();
  if (!initialized) {
    last_activity = t;
    initialized = true;
    SDL_ShowCursor();
  }
  if (event && (event->type == SDL_EVENT_MOUSE_MOTION || event->type == SDL_EVENT_MOUSE_BUTTON_DOWN ||
                event->type == SDL_EVENT_MOUSE_BUTTON_UP)) {
    last_activity = t;
    SDL_ShowCursor();
    return;
  }
  if (t >= last_activity + kIdleMs && SDL_CursorVisible()) SDL_HideCursor();
}
