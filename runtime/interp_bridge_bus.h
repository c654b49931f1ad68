// Bus callbacks the interpreter bridge gives the 65816 interpreter, and the hand-off of
// interpreted time to the audio unit.
//
// Every interpreted access goes through the runtime's guest bus (so interpreted and translated
// code see the same machine), is timed for the instruction in progress, and feeds the read and
// write epochs and the value cache that the idle detection watches. Interpreted master clocks
// are handed to the audio unit in batches (the flush) rather than after every instruction.
#pragma once

#include <cstdint>

#include "runtime/cpu_bus.h"

#include "runtime/cpu_bus_pages.h"
#include "runtime/cpu_state.h"

struct Interp816Cpu;

// Last value seen at a volatile address; slot = ((addr >> 8) ^ (addr >> 16) ^ addr) & 63.
struct BridgeDynamicValue {
  uint32_t address;  // 24-bit
  uint8_t value;
  uint8_t valid;
};
inline constexpr int kBridgeDynamicSlots = 64;

// Process-wide state; everything but g_interp_apu_driving travels in the bridge's rollback block.
extern int s_interp_bus_timing_active;  // 1 only while one instruction executes
extern uint32_t s_interp_bus_cycles;    // bus accesses of the current instruction
extern uint64_t s_interp_bus_master;    // master clocks those accesses cost
extern uint64_t g_interp_bridge_write_epoch;      // +1 per guest write through the bridge
extern uint64_t s_interp_continuous_read_epoch;   // +1 per volatile read
extern uint64_t s_interp_dynamic_progress_epoch;  // +1 per volatile read with a new value
extern BridgeDynamicValue s_bridge_dynamic_values[kBridgeDynamicSlots];
extern uint64_t s_apu_pending_master;  // interpreted master clocks not yet given to the audio unit

// Inside a run the machine's beam may trail the CPU clock through a quiet stretch (see
// snes_beam_quiet_until): the run core skips the per-instruction sync there, and whatever can see
// the beam (device accesses, bounces, hooks, the idle skips, the end of the run) catches it up
// first. Catching up also drops the stretch, since a device access may change the IRQ settings.
extern uint64_t s_interp_beam_quiet_until;
extern bool s_interp_beam_trailing;
extern uint64_t s_interp_beam_target;  // the clock the skipped syncs were for
void interp_bridge_beam_catch_up_slow();
inline void interp_bridge_beam_catch_up() {
  s_interp_beam_quiet_until = 0;
  if (s_interp_beam_trailing) interp_bridge_beam_catch_up_slow();
}

// Bus callbacks; the user data is the CpuState.
uint8_t bridge_bus_read(void* state, uint32_t addr24);
// The byte read's classification and access without the timing count (the run core's look at
// each opcode is untimed): work RAM and plain ROM straight from host memory, the rest through
// the full decode. addr24 must already be masked to 24 bits.
inline uint8_t bridge_bus_read_untimed(CpuState* state, uint32_t addr24);
uint8_t bridge_bus_read_device(CpuState* state, uint32_t addr24);
// The byte read with its timing count, for an already masked address (what bridge_bus_read does).
inline uint8_t bridge_bus_read_timed(CpuState* state, uint32_t addr24);

// interp816_runOpcode for an instance whose four callbacks are the ones above: the same step,
// with the adapters called directly so their fast paths compile into the instruction code.
int interp_bridge_run_opcode(Interp816Cpu* cpu);
// The same step for an opcode the run core has just read at PC from a ROM or bank $7E/$7F page
// (a read whose only effects, the bus note and the open-bus byte, the fetch would repeat
// unchanged): the opcode is not read again, only its fetch is timed (fetch_master clocks).
// pc24 is K:PC, which the caller has in hand.
int interp_bridge_run_seen_opcode(Interp816Cpu* cpu, uint32_t pc24, uint8_t op, uint8_t fetch_master);
void bridge_bus_write(void* state, uint32_t addr24, uint8_t value);
// Word forms: false sends the interpreter to two byte accesses (outside the I/O word window
// $2000-$5FFE of banks $00-$3F/$80-$BF, non-adjacent halves, or a reversed write).
bool bridge_bus_read_word(void* state, uint32_t addr_lo, uint32_t addr_hi, uint16_t* out);
bool bridge_bus_write_word(void* state, uint32_t addr_lo, uint32_t addr_hi, uint16_t value,
                           bool reversed);

// Whether a byte read at the address is volatile (could change without a bridge write).
bool interp_bridge_is_volatile_read(uint32_t addr24);

// Hands the pending interpreted time to the audio unit (nothing when none is pending).
void interp_bridge_apu_flush();
// Adds one instruction's master clocks to the pending time; flushes at the threshold.
void interp_bridge_apu_account(uint64_t delta);
// CORVANE_LLE_APU_FLUSH_THRESH (default 1024 master clocks), read once.
uint64_t interp_bridge_apu_flush_threshold();

// Zeroes the three epochs and the value cache.
void interp_bridge_reset_dynamic_cache();

// Counts a volatile read's value in the dynamic-value cache (progress when it changed).
[[gnu::always_inline]] inline void interp_bridge_note_dynamic(uint32_t addr24, uint8_t value) {
  BridgeDynamicValue& slot =
      s_bridge_dynamic_values[((addr24 >> 8) ^ (addr24 >> 16) ^ addr24) & (kBridgeDynamicSlots - 1)];
  if (slot.valid && slot.address == addr24 && slot.value == value) return;
  ++s_interp_dynamic_progress_epoch;
  slot.address = addr24;
  slot.value = value;
  slot.valid = 1;
}

// A read from a work-RAM or ROM page: the same cartridge note, open-bus byte and classification
// as the full path (the low mirror is a volatile read; bank $7E/$7F and ROM are not). The page's
// fields are taken before anything is stored.
[[gnu::always_inline]] inline uint8_t bridge_bus_read_host(CpuState* state, CpuPageKind kind, const uint8_t* host,
                                                          uint32_t wram, uint32_t addr24) {
  // The page points into the machine's work RAM; another state's own work RAM is at `wram`.
  if (kind != CpuPageKind::Rom && __builtin_expect(state->ram != g_ram, 0))
    host = (state->ram ? state->ram : g_ram) + wram;
  const uint8_t v = host[addr24 & 0xFFF];
  *g_cpu_bus_pages_note = addr24;
  state->open_bus = v;
  if (kind == CpuPageKind::LowWram) {
    ++s_interp_continuous_read_epoch;
    interp_bridge_note_dynamic(addr24, v);
  }
  return v;
}
[[gnu::always_inline]] inline uint8_t bridge_bus_read_host(CpuState* state, const CpuBusPage& page, uint32_t addr24) {
  return bridge_bus_read_host(state, page.kind, page.host, page.wram, addr24);
}

inline uint8_t bridge_bus_read_untimed(CpuState* state, uint32_t addr24) {
  const CpuBusPage& page = cpu_bus_page(addr24);
  if (page.kind == CpuPageKind::Device) return bridge_bus_read_device(state, addr24);
  return bridge_bus_read_host(state, page, addr24);
}

// Counts accesses to a host-memory page for the instruction in progress, at the page's speed.
[[gnu::always_inline]] inline void interp_bridge_count_page(const CpuBusPage& page, uint32_t accesses = 1) {
  s_interp_bus_cycles += accesses;
  s_interp_bus_master += accesses * page.speed[g_memsel & 1];
}

// The same for a work-RAM page, whose speed never depends on $420D.
[[gnu::always_inline]] inline void interp_bridge_count_wram(uint32_t accesses = 1) {
  s_interp_bus_cycles += accesses;
  s_interp_bus_master += accesses * kWorkRamAccessMaster;
}

// A store to a work-RAM page: no beam catch-up and never an audio port, so it goes straight to
// the game's write wrapper (the caller has counted its timing).
[[gnu::always_inline]] inline void interp_bridge_write_wram(CpuState* state, uint32_t addr24, uint8_t value) {
  ++g_interp_bridge_write_epoch;
  cpu_write8(state, static_cast<uint8_t>(addr24 >> 16), static_cast<uint16_t>(addr24), value);
}

// An in-step read of a page not decoded yet or of a device page (kept out of line so the host
// page path needs no call).
uint8_t bridge_bus_read_in_step_slow(CpuState* state, uint32_t addr24);

// The timed read of the run core's own instructions: the core keeps the page table validated
// (nothing inside an instruction changes the mapping), and a host-memory page carries its access
// speed. Only the instruction step runs the in-step adapters, always with timing active, so they
// count without testing it. addr24 must already be masked to 24 bits.
[[gnu::always_inline]] inline uint8_t bridge_bus_read_in_step(CpuState* state, uint32_t addr24) {
  const CpuBusPage& page = g_cpu_bus_pages[(addr24 >> 12) & (kCpuBusPages - 1)];
  static_assert(CpuPageKind::Unknown < CpuPageKind::Device && CpuPageKind::Device < CpuPageKind::Rom &&
                CpuPageKind::Rom < CpuPageKind::Wram && CpuPageKind::Wram < CpuPageKind::LowWram);
  const CpuPageKind kind = page.kind;
  if (kind <= CpuPageKind::Device) return bridge_bus_read_in_step_slow(state, addr24);
  const uint8_t* host = page.host;
  const uint32_t wram = page.wram;
  if (kind == CpuPageKind::Rom)
    interp_bridge_count_page(page);
  else
    interp_bridge_count_wram();
  return bridge_bus_read_host(state, kind, host, wram, addr24);
}

inline uint8_t bridge_bus_read_timed(CpuState* state, uint32_t addr24) {
  if (s_interp_bus_timing_active) {
    ++s_interp_bus_cycles;
    s_interp_bus_master += cpu_region_speed(addr24);
  }
  return bridge_bus_read_untimed(state, addr24);
}

// The byte write of the run core's own instructions (same conditions as the in-step read). A
// work-RAM page needs no beam catch-up and is never an audio port: it is timed from the page and
// handed to the game's write wrapper; every other page takes bridge_bus_write.
[[gnu::always_inline]] inline void bridge_bus_write_in_step(CpuState* state, uint32_t addr24, uint8_t value) {
  const CpuBusPage& page = g_cpu_bus_pages[(addr24 >> 12) & (kCpuBusPages - 1)];
  if (page.kind < CpuPageKind::Wram) return bridge_bus_write(state, addr24, value);
  interp_bridge_count_wram();
  interp_bridge_write_wram(state, addr24, value);
}

// Whether a word access at the two addresses reaches the console model as one access (see
// bridge_bus_read_word); false sends the interpreter to two byte accesses.
inline bool bridge_bus_in_word_window(uint32_t addr_lo, uint32_t addr_hi) {
  addr_lo &= 0xFFFFFF;
  addr_hi &= 0xFFFFFF;
  const uint16_t a = static_cast<uint16_t>(addr_lo);
  return addr_hi == ((addr_lo + 1) & 0xFFFFFF) && (addr_lo & 0x400000) == 0 && a >= 0x2000 && a <= 0x5FFE;
}
