// The menu's command layer: numbered commands, the menu's own SDL event type and the file dialogs'
// pending flag. RecompMenuCommand and the slot and ROM entry points are declared in host/recomp_menu.h.
#pragma once

#include <cstdint>
#include <string>

struct SDL_Window;

// Dialog results travel as menu events with these codes (commands are 100 and up); the event's
// data1 is the chosen path, an SDL_strdup copy the receiver frees with SDL_free, or null when the
// dialog was cancelled or failed.
enum : int {
  kMenuDialogRom = 1,
  kMenuDialogLoadState = 2,
  kMenuDialogSaveState = 3,
  kMenuDialogIps = 4,
};

// Registers the menu's event type (the menu's start) and clears the pending dialog.
void RecompMenuCommandsStart();
// The game window the dialogs belong to and whose fullscreen state a reboot keeps (null: none).
void RecompMenuCommandsSetWindow(SDL_Window* window);
// The menu's event type, 0 before the menu's start.
uint32_t RecompMenuCommandEvent();
// Posts `command` as a menu event, to run later on the event thread; false when it was not posted.
bool RecompMenuQueueCommand(int command);
// A dialog's result event has been handled: another dialog may open.
void RecompMenuDialogFinished();

// Before a relaunch: the autosave the new instance resumes (Autosave = 1), the battery save it reads
// and then the settings it starts with, written now (the saves a menu restart's close wrote are not
// written again). False when one could not be: the relaunch is off, play goes on, and the player has
// been told why on screen and on stderr.
bool RecompMenuSaveForRelaunch();
// A file the menu could not write, and the system's reason.
struct MenuWriteFailure {
  std::string file;
  std::string reason;
};
// While one lives, the saves' records wait: every save before any record, so that a record never
// takes the room a save needs.
struct RecompMenuHeldRecords {
  RecompMenuHeldRecords();
  ~RecompMenuHeldRecords();
  RecompMenuHeldRecords(const RecompMenuHeldRecords&) = delete;
  RecompMenuHeldRecords& operator=(const RecompMenuHeldRecords&) = delete;
};
// Writes the battery save now; false with the file and the reason when it could not be.
bool RecompMenuWriteSram(MenuWriteFailure* failure);
// `path` as the player knows it: relative to the program's folder when it lies inside it.
std::string RecompMenuShownPath(const char* path);
// The reason in SDL's error text of a failed configuration write (what follows its last ": ").
std::string RecompMenuConfigWriteReason();
// Writes the autosave now: forced, whatever the Autosave setting says; otherwise only when the
// setting asks for one (true when none is wanted). False with the file and the reason when it failed.
bool RecompMenuWriteAutosave(bool forced, MenuWriteFailure* failure);
