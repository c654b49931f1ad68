// The menu window: the Dear ImGui overlay in the host's SDL renderer. It opens and closes the menu,
// takes the events the event hook hands on, decides when player input belongs to the menu, keeps the
// mouse out of the UI across window moves, and builds and presents one UI frame per presented frame.
// The host's calls (visibility, input ownership, drawing) are declared in host/*.h. Main thread only.
#pragma once

#include <cstdint>

union SDL_Event;
struct SDL_Window;
struct MenuWindowState;

void RecompMenuUiInit(SDL_Window* window);
void RecompMenuUiShutdown();
// Scale, theme and fonts for the window's display.
void RecompMenuUiSync();
// Opens a hidden menu or closes a shown one (a failed close transaction keeps it open).
void RecompMenuUiToggle();
// The window's share of an event; true when the menu consumed it.
bool RecompMenuUiEvent(const SDL_Event* event);
// Delete on a focused binding row; true when consumed.
bool RecompMenuUiClearBinding(const SDL_Event* event);
// A click only revealed the hidden cursor: the UI ignores the mouse until it moves or clicks again.
void RecompMenuUiMouseWakeOnly();
// Keeps a window move (a fullscreen switch) from reading as a hover or a click.
void RecompMenuUiLockMouseFocus();
// The device worker's change callback: hands the opened gamepads to the platform backend.
void RecompMenuUiGamepadsChanged();

// The window's state as it stands (tests and the pages read it).
const MenuWindowState& RecompMenuUiState();

// Where the cursor's idle clock comes from (null: SDL's millisecond ticks).
void RecompMenuCursorSetClock(uint64_t (*clock)());

// The drop of queued UI input, the mouse withdrawal and the key-state clear, which reach into the
// library's input queue.
void RecompMenuUiWithdrawMouse();
void RecompMenuUiClearKeys();
// Closes every popup; with drop_focus also clears the active item and the window focus.
void RecompMenuUiClosePopups(bool drop_focus);
