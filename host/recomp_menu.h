// In-game menu services the host's start-up, loop, input and script mode call by name (defined by
// the menu).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

union SDL_Event;
struct SDL_Window;
struct SDL_Gamepad;
struct SDL_Joystick;

struct RecompRomRequest {
  const char* program;    // program name
  const char* candidate;  // candidate path (may be empty)
};
// Mode 2 with a candidate, 1 without; true with a usable ROM path in `out`.
bool RecompMenuResolveRom(int mode, const RecompRomRequest* request, char* out, size_t size,
                          const uint8_t* expected_sha256);

// False when the device worker could not start.
bool RecompMenuInit(SDL_Window* window, const char* rom_path);
// False when the menu's settings could not be written to the configuration: "Unable to write
// <file>: <reason>" on stderr and in `error`.
bool RecompMenuShutdown(std::string* error = nullptr);
bool RecompMenuVisible();
bool RecompMenuColdBootPending();
bool RecompMenuInactive();
bool RecompMenuOwnsInput();
// Takes and clears the pending settings mask.
enum : uint32_t {
  kMenuSettingFullscreen = 0x01,
  kMenuSettingVSync = 0x02,
  kMenuSettingRunAhead = 0x08,
  kMenuSettingWindowSize = 0x10,
  kMenuSettingAudio = 0x20,
  kMenuSettingVolume = 0x40,
  kMenuSettingRewind = 0x80,
};
uint32_t RecompMenuTakeSettings();
int RecompMenuWindowMultiplier();
void RecompMenuSetWindowSize(int multiplier);
void RecompMenuSetFullscreen(int flag);
void RecompMenuSetWidescreen(int flag);
void RecompMenuSetVSync(int flag);
void RecompMenuSetOutputMethod(int value);
void RecompMenuSetInternalScale(int value);
void RecompMenuSetAudio(int flag);
void RecompMenuSetVolume(int value);
void RecompMenuSetSampleRate(int rate);
void RecompMenuSetRewindInterval(int value);
void RecompMenuSetRunAhead(int value);
void RecompMenuSetShaders(int flag);
void RecompMenuSelectShader(int index);
void RecompMenuModSelect(int index);
void RecompMenuModTransfer();
// 102 resets the game.
void RecompMenuCommand(int id);
// Operation 1 saves the slot (0-9), any other loads it.
void RtlSaveLoad(int operation, int slot);
void RtlSaveSlotPath(int slot, char* buffer, size_t size);
bool RecompMenuBootResume();
void RecompMenuBootResumed(int result);
// The player ended the run, but it ends with a failure (its battery save was not written, or no
// ROM was taken): the watching parent ends with the child's code, starts no game again and keeps
// no configuration because of it.
void RecompMenuBootQuitFailed();
// A start that cannot go on (no window, no sound output) tells its watching parent why, just before
// it exits with a failure; the parent says it when no other settings start the game.
void RecompMenuBootStartFailed(const char* reason);
// False when the watching parent started this game on older or default settings in place of the
// player's config.ini (which a stable start then replaces); true otherwise.
bool RecompMenuBootOnPlayersSettings();
int RecompMenuAutosave(int save);
int RecompMenuAutosaveForced(int save);
// The autosave's write frees no room of an old one: there is none on disk (the first, or one a start
// kept aside), it is another name of a file that stays, or it changed in play (its write keeps it
// under a name of its own). save.srm goes first then, since its rotation can free the old backup's
// room for the autosave.
bool RecompMenuAutosaveFreesNoRoom();
// The autosave at quit, when the Autosave setting asks for one: false when it could not be written,
// with "Unable to write <file>: <reason>" on stderr and in `error`.
bool RecompMenuAutosaveAtQuit(std::string* error);
// After a failed write of the configuration: "Unable to write <file>: <reason>", the file as the
// player knows it and the system's reason SDL's error holds.
std::string RecompMenuConfigWriteFailure();
// The reboot wrote the battery save and the autosave for the new instance, and nothing has run
// since: writing them again would only rotate this play's save into the backup.
bool RecompMenuRelaunchSaved();

uint16_t RecompControlsReadGamepad(int32_t joystick_id);
uint16_t RecompControlsReadDevices();

struct RecompDeviceInfo {
  int32_t joystick_id;
  SDL_Gamepad* gamepad;  // null for a plain joystick
  SDL_Joystick* joystick;
  int preferred_player;  // -1 until known
  char name[128];        // UTF-8, "" when the device reports none
};
void RecompDevicesRequest(int32_t joystick_id);
bool RecompDevicesReady(const SDL_Event* event, RecompDeviceInfo* info);
int RecompDevicesJoysticks(int32_t* buffer, int capacity);
