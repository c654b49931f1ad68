// The menu's event hook: every polled SDL event passes here before the host sees it. It feeds the
// rumble and device services, arbitrates between binding capture, the menu window and the hotkeys,
// keeps Alt chords from the game, runs the fixed slot keys, and executes the menu's own events.
// RecompMenuEvent and RecompMenuSync are declared in host/recomp_menu_game.h. Event thread only.
#pragma once

#include <cstddef>

union SDL_Event;
struct SDL_Window;

// An Alt key is held (seen by the hook or in SDL's modifier state) or a key pressed under Alt is
// still down.
bool RecompMenuAltOwnsInput();
// The host's key map gives this key event the Fullscreen command.
bool RecompMenuFullscreenKey(const SDL_Event* event);

// The menu's start: forgets Alt tracking, woken mouse buttons and lost focus.
void RecompMenuEventReset();

// The modal error box (title, message, parent window); null restores SDL's.
void RecompMenuSetErrorBox(void (*box)(const char* title, const char* message, SDL_Window* parent));

// The game window between the menu's start and shutdown, else null.
SDL_Window* RecompMenuGameWindow();
// Started without a service table: the input units run, the menu does not.
bool RecompMenuInputsOnly();
