// The relaunch, run by the program after the host has returned: a new instance of this executable,
// detached, on the ROM the menu chose, with the same configuration and the window mode it had.
#include "menu/menu_relaunch.h"

#include <SDL3/SDL.h>

#include <string>

#include "host/base/keep_notices.h"
#include "host/base/platform.h"
#include "host/recomp_menu_game.h"
#include "host/recomp_menu_service_table.h"
#include "menu/menu_state.h"

size_t RecompMenuRelaunchArguments(const char* exe, const char* config, const char* fullscreen_flag,
                                   const char* restart_flag, const char* notices, const char* rom,
                                   const char* (&args)[kMenuRelaunchArgsMax]) {
  size_t n = 0;
  args[n++] = exe;
  args[n++] = "--config";
  args[n++] = config;
  if (fullscreen_flag && *fullscreen_flag) args[n++] = fullscreen_flag;
  if (restart_flag && *restart_flag) args[n++] = restart_flag;
  args[n++] = kMenuRelaunchedFlag;
  if (notices && *notices) {
    args[n++] = kMenuKeptNoticesFlag;
    args[n++] = notices;
  }
  args[n++] = "--no-launcher";
  args[n++] = rom;
  args[n] = nullptr;
  return n;
}

int RecompMenuRelaunch() {
  if (!g_menu_relaunch[0]) return 0;
  const RecompMenuServiceTable* services = RecompMenuServices();
  char exe[kMenuPathMax];
  if (!services || !platform_exe_path(exe, sizeof exe)) return 1;
  // What this run kept as its window closed is said in the new one's.
  const std::string notices = KeepNoticeCarry();
  const char* args[kMenuRelaunchArgsMax];
  RecompMenuRelaunchArguments(exe, services->config_path(),
                              g_menu_relaunch_fullscreen ? services->flag_fullscreen : nullptr,
                              g_menu_state_restart ? services->flag_graphics_restart : nullptr, notices.c_str(),
                              g_menu_relaunch, args);
  SDL_PropertiesID props = SDL_CreateProperties();
  if (!props) return 1;
  SDL_SetPointerProperty(props, SDL_PROP_PROCESS_CREATE_ARGS_POINTER, args);
  // Detached: the new instance outlives this one, which ends right after.
  SDL_SetBooleanProperty(props, SDL_PROP_PROCESS_CREATE_BACKGROUND_BOOLEAN, true);
  SDL_Process* process = SDL_CreateProcessWithProperties(props);
  SDL_DestroyProperties(props);
  if (!process) return 1;
  SDL_DestroyProcess(process);
  return 0;
}
