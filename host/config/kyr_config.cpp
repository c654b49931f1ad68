// The settings record, its defaults, the config.ini parser and the writer of chosen fields.
#include "host/config/kyr_config.h"

#include <SDL3/SDL.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/config/dorvak_config.h"
#include "host/base/dorvak_log.h"
#include "host/base/util.h"

// Turns config.ini text into the live settings record g_config and turns that record back into
// text for saving. A parse clears the record, sets defaults, feeds the entries one by one through
// read_entry to a reader for their section, then limits the numbers and derives values from them.
// Saving goes through stored_settings, which spells the record in one fixed form; the same form
// lets a file's content be compared with the record by meaning. That comparison borrows g_config
// for a trial read and puts it back, so nothing else may use the record meanwhile.
Config g_config;

namespace {

// The two seen flags hold for one read of a file and must be cleared before it, or a key met in an
// earlier read would shut out an older spelling in this one.
bool s_widescreen_seen = false;
bool s_internal_resolution_seen = false;
// Stays set after the parse so that the caller can ask for it; a trial read saves and restores it.
bool s_deadzone_migrated = false;
bool s_keymap_migrated = false;

// Decimal with strtol (leading digits, 0 when none), saturated to 32 bits.
int32_t read_int(const char* value) {
  // strtol itself saturates at the ends of long, so the two tests below matter where long is wider
  // than 32 bits: 3000000000 becomes 2147483647 there instead of wrapping to a negative number.
  long v = strtol(value, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Cuts a value that does not fit and still terminates it: the 32-byte renderer field takes at most
// 31 characters.
void copy_text(char* dst, size_t size, const char* value) { snprintf(dst, size, "%s", value); }

// "<w>x<h>" with both above 0 and nothing after but blanks.
bool parse_window_size(const char* value, int32_t* w, int32_t* h) {
  // The outputs are written after the last test, so a refused size leaves the earlier width and
  // height together. "1344x672" stops the first strtol at the x and the second at the end of the
  // text.
  char* end;
  long width = strtol(value, &end, 10);
  // The x must be lower case and follow the width directly: "1344 x 672" is refused here, while
  // "1344x 672" passes because strtol skips blanks before a number.
  if (end == value || *end != 'x') return false;
  const char* second = end + 1;
  long height = strtol(second, &end, 10);
  if (end == second) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // The upper bounds are tested while the numbers are still long, before the casts could cut them.
  if (*end || width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return false;
  *w = int32_t(width);
  *h = int32_t(height);
  return true;
}

// Both texts carry their brackets, so callers compare with "[Sound]", not "Sound".
bool section_is(const char* bracketed, const char* name) { return StringEqualsNoCase(bracketed, name); }
bool key_is(const char* key, const char* name) { return StringEqualsNoCase(key, name); }

// Entries of the per-player bindings sections; button keys belong to the keyboard bindings.
bool read_player_entry(int player, const char* key, const char* value) {
  if (key_is(key, "Source")) {
    int v = atoi(value);
    // An out-of-range source is reported and the value from the default or an earlier line stays.
    if (v < 0 || v > 2) return false;
    g_config.source[player] = v;
  } else if (key_is(key, "EnableGamepad")) {
    return ParseBool(value, &g_config.enable_gamepad[player]) != 0;
  } else if (key_is(key, "GamepadDeadzone")) {
    int v = atoi(value);
    if (v < 0 || v > 32767) return false;
    // One deadzone serves both players, so the last accepted line in file order wins, whichever
    // player's section it stands in.
    g_config.gamepad_deadzone = uint32_t(v);
  }
  // Other keys count as accepted, which keeps the button bindings in these sections from being
  // reported as unknown.
  return true;
}

bool read_graphics_entry(const char* key, const char* value) {
  Config& c = g_config;
  static constexpr struct {
    const char* key;
    bool Config::*field;
  } kBools[] = {
      {"FrameBlend", &Config::frame_blend},         {"VSync", &Config::vsync},
      {"NewRenderer", &Config::new_renderer},       {"LinearFiltering", &Config::linear_filtering},
      {"NoSpriteLimits", &Config::no_sprite_limits}, {"EnableShaders", &Config::enable_shaders},
      {"IntegerScaling", &Config::integer_scaling},
  };
  // A matching name ends the search even when its value is no boolean; the false result then gets
  // the entry reported.
  for (const auto& b : kBools)
    if (key_is(key, b.key)) return ParseBool(value, &(c.*b.field)) != 0;
  if (key_is(key, "Renderer")) {
    copy_text(c.renderer, sizeof c.renderer, value);
  } else if (key_is(key, "WindowSize")) {
    if (StringEqualsNoCase(value, "Auto")) {
      // 0 x 0 is the record's form of "Auto", and stored_settings turns it back into that word.
      c.window_width = c.window_height = 0;
    } else {
      return parse_window_size(value, &c.window_width, &c.window_height);
    }
  } else if (key_is(key, "Widescreen")) {
    // Set before the value is parsed, so even an unreadable Widescreen line makes a later
    // IgnoreAspectRatio count for nothing.
    s_widescreen_seen = true;
    return ParseBool(value, &c.widescreen) != 0;
  } else if (key_is(key, "IgnoreAspectRatio")) {
    // The older name fills the same field. When it comes first, a later Widescreen line replaces
    // its value; when it comes second, it is skipped without a message.
    if (!s_widescreen_seen) return ParseBool(value, &c.widescreen) != 0;
  } else if (key_is(key, "DisplayAspect")) {
    if (StringEqualsNoCase(value, "4:3") || StringEqualsNoCase(value, "CRT") || StringEqualsNoCase(value, "0"))
      c.display_aspect = 0;
    else if (StringEqualsNoCase(value, "8:7") || StringEqualsNoCase(value, "SquarePixels") ||
             StringEqualsNoCase(value, "1"))
      c.display_aspect = 1;
    else if (StringEqualsNoCase(value, "1:1") || StringEqualsNoCase(value, "SquareFrame") ||
             StringEqualsNoCase(value, "2"))
      c.display_aspect = 2;
    else
      return false;
  } else if (key_is(key, "Fullscreen")) {
    c.fullscreen = uint8_t(read_int(value));
  } else if (key_is(key, "InternalResolution")) {
    // The clamp has to come before the narrowing to 8 bits: 300 becomes 10 here, where a bare cast
    // would make it 44.
    c.internal_scale = uint8_t(clamp(read_int(value), 1, 10));
    s_internal_resolution_seen = true;
  } else if (key_is(key, "WindowScale")) {
    // The older key for the same field, with the same precedence as above: InternalResolution wins
    // in either order.
    if (!s_internal_resolution_seen) c.internal_scale = uint8_t(clamp(read_int(value), 1, 10));
  } else if (key_is(key, "OutputMethod")) {
    // Any other text selects plain SDL and is not reported, which is also how the stored spelling
    // "SDL" is read.
    if (StringEqualsNoCase(value, "SDL-Software") || StringEqualsNoCase(value, "Software"))
      c.output_method = 1;
    else if (StringEqualsNoCase(value, "OpenGL"))
      c.output_method = 2;
    else
      c.output_method = 0;
  } else if (key_is(key, "ScreenshotResolution")) {
    if (StringEqualsNoCase(value, "InternalResolution"))
      c.screenshot_internal = 1;
    else if (StringEqualsNoCase(value, "WindowSize"))
      c.screenshot_internal = 0;
    else
      return false;
  } else if (key_is(key, "SelectedShader")) {
    copy_text(c.selected_shader, sizeof c.selected_shader, value);
  } else {
    return false;
  }
  return true;
}

bool read_sound_entry(const char* key, const char* value) {
  Config& c = g_config;
  if (key_is(key, "Volume"))
    c.volume = clamp(read_int(value), 0, 100);
  else if (key_is(key, "EnableAudio"))
    return ParseBool(value, &c.enable_audio) != 0;
  else if (key_is(key, "AudioFreq"))
    c.audio_freq = uint16_t(read_int(value));
  else if (key_is(key, "AudioSamples"))
    c.audio_samples = uint16_t(read_int(value));
  else if (key_is(key, "AudioChannels"))
    c.audio_channels = uint8_t(read_int(value));
  else
    return false;
  return true;
}

bool read_general_entry(const char* key, const char* value) {
  Config& c = g_config;
  static constexpr struct {
    const char* key;
    bool Config::*field;
  } kBools[] = {
      {"ControllerVibration", &Config::controller_vibration},
      {"PauseWhenInactive", &Config::pause_when_inactive},
      {"DisplayPerfInTitle", &Config::display_perf_in_title},
      {"DisableFrameDelay", &Config::disable_frame_delay},
      {"EnableSnes9xOracle", &Config::enable_snes9x_oracle},
      {"SkipLauncher", &Config::skip_launcher},
  };
  for (const auto& b : kBools)
    if (key_is(key, b.key)) return ParseBool(value, &(c.*b.field)) != 0;
  if (key_is(key, "Rom")) return true;  // the ROM-path cache reads it
  // The rewind and run-ahead numbers are kept as read; normalize_settings brings them into range
  // once the whole file is through.
  if (key_is(key, "RewindDepth"))
    c.rewind_depth = read_int(value);
  else if (key_is(key, "RewindInterval"))
    c.rewind_interval = read_int(value);
  else if (key_is(key, "RunAhead"))
    c.run_ahead = read_int(value);
  else if (key_is(key, "Autosave"))
    c.autosave = read_int(value) != 0;
  else
    return false;
  return true;
}

bool read_gamepad_map_entry(const char* key, const char* value) {
  Config& c = g_config;
  // These two fields are also set by EnableGamepad in the player sections, so the later line in
  // the file decides.
  if (key_is(key, "EnableGamepad1")) return ParseBool(value, &c.enable_gamepad[0]) != 0;
  if (key_is(key, "EnableGamepad2")) return ParseBool(value, &c.enable_gamepad[1]) != 0;
  if (key_is(key, "GamepadDeadzone")) {
    int32_t v = read_int(value);
    // The conversion applies to this section alone: GamepadDeadzone = 10000 in a player section is
    // kept as 10000.
    if (v == 10000) {  // the former default (30 %) becomes the current one (10 %)
      c.gamepad_deadzone = kDefaultGamepadDeadzone;
      s_deadzone_migrated = true;
    } else {
      c.gamepad_deadzone = uint32_t(v);
    }
    return true;
  }
  // What is left is a chord binding, which goes into the gamepad map rather than into g_config.
  return GamepadMapReadEntry(key, value);
}

bool read_legacy_video_entry(const char* key, const char* value) {
  Config& c = g_config;
  if (key_is(key, "FrameBlend")) return ParseBool(value, &c.frame_blend) != 0;
  if (key_is(key, "Vsync")) return ParseBool(value, &c.vsync) != 0;
  if (key_is(key, "LinearFilter")) return ParseBool(value, &c.linear_filtering) != 0;
  if (key_is(key, "Renderer"))
    copy_text(c.renderer, sizeof c.renderer, value);
  else if (key_is(key, "RunAhead"))
    c.run_ahead = read_int(value);
  // Keys of these older sections that have no counterpart in the record are accepted silently; a
  // false result above comes from a boolean that does not parse.
  return true;
}

// Returns false for an entry to report as invalid. `dup` is the duplicated value; the Shader key
// takes ownership of it (then *dup becomes null).
bool read_entry(const char* bracketed, const char* key, char** dup) {
  const char* value = *dup;
  Config& c = g_config;
  // These exact names must be tested before the "[Controller." prefix further down, which would
  // otherwise swallow the player 1 controller section without reading it.
  if (section_is(bracketed, "[Keybinds.Player1]") || section_is(bracketed, "[Keyboard.Keybinds.Player1]") ||
      section_is(bracketed, "[Controller.Keybinds.Player1]"))
    return read_player_entry(0, key, value);
  if (section_is(bracketed, "[Keybinds.Player2]")) return read_player_entry(1, key, value);
  if (section_is(bracketed, "[KeyMap]")) return KeyMapReadEntry(key, value);
  if (section_is(bracketed, "[Graphics]")) {
    if (key_is(key, "Shader")) {
      // A second Shader line replaces the first, so the text held until now is released before the
      // pointer is overwritten.
      free(c.shader_text);
      c.shader_text = *dup;
      *dup = nullptr;
      // The path points into the same allocation and must not be freed on its own. An empty value
      // leaves it null while shader_text still owns the empty string.
      c.shader_path = c.shader_text[0] ? c.shader_text : nullptr;
      return true;
    }
    return read_graphics_entry(key, value);
  }
  if (section_is(bracketed, "[Sound]")) return read_sound_entry(key, value);
  if (section_is(bracketed, "[General]")) return read_general_entry(key, value);
  if (section_is(bracketed, "[Features]")) return false;
  if (section_is(bracketed, "[GamepadMap]")) return read_gamepad_map_entry(key, value);
  if (section_is(bracketed, "[Netplay]")) {
    if (!key_is(key, "PlayerName")) return false;
    copy_text(c.player_name, sizeof c.player_name, value);
    return true;
  }
  if (section_is(bracketed, "[Controller]")) {
    if (key_is(key, "RewindGesture"))
      copy_text(c.rewind_gesture, sizeof c.rewind_gesture, value);
    else if (key_is(key, "SourceP1"))
      c.source[0] = read_int(value);
    else if (key_is(key, "SourceP2"))
      c.source[1] = read_int(value);
    return true;
  }
  // Other controller subsections are accepted unread, so their entries cause no messages.
  if (StringStartsWithNoCase(bracketed, "[Controller.")) return true;
  if (section_is(bracketed, "[Video]") || section_is(bracketed, "[Emulation]"))
    return read_legacy_video_entry(key, value);
  return false;
}

// What a start makes of the values it read.
void normalize_settings() {
  Config& c = g_config;
  c.run_ahead = clamp(c.run_ahead, 0, 4);
  // Depths of 3 and below, negative ones included, become 4, and anything above 240 becomes 240.
  if (c.rewind_depth <= 3) c.rewind_depth = 4;
  if (c.rewind_depth > 240) c.rewind_depth = 240;
  // An interval outside the three allowed steps falls back to 4 instead of the nearest one: 5 and
  // 60 both give 4.
  if (c.rewind_interval != 2 && c.rewind_interval != 4 && c.rewind_interval != 6) c.rewind_interval = 4;
  // Bit 0 stands for player 1 and bit 1 for player 2. Sources 1 and 0 give 1, two sources of 1
  // give 3, and a source of 2 adds no bit.
  c.keyboard_players = uint8_t((c.source[0] == 1 ? 1 : 0) | (c.source[1] == 1 ? 2 : 0));
}

// Sets just the defaults that differ from zero or need stating, so the record must have been
// zeroed first; fields not named here, such as display_aspect, rely on that zero.
void apply_defaults() {
  Config& c = g_config;
  c.window_width = 1344;
  c.window_height = 672;
  c.new_renderer = true;
  c.widescreen = true;
  c.internal_scale = 1;
  c.enable_audio = true;
  c.output_method = 2;
  c.audio_freq = 48000;
  c.audio_channels = 2;
  c.audio_samples = 512;
  c.pause_when_inactive = true;
  c.controller_vibration = true;
  c.vsync = true;
  c.rewind_depth = 240;
  c.rewind_interval = 4;
  c.volume = 100;
  c.enable_snes9x_oracle = true;
  c.enable_gamepad[0] = c.enable_gamepad[1] = true;
  c.source[0] = 1;
  c.source[1] = 0;
  c.gamepad_deadzone = kDefaultGamepadDeadzone;
}

}  // namespace

void ReadConfigEntry(void*, const char* section, const char* key, const char* value) {
  if (StringEqualsNoCase(section, "ActiveMods")) return;  // the mod list is the editor's
  // Holds section names of up to 157 characters with brackets and terminator. A longer name loses
  // its closing bracket and so matches none of the exact section names.
  char bracketed[160];
  snprintf(bracketed, sizeof bracketed, "[%s]", section);
  // A private copy is made because the Shader key keeps it beyond this call.
  char* dup = strdup(value);
  if (!dup) Die("Out of memory reading config");
  if (!read_entry(bracketed, key, &dup))
    DorvakLogPrint(stderr, "[config] Unknown/invalid %s.%s = %s\n", section, key, value);
  // After a Shader entry dup is null and this does nothing; otherwise it releases the copy.
  free(dup);
}

void ParseConfigFile(const char* path) {
  // Must come before the memset, which would lose the only owning pointer to the shader text.
  free(g_config.shader_text);
  memset(&g_config, 0, sizeof g_config);
  g_config.output_method = 2;
  // The two maps live outside g_config, so the memset does not empty them; without these calls
  // bindings from the previous parse would remain.
  KeyMapClear();
  GamepadMapClear();
  s_deadzone_migrated = false;
  s_keymap_migrated = false;

  // A failed selection does not end the parse: the defaults still go in and the read below is
  // still tried, so the program gets a usable record either way.
  if (!DorvakConfigSelect(path)) DorvakLogPrint(stderr, "[config] Unable to open/create %s\n", DorvakConfigPath());
  apply_defaults();
  s_widescreen_seen = false;
  s_internal_resolution_seen = false;

  const char* read_path = path ? path : "config.ini";
  if (!DorvakIniRead(read_path, ReadConfigEntry, nullptr))
    DorvakLogPrint(stderr, "Warning: Unable to read config file %s\n", read_path);

  normalize_settings();
  // Comes after the read because the defaults are meant for controls that [GamepadMap] left
  // without a button.
  GamepadMapInstallDefaults();
}

bool ConfigDeadzoneMigrated() { return s_deadzone_migrated; }
bool ConfigKeyMapMigrated() { return s_keymap_migrated; }
void ConfigUseStateMenuDefaults() {}

namespace {

// The settings WriteConfigFile stores, as it spells them, in its order.
struct StoredSettings {
  std::vector<std::pair<const char*, const char*>> keys;
  std::vector<std::string> values;
  bool operator==(const StoredSettings& o) const {
    // The size test keeps the loop from indexing past the other list. Records that differ in
    // having player 2 rows are unequal for that reason.
    if (values != o.values || keys.size() != o.keys.size()) return false;
    // The texts are compared, not the pointers, since equal literals need not share an address.
    for (size_t i = 0; i < keys.size(); ++i)
      if (std::strcmp(keys[i].first, o.keys[i].first) != 0 || std::strcmp(keys[i].second, o.keys[i].second) != 0)
        return false;
    return true;
  }
  // The stored text of a setting; null when it is not one of them.
  const std::string* value_of(const char* section, const char* key) const {
    // The result points into values and is good only as long as this object lives and its list is
    // not changed.
    for (size_t i = 0; i < keys.size(); ++i)
      if (StringEqualsNoCase(section, keys[i].first) && StringEqualsNoCase(key, keys[i].second)) return &values[i];
    return nullptr;
  }
};

// The one place that decides which settings are saved and how they are spelled. A key added here
// needs a reader that accepts this spelling, or the saved value will not come back at the next
// start.
StoredSettings stored_settings(const Config& c) {
  StoredSettings stored;
  auto& keys = stored.keys;
  auto& values = stored.values;
  values.reserve(40);
  auto add = [&](const char* section, const char* key, std::string value) {
    keys.emplace_back(section, key);
    values.push_back(std::move(value));
  };
  // Booleans pass through here as well and come out as "0" or "1".
  auto num = [](long v) { return std::to_string(v); };
  const char* general = "General";
  const char* graphics = "Graphics";
  const char* sound = "Sound";

  add(general, "Autosave", num(c.autosave));
  add(general, "ControllerVibration", num(c.controller_vibration));
  add(general, "PauseWhenInactive", num(c.pause_when_inactive));
  add(general, "DisableFrameDelay", num(c.disable_frame_delay));
  add(general, "RunAhead", num(c.run_ahead));
  add(general, "RewindDepth", num(c.rewind_depth));
  add(general, "RewindInterval", num(c.rewind_interval));

  add(graphics, "VSync", num(c.vsync));
  add(graphics, "OutputMethod", c.output_method == 2 ? "OpenGL" : c.output_method == 1 ? "SDL-Software" : "SDL");
  // A single zero dimension is enough for "Auto". Otherwise the text has no blanks, as in
  // "1344x672", which is the form parse_window_size accepts.
  add(graphics, "WindowSize",
      c.window_width && c.window_height ? num(c.window_width) + "x" + num(c.window_height) : "Auto");
  add(graphics, "InternalResolution", num(c.internal_scale));
  add(graphics, "Fullscreen", num(c.fullscreen));
  add(graphics, "NewRenderer", num(c.new_renderer));
  add(graphics, "Widescreen", num(c.widescreen));
  add(graphics, "NoSpriteLimits", num(c.no_sprite_limits));

  add(sound, "EnableAudio", num(c.enable_audio));
  add(sound, "Volume", num(c.volume));
  add(sound, "AudioFreq", num(c.audio_freq));
  add(sound, "AudioChannels", num(c.audio_channels));
  add(sound, "AudioSamples", num(c.audio_samples));

  add(general, "SkipLauncher", num(c.skip_launcher));

  add(graphics, "LinearFiltering", num(c.linear_filtering));
  add(graphics, "FrameBlend", num(c.frame_blend));
  // An empty renderer is spelled "auto", so a record with no renderer and a file that says auto
  // compare as equal.
  add(graphics, "Renderer", c.renderer[0] ? std::string(c.renderer) : "auto");
  add(graphics, "IntegerScaling", num(c.integer_scaling));
  add(graphics, "ScreenshotResolution", c.screenshot_internal ? "InternalResolution" : "WindowSize");
  add(graphics, "EnableShaders", num(c.enable_shaders));
  add(graphics, "SelectedShader", c.selected_shader);
  add(graphics, "DisplayAspect", c.display_aspect == 1 ? "8:7" : c.display_aspect == 2 ? "1:1" : "4:3");

  const bool p2 = c.source[1] != 0;
  add("Keyboard.Keybinds.Player1", "Source", num(c.source[0]));
  if (p2) add("Keybinds.Player2", "Source", num(c.source[1]));
  add("Controller.Keybinds.Player1", "EnableGamepad", num(c.enable_gamepad[0]));
  if (p2) add("Keybinds.Player2", "EnableGamepad", num(c.enable_gamepad[1]));
  add("Controller.Keybinds.Player1", "GamepadDeadzone", num(long(c.gamepad_deadzone)));
  // The shared deadzone is repeated for player 2 because that section's line sets the same field
  // when read; an old number left there could override the one saved for player 1.
  if (p2) add("Keybinds.Player2", "GamepadDeadzone", num(long(c.gamepad_deadzone)));

  return stored;
}

// An entry as a start reads it into the settings record, without the key maps (kept elsewhere),
// the shader text (owned by the live record), migrations or messages.
void read_settings_entry(void*, const char* section, const char* key, const char* value) {
  char bracketed[160];
  snprintf(bracketed, sizeof bracketed, "[%s]", section);
  // The hotkey map is live state outside g_config, which restoring the record would not undo, so a
  // trial read must not reach it.
  if (section_is(bracketed, "[ActiveMods]") || section_is(bracketed, "[KeyMap]")) return;
  // Reading it would hand a copy to the temporary record, and that copy would leak when the live
  // record is put back.
  if (section_is(bracketed, "[Graphics]") && key_is(key, "Shader")) return;
  if (section_is(bracketed, "[GamepadMap]")) {
    // Just these three keys land in g_config; the others would alter the live chord map. The 10000
    // deadzone is converted here as at a start, so the comparison sees the converted value.
    if (key_is(key, "EnableGamepad1") || key_is(key, "EnableGamepad2") || key_is(key, "GamepadDeadzone"))
      read_gamepad_map_entry(key, value);
    return;
  }
  char* dup = strdup(value);
  // Running out of memory skips the entry here, where the real parse ends the program.
  if (!dup) return;
  // The result is dropped on purpose: the parse reports invalid entries, and a comparison should
  // not repeat those messages.
  read_entry(bracketed, key, &dup);
  free(dup);
}

// What a start would take from the selected file (`known`: from its text as this run last read or
// wrote it), as WriteConfigFile stores it; false when there is none to read. The live record and the
// reader's flags are left as they were.
bool settings_in_file(StoredSettings* out, bool known = false) {
  // A plain copy that also keeps the shader_text pointer. Nothing between here and the restore may
  // free that text or return early, or the live settings would be lost.
  const Config live = g_config;
  const bool seen[] = {s_widescreen_seen, s_internal_resolution_seen, s_deadzone_migrated, s_keymap_migrated};
  // The entry readers write straight to g_config, so the trial read starts it from the same zero
  // state and defaults as ParseConfigFile does.
  memset(&g_config, 0, sizeof g_config);
  g_config.output_method = 2;
  apply_defaults();
  s_widescreen_seen = s_internal_resolution_seen = false;
  const bool read = known ? DorvakConfigReadKnown(read_settings_entry, nullptr)
                          : DorvakIniRead(DorvakConfigPath(), read_settings_entry, nullptr);
  normalize_settings();
  // Must happen before the live record returns. On a failed read *out is left untouched, so
  // callers have to look at the result first.
  if (read) *out = stored_settings(g_config);
  g_config = live;
  s_widescreen_seen = seen[0];
  s_internal_resolution_seen = seen[1];
  s_deadzone_migrated = seen[2];
  s_keymap_migrated = seen[3];
  return read;
}

}  // namespace

bool WriteConfigFile(const char* path) {
  // The entries below borrow the text of these strings, so this object must outlive the update
  // call and stay unchanged.
  const StoredSettings mine = stored_settings(g_config);
  const auto& keys = mine.keys;
  const auto& values = mine.values;
  std::vector<ConfigUpdateEntry> entries;
  entries.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) entries.push_back({keys[i].first, keys[i].second, values[i].c_str()});
  if (DorvakConfigUpdate(entries.data(), entries.size())) return true;
  // Saved at once, since the trial reads below may set SDL's error themselves and hide why the
  // write failed.
  const std::string why = SDL_GetError();
  // Nothing is lost when a start would read these settings from the file as it is, however it
  // spells them (a full disk at a quit that changed nothing, say), nor when the run changed none of
  // what it last read or wrote: the file is then the player's own edit in play, left as it is.
  StoredSettings theirs;
  // Compares meaning, not text: a file with RewindDepth = 500 matches a record holding 240,
  // because the trial read limits it to 240 as well.
  if (settings_in_file(&theirs) && theirs == mine) return true;
  if (settings_in_file(&theirs, true) && theirs == mine) return true;
  // Puts the write's own error back for the caller; the "%s" keeps a percent sign in the message
  // from being taken as a format.
  SDL_SetError("%s", why.c_str());
  // The path argument serves this message alone; the write above goes to the selected file.
  DorvakLogPrint(stderr, "[config] Unable to save %s: %s\n", path ? path : DorvakConfigPath(), why.c_str());
  return false;
}

namespace {

bool holds_settings(const ConfigUpdateEntry* entries, size_t count, bool known) {
  // A null array is accepted with a count of zero; the answer then depends only on whether there
  // is text to read.
  if (count && !entries) return false;
  StoredSettings theirs;
  if (!settings_in_file(&theirs, known)) return false;
  const StoredSettings mine = stored_settings(g_config);
  for (size_t i = 0; i < count; ++i) {
    if (!entries[i].section || !entries[i].key) return false;
    // Both sides are looked up in their stored spelling, so the entry's own value plays no part.
    // PlayerName, for example, is read but not stored, so naming it gives false; so does a player
    // 2 key while that player's source is 0.
    const std::string* now = mine.value_of(entries[i].section, entries[i].key);
    const std::string* read = theirs.value_of(entries[i].section, entries[i].key);
    // A setting this record does not keep cannot be vouched for.
    if (!now || !read || *now != *read) return false;
  }
  return true;
}

}  // namespace

bool ConfigFileHoldsSettings(const ConfigUpdateEntry* entries, size_t count) {
  return holds_settings(entries, count, false);
}

bool ConfigKnownHoldsSettings(const ConfigUpdateEntry* entries, size_t count) {
  return holds_settings(entries, count, true);
}
