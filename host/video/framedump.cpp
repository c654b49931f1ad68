/*
 * Writes a snapshot of work RAM for each guest frame within a range, as a small checksum file and
 * a raw image. Initialisation reads the range, creates the directory and installs the frame
 * callback, which then does the writing whenever it is called.
 */
#include "host/video/framedump.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "host/base/crc32.h"
#include "host/base/dorvak_log.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"

namespace {

char g_dir[512];
uint32_t g_first = 0;
uint32_t g_last = 0xFFFFFFFFu;

uint32_t env_u32(const char* name, uint32_t fallback) {
  const char* v = std::getenv(name);
  // Base 0 accepts decimal, hexadecimal and octal, so 0x10 is 16 and 010 is 8.
  return v && *v ? uint32_t(std::strtoul(v, nullptr, 0)) : fallback;
}

}  // namespace

void FrameDump_Init(const char* dir) {
  std::snprintf(g_dir, sizeof g_dir, "%s", dir ? dir : "");
  g_first = env_u32("CORVANE_FRAMEDUMP_START", 0);
  g_last = env_u32("CORVANE_FRAMEDUMP_END", 0xFFFFFFFFu);
  mkdir(g_dir, 0777);
  g_framedump_callback = FrameDump_Frame;
  DorvakLogPrint(stderr, "framedump: writing to '%s' frames %u..%u\n", g_dir, g_first, g_last);
}

void FrameDump_Frame(uint32_t frame, const uint8_t* ram) {
  // Both ends are included: a range of 10 to 12 writes three frames.
  if (!ram || frame < g_first || frame > g_last) return;
  char path[768];
  std::snprintf(path, sizeof path, "%s/frame_%06u.json", g_dir, frame);
  if (FILE* f = DorvakLogOpen(path, "w")) {
    DorvakLogPrint(f, "{\n  \"frame\": %u,\n  \"wram_size\": %u,\n  \"crc32_wram\": \"0x%08X\"\n}\n", frame,
                   unsigned(kWorkRamSize), crc32_compute(ram, kWorkRamSize));
    DorvakLogClose(f);
  }
  std::snprintf(path, sizeof path, "%s/frame_%06u_wram.bin", g_dir, frame);
  if (FILE* f = DorvakLogOpen(path, "wb")) {
    DorvakLogWrite(ram, 1, kWorkRamSize, f);
    DorvakLogClose(f);
  }
}
