// The menu's settings model. Settings live in g_config; the host applies what it can while the game
// runs (the pending mask), and what needs a restart (output method, shaders) is latched at the
// menu's start so that edits never change the running renderer.
#include "menu/menu_settings.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/config/kyr_config.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "host/recomp_menu_service_table.h"
#include "menu/menu_commands.h"
#include "menu/menu_lists.h"
#include "menu/menu_state.h"
#include "menu/menu_window.h"

bool g_menu_shader_restart = false;
bool g_menu_state_restart = false;
bool g_menu_cold_boot = false;
bool g_menu_relaunch_fullscreen = false;
char g_menu_relaunch[kMenuPathMax];
char g_menu_translation_rom[kMenuPathMax];

namespace {

uint32_t settings_pending = 0;
bool renderer_reset = false;
bool output_initialized = false;
int active_output = 0;
bool active_shaders = false;
char active_shader[sizeof g_config.selected_shader];

// Why the last close was refused; the menu shows it until it closes or opens again.
std::string close_error;

// What the menu showed when it opened.
struct Entry {
  bool open = false;
  bool shaders = false;
  int output = 0;
  std::string shader;
  std::vector<std::string> mods;
} entry;

const RecompMenuServiceTable& services() { return *RecompMenuServices(); }

const char* output_name(int method) {
  switch (method) {
    case 1: return "SDL-Software";
    case 2: return "OpenGL";
    default: return "SDL";
  }
}

std::vector<const char*> active_mods() {
  std::vector<const char*> names;
  for (int i = 0; i < RecompMenuModsCount(); ++i)
    if (RecompMenuModActive(i)) names.push_back(RecompMenuModName(i));
  return names;
}

bool mods_changed() {
  const std::vector<const char*> now = active_mods();
  if (now.size() != entry.mods.size()) return true;
  for (size_t i = 0; i < now.size(); ++i)
    if (entry.mods[i] != now[i]) return true;
  return false;
}

}  // namespace

// ---- Setters -------------------------------------------------------------------------------------

void RecompMenuSetFullscreen(int flag) {
  // The mode switch moves the window under the pointer; the menu must not take that as a hover.
  RecompMenuUiLockMouseFocus();
  RecompMenuSetFullscreenCheckbox(flag);
}

bool RecompMenuSetFullscreenCheckbox(int flag) {
  const uint8_t value = flag != 0;
  if (value != g_config.fullscreen) {
    g_config.fullscreen = value;
    settings_pending |= kMenuSettingFullscreen;
  }
  return true;
}

void RecompMenuSetVSync(int flag) {
  const bool value = flag != 0;
  if (value != g_config.vsync) {
    g_config.vsync = value;
    settings_pending |= kMenuSettingVSync;
  }
}

void RecompMenuSetRunAhead(int value) {
  value = std::clamp(value, 0, 4);
  if (value != g_config.run_ahead) {
    g_config.run_ahead = value;
    settings_pending |= kMenuSettingRunAhead;
  }
}

void RecompMenuSetWindowSize(int multiplier) {
  multiplier = std::clamp(multiplier, 1, 9);
  g_config.window_width = multiplier * 448;
  g_config.window_height = multiplier * 224;
  settings_pending |= kMenuSettingWindowSize;
}

void RecompMenuSetAudio(int flag) {
  const bool value = flag != 0;
  if (value != g_config.enable_audio) {
    g_config.enable_audio = value;
    settings_pending |= kMenuSettingAudio;
  }
}

void RecompMenuSetSampleRate(int rate) {
  if ((rate == 32000 || rate == 44100 || rate == 48000) && rate != g_config.audio_freq) {
    g_config.audio_freq = static_cast<uint16_t>(rate);
    settings_pending |= kMenuSettingAudio;
  }
}

void RecompMenuSetVolume(int value) {
  g_config.volume = std::clamp(value, 0, 100);
  settings_pending |= kMenuSettingVolume;
}

void RecompMenuSetRewindInterval(int value) {
  if (value != 2 && value != 6) value = 4;
  if (value != g_config.rewind_interval) {
    g_config.rewind_interval = value;
    settings_pending |= kMenuSettingRewind;
  }
}

void RecompMenuSetInternalScale(int value) { g_config.internal_scale = static_cast<uint8_t>(std::clamp(value, 1, 10)); }

void RecompMenuSetDisplayAspect(int value) {
  if ((value == 0 || value == 1) && value != g_config.display_aspect) g_config.display_aspect = static_cast<uint8_t>(value);
}

void RecompMenuSetWidescreen(int flag) {
  g_config.widescreen = flag != 0;
  // Host code and its tests also run without a bound table.
  if (const RecompMenuServiceTable* s = RecompMenuServices()) s->set_widescreen(g_config.widescreen);
}

void RecompMenuSetShaders(int flag) { g_config.enable_shaders = flag != 0; }

void RecompMenuSetOutputMethod(int value) {
  if (value < 0 || value > 2 || value == g_config.output_method) return;
  g_config.output_method = static_cast<uint8_t>(value);
  if (g_config.renderer[0]) {
    g_config.renderer[0] = '\0';
    renderer_reset = true;
  }
}

void RecompMenuSetControllerVibration(int flag) {
  const bool was = g_config.controller_vibration;
  g_config.controller_vibration = flag != 0;
  services().rumble_set_enabled(g_config.controller_vibration);
  if (!was && g_config.controller_vibration && services().rumble_activation_feedback)
    services().rumble_activation_feedback();
}

// ---- Queries -------------------------------------------------------------------------------------

uint32_t RecompMenuTakeSettings() {
  const uint32_t mask = settings_pending;
  settings_pending = 0;
  return mask;
}

int RecompMenuWindowMultiplier() {
  const unsigned h = static_cast<unsigned>(g_config.window_height);
  if (g_config.window_height <= 111) return 1;
  return static_cast<int>(std::min((h + 112) / 224, 9u));
}

int RecompMenuRunAheadMax() { return 4; }
bool RecompMenuFullscreen() { return g_config.fullscreen != 0; }
int RecompMenuSoftwareBackbufferSize() { return 0; }

int RecompMenuActiveOutput() { return output_initialized ? active_output : g_config.output_method; }
// A chain that failed this run stays off for the run, also before the menu's start.
bool RecompMenuActiveShaders() {
  return output_initialized ? active_shaders : g_config.enable_shaders && !g_menu_shader_restart;
}
const char* RecompMenuActiveShader() { return output_initialized ? active_shader : g_config.selected_shader; }

bool RecompMenuColdBootPending() { return g_menu_cold_boot || g_menu_state_restart; }

// ---- The open/close transaction ------------------------------------------------------------------

namespace {

// The menu stays open so the player can try again, and says why: what could not be saved (the game
// the restart resumes, or the settings it starts with), in which file.
bool refuse_close(const char* what, const MenuWriteFailure& failure) {
  std::fprintf(stderr, "[menu] %s: %s: %s\n", what, failure.file.c_str(), failure.reason.c_str());
  close_error = std::string(what) + ": " + RecompMenuShownPath(failure.file.c_str()) + ": " + failure.reason;
  return false;
}

constexpr const char* kGameNotSaved = "Game could not be saved for the restart";
constexpr const char* kSettingsNotSaved = "Settings could not be saved";

}  // namespace

const char* RecompMenuCloseError() { return close_error.c_str(); }

void RecompMenuOpened() {
  close_error.clear();
  entry = Entry{};
  for (const char* name : active_mods()) entry.mods.emplace_back(name);
  entry.output = g_config.output_method;
  entry.shaders = g_config.enable_shaders;
  entry.shader = g_config.selected_shader;
  entry.open = true;
}

bool RecompMenuClosed() {
  if (g_menu_state_restart) return true;
  if (!entry.open && !g_menu_shader_restart) return true;
  if (entry.open) {
    const bool mods = mods_changed();
    const bool name = entry.shader != g_config.selected_shader;
    const bool toggled = entry.shaders != g_config.enable_shaders;
    const bool output = entry.output != g_config.output_method;
    if (!mods && !name && !toggled && !output && !g_menu_shader_restart) return true;
    // Another preset while shaders are off takes effect whenever they are switched on: no restart.
    if (name && !mods && !toggled && !output && !g_config.enable_shaders && !g_menu_shader_restart) return true;
    if (output && g_config.output_method != 2) g_config.enable_shaders = false;
  }
  // The restart resumes from this autosave and reads this battery save; without them the restart
  // would lose the game. Both go before the settings, so that no settings write takes their room.
  MenuWriteFailure failure;
  {
    RecompMenuHeldRecords held;
    // Where this autosave frees no room of an old one, save.srm goes first.
    const bool battery_first = RecompMenuAutosaveFreesNoRoom();
    if (battery_first && !RecompMenuWriteSram(&failure)) return refuse_close(kGameNotSaved, failure);
    if (!RecompMenuWriteAutosave(true, &failure)) return refuse_close(kGameNotSaved, failure);
    if (!battery_first && !RecompMenuWriteSram(&failure)) return refuse_close(kGameNotSaved, failure);
  }
  const ConfigUpdateEntry entries[] = {{"Graphics", "OutputMethod", output_name(g_config.output_method)},
                                       {"Graphics", "EnableShaders", g_config.enable_shaders ? "1" : "0"},
                                       {"Graphics", "SelectedShader", g_config.selected_shader}};
  const std::vector<const char*> names = active_mods();
  SDL_ClearError();
  if (!services().commit_config(entries, 3, names.data(), names.size()))
    return refuse_close(kSettingsNotSaved, {services().config_path(), RecompMenuConfigWriteReason()});
  close_error.clear();
  g_menu_state_restart = true;
  RecompMenuQueueCommand(102);
  return true;
}

void RecompMenuShaderFailure() {
  if (g_menu_shader_restart) return;
  g_menu_shader_restart = true;
  active_shaders = false;
  if (!RecompMenuVisible()) RecompMenuClosed();
}

// ---- Start and shutdown --------------------------------------------------------------------------

void RecompMenuSettingsStart() {
  entry = Entry{};
  close_error.clear();
  output_initialized = true;
  g_menu_shader_restart = g_menu_state_restart = false;
  active_output = g_config.output_method;
  g_menu_cold_boot = g_menu_relaunch_fullscreen = false;
  g_menu_relaunch[0] = '\0';
  settings_pending = 0;
}

void RecompMenuSettingsLatchShaders() {
  active_shaders = g_config.enable_shaders;
  std::snprintf(active_shader, sizeof active_shader, "%s", g_config.selected_shader);
}

bool RecompMenuSettingsPersist(MenuWriteFailure* failure) {
  if (g_menu_relaunch[0] && !g_menu_cold_boot) g_menu_relaunch_fullscreen = g_config.fullscreen != 0;
  const Config& c = g_config;
  const auto flag = [](bool on) { return on ? "1" : "0"; };
  char run_ahead[16], depth[16], interval[16], window[32], scale[16], volume[16], freq[16];
  std::snprintf(run_ahead, sizeof run_ahead, "%d", c.run_ahead);
  std::snprintf(depth, sizeof depth, "%d", c.rewind_depth);
  std::snprintf(interval, sizeof interval, "%d", c.rewind_interval);
  if (c.window_width < 1 || c.window_height < 1)
    std::snprintf(window, sizeof window, "Auto");
  else
    std::snprintf(window, sizeof window, "%dx%d", c.window_width, c.window_height);
  std::snprintf(scale, sizeof scale, "%u", static_cast<unsigned>(c.internal_scale));
  std::snprintf(volume, sizeof volume, "%d", c.volume);
  std::snprintf(freq, sizeof freq, "%u", static_cast<unsigned>(c.audio_freq));
  std::vector<ConfigUpdateEntry> entries = {
      {"General", "PauseWhenInactive", flag(c.pause_when_inactive)},
      {"General", "Autosave", flag(c.autosave)},
      {"General", "ControllerVibration", flag(c.controller_vibration)},
      {"General", "RunAhead", run_ahead},
      {"General", "RewindDepth", depth},
      {"General", "RewindInterval", interval},
      {"Graphics", "DisplayAspect", c.display_aspect == 1 ? "8:7" : "4:3"},
      {"Graphics", "Fullscreen", flag(c.fullscreen != 0)},
      {"Graphics", "VSync", flag(c.vsync)},
      {"Graphics", "OutputMethod", output_name(c.output_method)},
      {"Graphics", "NoSpriteLimits", flag(c.no_sprite_limits)},
      {"Graphics", "Widescreen", flag(c.widescreen)},
      {"Graphics", "WindowSize", window},
      {"Graphics", "InternalResolution", scale},
      {"Graphics", "IntegerScaling", flag(c.integer_scaling)},
      {"Graphics", "ScreenshotResolution", c.screenshot_internal ? "InternalResolution" : "WindowSize"},
      {"Graphics", "EnableShaders", flag(c.enable_shaders)},
      {"Graphics", "SelectedShader", c.selected_shader},
      {"Sound", "EnableAudio", flag(c.enable_audio)},
      {"Sound", "Volume", volume},
      {"Sound", "AudioFreq", freq},
  };
  if (renderer_reset) entries.push_back({"Graphics", "Renderer", "auto"});
  const std::vector<const char*> names = active_mods();
  // A config.ini deleted in play (the player going back to the defaults) stays deleted where the run
  // changed none of what it last read or wrote, however that text spelled its settings or whichever
  // keys it left out: the next start makes the defaults.
  struct stat st {};
  if (stat(services().config_path(), &st) != 0 && errno == ENOENT &&
      ConfigKnownHoldsSettings(entries.data(), entries.size()) && RecompMenuModsReadAsActive(true))
    return true;
  SDL_ClearError();
  if (services().commit_config(entries.data(), entries.size(), names.data(), names.size())) return true;
  const MenuWriteFailure why = {services().config_path(), RecompMenuConfigWriteReason()};
  // Nothing is lost when a start would read these settings and mods from the file as it is, however
  // it spells them or leaves out a key whose default is in play (a full disk at a quit that changed
  // nothing, say), nor when the run changed none of what it last read or wrote: the file is then the
  // player's own edit in play, left as it is.
  if (ConfigFileHoldsSettings(entries.data(), entries.size()) && RecompMenuModsReadAsActive()) return true;
  if (ConfigKnownHoldsSettings(entries.data(), entries.size()) && RecompMenuModsReadAsActive(true)) return true;
  if (failure) *failure = why;
  return false;
}

void RecompMenuSettingsStop() {
  entry = Entry{};
  output_initialized = false;
}
