// STAND-IN for the in-game menu's services the game module calls: the boot observer, relaunch,
// cursor and sync calls that do nothing, and the shader settings latched for the run. The menu
// replaces this file and keeps the names.
#include <SDL3/SDL.h>

#include <cstdio>

#include "host/config/kyr_config.h"
#include "host/recomp_menu_game.h"
#include "menu/standin/menu_standin_switches.h"

uint32_t g_menu_standin_consume_event = 0;

namespace {

bool s_latched = false;
int s_output = 0;
bool s_shaders = false;
char s_shader[sizeof g_config.selected_shader] = "";

}  // namespace

void RecompMenuSetBootObserver(void (*)(bool)) {}
int RecompMenuRelaunch() { return 0; }
void RecompMenuConfigure() {}
void RecompMenuCursorReset() {}
void RecompMenuCursorUpdate(const SDL_Event*) {}
void RecompMenuSync() {}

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
void RecompMenuShaderFailure() {
  if (!s_latched) MenuStandinLatchRun();
  s_shaders = false;
}
