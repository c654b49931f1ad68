// Game-module services the main loop, start-up and input call by name (defined by the game module).
#pragma once

#include <cstdint>

union SDL_Event;
struct SDL_Window;

// The only path by which the host runs an authoritative guest frame; 1 without running while the
// menu or a menu dialog holds play, else the frame driver's result.
int DorvakRunFrame(int input);
// The host's event source: the menu sees every event first; false when none is pending.
bool DorvakPollEvent(SDL_Event* event);
// Creates and raises the window; null on failure.
SDL_Window* DorvakCreateWindow(const char* title, int width, int height, uint64_t flags);
// Shuts the menu's device worker and the log writer down, then quits SDL.
void DorvakDebugQuit();
void DorvakRumbleSetEnabled(bool flag);
// The keyboard state, or a copy held by the game's input self-test.
const bool* DorvakInputProbeKeyboard(const bool* state);
bool DorvakInputProbeLegacy();
// The game's widescreen presentation is enabled and active.
bool DorvakVideoWidescreen();
