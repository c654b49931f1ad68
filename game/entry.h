// The process entry's own pieces: the fullscreen switch main consumes and the window creation the
// host calls instead of SDL_CreateWindow.
#pragma once

#include <cstdint>

// Set by main when "--dorvak-fullscreen" was given; the configure callback forces Fullscreen on.
extern uint8_t boot_fullscreen;

inline constexpr char kDorvakFullscreenSwitch[] = "--dorvak-fullscreen";

// Removes every argument after the program name that equals the switch exactly, keeps the others
// in order, updates *argc and ends the vector with a null entry. True when one was removed.
bool DorvakTakeFullscreenSwitch(int* argc, char** argv);
