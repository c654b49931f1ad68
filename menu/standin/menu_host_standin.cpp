// STAND-IN for the in-game menu's host services still missing: the ROM resolver accepts a readable
// candidate (whose SHA-256 matches when one is expected) and the reboot command resets in place. The
// menu replaces this file and keeps the names.
#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/input/hotkeys.h"
#include "host/config/kyr_config.h"
#include "host/menu_services.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "host/recomp_menu_service_table.h"
#include "menu/menu_commands.h"
#include "menu/menu_controls.h"
#include "menu/menu_devices.h"
#include "menu/menu_hotkeys.h"
#include "menu/menu_settings.h"
#include "host/base/sha256.h"
#include "host/base/util.h"
#include "runtime/battery_save.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"
#include "runtime/snapshot.h"

namespace {

bool readable_file(const char* path) {
  struct stat st;
  if (!path || !*path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

}  // namespace

bool RecompMenuResolveRom(int mode, const RecompRomRequest* request, char* out, size_t size,
                          const uint8_t* expected_sha256) {
  if (mode != 2 || !request || !out || size == 0 || !readable_file(request->candidate)) return false;
  if (expected_sha256) {
    size_t length = 0;
    uint8_t* data = ReadWholeFile(request->candidate, &length);
    if (!data) return false;
    uint8_t digest[32];
    // A 512-byte copier header is not part of the image.
    const size_t skip = length % 1024 == 512 ? 512 : 0;
    sha256_compute(data + skip, length - skip, digest);
    std::free(data);
    if (std::memcmp(digest, expected_sha256, 32) != 0) {
      std::fprintf(stderr, "ROM %s is not the supported revision\n", request->candidate);
      return false;
    }
  }
  if (std::strlen(request->candidate) >= size) return false;
  std::snprintf(out, size, "%s", request->candidate);
  return true;
}

void RecompMenuCommand(int id) {
  if (id != 102) return;
  // The menu reboots by relaunching the program; in place, that is a fresh CPU, a machine reset
  // that keeps battery RAM, and the game's frame loop back at the reset vector (the game's code
  // set up the console that the reset just cleared).
  cpu_state_init(&g_cpu, g_cpu.ram);
  RtlReset(kRtlResetKeepSram);
  if (g_rtl_game_info && g_rtl_game_info->session_reset) g_rtl_game_info->session_reset();
}

