// The menu's command layer: the menu's own SDL events.
#include "menu/menu_commands.h"

#include <SDL3/SDL.h>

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
