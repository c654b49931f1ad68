/*
 * Copies each finished frame to the display buffer row by row, then may save the same source
 * pixels as BMP files. Settings and progress of both dump modes live in one static record, filled
 * on the first present that passes the argument checks. Dump write results are ignored, so a
 * failed dump never disturbs presentation.
 */
#include "host/video/widescreen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/base/dorvak_log.h"
#include "host/video/bmp_header.h"
#include "runtime/cpu_state.h"

namespace {

struct BmpDumps {
  bool read = false;
  const char* single = nullptr;
  long long single_frame = -1;
  bool single_done = false;
  uint64_t calls = 0;
  std::string dir;
  long long end = 2147483647;
  long long step = 60;
  // Kept in 64 bits so advancing past the end of the series never wraps.
  long long next = 0;
};

BmpDumps d;

long long env_number(const char* name, long long fallback) {
  const char* v = std::getenv(name);
  // Unset or empty gives the fallback, but text without leading digits parses as 0.
  return v && *v ? std::strtoll(v, nullptr, 10) : fallback;
}

void read_settings() {
  d.read = true;
  d.single = std::getenv("CORVANE_FRAME_BMP");
  d.single_frame = env_number("CORVANE_FRAME_BMP_FRAME", -1);
  const char* dir = std::getenv("CORVANE_FRAME_BMP_DIR");
  if (dir && *dir) {
    d.dir = dir;
    d.next = env_number("CORVANE_FRAME_BMP_START", 0);
    d.end = env_number("CORVANE_FRAME_BMP_END", 2147483647);
    d.step = env_number("CORVANE_FRAME_BMP_STEP", 60);
    // A step of 0 would keep the series loop from ever advancing.
    if (d.step < 1) d.step = 60;
  }
}

}  // namespace

bool WriteFrameBmp(const char* path, const uint32_t* pixels, int width, int height) {
  if (!path || !pixels || width <= 0 || height <= 0) return false;
  FILE* f = DorvakLogOpen(path, "wb");
  if (!f) return false;
  const uint32_t size = uint32_t(width) * uint32_t(height) * 4;
  uint8_t h[kBmpHeaderSize];
  // The negative height marks the rows as top-down, so pixels go out in memory order.
  MakeBmpHeader(h, width, -height, size);
  bool ok = DorvakLogWrite(h, 1, sizeof h, f) == sizeof h;
  ok = ok && DorvakLogWrite(pixels, 4, size_t(width) * size_t(height), f) == size_t(width) * size_t(height);
  // Closing comes first in the test so the file is closed even after a failed write.
  return DorvakLogClose(f) == 0 && ok;
}

void RtlWidescreenPresent(uint32_t* dst, int dst_pitch, const uint32_t* src, int width, int height) {
  if (!dst || !src || width <= 0 || height <= 0) return;
  // The destination pitch is in bytes and may exceed the row; source rows are packed.
  for (int y = 0; y < height; ++y)
    std::memcpy(reinterpret_cast<uint8_t*>(dst) + ptrdiff_t(dst_pitch) * y, src + size_t(y) * size_t(width),
                size_t(width) * 4);

  if (!d.read) read_settings();
  const long long frame = snes_frame_counter;
  if (d.single) {
    if (d.single_frame < 0) {
      if (++d.calls % 60 == 0) WriteFrameBmp(d.single, src, width, height);
    } else if (!d.single_done && frame >= d.single_frame) {
      // Set before writing, so a failed write is not retried.
      d.single_done = true;
      WriteFrameBmp(d.single, src, width, height);
    }
  }
  if (!d.dir.empty()) {
    // Catches up when the counter jumps: with next 0, step 60 and frame 130, it writes 0, 60 and
    // 120 from this same image and leaves next at 180.
    while (d.next >= 0 && d.next <= frame && d.next <= d.end) {
      char path[1024];
      std::snprintf(path, sizeof path, "%s/frame_%06lld.bmp", d.dir.c_str(), d.next);
      WriteFrameBmp(path, src, width, height);
      d.next += d.step;
    }
  }
}
