// The shader draw: on the OpenGL output method with shader presets on, each presented frame goes
// through the selected GLSL preset into a render target of the destination size, which the SDL
// renderer then draws. DorvakShaderDraw and DorvakShaderShutdown are declared with the host's
// presentation services (host/game_services.h).
#pragma once

// Asked with true before a changed preset is loaded (false vetoes the load for this frame) and with
// false after every load it allowed.
using DorvakShaderProbeFn = bool (*)(bool starting);
// Called whenever a draw finds no usable effect for the selected preset.
using DorvakShaderFailureFn = void (*)();

void DorvakShaderSetProbeHandler(DorvakShaderProbeFn probe);
void DorvakShaderSetFailureHandler(DorvakShaderFailureFn failure);
