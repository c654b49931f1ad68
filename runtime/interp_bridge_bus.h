// Bus callbacks the interpreter bridge gives the 65816 interpreter, and the hand-off of
// interpreted time to the audio unit.
//
// Every interpreted access goes through the runtime's guest bus (so interpreted and translated
// code see the same machine), is timed for the instruction in progress, and feeds the read and
// write epochs and the value cache that the idle detection watches. Interpreted master clocks
// are handed to the audio unit in batches (the flush) rather than after every instruction.
#pragma once

#include <cstdint>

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

// Bus callbacks; the user data is the CpuState.
uint8_t bridge_bus_read(void* state, uint32_t addr24);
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
