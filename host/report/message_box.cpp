#include "host/report/message_box.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool headless_driver(const char* name) {
  return name && (strcmp(name, "offscreen") == 0 || strcmp(name, "dummy") == 0);
}

}  // namespace

bool host_display_available() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && !headless_driver(driver);
  }
  const char* asked = getenv("SDL_VIDEO_DRIVER");
  if (asked && *asked && headless_driver(asked)) return false;
  const char* x11 = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

bool host_message_box(HostBoxKind kind, const char* title, const char* text) {
  // Tests read which boxes were asked for, also where no display can show them: one title a line.
  if (const char* log = getenv("DORVAK_BOX_LOG"); log && *log) {
    if (FILE* f = fopen(log, "ab")) {
      fprintf(f, "%s\n", title ? title : "");
      fclose(f);
    }
  }
  if (!host_display_available()) return false;
  SDL_MessageBoxFlags flags = kind == HostBoxKind::Error     ? SDL_MESSAGEBOX_ERROR
                              : kind == HostBoxKind::Warning ? SDL_MESSAGEBOX_WARNING
                                                             : SDL_MESSAGEBOX_INFORMATION;
  return SDL_ShowSimpleMessageBox(flags, title ? title : "", text ? text : "", nullptr);
}
