// The menu's folders beside the executable.
#include "menu/menu_paths.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace {

// Works out the menu's folders from one base path and keeps the results in static buffers. The
// base is found on first use, and each subfolder is joined to it the first time it is asked for.
// Returned pointers refer to those buffers, so a reset followed by another call changes what an
// earlier pointer shows. Resolving a configuration root is separate: it uses only its arguments
// and the caller's buffer.
constexpr size_t kPathMax = 4096;

const char* (*base_source)() = nullptr;
bool base_known = false;
char base_dir[kPathMax];
char font_dir[kPathMax];
char button_dir[kPathMax];
char save_dir[kPathMax];
char rom_dir[kPathMax];

const char* base() {
  if (!base_known) {
    const char* path = base_source ? base_source() : SDL_GetBasePath();
    const size_t n = path ? std::strlen(path) : 0;
    // A path that would not fit is as good as none: "./" is always usable.
    if (n == 0 || n + 1 >= kPathMax) {
      std::snprintf(base_dir, sizeof base_dir, "./");
    } else {
      // A path of 4094 bytes without a slash just fits: the slash makes 4095 and the terminator
      // fills the buffer.
      std::snprintf(base_dir, sizeof base_dir, "%s%s", path, path[n - 1] == '/' ? "" : "/");
    }
    base_known = true;
  }
  return base_dir;
}

const char* joined(char* out, const char* tail) {
  // An empty buffer means not computed yet; RecompMenuPathsReset relies on this.
  if (!*out) {
    const int n = std::snprintf(out, kPathMax, "%s%s", base(), tail);
    // A base too long for the tail would give a cut path: stay beside the working folder instead.
    if (n < 0 || static_cast<size_t>(n) >= kPathMax) std::snprintf(out, kPathMax, "./%s", tail);
  }
  return out;
}

}  // namespace

const char* RecompMenuWritableDirectory() { return base(); }
const char* RecompMenuAssetDirectory() { return base(); }
const char* RecompMenuFontDirectory() { return joined(font_dir, "assets/fonts/"); }
const char* RecompMenuButtonDirectory() { return joined(button_dir, "assets/buttons/"); }
bool RecompMenuPathsPrepare() { return true; }

const char* RecompMenuSaveDirectory() { return joined(save_dir, "saves/"); }

const char* RecompMenuRomDirectory() {
  joined(rom_dir, "rom/");
  // On an existing folder mkdir fails and changes nothing, so calling it again each time brings
  // back a folder deleted meanwhile.
  mkdir(rom_dir, 0777);
  return rom_dir;
}

bool RecompMenuResolveConfigRoot(const char* config_home, const char* home, const char* app_id, char* out,
                                 size_t size) {
  if (!out || size == 0) return false;
  out[0] = '\0';
  // Stays -1 when neither root applies, so the check at the end handles that case and a failed or
  // cut print alike.
  int n = -1;
  if (config_home && config_home[0] == '/') {
    // The leading '/' tested above means the length is at least 1, so looking at the last
    // character is valid.
    const size_t len = std::strlen(config_home);
    n = std::snprintf(out, size, "%s%s", config_home, config_home[len - 1] == '/' ? "" : "/");
  } else if (home && home[0] == '/' && app_id && *app_id && !std::strpbrk(app_id, "/\\")) {
    const size_t len = std::strlen(home);
    n = std::snprintf(out, size, "%s%s.var/app/%s/config/", home, home[len - 1] == '/' ? "" : "/", app_id);
  }
  if (n < 0 || static_cast<size_t>(n) >= size) {
    out[0] = '\0';
    return false;
  }
  return true;
}

void RecompMenuPathsReset(const char* (*source)()) {
  base_source = source;
  base_known = false;
  // The joined folders contain the old base, so they must be emptied together with it.
  font_dir[0] = button_dir[0] = save_dir[0] = rom_dir[0] = '\0';
}
