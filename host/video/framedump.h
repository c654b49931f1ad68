// --framedump <dir>: after every guest frame in CORVANE_FRAMEDUMP_START..END, writes
// frame_NNNNNN.json (the work RAM's CRC-32) and frame_NNNNNN_wram.bin (the work RAM itself).
#pragma once

#include <cstdint>

void FrameDump_Init(const char* dir);
// The installed callback; also callable directly.
void FrameDump_Frame(uint32_t frame, const uint8_t* ram);
