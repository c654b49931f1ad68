// The menu's command layer: the menu's own SDL events and the save slots.
#include "menu/menu_commands.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>

#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "menu/menu_state.h"
#include "runtime/battery_save.h"
#include "runtime/snapshot.h"

namespace {

uint32_t command_event = 0;

}  // namespace

void RecompMenuCommandsStart() { command_event = SDL_RegisterEvents(1); }

uint32_t RecompMenuCommandEvent() { return command_event; }

bool RecompMenuQueueCommand(int command) {
  if (!command_event) return false;
  SDL_Event event{};
  event.type = command_event;
  event.user.code = command;
  return SDL_PushEvent(&event);
}

void RtlSaveLoad(int operation, int slot) {
  if (slot < 0 || slot > 9) return;
  char path[kMenuPathMax];
  RtlSaveSlotPath(slot, path, sizeof path);
  if (!path[0]) return;
  if (operation == 1) {
    const char* dir = RecompMenuSaveDirectory();
    mkdir(*dir ? dir : "saves", 0777);
    RtlSaveSnapshot(path);
    return;
  }
  struct stat st;
  if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) RtlLoadSnapshot(path);
}
