/*
 * Keeps the current host frame number and runs three observers once per frame: the music fade
 * poll, the work-RAM audit and the memory dump. DorvakObserveFrame stores the number first,
 * because the dump compares against it and the register-trace rows written until the next call
 * carry it. The register trace has its own open, row and close calls, and a row is dropped while
 * no trace is open. Sound memory is read under the APU lock.
 */
#include "game/frame_observer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "console/apu/apu.h"
#include "console/ppu/ppu.h"
#include "console/snes.h"
#include "game/music_routing.h"
#include "host/base/dorvak_log.h"
#include "host/base/host_services.h"
#include "runtime/cpu_state.h"
#include "runtime/interp816/interp816.h"

namespace {

constexpr uint32_t kMmioRowLimit = 200000;
constexpr size_t kWramSize = 0x20000;

uint32_t s_frame = 0;
FILE* s_mmio = nullptr;
uint32_t s_mmio_rows = 0;
bool s_ram_audit_checked = false;
FILE* s_ram_audit = nullptr;

void dump_file(const char* prefix, const char* suffix, const void* data, size_t size) {
  char path[1024];
  std::snprintf(path, sizeof path, "%s.%s", prefix, suffix);
  FILE* f = DorvakLogOpen(path, "wb");
  if (!f) return;
  DorvakLogWrite(data, 1, size, f);
  DorvakLogClose(f);
}

// The dump variable is read every frame: a run can be told which frame to dump while it goes.
void dump_memory() {
  const char* wanted = std::getenv("DORVAK_DUMP_FRAME");
  const char* prefix = std::getenv("DORVAK_DUMP_PREFIX");
  if (!wanted || !*wanted || !prefix) return;
  char* end = nullptr;
  const unsigned long frame = std::strtoul(wanted, &end, 10);
  // The whole string has to be a decimal number: 120x leaves *end non-zero and dumps nothing.
  if (*end || frame != s_frame) return;
  if (g_cpu.ram) dump_file(prefix, "wram", g_cpu.ram, kWramSize);
  if (g_ppu) {
    dump_file(prefix, "vram", g_ppu->vram, sizeof g_ppu->vram);
    dump_file(prefix, "oam", g_ppu->oam, sizeof g_ppu->oam);
  }
  if (g_snes && g_snes->apu) {
    // The 64 KiB are copied to a static buffer, which keeps them off the stack and lets the lock
    // go before the slow file write.
    static uint8_t spc_ram[0x10000];
    RtlApuLock();
    std::copy(g_snes->apu->ram, g_snes->apu->ram + sizeof spc_ram, spc_ram);
    RtlApuUnlock();
    dump_file(prefix, "spc-ram", spc_ram, sizeof spc_ram);
  }
}

// The driver is read only when it is the game's (its routine at $0911 stores $F7 into byte $66, the
// mark of a finished fade) and every port write has reached it; otherwise the poll gets bytes that
// never start the track.
void poll_music_fade() {
  if (!DorvakAudioPending() || !g_snes || !g_snes->apu) return;
  static constexpr uint8_t kFadeDone[] = {0x8F, 0xF7, 0x66, 0x6F};
  uint8_t port0 = 0, ram_0067 = 0xFF, ram_0066 = 0;
  RtlApuLock();
  const Apu* apu = g_snes->apu;
  if (std::equal(std::begin(kFadeDone), std::end(kFadeDone), apu->ram + 0x0911) &&
      apu->queueRead == apu->queueWrite) {
    port0 = apu->outPorts[0];
    ram_0067 = apu->ram[0x0067];
    ram_0066 = apu->ram[0x0066];
  }
  RtlApuUnlock();
  DorvakAudioPoll(port0, ram_0067, ram_0066);
}

void audit_ram() {
  if (!s_ram_audit_checked) {
    // Set before the lookup, so the variable is read once and a failed open is not tried again in
    // later frames.
    s_ram_audit_checked = true;
    const char* path = std::getenv("DORVAK_RUMBLE_RAM");
    if (path && *path) s_ram_audit = DorvakLogOpen(path, "wb");
  }
  if (!s_ram_audit || !g_cpu.ram) return;
  // One record is 0x6000 bytes, $7E:0000-3FFF followed by $7F:C000-DFFF, so record n, counted from
  // 0, starts at file offset n * 0x6000.
  DorvakLogWrite(g_cpu.ram, 1, 0x4000, s_ram_audit);
  DorvakLogWrite(g_cpu.ram + 0x1C000, 1, 0x2000, s_ram_audit);
}

}  // namespace

void DorvakHooksInit() {
  const char* path = std::getenv("DORVAK_MMIO_TRACE");
  // A call while the trace is open changes nothing, so the row count and the header are not
  // started over.
  if (!path || !*path || s_mmio) return;
  s_mmio = DorvakLogOpen(path, "w");
  if (!s_mmio) {
    std::perror(path);
    std::exit(1);
  }
  s_mmio_rows = 0;
  DorvakLogFputs("frame,clock,pc,dp,reg,value,width\n", s_mmio);
}

void DorvakHooksClose() {
  if (!s_mmio) return;
  DorvakLogClose(s_mmio);
  s_mmio = nullptr;
}

void DorvakMmioTraceRow(uint16_t reg, uint16_t value, unsigned width) {
  if (!s_mmio || s_mmio_rows >= kMmioRowLimit) return;
  ++s_mmio_rows;
  DorvakLogPrint(s_mmio, "%u,%llu,%06X,%04X,%04X,%04X,%u\n", s_frame,
                 static_cast<unsigned long long>(g_cpu.master_cycles), g_interp816_cur_pc, g_cpu.D, reg, value,
                 width);
}

uint32_t DorvakObservedFrame() { return s_frame; }

void DorvakObserveFrame(uint32_t frame) {
  s_frame = frame;
  poll_music_fade();
  audit_ram();
  dump_memory();
}
