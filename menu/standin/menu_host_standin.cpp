// STAND-IN for the in-game menu's host services: no menu window; the menu's start brings up only
// its settings model and commands, the device worker, the controls and the hotkey table. The menu
// replaces this file and keeps the names.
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
#include "menu/menu_state.h"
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

}  // namespace

void RecompMenuInit(SDL_Window* window, const char* rom_path) {
  std::snprintf(g_menu_translation_rom, sizeof g_menu_translation_rom, "%s", rom_path ? rom_path : "");
  RecompDevicesInit(nullptr);
  RecompControlsInit();
  RecompHotkeysInit();
  RecompMenuSettingsStart();
  RecompMenuCommandsStart();
  RecompMenuCommandsSetWindow(window);
  RecompMenuShadersRefresh();
  RecompMenuSettingsLatchShaders();
}

// The menu's own event handling: none, but it tracks focus and hands every event to the game's
// rumble device tracking (service slot 28).
bool RecompMenuEvent(SDL_Event* event) {
  if (!event) return false;
  if (event->type == SDL_EVENT_WINDOW_FOCUS_LOST) s_focused = false;
  if (event->type == SDL_EVENT_WINDOW_FOCUS_GAINED) s_focused = true;
  RecompDevicesEvent(event);
  if (const RecompMenuServiceTable* services = RecompMenuServices()) services->rumble_event(event);
  return g_menu_standin_consume_event != 0 && event->type == g_menu_standin_consume_event;
}

void RecompMenuShutdown() {
  RecompDevicesShutdown();
  RecompMenuCommandsSetWindow(nullptr);
}

bool g_menu_standin_visible = false;
bool g_menu_standin_owns_input = false;
bool RecompMenuVisible() { return g_menu_standin_visible; }
bool RecompMenuInactive() { return !s_focused && g_config.pause_when_inactive; }
bool RecompMenuOwnsInput() { return g_menu_standin_owns_input; }
