// The device worker: gamepads and joysticks are opened and closed on the "SNES menu devices" thread
// (opening one can block) and announced to the event thread through a registered SDL event. The
// host-facing calls (request, ready, joysticks) are declared with the host's menu names.
#pragma once

#include <cstdint>

#include "host/recomp_menu.h"

struct SDL_Gamepad;

// Starts the worker; when it already runs, only replaces the callback. The callback runs on the
// event thread whenever the list of announced devices changes.
bool RecompDevicesInit(void (*on_changed)());
void RecompDevicesRemove(int32_t joystick_id);
// Device added/removed events and the worker's ready event.
void RecompDevicesEvent(const SDL_Event* event);
// Announced gamepads in list order (newest first), at most `max`.
int RecompDevicesGamepads(SDL_Gamepad** out, int max);
void RecompDevicesShutdown();
