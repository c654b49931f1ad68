// The fullscreen switch and window creation of the process entry.
#include "game/entry.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "host/base/dorvak_log.h"
#include "host/game_loop_services.h"

uint8_t boot_fullscreen = 0;

// The vector is compacted in place. The write index starts at 1, so the program name stays, and it
// never passes the read index. With {prog, --dorvak-fullscreen, a}, a moves to slot 1, *argc
// becomes 2 and slot 2 receives the null.
bool DorvakTakeFullscreenSwitch(int* argc, char** argv) {
  bool found = false;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strcmp(argv[i], kDorvakFullscreenSwitch) == 0) {
      found = true;
      continue;
    }
    argv[kept++] = argv[i];
  }
  *argc = kept;
  argv[kept] = nullptr;
  return found;
}

SDL_Window* DorvakCreateWindow(const char* title, int width, int height, uint64_t flags) {
  SDL_Window* window = SDL_CreateWindow(title, width, height, flags);
  if (!window) return nullptr;
  // Both hints have to be set before SDL_RaiseWindow, which consults them when it runs.
  SDL_SetHint("SDL_FORCE_RAISEWINDOW", "1");
  SDL_SetHint("SDL_WINDOW_ACTIVATE_WHEN_RAISED", "1");
  // A refused raise does not fail the creation: the result goes into the trace and the window is
  // returned either way.
  const bool raised = SDL_RaiseWindow(window);
  if (const char* trace = SDL_getenv("DORVAK_WINDOW_TRACE"); trace && *trace) {
    if (FILE* f = DorvakLogOpen(trace, "ab")) {
      // Foreground is asked of the window's Win32 handle; a Linux window has none.
      const int foreground = -1;
      char line[96];
      std::snprintf(line, sizeof line, "fullscreen=%d raised=%d foreground=%d\n",
                    (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) ? 1 : 0, raised ? 1 : 0, foreground);
      DorvakLogFputs(line, f);
      DorvakLogClose(f);
    }
  }
  return window;
}
