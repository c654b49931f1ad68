/*
 * Turns screenshot requests into PNG files without making the frame loop wait for the encoder. A
 * request only sets a flag; the next presentation copies the picture and queues it, and the worker
 * thread encodes and writes it. The job list, its count and the last failure text are shared under
 * one mutex, with a condition to wake the worker, while the request flag lies outside the mutex
 * and belongs to the presenting thread. Nothing may be queued while shutdown runs, since that
 * destroys the mutex and the condition.
 */
#include "host/video/dorvak_capture.h"

#include <SDL3/SDL.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/config/kyr_config.h"
#include "host/video/snes_osd.h"

namespace {

// Owns its surface until the worker destroys both. It comes from calloc and goes to free, so its
// members must not need construction.
struct Job {
  Job* next;
  SDL_Surface* surface;
  char path[256];
};

// A first-in, first-out list; head and tail are both null when it is empty. While the worker runs,
// the list, count, flags and failure text are touched only under the mutex.
struct Queue {
  Job* head = nullptr;
  Job* tail = nullptr;
  // Jobs waiting plus the one being encoded, since the count drops only after a job's file is
  // finished.
  int outstanding = 0;
  SDL_Mutex* mutex = nullptr;
  SDL_Condition* condition = nullptr;
  SDL_Thread* thread = nullptr;
  bool stopping = false;
  bool hold = false;
  // Why the last screenshot could not be written, for the main thread to show; empty: nothing.
  std::string failure;
};

// Long enough to read the reason.
constexpr int kFailureToastMs = 5000;

bool g_pending = false;
Queue q;

void log_line(const char* fmt, const char* arg) {
  std::fprintf(stderr, fmt, arg);
  std::fputc('\n', stderr);
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Writes length, type, data and CRC. The CRC covers type and data but not the length. A chunk
// without data, such as IEND, may pass null.
bool write_chunk(FILE* f, const char* type, const uint8_t* data, uint32_t length) {
  uint8_t head[8];
  put_be32(head, length);
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
  if (length) crc = crc32(crc, data, length);
  uint8_t tail[4];
  put_be32(tail, uint32_t(crc));
  if (std::fwrite(head, 1, 8, f) != 8) return false;
  if (length && std::fwrite(data, 1, length, f) != length) return false;
  return std::fwrite(tail, 1, 4, f) == 4;
}

int encode(void*) {
  for (;;) {
    // Sleeps while the list is empty or the worker is held, unless it is stopping with an empty
    // list. Stopping with jobs left does not end the loop, so they are all written before the
    // thread returns.
    SDL_LockMutex(q.mutex);
    while ((!q.head || q.hold) && !(q.stopping && !q.head)) SDL_WaitCondition(q.condition, q.mutex);
    if (!q.head) {
      SDL_UnlockMutex(q.mutex);
      return 0;
    }
    Job* job = q.head;
    q.head = job->next;
    if (!q.head) q.tail = nullptr;
    SDL_UnlockMutex(q.mutex);

    // Cleared first, so that a failure that sets no errno, such as one from zlib, can be told from
    // a system error.
    errno = 0;
    const bool saved = DorvakCaptureWritePng(job->surface, job->path);
    // Taken before the logging below, which may change errno.
    const int why = errno;
    if (saved)
      log_line("Screenshot saved: %s", job->path);
    else
      log_line("Screenshot encoding failed: %s", job->path);
    SDL_DestroySurface(job->surface);
    std::free(job);

    SDL_LockMutex(q.mutex);
    --q.outstanding;
    if (!saved) q.failure = std::string("Screenshot not saved: ") + (why ? std::strerror(why) : "encoding failed");
    SDL_UnlockMutex(q.mutex);
  }
}

void make_path(char* out, size_t size) {
  const time_t now = std::time(nullptr);
  struct tm lt;
  int year = 1900, month = 1, day = 0, hour = 0, minute = 0, second = 0;
  if (localtime_r(&now, &lt)) {
    year = lt.tm_year + 1900;
    month = lt.tm_mon + 1;
    day = lt.tm_mday;
    hour = lt.tm_hour;
    minute = lt.tm_min;
    second = lt.tm_sec;
  }
  // The nanosecond ticks keep two pictures taken within one second from sharing a name.
  std::snprintf(out, size, "screenshots/screenshot_%04d%02d%02d_%02d%02d%02d_%llu.png", year, month, day, hour,
                minute, second, (unsigned long long)SDL_GetTicksNS());
}

}  // namespace

void DorvakCaptureInit() {
  if (q.thread) return;
  q.mutex = SDL_CreateMutex();
  q.condition = SDL_CreateCondition();
  q.stopping = false;
  if (q.mutex && q.condition) q.thread = SDL_CreateThread(encode, "PNG encoder", nullptr);
  // If any step failed, the rest is undone and the pointers return to null, so a later call can
  // try again.
  if (!q.thread) {
    if (q.condition) SDL_DestroyCondition(q.condition);
    if (q.mutex) SDL_DestroyMutex(q.mutex);
    q.condition = nullptr;
    q.mutex = nullptr;
  }
}

void DorvakCaptureRequest() { g_pending = true; }

bool DorvakCaptureQueue(SDL_Surface* surface, const char* path) {
  if (!surface) return false;
  Job* job = q.thread ? static_cast<Job*>(std::calloc(1, sizeof(Job))) : nullptr;
  if (!job) {
    SDL_DestroySurface(surface);
    return false;
  }
  job->surface = surface;
  std::snprintf(job->path, sizeof job->path, "%s", path);
  SDL_LockMutex(q.mutex);
  if (q.tail)
    q.tail->next = job;
  else
    q.head = job;
  q.tail = job;
  ++q.outstanding;
  SDL_SignalCondition(q.condition);
  SDL_UnlockMutex(q.mutex);
  return true;
}

void DorvakCapturePresent(SDL_Renderer* renderer, const uint32_t* pixels, int width, int height) {
  // The toast is drawn by this thread; the worker only leaves the text.
  if (q.mutex) {
    SDL_LockMutex(q.mutex);
    const std::string failure = std::move(q.failure);
    q.failure.clear();
    SDL_UnlockMutex(q.mutex);
    if (!failure.empty()) snes_osd_push(failure.c_str(), kFailureToastMs);
  }
  if (!g_pending || !renderer) return;
  // Cleared before the checks below, so a request that cannot be met is dropped and not retried
  // every frame.
  g_pending = false;
  DorvakCaptureInit();
  if (!q.thread) {
    log_line("%s", "Screenshot worker unavailable");
    return;
  }
  SDL_LockMutex(q.mutex);
  const int outstanding = q.outstanding;
  SDL_UnlockMutex(q.mutex);
  // The job being encoded counts too, so with 3 outstanding a new request is dropped, which limits
  // the memory held in surfaces. The worker can only lower the number after it was read.
  if (outstanding > 2) {
    log_line("%s", "Screenshot queue busy");
    return;
  }
  SDL_Surface* surface = nullptr;
  if (g_config.screenshot_internal) {
    if (!pixels || width <= 0 || height <= 0) return;
    surface = SDL_CreateSurface(width, height, SDL_PIXELFORMAT_ARGB8888);
    if (surface) {
      // Copied row by row because the surface's pitch may be larger than width * 4.
      for (int y = 0; y < height; ++y)
        std::memcpy(static_cast<uint8_t*>(surface->pixels) + size_t(y) * size_t(surface->pitch),
                    pixels + size_t(y) * size_t(width), size_t(width) * 4);
    }
  } else {
    surface = SDL_RenderReadPixels(renderer, nullptr);
  }
  if (!surface) {
    log_line("Screenshot: %s", SDL_GetError());
    return;
  }
  SDL_CreateDirectory("screenshots");
  char path[256];
  make_path(path, sizeof path);
  DorvakCaptureQueue(surface, path);
}

void DorvakCaptureShutdown() {
  g_pending = false;
  if (!q.thread) return;
  SDL_LockMutex(q.mutex);
  q.stopping = true;
  // A held worker would not take the remaining jobs, and the wait for the thread below would never
  // end.
  q.hold = false;
  SDL_SignalCondition(q.condition);
  SDL_UnlockMutex(q.mutex);
  SDL_WaitThread(q.thread, nullptr);
  q.thread = nullptr;
  SDL_DestroyCondition(q.condition);
  SDL_DestroyMutex(q.mutex);
  q.condition = nullptr;
  q.mutex = nullptr;
  q.stopping = false;
  q.outstanding = 0;
  q.failure.clear();
}

void DorvakCaptureHoldWorker(bool hold) {
  if (!q.thread) return;
  SDL_LockMutex(q.mutex);
  q.hold = hold;
  SDL_SignalCondition(q.condition);
  SDL_UnlockMutex(q.mutex);
}

bool DorvakCaptureWritePng(SDL_Surface* surface, const char* path) {
  if (!surface || !path) return false;
  SDL_Surface* rgba = SDL_ConvertSurface(surface, SDL_PIXELFORMAT_RGBA32);
  if (!rgba) return false;
  const uint64_t width = uint64_t(rgba->w), height = uint64_t(rgba->h);
  // Each row has one filter byte before its pixels: 256 x 224 needs 1025 * 224 = 229600 bytes.
  const uint64_t raw_size = (width * 4 + 1) * height;
  if (raw_size > 536870912u || width == 0 || height == 0) {
    SDL_DestroySurface(rgba);
    return false;
  }
  std::vector<uint8_t> raw(raw_size);
  for (uint64_t y = 0; y < height; ++y) {
    const uint8_t* src = static_cast<const uint8_t*>(rgba->pixels) + y * uint64_t(rgba->pitch);
    uint8_t* out = raw.data() + y * (width * 4 + 1);
    out[0] = 1;  // Sub filter
    uint8_t* row = out + 1;
    // Alpha is forced to 255, so the picture is opaque whatever the source holds there.
    for (uint64_t i = 0; i < width * 4; ++i) row[i] = (i % 4 == 3) ? 255 : src[i];
    // Goes from right to left because each byte is reduced by its unfiltered left neighbour, four
    // bytes back. Channel values 10, 13, 15 become 10, 3, 2; the first pixel stays as it is.
    for (uint64_t i = width * 4; i-- > 4;) row[i] = uint8_t(row[i] - row[i - 4]);
  }
  SDL_DestroySurface(rgba);
  uLongf packed_size = compressBound(uLong(raw_size));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), uLong(raw_size), 6) != Z_OK) return false;

  char tmp[300];
  // Written under another name and renamed at the end, so `path` never shows a half-written
  // picture.
  std::snprintf(tmp, sizeof tmp, "%s.tmp", path);
  FILE* f = std::fopen(tmp, "wb");
  if (!f) return false;
  static const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  uint8_t ihdr[13];
  put_be32(ihdr, uint32_t(width));
  put_be32(ihdr + 4, uint32_t(height));
  ihdr[8] = 8;
  ihdr[9] = 6;
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
  const bool ok = std::fwrite(kSignature, 1, 8, f) == 8 && write_chunk(f, "IHDR", ihdr, 13) &&
                  write_chunk(f, "IDAT", packed.data(), uint32_t(packed_size)) && write_chunk(f, "IEND", nullptr, 0);
  if (!ok) {
    // fclose and remove may change errno, and the worker reports it, so the first cause is saved
    // and put back.
    const int why = errno;
    std::fclose(f);
    std::remove(tmp);
    errno = why;
    return false;
  }
  // Closing can fail as well, since buffered data may meet a full disk only at this point.
  if (std::fclose(f) != 0 || std::rename(tmp, path) != 0) {
    const int why = errno;
    std::remove(tmp);
    errno = why;
    return false;
  }
  return true;
}
