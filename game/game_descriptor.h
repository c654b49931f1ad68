// The descriptor callbacks the game module implements itself, and the shader probe and failure
// handlers the configure callback installs.
#pragma once

#include <cstddef>
#include <cstdint>

struct RecompFrameInfo;

// Runs once, right after the host parsed config.ini.
void DorvakConfigureVideo();
// Ends the process unless the image is the supported ROM.
void DorvakLoadedRom(const uint8_t* data, size_t size);
void DorvakFrameComplete(const RecompFrameInfo* info);
// Asked with true before a newly selected shader is switched in (false cancels it) and with false
// once the switch is over.
bool DorvakShaderProbe(bool starting);
void DorvakVideoBootFailure();
