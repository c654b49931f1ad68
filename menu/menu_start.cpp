// The menu's start and shutdown, between the host's creation and destruction of the game window.
// The output method is latched before and the shader settings after the shader list is refreshed;
// rumble and the translation job stop before the settings are written.
#include <SDL3/SDL.h>

#include <cstdio>
#include <string>

#include "host/app/launcher_cache.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "host/recomp_menu_service_table.h"
#include "menu/menu_commands.h"
#include "menu/menu_controls.h"
#include "menu/menu_devices.h"
#include "menu/menu_event.h"
#include "menu/menu_hotkeys.h"
#include "menu/menu_lists.h"
#include "menu/menu_paths.h"
#include "menu/menu_settings.h"
#include "menu/menu_state.h"
#include "menu/menu_window.h"

namespace {

SDL_Window* game_window = nullptr;
// Started without a service table: only the input units run, the menu itself stays off.
bool inputs_only = false;

}  // namespace

SDL_Window* RecompMenuGameWindow() { return game_window; }

bool RecompMenuInputsOnly() { return inputs_only; }

bool RecompMenuInit(SDL_Window* window, const char* rom_path) {
  if (!RecompMenuServices()) {
    // Every menu unit reaches the host through the table; a host run without the game's entry
    // (the host's own tests) gets the input units and no menu.
    std::fputs("[menu] no service table bound: the menu stays off\n", stderr);
    RecompMenuSettingsStart();
    RecompMenuCommandsStart();
    RecompControlsInit();
    RecompHotkeysInit();
    RecompMenuShadersRefresh();
    RecompMenuSettingsLatchShaders();
    RecompMenuEventReset();
    inputs_only = true;
    return RecompDevicesInit(nullptr);
  }
  RecompMenuSettingsStart();
  RecompMenuCursorReset();
  RecompMenuEventReset();
  RecompMenuConfigure();
  game_window = window;
  RecompMenuCommandsStart();
  RecompMenuCommandsSetWindow(window);
  RecompMenuSaveDirectory();
  RecompMenuRomDirectory();
  std::snprintf(g_menu_translation_rom, sizeof g_menu_translation_rom, "%s", rom_path ? rom_path : "");
  if (g_menu_translation_rom[0]) corvane_rom_cache_write(g_menu_translation_rom);
  RecompControlsInit();
  RecompHotkeysInit();
  RecompMenuModsInit();
  RecompMenuShadersRefresh();
  RecompMenuSettingsLatchShaders();
  if (window) SDL_SetWindowHitTest(window, nullptr, nullptr);
  RecompMenuUiInit(window);
  return RecompDevicesInit(RecompMenuUiGamepadsChanged);
}

bool RecompMenuShutdown(std::string* error) {
  if (inputs_only) {
    RecompDevicesShutdown();
    RecompMenuShadersFree();
    inputs_only = false;
    return true;
  }
  if (!game_window) return true;
  if (const RecompMenuServiceTable* services = RecompMenuServices()) {
    services->rumble_shutdown();
    services->translation_shutdown();
  }
  RecompControlsCancel();
  RecompHotkeysCancel();
  MenuWriteFailure failure;
  const bool persisted = RecompMenuSettingsPersist(&failure);
  if (!persisted) {
    const std::string line = "Unable to write " + RecompMenuShownPath(failure.file.c_str()) + ": " + failure.reason;
    std::fprintf(stderr, "%s\n", line.c_str());
    if (error) *error = line;
  }
  RecompMenuUiShutdown();
  RecompDevicesShutdown();
  RecompMenuShadersFree();
  RecompMenuSettingsStop();
  RecompMenuCommandsSetWindow(nullptr);
  game_window = nullptr;
  return persisted;
}
