// STAND-IN for the game module's loop services: the run-frame wrapper without the game's fade and
// rumble handling, the event source that lets the menu see events first and tracks focus, window
// creation, shutdown, rumble and input-probe switches that hold no state of the game. The game
// module replaces this file and keeps the names.
#include <SDL3/SDL.h>

#include <cstdio>

#include "host/base/dorvak_log.h"
#include "host/game_loop_services.h"
#include "host/game_services.h"
#include "host/config/kyr_config.h"
#include "host/menu_services.h"
#include "host/recomp_menu.h"
#include "runtime/frame_driver.h"

namespace {
bool s_rumble_enabled = true;
}  // namespace

int DorvakRunFrame(int input) {
  if (RecompMenuVisible() || RecompMenuDialogActive()) return 1;
  if (RecompMenuOwnsInput()) input = 0;
  return RtlRunFrame(input);
}

bool DorvakPollEvent(SDL_Event* event) {
  if (!SDL_PollEvent(event)) return false;
  if (event->type == SDL_EVENT_WINDOW_FOCUS_LOST) RecompMenuNoteFocus(false);
  if (event->type == SDL_EVENT_WINDOW_FOCUS_GAINED) RecompMenuNoteFocus(true);
  return true;
}

SDL_Window* DorvakCreateWindow(const char* title, int width, int height, uint64_t flags) {
  SDL_Window* window = SDL_CreateWindow(title, width, height, flags);
  if (!window) return nullptr;
  SDL_SetHint("SDL_FORCE_RAISEWINDOW", "1");
  SDL_SetHint("SDL_WINDOW_ACTIVATE_WHEN_RAISED", "1");
  const bool raised = SDL_RaiseWindow(window);
  if (const char* trace = SDL_getenv("DORVAK_WINDOW_TRACE"); trace && *trace) {
    if (FILE* f = DorvakLogOpen(trace, "a")) {
      const SDL_WindowFlags now = SDL_GetWindowFlags(window);
      DorvakLogPrint(f, "fullscreen=%d raised=%d foreground=%d\n", (now & SDL_WINDOW_FULLSCREEN) ? 1 : 0,
                     raised ? 1 : 0, (now & SDL_WINDOW_INPUT_FOCUS) ? 1 : 0);
      DorvakLogClose(f);
    }
  }
  return window;
}

void DorvakDebugQuit() {
  DorvakLogShutdown();
  SDL_Quit();
}

void DorvakRumbleSetEnabled(bool flag) { s_rumble_enabled = flag; }
const bool* DorvakInputProbeKeyboard(const bool* state) { return state; }
bool DorvakInputProbeLegacy() { return false; }
// The stand-in draws no side space, so widescreen is never active.
bool DorvakVideoWidescreen() { return false; }

