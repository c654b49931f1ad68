// Gamepad rumble driven by game events: the events of one guest frame are collected and, when the
// frame closes, at most one request goes to the pad the player last used (a pulse, the boss
// defeat effect or the scene's continuous effect). DorvakRumbleSetEnabled is declared in
// host/game_loop_services.h and DorvakRumbleSuspend in host/audio/host_audio.h.
#pragma once

#include <cstdint>

union SDL_Event;

// Rumble switched on from the menu: 300 ms of feedback, even while suspended.
void DorvakRumbleActivationFeedback();
// Joystick and gamepad events: which pads are connected and which one the player last used.
void DorvakRumbleEvent(const SDL_Event* event);
// Stops the motors, closes the trace and forgets every device.
void DorvakRumbleShutdown();

// The frame protocol of the run-frame wrapper: active 0 suppresses recording for the coming frame
// (run-ahead's speculative frames).
void DorvakRumbleBegin(int active, uint16_t scene_script, uint16_t script_position);
bool DorvakRumbleFrameActive();
void DorvakRumbleEnd(int scene, uint16_t scene_script, uint16_t script_position);

// Events of the open frame (ignored while no frame records).
void DorvakRumbleEnemyHit();
void DorvakRumbleAirHit();
void DorvakRumbleInterludeHit();
void DorvakRumbleMineExplosion();
void DorvakRumbleCharge(bool charging, bool released);
void DorvakRumbleBossHit();
void DorvakRumbleBossContext(bool found);
// A sound command written to the effect port.
void DorvakRumbleSound(uint8_t value, uint16_t stage, uint16_t scene_script);

// The sound driver's state, seen from its command slots (eight bytes); these act only on the
// scene words the frame opening armed.
void DorvakRumbleDspKeyOn(uint8_t kon, const uint8_t* slots);
void DorvakRumbleSpcCommands(const uint8_t* slots);
void DorvakRumbleBossSpc(const uint8_t* slots);
