// STAND-IN for the in-game menu's services the game module calls: the service table binding, a
// boot watchdog that never watches, the autosave path and forced autosave, the menu's folders and
// the shader settings latched for the run. The menu replaces this file and keeps the names.
#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <cstdio>

#include "host/config/kyr_config.h"
#include "host/recomp_menu_game.h"
#include "host/recomp_menu_service_table.h"
#include "menu/standin/menu_standin_switches.h"
#include "runtime/snapshot.h"

uint32_t g_menu_standin_consume_event = 0;

namespace {

RecompMenuServiceTable s_services;
bool s_bound = false;
char s_autosave_path[1024] = "";
bool s_latched = false;
int s_output = 0;
bool s_shaders = false;
char s_shader[sizeof g_config.selected_shader] = "";

}  // namespace

bool RecompMenuBindHost(const RecompMenuServiceTable* table) {
  if (!RecompMenuServiceTableUsable(table)) return false;
  s_services = *table;
  s_bound = true;
  return true;
}

const RecompMenuServiceTable* RecompMenuServices() { return s_bound ? &s_services : nullptr; }

int RecompMenuBootEnter(int*, char***) { return -1; }
bool RecompMenuBootStable() { return false; }
void RecompMenuBootApplying(bool) {}
void RecompMenuBootShaderFailure() {}
void RecompMenuSetBootObserver(void (*)(bool)) {}
int RecompMenuRelaunch() { return 0; }
void RecompMenuConfigure() {}
void RecompMenuCursorReset() {}
void RecompMenuCursorUpdate(const SDL_Event*) {}
void RecompMenuSync() {}

void RecompMenuAutosaveConfigure(const char* directory, const char* name) {
  std::snprintf(s_autosave_path, sizeof s_autosave_path, "%s%s", directory ? directory : "", name ? name : "");
}

const char* MenuStandinAutosavePath() { return s_autosave_path; }

int RecompMenuAutosaveForced(int save) {
  if (!save || !*s_autosave_path) return 0;
  return RtlSaveSnapshot(s_autosave_path) ? 1 : 0;
}

const char* RecompMenuRomDirectory() {
  mkdir("rom", 0777);
  return "rom/";
}

const char* RecompMenuSaveDirectory() { return "saves/"; }
int RecompMenuRunAheadMax() { return 4; }

void MenuStandinLatchRun() {
  s_output = g_config.output_method;
  s_shaders = g_config.enable_shaders;
  std::snprintf(s_shader, sizeof s_shader, "%s", g_config.selected_shader);
  s_latched = true;
}

int RecompMenuActiveOutput() { return s_latched ? s_output : g_config.output_method; }
bool RecompMenuActiveShaders() { return s_latched ? s_shaders : g_config.enable_shaders; }
const char* RecompMenuActiveShader() { return s_latched ? s_shader : g_config.selected_shader; }
const char* RecompMenuShaderDirectory() { return "shaders/"; }
void RecompMenuShaderFailure() {
  if (!s_latched) MenuStandinLatchRun();
  s_shaders = false;
}
void RecompMenuShadersRefresh() {}
