// Copies the composed frame into the renderer's locked pixels, then writes the developer BMP dumps
// the environment asks for (read once, on the first call): CORVANE_FRAME_BMP (one file, rewritten
// every 60th call, or once at frame CORVANE_FRAME_BMP_FRAME) and CORVANE_FRAME_BMP_DIR (a numbered
// series, CORVANE_FRAME_BMP_START/END/STEP). Main thread only.
#pragma once

#include <cstdint>

void RtlWidescreenPresent(uint32_t* dst, int dst_pitch, const uint32_t* src, int width, int height);
// Uncompressed top-down 32-bit BMP of the frame; false when the file cannot be written.
bool WriteFrameBmp(const char* path, const uint32_t* pixels, int width, int height);
