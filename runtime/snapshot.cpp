/*
 * Saves and restores the machine as an 8-byte header, magic then version, followed by one stream
 * that the console block and the game's extra state share in that order. File and memory saves
 * both go through `save_body`; both loaders check the header, read the stream and call
 * `after_load` only if no error was set. The stream runs under the audio lock, and the version is
 * set before the machine block is transferred.
 */
#include "runtime/snapshot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/ppu/ppu.h"
#include "console/ppu/ppu_widescreen.h"
#include "console/snes.h"
#include "host/base/dorvak_log.h"
#include "host/base/host_services.h"
#include "host/base/saveload_stream.h"
#include "mods/mod_audio.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"

namespace {

constexpr uint8_t kMagic[4] = {'S', 'L', 'T', 'R'};

char write_error[128];

// Keeps the reason of the first failing call of a save; errno is read before anything else runs.
void note_write_error(int why) {
  // An errno of 0 means the failing call gave no reason, so the text for EIO is used and the
  // message is never left empty.
  if (!write_error[0]) std::snprintf(write_error, sizeof write_error, "%s", std::strerror(why ? why : EIO));
}

void put_header(uint8_t* h) {
  std::memcpy(h, kMagic, 4);
  const uint32_t v = kSnapshotVersion;
  std::memcpy(h + 4, &v, 4);
}

bool parse_header(const uint8_t* h, uint32_t* version) {
  if (std::memcmp(h, kMagic, 4) != 0) return false;
  std::memcpy(version, h + 4, 4);
  return rtl_snapshot_version_accepted(*version);
}

// The body of every snapshot: the machine block, then the game's part.
void save_body(SaveLoadStream* st, bool error_before) {
  RtlApuLock();
  // A failed header skips the machine block, which also keeps a null `g_snes` out of it.
  // `save_extra` still runs, but its transfers do nothing on a failed stream.
  if (!error_before) {
    snes_saveload_set_version(kSnapshotVersion);
    snes_saveload(g_snes, st);
  }
  if (g_rtl_game_info && g_rtl_game_info->save_extra) g_rtl_game_info->save_extra(st);
  RtlApuUnlock();
}

// Realigns what lies outside the loaded stream. The console clock is taken from the guest CPU's
// counter, as at start-up, and the game's callback runs before the state generation is bumped.
void after_load(uint32_t version) {
  g_snes->masterClock = g_cpu.master_cycles;
  snes_mod_audio_stop_all();
  PpuResetWidescreenOamHistory(g_ppu);
  if (g_rtl_game_info && g_rtl_game_info->state_loaded)
    g_rtl_game_info->state_loaded(static_cast<int>(version));
  rtl_state_generation_bump();
}

}  // namespace

bool rtl_snapshot_version_accepted(uint32_t version) {
  if (version < kSnapshotOldestVersion || version > kSnapshotVersion) return false;
  // A game can only raise the floor: versions 6 to 9 pass without one, and a minimum of 8 leaves 8
  // and 9.
  return !g_rtl_game_info || version >= g_rtl_game_info->min_snapshot_version;
}

int RtlSaveSnapshot(const char* path) {
  write_error[0] = '\0';
  if (!path || !*path) {
    note_write_error(ENOENT);
    return 0;
  }
  // The slot file is only replaced once the whole new one is safely written.
  const std::string tmp = std::string(path) + ".tmp";
  errno = 0;
  FILE* f = DorvakLogOpen(tmp.c_str(), "wb");
  if (!f) {
    note_write_error(errno);
    DorvakLogPrintf("Failed fopen for save: %s\n", path);
    return 0;
  }
  uint8_t header[kSnapshotHeaderSize];
  put_header(header);
  const bool header_ok = g_snes && DorvakLogWrite(header, 1, sizeof header, f) == sizeof header;
  if (!header_ok) note_write_error(g_snes ? errno : EINVAL);
  SaveLoadFileStream st;
  saveload_file_init(&st, f, true);
  st.error = !header_ok;
  save_body(&st.base, st.error);
  if (st.error) {
    note_write_error(errno);
    DorvakLogPrintf("Save write error: %s\n", path);
  }
  const bool flushed = std::fflush(f) == 0;
  if (!flushed) note_write_error(errno);
  const bool closed = DorvakLogClose(f) == 0;
  if (!closed) note_write_error(errno);
  bool renamed = false;
  // Buffered bytes can still fail to reach the disk at flush or close, so the rename waits for
  // both.
  if (!st.error && flushed && closed) {
    renamed = std::rename(tmp.c_str(), path) == 0;
    if (!renamed) note_write_error(errno);
  }
  if (!renamed) {
    if (!st.error) DorvakLogPrintf("Save write error: %s\n", path);
    std::remove(tmp.c_str());
    return 0;
  }
  return 1;
}

const char* RtlSnapshotWriteError() { return write_error; }
void RtlSnapshotWriteErrorClear() { write_error[0] = '\0'; }

int DorvakCoreLoadState(const char* path) {
  if (!path || !g_snes) return 0;
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  uint8_t header[kSnapshotHeaderSize];
  uint32_t version = 0;
  if (std::fread(header, 1, sizeof header, f) != sizeof header || !parse_header(header, &version)) {
    DorvakLogPrintf(
        "Save file %s: bad magic/version (legacy StateRecorder format no longer supported)\n",
        path);
    std::fclose(f);
    return 0;
  }
  SaveLoadFileStream st;
  saveload_file_init(&st, f, false);
  RtlApuLock();
  snes_saveload_set_version(version);
  snes_saveload(g_snes, &st.base);
  // A snapshot that ends after the machine block still loads; the game's part is then not asked
  // for.
  if (g_rtl_game_info && g_rtl_game_info->load_extra && RtlStateBytesRemaining(&st.base) > 0)
    g_rtl_game_info->load_extra(&st.base, static_cast<int>(version));
  RtlApuUnlock();
  std::fclose(f);
  if (st.error) {
    DorvakLogPrintf("Save read error: %s\n", path);
    return 0;
  }
  after_load(version);
  return 1;
}

size_t RtlSaveSnapshotToMemory(uint8_t* buffer, size_t capacity) {
  if (!g_snes) return 0;
  SaveLoadMemStream st;
  saveload_mem_init(&st, buffer, buffer ? capacity : 0, true);
  if (buffer && capacity < kSnapshotHeaderSize) {
    // With a capacity of 5 the header itself does not fit, so the stream starts failed and the
    // result is 0.
    st.error = true;
  } else if (buffer) {
    put_header(buffer);
  }
  // Starting past the header makes the position count its 8 bytes too, so the counting pass with a
  // null buffer returns the full size.
  st.pos = kSnapshotHeaderSize;
  save_body(&st.base, st.error);
  return st.error ? 0 : st.pos;
}

int RtlLoadSnapshotFromMemory(const uint8_t* buffer, size_t length) {
  if (!buffer || length < kSnapshotHeaderSize || !g_snes) return 0;
  uint32_t version = 0;
  if (!parse_header(buffer, &version)) return 0;
  SaveLoadMemStream st;
  // A loading stream never writes into its buffer.
  saveload_mem_init(&st, const_cast<uint8_t*>(buffer), length, false);
  st.pos = kSnapshotHeaderSize;
  RtlApuLock();
  snes_saveload_set_version(version);
  snes_saveload(g_snes, &st.base);
  if (g_rtl_game_info && g_rtl_game_info->load_extra && st.pos < length && !st.error)
    g_rtl_game_info->load_extra(&st.base, static_cast<int>(version));
  RtlApuUnlock();
  if (st.error) return 0;
  after_load(version);
  return 1;
}
