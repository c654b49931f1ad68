// The menu's command layer: the numbered commands, the native file dialogs with their pending flag,
// the menu's own SDL events and the save slots.
#include "menu/menu_commands.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/app/launcher_cache.h"
#include "host/config/kyr_config.h"
#include "host/menu_services.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "host/recomp_menu_service_table.h"
#include "host/video/snes_osd.h"
#include "menu/boot_watchdog.h"
#include "menu/menu_lists.h"
#include "menu/menu_paths.h"
#include "menu/menu_settings.h"
#include "menu/menu_state.h"
#include "menu/menu_window_state.h"
#include "runtime/battery_save.h"
#include "runtime/snapshot.h"

namespace {

// Read by the dialog callbacks, which SDL may run on another thread.
std::atomic<uint32_t> command_event{0};
SDL_AtomicInt dialog_pending;
SDL_Window* window = nullptr;

const SDL_DialogFileFilter kRomFilter{"SNES ROM (*.sfc; *.smc)", "sfc;smc"};
const SDL_DialogFileFilter kStateFilter{"Savestate (*.sav)", "sav"};
const SDL_DialogFileFilter kIpsFilter{"IPS translation (*.ips)", "ips"};

// Runs wherever SDL answers: only copies the path and hands it to the event thread. A cancelled
// zenity dialog answers with an empty name, which is no path either.
void SDLCALL dialog_done(void* user, const char* const* files, int) {
  char* path = files && files[0] && files[0][0] ? SDL_strdup(files[0]) : nullptr;
  SDL_Event event{};
  event.type = command_event.load();
  event.user.code = static_cast<int>(reinterpret_cast<intptr_t>(user));
  event.user.data1 = path;
  if (event.type == 0 || !SDL_PushEvent(&event)) {
    SDL_free(path);
    SDL_SetAtomicInt(&dialog_pending, 0);
  }
}

void* kind_data(int kind) { return reinterpret_cast<void*>(static_cast<intptr_t>(kind)); }

// One dialog at a time: a second request while one is open is dropped.
bool claim_dialog() {
  if (!SDL_CompareAndSwapAtomicInt(&dialog_pending, 0, 1)) return false;
  RecompMenuUiSuppressInput();
  RecompMenuServices()->pause_for_dialog();
  return true;
}

void open_dialog(int kind, const SDL_DialogFileFilter* filter, const char* folder) {
  SDL_ShowOpenFileDialog(dialog_done, kind_data(kind), window, filter, 1, folder, false);
}

// A reboot wrote the battery save and the autosave; nothing runs before the program ends.
bool relaunch_saved = false;

// Long enough to read a file name and a reason.
constexpr int kNoRestartMs = 10000;

// The restart is called off: the player keeps playing, told why on screen and on stderr. A restart
// the close transaction asked for is dropped too, since the host holds the game while one is pending.
bool no_restart(const MenuWriteFailure& failure) {
  g_menu_state_restart = false;
  std::fprintf(stderr, "[menu] No restart: %s: %s\n", failure.file.c_str(), failure.reason.c_str());
  const std::string toast = "No restart: " + RecompMenuShownPath(failure.file.c_str()) + ": " + failure.reason;
  snes_osd_push(toast.c_str(), kNoRestartMs);
  return false;
}

// Reboot: the program starts again on the current ROM once this run has ended. The new instance
// reads the battery save (and resumes the autosave) from disk, so both are written first: when one
// cannot be, this run's game would be lost, and play goes on instead.
bool reboot() {
  char rom[kMenuPathMax];
  std::snprintf(rom, sizeof rom, "%s", g_menu_translation_rom);
  if (!rom[0] && !corvane_rom_cache_read(rom, sizeof rom)) rom[0] = '\0';
  // With a ROM to relaunch, the mod list is stored with the settings, after the saves. Without one
  // nothing restarts, but the mods picked are stored all the same. A restart the close transaction
  // asked for stored them with its commit.
  if (!rom[0]) {
    if (!g_menu_state_restart) {
      SDL_ClearError();
      if (!RecompMenuModsSave())
        std::fprintf(stderr, "[menu] Mods not saved: %s: %s\n", RecompMenuServices()->config_path(),
                     RecompMenuConfigWriteReason().c_str());
    }
    return false;
  }
  if (!RecompMenuSaveForRelaunch()) return false;
  std::snprintf(g_menu_relaunch, sizeof g_menu_relaunch, "%s", rom);
  g_menu_relaunch_fullscreen =
      window ? (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0 : g_config.fullscreen != 0;
  g_menu_cold_boot = true;
  return true;
}

void quit() {
  SDL_Event event{};
  event.type = SDL_EVENT_QUIT;
  SDL_PushEvent(&event);
}

}  // namespace

void RecompMenuCommandsStart() {
  command_event = SDL_RegisterEvents(1);
  SDL_SetAtomicInt(&dialog_pending, 0);
  relaunch_saved = false;
}

bool RecompMenuSaveForRelaunch() {
  MenuWriteFailure failure;
  {
    // Every save before any record: a record never takes the room a save needs.
    RecompMenuHeldRecords held;
    // The close transaction wrote both saves the restart resumes from, and nothing ran since. Where
    // the autosave frees no room of an old one, save.srm goes first.
    const bool saves = !g_menu_state_restart;
    const bool battery_first = saves && RecompMenuAutosaveFreesNoRoom();
    if (battery_first && !RecompMenuWriteSram(&failure)) return no_restart(failure);
    if (saves && !RecompMenuWriteAutosave(false, &failure)) return no_restart(failure);
    if (saves && !battery_first && !RecompMenuWriteSram(&failure)) return no_restart(failure);
  }
  // The new instance starts with what config.ini says: a setting changed in play (the window's size,
  // say) that cannot be written would be lost with the restart. Written after the saves, so neither
  // it nor the keep of an edit before it takes their room.
  if (!RecompMenuSettingsPersist(&failure)) return no_restart(failure);
  relaunch_saved = true;
  return true;
}

RecompMenuHeldRecords::RecompMenuHeldRecords() { RtlSaveOrderHold(); }
RecompMenuHeldRecords::~RecompMenuHeldRecords() { RtlSaveOrderRelease(); }

bool RecompMenuWriteSram(MenuWriteFailure* failure) {
  std::string error;
  if (RtlWriteSram(&error)) return true;
  char path[kMenuPathMax];
  RtlSramFilePath(path, sizeof path);
  // RtlWriteSram's line reads "Unable to write <path>: <reason>".
  const std::string lead = std::string("Unable to write ") + path + ": ";
  if (failure) *failure = {path, error.compare(0, lead.size(), lead) == 0 ? error.substr(lead.size()) : error};
  return false;
}

std::string RecompMenuShownPath(const char* path) {
  const char* base = RecompMenuWritableDirectory();
  const size_t n = std::strlen(base);
  if (n && std::strncmp(path, base, n) == 0 && path[n]) return path + n;
  return path;
}

std::string RecompMenuConfigWriteReason() {
  const std::string error = SDL_GetError();
  const size_t colon = error.rfind(": ");
  if (colon != std::string::npos) return error.substr(colon + 2);
  return error.empty() ? "the file could not be written" : error;
}

std::string RecompMenuConfigWriteFailure() {
  const RecompMenuServiceTable* services = RecompMenuServices();
  return "Unable to write " + RecompMenuShownPath(services ? services->config_path() : "config.ini") + ": " +
         RecompMenuConfigWriteReason();
}

bool RecompMenuWriteAutosave(bool forced, MenuWriteFailure* failure) {
  const char* path = RecompMenuAutosavePath();
  if (!forced && (!g_config.autosave || !path[0])) return true;
  RtlSnapshotWriteErrorClear();
  errno = 0;
  if (forced ? RecompMenuAutosaveForced(1) : RecompMenuAutosave(1)) return true;
  const int why = errno;
  if (failure) {
    // Without a path the joined name did not fit.
    failure->file = path[0] ? path : "autosave";
    const char* snapshot = RtlSnapshotWriteError();
    failure->reason = *snapshot ? snapshot : std::strerror(!path[0] ? ENAMETOOLONG : why ? why : EIO);
  }
  return false;
}

bool RecompMenuAutosaveAtQuit(std::string* error) {
  MenuWriteFailure failure;
  if (RecompMenuWriteAutosave(false, &failure)) return true;
  const std::string line = "Unable to write " + failure.file + ": " + failure.reason;
  std::fprintf(stderr, "%s\n", line.c_str());
  if (error) *error = line;
  return false;
}

bool RecompMenuRelaunchSaved() { return relaunch_saved; }

void RecompMenuCommandsSetWindow(SDL_Window* game_window) { window = game_window; }

uint32_t RecompMenuCommandEvent() { return command_event; }

bool RecompMenuQueueCommand(int command) {
  if (!command_event) return false;
  SDL_Event event{};
  event.type = command_event;
  event.user.code = command;
  return SDL_PushEvent(&event);
}

bool RecompMenuDialogActive() { return SDL_GetAtomicInt(&dialog_pending) != 0; }

void RecompMenuDialogFinished() { SDL_SetAtomicInt(&dialog_pending, 0); }

void RecompMenuConfigure() { SDL_SetHint("SDL_WINDOWS_ENABLE_MENU_MNEMONICS", "0"); }

void RecompMenuCommand(int command) {
  switch (command) {
    case 100:
      if (claim_dialog()) open_dialog(kMenuDialogRom, &kRomFilter, RecompMenuRomDirectory());
      return;
    case 101:
      if (!claim_dialog()) return;
      SDL_CreateDirectory(RecompMenuSaveDirectory());
      open_dialog(kMenuDialogLoadState, &kStateFilter, RecompMenuSaveDirectory());
      return;
    case 102:
      if (reboot()) quit();
      return;
    case 103:
      quit();
      return;
    case 104:
      if (!claim_dialog()) return;
      SDL_CreateDirectory(RecompMenuSaveDirectory());
      SDL_ShowSaveFileDialog(dialog_done, kind_data(kMenuDialogSaveState), window, &kStateFilter, 1,
                             RecompMenuSaveDirectory());
      return;
    case 105:
      if (!claim_dialog()) return;
      SDL_CreateDirectory(RecompMenuModsDirectory());
      open_dialog(kMenuDialogIps, &kIpsFilter, RecompMenuModsDirectory());
      return;
    default:
      break;
  }
  if (command >= 200 && command <= 209) RtlSaveLoad(1, command - 200);
  if (command >= 300 && command <= 309) RtlSaveLoad(2, command - 300);
}

void RtlSaveLoad(int operation, int slot) {
  if (slot < 0 || slot > 9) return;
  char path[kMenuPathMax];
  RtlSaveSlotPath(slot, path, sizeof path);
  if (!path[0]) return;
  if (operation == 1) {
    const char* dir = RecompMenuSaveDirectory();
    mkdir(*dir ? dir : "saves", 0777);
    // A failed save would otherwise only be seen in the log; slots are numbered from 1 on screen.
    if (!RtlSaveSnapshot(path)) snes_osd_push_slot_save_failed(slot + 1);
    return;
  }
  struct stat st;
  if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) RtlLoadSnapshot(path);
}
