// The menu's configuration slots: entries reach the host's writers with the game's config keys.
#include <cstdlib>
#include <cstring>

#include "mods/dorvak/dorvak_mods.h"

namespace {

// Passes the menu's configuration entries to the host's writers under the game's own key names.
// Both entry points build a temporary array in which keys found in the table are replaced, hand it
// to the host, free it and return the host's answer. Entries without a match go through unchanged,
// and the caller's array is never modified.
struct ConfigBinding {
  const char* section;
  const char* menu_key;
  const char* config_key;
};

// This game's menu keys are its config keys; the table is where a game would rename them.
constexpr ConfigBinding config_bindings[] = {
    {"General", "PauseWhenInactive", "PauseWhenInactive"},
    {"General", "Autosave", "Autosave"},
    {"General", "ControllerVibration", "ControllerVibration"},
    {"General", "RunAhead", "RunAhead"},
    {"General", "RewindDepth", "RewindDepth"},
    {"General", "RewindInterval", "RewindInterval"},
    {"Graphics", "DisplayAspect", "DisplayAspect"},
    {"Graphics", "Fullscreen", "Fullscreen"},
    {"Graphics", "VSync", "VSync"},
    {"Graphics", "OutputMethod", "OutputMethod"},
    {"Graphics", "NoSpriteLimits", "NoSpriteLimits"},
    {"Graphics", "Widescreen", "Widescreen"},
    {"Graphics", "WindowSize", "WindowSize"},
    {"Graphics", "InternalResolution", "InternalResolution"},
    {"Graphics", "IntegerScaling", "IntegerScaling"},
    {"Graphics", "ScreenshotResolution", "ScreenshotResolution"},
    {"Graphics", "EnableShaders", "EnableShaders"},
    {"Graphics", "SelectedShader", "SelectedShader"},
    {"Graphics", "Renderer", "Renderer"},
    {"Sound", "EnableAudio", "EnableAudio"},
    {"Sound", "Volume", "Volume"},
    {"Sound", "AudioFreq", "AudioFreq"},
};
// Adding or removing a row means changing this number too.
static_assert(sizeof config_bindings / sizeof config_bindings[0] == 22);

// A copy of the entries with each bound key replaced; null when memory runs out.
ConfigUpdateEntry* translate(const ConfigUpdateEntry* entries, size_t count) {
  // Asks for at least one element, because calloc may return null for zero and that would read as
  // running out of memory.
  auto* copies = static_cast<ConfigUpdateEntry*>(std::calloc(count ? count : 1, sizeof(ConfigUpdateEntry)));
  if (!copies) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    copies[i] = entries[i];
    for (const ConfigBinding& row : config_bindings) {
      // The null checks protect strcmp; an entry lacking a section or key is copied as it is.
      if (entries[i].section && entries[i].key && std::strcmp(entries[i].section, row.section) == 0 &&
          std::strcmp(entries[i].key, row.menu_key) == 0) {
        // Points at a string literal, so freeing the array is the only cleanup needed.
        copies[i].key = row.config_key;
        break;
      }
    }
  }
  return copies;
}

}  // namespace

bool commit_config(const ConfigUpdateEntry* entries, size_t count, const char* const* mods, size_t mod_count) {
  ConfigUpdateEntry* copies = translate(entries, count);
  // Without the copy nothing is written, not even the mod list.
  if (!copies) return false;
  const bool ok = DorvakConfigCommitRuntime(copies, count, mods, mod_count);
  std::free(copies);
  return ok;
}

// Works like commit_config but leaves the mod list out.
bool update_config(const ConfigUpdateEntry* entries, size_t count) {
  ConfigUpdateEntry* copies = translate(entries, count);
  if (!copies) return false;
  const bool ok = DorvakConfigUpdate(copies, count);
  std::free(copies);
  return ok;
}
