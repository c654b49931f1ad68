// STAND-IN for the in-game menu's host services: no menu window, no dialogs; the menu's start
// brings up only its settings model and commands, the ROM resolver accepts a readable candidate
// (whose SHA-256 matches when one is expected), and devices open at once. The menu replaces this
// file and keeps the names.
#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "host/input/hotkeys.h"
#include "host/config/kyr_config.h"
#include "host/menu_services.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "host/recomp_menu_service_table.h"
#include "menu/menu_commands.h"
#include "menu/menu_settings.h"
#include "menu/standin/menu_standin_switches.h"
#include "host/base/sha256.h"
#include "host/base/util.h"
#include "runtime/battery_save.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"
#include "runtime/snapshot.h"

namespace {

bool s_focused = true;
uint32_t s_ready_event = 0;
std::deque<RecompDeviceInfo> s_ready;
std::vector<RecompDeviceInfo> s_open;

uint32_t ready_event_type() {
  if (!s_ready_event) s_ready_event = SDL_RegisterEvents(1);
  return s_ready_event;
}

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

void RecompMenuInit(SDL_Window*, const char*) {
  RecompMenuSettingsStart();
  RecompMenuCommandsStart();
  RecompMenuShadersRefresh();
  RecompMenuSettingsLatchShaders();
}

// The menu's own event handling: none, but it tracks focus and hands every event to the game's
// rumble device tracking (service slot 28).
bool RecompMenuEvent(SDL_Event* event) {
  if (!event) return false;
  if (event->type == SDL_EVENT_WINDOW_FOCUS_LOST) s_focused = false;
  if (event->type == SDL_EVENT_WINDOW_FOCUS_GAINED) s_focused = true;
  if (const RecompMenuServiceTable* services = RecompMenuServices()) services->rumble_event(event);
  return g_menu_standin_consume_event != 0 && event->type == g_menu_standin_consume_event;
}

void RecompDevicesShutdown() { RecompMenuShutdown(); }

void RecompMenuShutdown() {
  for (const RecompDeviceInfo& d : s_open) {
    if (d.gamepad)
      SDL_CloseGamepad(d.gamepad);
    else if (d.joystick)
      SDL_CloseJoystick(d.joystick);
  }
  s_open.clear();
  s_ready.clear();
}

bool g_menu_standin_visible = false;
bool g_menu_standin_owns_input = false;
bool RecompMenuVisible() { return g_menu_standin_visible; }
bool RecompMenuInactive() { return !s_focused && g_config.pause_when_inactive; }
bool RecompMenuOwnsInput() { return g_menu_standin_owns_input; }


void RecompMenuCommand(int id) {
  if (id != 102) return;
  // The menu reboots by relaunching the program; in place, that is a fresh CPU, a machine reset
  // that keeps battery RAM, and the game's frame loop back at the reset vector (the game's code
  // set up the console that the reset just cleared).
  cpu_state_init(&g_cpu, g_cpu.ram);
  RtlReset(kRtlResetKeepSram);
  if (g_rtl_game_info && g_rtl_game_info->session_reset) g_rtl_game_info->session_reset();
}

uint16_t RecompControlsReadGamepad(int32_t) { return static_cast<uint16_t>(g_pad_buttons & 0xFFF); }
uint16_t RecompControlsReadDevices() { return static_cast<uint16_t>(g_pad_buttons & 0xFFF); }

void RecompDevicesRequest(int32_t joystick_id) {
  for (const RecompDeviceInfo& d : s_open)
    if (d.joystick_id == joystick_id) return;
  RecompDeviceInfo info{joystick_id, nullptr, nullptr, -1};
  if (SDL_IsGamepad(joystick_id)) {
    info.gamepad = SDL_OpenGamepad(joystick_id);
    info.joystick = info.gamepad ? SDL_GetGamepadJoystick(info.gamepad) : nullptr;
  } else {
    info.joystick = SDL_OpenJoystick(joystick_id);
  }
  if (!info.joystick) return;
  info.preferred_player = info.gamepad ? SDL_GetGamepadPlayerIndex(info.gamepad) : SDL_GetJoystickPlayerIndex(info.joystick);
  s_open.push_back(info);
  s_ready.push_back(info);
  SDL_Event ev{};
  ev.type = ready_event_type();
  SDL_PushEvent(&ev);
}

bool RecompDevicesReady(const SDL_Event* event, RecompDeviceInfo* info) {
  if (!event || event->type != ready_event_type() || s_ready.empty()) return false;
  *info = s_ready.front();
  s_ready.pop_front();
  return true;
}

int RecompDevicesJoysticks(int32_t* buffer, int capacity) {
  int n = 0;
  for (const RecompDeviceInfo& d : s_open) {
    if (buffer && n < capacity) buffer[n] = d.joystick_id;
    ++n;
  }
  return n;
}
