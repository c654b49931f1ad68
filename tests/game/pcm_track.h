// PCM track files as the MSU-1 layer reads them: "MSU1", a 32-bit little-endian loop point in
// frames, then stereo frames of two signed 16-bit little-endian samples.
#pragma once

#include <cstdint>
#include <string>

#include "kit/temp_dir.h"

namespace pcm_track {

inline void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

// A header and `frames` copies of one frame (left, right).
inline std::string bytes(uint32_t loop, uint32_t frames, int16_t left, int16_t right) {
  std::string out = "MSU1";
  put16(out, static_cast<uint16_t>(loop));
  put16(out, static_cast<uint16_t>(loop >> 16));
  for (uint32_t i = 0; i < frames; ++i) {
    put16(out, static_cast<uint16_t>(left));
    put16(out, static_cast<uint16_t>(right));
  }
  return out;
}

inline std::string path(const std::string& prefix, unsigned track) {
  return prefix + "-" + std::to_string(track) + ".pcm";
}

inline bool write(const std::string& prefix, unsigned track, uint32_t loop, uint32_t frames, int16_t left,
                  int16_t right) {
  return kit::WriteFile(path(prefix, track), bytes(loop, frames, left, right));
}

}  // namespace pcm_track
