// The ROM the host starts with, resolved before the window exists: the path given on the command
// line or remembered in config.ini, or else the one the player picks in an open-file dialog, until
// the game accepts a file or the player gives up.
#include <SDL3/SDL.h>
#define SDL_MAIN_HANDLED
#include <SDL3/SDL_main.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/app/launcher_cache.h"
#include "host/base/dorvak_log.h"
#include "host/base/sha256.h"
#include "host/base/util.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "host/recomp_menu_service_table.h"
#include "menu/menu_state.h"

namespace {

void (*boot_observer)(bool) = nullptr;

struct Pick {
  std::atomic<bool> done{false};
  char path[kMenuPathMax] = "";
};

void SDLCALL picked(void* user, const char* const* files, int) {
  auto* pick = static_cast<Pick*>(user);
  if (files && files[0]) std::snprintf(pick->path, sizeof pick->path, "%s", files[0]);
  pick->done.store(true);
}

// Without the game's table (a host run on its own) the host's expected digest decides, taken
// after a 512-byte copier header.
bool host_digest_matches(const uint8_t* data, size_t size, const uint8_t* expected) {
  if (!expected) return true;
  const size_t skip = size % 1024 == 512 ? 512 : 0;
  uint8_t digest[32];
  sha256_compute(data + skip, size - skip, digest);
  return std::memcmp(digest, expected, sizeof digest) == 0;
}

// The whole file, read completely, is the one ROM the game supports.
bool rom_accepted(const char* path, const uint8_t* expected) {
  if (!path[0]) return false;
  // Before the dialog comes up, say why the file was not taken.
  struct stat st;
  if (stat(path, &st) != 0) {
    DorvakLogPrint(stderr, "%s: %s\n", path, std::strerror(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    DorvakLogPrint(stderr, "%s: %s\n", path, S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
    return false;
  }
  size_t size = 0;
  errno = 0;
  uint8_t* data = ReadWholeFile(path, &size);
  if (!data) {
    DorvakLogPrint(stderr, "%s: %s\n", path, errno ? std::strerror(errno) : "cannot be read");
    return false;
  }
  const RecompMenuServiceTable* services = RecompMenuServices();
  const bool ok = services ? services->rom_matches(data, size) : host_digest_matches(data, size, expected);
  std::free(data);
  if (!ok) DorvakLogPrint(stderr, "%s: %s\n", path, services ? services->unsupported_rom_message : "not the supported ROM");
  return ok;
}

// Blocks in the event loop until the player has chosen a file or cancelled; "" when cancelled.
void pick_rom(char* out, size_t size) {
  static const SDL_DialogFileFilter kRomFilter{"SNES ROM (*.sfc; *.smc)", "sfc;smc"};
  Pick pick;
  // Why the path was not taken is read before the dialog, not after it.
  DorvakLogWriteNow();
  if (boot_observer) boot_observer(true);
  SDL_ShowOpenFileDialog(picked, &pick, nullptr, &kRomFilter, 1, RecompMenuRomDirectory(), false);
  while (!pick.done.load()) {
    SDL_PumpEvents();
    SDL_Delay(10);
  }
  if (boot_observer) boot_observer(false);
  if (std::strlen(pick.path) >= size) pick.path[0] = '\0';  // a cut path would name another file
  std::snprintf(out, size, "%s", pick.path);
}

}  // namespace

void RecompMenuSetBootObserver(void (*observer)(bool dialog_active)) { boot_observer = observer; }

bool RecompMenuResolveRom(int mode, const RecompRomRequest* request, char* out, size_t size,
                          const uint8_t* expected_sha256) {
  if (!out || size == 0) return false;
  out[0] = '\0';
  const char* given = mode > 1 && request && request->candidate ? request->candidate : "";
  if (given[0]) {
    if (std::strlen(given) < size) std::snprintf(out, size, "%s", given);
  } else if (!corvane_rom_cache_read(out, size)) {
    out[0] = '\0';
  }
  for (;;) {
    if (rom_accepted(out, expected_sha256)) {
      // The game plays either way; the next start would ask for the ROM this one names.
      SDL_ClearError();
      if (!corvane_rom_cache_write(out))
        DorvakLogPrint(stderr, "ROM not remembered for the next start: %s\n", RecompMenuConfigWriteFailure().c_str());
      return true;
    }
    SDL_SetMainReady();
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !SDL_InitSubSystem(SDL_INIT_VIDEO)) return false;
    pick_rom(out, size);
    if (!out[0]) return false;
  }
}
