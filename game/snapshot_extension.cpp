/*
 * Saves and loads the game's own block of a snapshot and guards the running session against a bad
 * file. RtlLoadSnapshot checks the trailer, takes a safety copy in memory and starts the core
 * load. load_extra reads the block and sets s_execution_loaded, without which state_loaded applies
 * nothing and RtlLoadSnapshot rolls back to the copy.
 */
#include "game/snapshot_extension.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/snes.h"
#include "game/frame_scheduler.h"
#include "game/music_routing.h"
#include "host/config/dorvak_config.h"
#include "host/audio/host_audio.h"
#include "host/base/dorvak_log.h"
#include "host/base/host_services.h"
#include "host/base/saveload_stream.h"
#include "host/play/snes_rewind.h"
#include "runtime/cpu_state.h"
#include "runtime/exec_residue.h"
#include "runtime/lle_scheduler.h"
#include "runtime/snapshot.h"

namespace {

constexpr uint8_t kTrailer[4] = {'A', 'C', 'P', 0x01};
constexpr size_t kSafetyBytes = 0x200000;

// The last loaded block passed every check: its execution state may be applied.
int s_execution_loaded = 0;

// Nothing of a slice may outlive a load.
void settle_bridge() {
  interp_bridge_set_master_deadline(0);
  interp_bridge_lle_took_wai();
  interp_bridge_lle_took_quiescent();
  if (g_snes) snes_set_hdma_beam_enabled(g_snes, false);
}

bool trailer_present(FILE* f, const char* path) {
  uint8_t tail[4] = {};
  // A file shorter than four bytes fails at the seek and is refused like one with a wrong trailer.
  // The file is closed either way, so the caller must not use it again.
  const bool ok = std::fseek(f, -4, SEEK_END) == 0 && std::fread(tail, 1, 4, f) == 4 &&
                  std::memcmp(tail, kTrailer, 4) == 0;
  std::fclose(f);
  if (!ok)
    DorvakLogPrint(stderr,
                   "[dorvak-state] load refused: %s lacks CPU registers (legacy incomplete save); current game "
                   "preserved\n",
                   path);
  return ok;
}

}  // namespace

bool DorvakResumeAddressAccepted(uint32_t pc24) {
  if (pc24 == 0) return false;
  const uint8_t bank = static_cast<uint8_t>(pc24 >> 16);
  const uint16_t address = static_cast<uint16_t>(pc24);
  // Bit 0x40 is clear in banks $00-$3F and $80-$BF: 0x802100 is refused, while 0x7E2100 passes
  // this test.
  if (!(bank & 0x40) && address >= 0x2000 && address <= 0x5FFF) return false;
  if ((bank == 0x00 || bank == 0x80) && address >= 0xFFE0) return false;
  return true;
}

void save_extra(SaveLoadStream* stream) {
  uint8_t head[5];
  const uint32_t pc = g_dorvak_sched.resume_pc;
  // Written byte by byte, lowest first, so the layout does not depend on the host: 0x0080A1B2
  // becomes B2 A1 80 00. load_extra must read in the same order.
  head[0] = static_cast<uint8_t>(pc);
  head[1] = static_cast<uint8_t>(pc >> 8);
  head[2] = static_cast<uint8_t>(pc >> 16);
  head[3] = static_cast<uint8_t>(pc >> 24);
  head[4] = g_dorvak_sched.vblank_due ? 1 : 0;
  saveload_transfer(stream, head, sizeof head);
  RtlSaveExecutionState(stream);
  uint8_t trailer[4];
  std::memcpy(trailer, kTrailer, 4);
  // Must stay the last thing in the file, because trailer_present() looks only at the final four
  // bytes.
  saveload_transfer(stream, trailer, 4);
}

void load_extra(SaveLoadStream* stream, int) {
  DorvakAudioReset();
  uint8_t head[5] = {};
  saveload_transfer(stream, head, sizeof head);
  // The scheduler is overwritten before the block has proved good; undoing that is left to the
  // rollback in RtlLoadSnapshot.
  g_dorvak_sched.resume_pc = static_cast<uint32_t>(head[0] | head[1] << 8 | head[2] << 16) |
                             static_cast<uint32_t>(head[3]) << 24;
  g_dorvak_sched.vblank_due = head[4] ? 1 : 0;
  const int residue = RtlLoadExecutionState(stream);
  if (!residue) DorvakLogPrint(stderr, "[dorvak-state] incompatible execution state\n");
  uint8_t trailer[4] = {};
  saveload_transfer(stream, trailer, 4);
  s_execution_loaded = residue && std::memcmp(trailer, kTrailer, 4) == 0 &&
                       DorvakResumeAddressAccepted(g_dorvak_sched.resume_pc);
  settle_bridge();
}

void state_loaded(int) {
  if (!s_execution_loaded) return;
  RtlApuLock();
  RtlApplyExecutionState();
  RtlApuUnlock();
  if (!snes_rewind_is_open())
    DorvakLogPrint(stderr, "[dorvak-state] restored pc=%06X D=%04X S=%04X clock=%llu\n", g_dorvak_sched.resume_pc,
                   g_cpu.D, g_cpu.S, static_cast<unsigned long long>(g_cpu.master_cycles));
  settle_bridge();
}

bool RtlLoadSnapshot(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return DorvakCoreLoadState(path) != 0;  // fails on the same file, in its own words
  if (!trailer_present(f, path)) return false;
  uint8_t* safety = static_cast<uint8_t*>(std::malloc(kSafetyBytes));
  if (!safety) return false;
  const size_t safety_size = RtlSaveSnapshotToMemory(safety, kSafetyBytes);
  if (safety_size == 0) {
    std::free(safety);
    return false;
  }
  // Cleared so that the result of an earlier load cannot vouch for this one.
  s_execution_loaded = 0;
  DorvakHostStateLoadBegin();
  bool result = DorvakCoreLoadState(path) != 0;
  if (!result || !s_execution_loaded) {
    // The failed load may have changed part of the machine, so if the safety copy cannot be
    // restored either, no consistent session is left to continue.
    if (!RtlLoadSnapshotFromMemory(safety, safety_size)) {
      DorvakLogPrint(stderr, "[dorvak-state] failed to restore safety snapshot\n");
      DorvakLogShutdown();
      std::abort();
    }
    DorvakLogPrint(stderr, "[dorvak-state] invalid save rejected; previous session restored\n");
    result = false;
  }
  DorvakHostStateLoadEnd();
  std::free(safety);
  return result;
}
