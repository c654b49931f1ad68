// The desktop configuration: the settings record g_config filled from config.ini, the writer that
// stores chosen fields back, the hotkey key map ([KeyMap]) and the gamepad chord map ([GamepadMap]).
// Main thread only; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>

struct ConfigUpdateEntry;

struct Config {
  int32_t window_width, window_height;  // 0 x 0 means "Auto"
  bool new_renderer;
  bool widescreen;
  uint8_t display_aspect;  // 0 4:3, 1 8:7, 2 1:1
  uint8_t fullscreen;      // 0 windowed, 1 desktop fullscreen, 2 with mode change
  uint8_t internal_scale;  // 1..10
  bool enable_audio;
  bool linear_filtering;
  uint8_t output_method;  // 0 SDL, 1 SDL-Software, 2 OpenGL
  uint16_t audio_freq;
  uint8_t audio_channels;
  uint16_t audio_samples;
  bool autosave;
  bool pause_when_inactive;
  bool controller_vibration;
  bool no_sprite_limits;
  bool display_perf_in_title;
  bool disable_frame_delay;
  bool skip_launcher;
  char player_name[64];
  char rewind_gesture[64];
  bool frame_blend;
  bool vsync;
  int32_t run_ahead;        // 0..4
  int32_t rewind_depth;     // 4..240
  int32_t rewind_interval;  // 2, 4 or 6
  char renderer[32];
  int32_t volume;  // 0..100
  bool enable_snes9x_oracle;
  char* shader_text;        // owned; freed by the next parse
  const char* shader_path;  // shader_text when non-empty, else null
  bool enable_shaders;
  bool integer_scaling;
  uint8_t screenshot_internal;  // 1 InternalResolution, 0 WindowSize
  char selected_shader[1024];   // relative to the shaders folder
  bool enable_gamepad[2];
  int32_t source[2];  // 1: the player's SNES buttons come from the keyboard bindings
  uint32_t gamepad_deadzone;
  uint8_t keyboard_players;  // bit n set when player n+1's source is 1
};

extern Config g_config;

constexpr uint32_t kDefaultGamepadDeadzone = 3277;

// Resets and fills g_config, the key map and the chord map from `path` (null: "config.ini"),
// creating the file from the game's default text when it is missing.
void ParseConfigFile(const char* path);
// Per-entry callback for DorvakIniRead; the user data is ignored.
void ReadConfigEntry(void* user, const char* section, const char* key, const char* value);
// The last parse replaced the former default deadzone; the file should be rewritten.
bool ConfigDeadzoneMigrated();
bool ConfigKeyMapMigrated();
void ConfigUseStateMenuDefaults();
// Stores the chosen settings into the selected configuration file. A write that fails is no failure
// when a start would read these settings from the file as they are; otherwise false, with a line on
// stderr and SDL's error set.
bool WriteConfigFile(const char* path);
// Whether a start would read the setting of each entry (named by section and key as the writers
// store it; values are not looked at) from the selected file as the settings record holds it now.
// False when the file cannot be read or an entry names a setting the record does not keep.
bool ConfigFileHoldsSettings(const ConfigUpdateEntry* entries, size_t count);
// The same for the selected file's text as this run last read or wrote it: true when the run changed
// none of these settings since, whatever the file holds now (an edit of the player's in play).
bool ConfigKnownHoldsSettings(const ConfigUpdateEntry* entries, size_t count);

// Host command numbers behind the [KeyMap] names.
enum : uint16_t {
  kCmdNone = 0,
  kCmdControls = 1,     // 1..12 player 1: Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R
  kCmdControlsP2 = 13,  // 13..24 player 2
  kCmdLoad = 25,        // 25..44 load slots 1..20
  kCmdSave = 45,        // 45..64 save slots 1..20
  kCmdFullscreen = 65,
  kCmdReset = 66,
  kCmdPause = 67,
  kCmdPauseDimmed = 68,
  kCmdTurbo = 69,
  kCmdWindowBigger = 70,
  kCmdWindowSmaller = 71,
  kCmdDisplayPerf = 72,
  kCmdToggleRenderer = 73,
  kCmdToggleWidescreen = 74,
  kCmdVolumeUp = 75,
  kCmdVolumeDown = 76,
  kCmdRewind = 78,
  kCmdScreenshot = 79,
  kCmdMute = 80,
  kCmdMenu = 81,
};

// Key code bits: 0-8 the SDL keycode's low bits, 9 SDL's scancode flag, 10 Alt, 11 Shift, 12 Ctrl, 13 Gui.
constexpr uint16_t kKeyScancodeBit = 0x200, kKeyAlt = 0x400, kKeyShift = 0x800, kKeyCtrl = 0x1000,
                   kKeyGui = 0x2000;
constexpr int kGamepadButtonsPerPlayer = 17;  // player 2's trigger numbers are player 1's plus 17

// Pad-word bit of controls commands 1..12 (player 2 uses the same bits 12 higher).
extern const uint8_t kKbdRemap[12];
// Gamepad button of controls commands 1..12 when [GamepadMap] names none.
extern const uint8_t kDefaultGamepadCmds[12];

// True when the binding is in force, false when refused as a duplicate.
bool KeyMapHash_Add(uint16_t key_code, uint16_t command);
void GamepadMap_Add(int button, uint32_t modifiers, uint16_t command);
int FindCmdForSdlKey(uint32_t keycode, uint32_t modifiers);
int FindCmdForGamepadButton(int button, uint32_t held);
// The first key bound to `command` ("Ctrl+Alt+Shift+Gui+<key name>"), or an empty text.
void ConfigFormatShortcut(int command, char* out, size_t size);
// Rebuilds only the key map from the [KeyMap] section of `path` (null: the selected file).
bool ConfigReloadKeyMap(const char* path);

// For the parser: entry rules of [KeyMap] and [GamepadMap] (false: the key names no row),
// emptying the maps and installing the default gamepad controls.
bool KeyMapReadEntry(const char* key, const char* value);
bool GamepadMapReadEntry(const char* key, const char* value);
void KeyMapClear();
void GamepadMapClear();
void GamepadMapInstallDefaults();
