/*
 * Copies the runtime's execution state to and from a flat block of fixed offsets, and builds two
 * carriers on it. In a snapshot stream, loading only parks the block in a pending buffer, and a
 * later apply call makes it live, so the rest of the machine can be loaded in between. In a
 * rollback record the block sits at the very end, so loading finds it from the record's length,
 * then restores the machine, the game's extra data and finally the block. The audio cursor
 * functions let a caller note where the sound output stands and move it back.
 */
#include "runtime/exec_residue.h"

#include <cstring>
#include <initializer_list>

#include "console/apu/audio_unit.h"
#include "console/apu/dsp.h"
#include "console/cart.h"
#include "console/dma.h"
#include "console/ppu/ppu.h"
#include "console/ppu/ppu_widescreen.h"
#include "console/snes.h"
#include "console/snes_bus.h"
#include "coprocessors/cx4.h"
#include "host/base/host_services.h"
#include "host/base/saveload_stream.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"
#include "runtime/dram_refresh.h"
#include "runtime/frame_driver.h"
#include "runtime/lle_scheduler.h"
#include "runtime/recomp_hw.h"
#include "runtime/snapshot.h"

namespace ro = residue_off;

namespace {

constexpr uint8_t kMagic[4] = {'R', 'B', 'R', 'S'};
constexpr size_t kRollbackTail = 4 + kRtlResidueSize;
// These blocks are filled by other modules, so growth there must fail the build rather than
// overwrite the next field. The room is 16536 - 96 = 16440 bytes for the port schedule, 17616 -
// 16592 = 1024 for the bridge and 18568 - 17648 = 920 for the PPU, which must match exactly
// because it ends the residue.
static_assert(kApuPortSchedSize <= ro::kMachineMaster - ro::kPortSched);
static_assert(kInterpBridgeRbStateSize <= ro::kMemsel - ro::kBridge);
static_assert(kPpuRbResidueSize == kRtlResidueSize - ro::kPpu);

// Filled by RtlLoadExecutionState and consumed once by RtlApplyExecutionState; the contents count
// only while the flag is set.
uint8_t s_pending[kRtlResidueSize];
bool s_pending_valid = false;

template <typename T>
void put(uint8_t* r, size_t off, T v) {
  // Copying bytes avoids an alignment requirement on the caller's buffer. Values are stored in the
  // host's byte order.
  std::memcpy(r + off, &v, sizeof v);
}
template <typename T>
T get(const uint8_t* r, size_t off) {
  T v;
  std::memcpy(&v, r + off, sizeof v);
  return v;
}

bool residue_valid(const uint8_t* r) {
  return std::memcmp(r, kMagic, 4) == 0 && get<uint32_t>(r, ro::kVersion) == kRtlResidueVersion;
}

Apu* machine_apu() { return g_snes ? g_snes->apu : nullptr; }
Dsp* machine_dsp() { return g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr; }

Cx4* machine_cx4() { return g_snes && g_snes->cart ? g_snes->cart->cx4 : nullptr; }

}  // namespace

void rtl_rb_residue_capture(uint8_t* r) {
  // Clearing first gives fixed bytes to the gaps between fields, to the pointer slot and to the
  // PPU block when there is no PPU, instead of whatever the buffer held before.
  std::memset(r, 0, kRtlResidueSize);
  std::memcpy(r, kMagic, 4);
  put<uint32_t>(r, ro::kVersion, kRtlResidueVersion);
  // The register block in its in-memory order: A X Y S D, DB PB entry_return P, nine flags, open bus.
  const CpuState& c = g_cpu;
  // Five 16-bit registers and fourteen single bytes take 24 bytes, so the block ends at offset 32,
  // exactly where the pointer slot begins. Adding a register here would run into that slot.
  uint8_t* p = r + ro::kCpu;
  for (uint16_t v : {c.A, c.X, c.Y, c.S, c.D}) {
    std::memcpy(p, &v, 2);
    p += 2;
  }
  for (uint8_t v : {c.DB, c.PB, c.entry_return, c.P, c.flag_m, c.flag_x, c.flag_e, c.flag_n,
                    c.flag_v, c.flag_z, c.flag_c, c.flag_i, c.flag_d, c.open_bus})
    *p++ = v;
  // The work-RAM pointer slot stays zero: a pointer means nothing in another process.
  put<uint64_t>(r, ro::kCycles, c.cycles);
  put<uint64_t>(r, ro::kMaster, c.master_cycles);
  put<uint64_t>(r, ro::kPublished, c.published_master);
  for (int i = 0; i < 4; ++i) put<uint64_t>(r, ro::kFrameClock + 8 * i, g_apu_frame_clock[i]);
  apu_port_sched_save(machine_apu(), r + ro::kPortSched);
  put<uint64_t>(r, ro::kMachineMaster, g_snes ? g_snes->masterClock : 0);
  put<uint64_t>(r, ro::kPaceEstimate, g_apu_pace_cycles_estimate);
  put<uint64_t>(r, ro::kLastSyncCycles, g_apu_last_sync_cycles);
  put<uint64_t>(r, ro::kLastSyncMaster, g_apu_last_sync_master);
  put<uint64_t>(r, ro::kFrameStartMaster, g_apu_frame_start_master);
  put<uint64_t>(r, ro::kMainCpuEstimate, g_main_cpu_cycles_estimate);
  put<int32_t>(r, ro::kFrameCounter, snes_frame_counter);
  r[ro::kFrameTimeValid] = g_apu_frame_time_valid ? 1 : 0;
  interp_bridge_rb_state_save(r + ro::kBridge);
  r[ro::kMemsel] = g_memsel;
  r[ro::kLastHdmaen] = g_corvane_last_hdmaen;
  r[ro::kApuDriving] = g_interp_apu_driving ? 1 : 0;
  uint64_t phase = 0, charged = 0;
  snes_refresh_state_get(&phase, &charged);
  put<uint64_t>(r, ro::kRefreshPhase, phase);
  put<uint64_t>(r, ro::kRefreshCharged, charged);
  r[ro::kHdmaPending] = dma_hdma_pending_init_get(g_snes ? g_snes->dma : nullptr);
  if (g_snes && g_snes->ppu) ppu_rb_residue_get(g_snes->ppu, r + ro::kPpu);
}

void rtl_rb_residue_apply(const uint8_t* r) {
  CpuState& c = g_cpu;
  const uint8_t* p = r + ro::kCpu;
  for (uint16_t* v : {&c.A, &c.X, &c.Y, &c.S, &c.D}) {
    std::memcpy(v, p, 2);
    p += 2;
  }
  // The order must match the list in rtl_rb_residue_capture, since the bytes carry no labels.
  for (uint8_t* v : {&c.DB, &c.PB, &c.entry_return, &c.P, &c.flag_m, &c.flag_x, &c.flag_e,
                     &c.flag_n, &c.flag_v, &c.flag_z, &c.flag_c, &c.flag_i, &c.flag_d, &c.open_bus})
    *v = *p++;
  // The work-RAM pointer keeps its live value.
  c.cycles = get<uint64_t>(r, ro::kCycles);
  c.master_cycles = get<uint64_t>(r, ro::kMaster);
  c.published_master = get<uint64_t>(r, ro::kPublished);
  for (int i = 0; i < 4; ++i) g_apu_frame_clock[i] = get<uint64_t>(r, ro::kFrameClock + 8 * i);
  apu_port_sched_restore(machine_apu(), r + ro::kPortSched);
  if (g_snes) g_snes->masterClock = get<uint64_t>(r, ro::kMachineMaster);
  g_apu_pace_cycles_estimate = get<uint64_t>(r, ro::kPaceEstimate);
  g_apu_last_sync_cycles = get<uint64_t>(r, ro::kLastSyncCycles);
  g_apu_last_sync_master = get<uint64_t>(r, ro::kLastSyncMaster);
  g_apu_frame_start_master = get<uint64_t>(r, ro::kFrameStartMaster);
  g_main_cpu_cycles_estimate = get<uint64_t>(r, ro::kMainCpuEstimate);
  snes_frame_counter = get<int32_t>(r, ro::kFrameCounter);
  g_apu_frame_time_valid = r[ro::kFrameTimeValid] != 0;
  interp_bridge_rb_state_load(r + ro::kBridge);
  g_memsel = r[ro::kMemsel];
  g_corvane_last_hdmaen = r[ro::kLastHdmaen];
  g_interp_apu_driving = r[ro::kApuDriving] != 0;
  // Going through the setter also recomputes the end of the current refresh line, which is not
  // stored in the residue.
  snes_refresh_state_set(get<uint64_t>(r, ro::kRefreshPhase), get<uint64_t>(r, ro::kRefreshCharged));
  if (g_snes) dma_hdma_pending_init_set(g_snes->dma, r[ro::kHdmaPending]);
  if (g_snes && g_snes->ppu) ppu_rb_residue_set(g_snes->ppu, r + ro::kPpu);
}

void RtlSaveExecutionState(SaveLoadStream* st) {
  if (!st) return;
  static uint8_t residue[kRtlResidueSize];
  rtl_rb_residue_capture(residue);
  std::memset(residue + ro::kRamSlot, 0, 8);
  uint32_t length = kRtlResidueSize;
  saveload_value(st, length);
  saveload_transfer(st, residue, sizeof residue);
  if (Cx4* cx4 = machine_cx4()) cx4_saveload_clock(cx4, st);
}

int RtlLoadExecutionState(SaveLoadStream* st) {
  s_pending_valid = false;
  if (!st) return 0;
  uint32_t length = 0;
  saveload_value(st, length);
  // A residue of another size is refused before its bytes are read, leaving the stream just past
  // the length field and nothing pending.
  if (length != kRtlResidueSize) return 0;
  std::memset(s_pending, 0, sizeof s_pending);
  saveload_transfer(st, s_pending, sizeof s_pending);
  // Read before the residue is checked, so the stream position is the same whether or not its
  // magic and version match.
  if (Cx4* cx4 = machine_cx4()) cx4_saveload_clock(cx4, st);
  s_pending_valid = residue_valid(s_pending);
  return s_pending_valid ? 1 : 0;
}

void RtlApplyExecutionState() {
  if (s_pending_valid) rtl_rb_residue_apply(s_pending);
  s_pending_valid = false;
}

uint64_t RtlRollbackSnapshotBound() {
  uint64_t extra = 0;
  if (g_rtl_game_info && g_rtl_game_info->rollback_bound) extra = g_rtl_game_info->rollback_bound();
  return kRtlRollbackBaseBound + extra;
}

size_t RtlRollbackSaveToMemory(uint8_t* buffer, size_t capacity) {
  if (!buffer || !g_snes) return 0;
  const size_t s = RtlSaveSnapshotToMemory(buffer, capacity);
  // The snapshot size is compared with the capacity before the subtraction, which would otherwise
  // wrap to a huge unsigned value and pass the space test.
  if (s == 0 || capacity < s || capacity - s < kRollbackTail) return 0;
  uint64_t c = 0;
  if (g_rtl_game_info && g_rtl_game_info->rollback_save) {
    // The game is offered only what remains after the tail is set aside. Once a save hook exists,
    // a result of 0 means failure, not an empty extra part.
    c = g_rtl_game_info->rollback_save(buffer + s, capacity - s - kRollbackTail);
    if (c == 0 || c > capacity - s - kRollbackTail) return 0;
  }
  const uint32_t c32 = static_cast<uint32_t>(c);
  std::memcpy(buffer + s + c, &c32, 4);
  RtlApuLock();
  rtl_rb_residue_capture(buffer + s + c + 4);
  RtlApuUnlock();
  return s + c + kRollbackTail;
}

int RtlRollbackLoadFromMemory(const uint8_t* buffer, size_t length) {
  if (!buffer || !g_snes || length < kRollbackTail + 1) return 0;
  const uint8_t* residue = buffer + length - kRtlResidueSize;
  if (!residue_valid(residue)) return 0;
  uint32_t c = 0;
  std::memcpy(&c, residue - 4, 4);
  if (c > length - kRollbackTail) return 0;
  // The record is read from its end because the snapshot's size is not stored. With a length of
  // 120000 and 400 extra bytes, the snapshot is 120000 - 400 - 18572 = 101028 bytes.
  const size_t snapshot_size = length - c - kRollbackTail;

  static uint8_t ring[kDspRingSaveSize];
  RtlApuLock();
  // The sound output ring is set aside and put back after the load, even a failed one, so a
  // rollback does not disturb samples waiting for the host. The buffer is static, so two loads
  // must not overlap.
  dsp_output_ring_save(machine_dsp(), ring);
  RtlApuUnlock();

  const uint64_t generation = RtlStateGeneration();
  const int loaded = RtlLoadSnapshotFromMemory(buffer, snapshot_size);
  // Undoes whatever the snapshot load did to the generation: code comparing generations sees no
  // change from a rollback.
  rtl_state_generation_set(generation);
  bool ok = loaded != 0;
  if (ok && c > 0) {
    const auto load = g_rtl_game_info ? g_rtl_game_info->rollback_load : nullptr;
    // Extra data in the record needs a load hook to take it; without one the load fails rather
    // than dropping the data.
    ok = load && load(buffer + snapshot_size, c, loaded) != 0;
  }
  RtlApuLock();
  dsp_output_ring_restore(machine_dsp(), ring);
  // Applied last so that its clocks and registers win over values set by the snapshot or the
  // game's hook.
  if (ok) rtl_rb_residue_apply(residue);
  RtlApuUnlock();
  return ok ? 1 : 0;
}

uint32_t RtlAudioProducerCursor() {
  RtlApuLock();
  Dsp* dsp = machine_dsp();
  const uint32_t pos = dsp ? dsp_output_ring_write(dsp) : 0;
  RtlApuUnlock();
  return pos;
}

void RtlAudioRewindProducer(uint32_t position) {
  RtlApuLock();
  if (Dsp* dsp = machine_dsp()) {
    const uint32_t write = dsp_output_ring_write(dsp);
    const uint32_t read = write - dsp_available(dsp);
    // Comparing through a signed difference keeps working when the 32-bit positions wrap. With
    // read at 0x10 and position 0xFFFFFFF0 the difference is -32, so the position counts as behind
    // and is raised to read.
    if (static_cast<int32_t>(position - read) < 0) position = read;
    dsp_output_ring_set_write(dsp, position);
  }
  RtlApuUnlock();
}
