/*
 * Gives the scheduler its ways into the interpreter bridge and decides when a yielding task stops.
 * The entry points all end in interp_bridge_run_ex2 and differ only in exit S, yield mode, stop
 * addresses and two flags. While a run is in progress, its core calls interp_bridge_yield_step,
 * which stops it at the yield PC or in a polling spin, or records an unwind for the enclosing
 * scheduler run. Translated code inside a bounce leaves through the same unwind record, which is
 * shared state along with the deadline, the resume PC and the yield flag. The rollback block saves
 * and restores part of that state as fixed-offset bytes.
 */
#include "runtime/lle_scheduler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/base/dorvak_log.h"
#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"
#include "runtime/interp816/interp816.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_bus.h"
#include "runtime/interp_bridge_state.h"
#include "runtime/recomp_stack.h"

namespace {

constexpr uint32_t kPc24 = 0xFFFFFF;
// Clears bit 23 so that a bank and its counterpart 128 banks higher compare equal: $C08000 and
// $408000 both become $408000.
constexpr uint32_t kNoBank23 = 0x7FFFFF;

// CORVANE_TRAP_YIELD: "%lx-%lx"; unset or unparsable gives an empty range.
struct TrapRange {
  bool valid = false;
  unsigned long lo = 0, hi = 0;
};
// Parsed at the first call and kept for the process. Both bounds are hexadecimal and the range
// includes them.
const TrapRange& trap_range() {
  static const TrapRange r = [] {
    TrapRange t;
    const char* v = getenv("CORVANE_TRAP_YIELD");
    if (v && sscanf(v, "%lx-%lx", &t.lo, &t.hi) == 2) t.valid = true;
    return t;
  }();
  return r;
}

// Written byte by byte, low byte first, so the block does not depend on host byte order or on the
// buffer's alignment.
void put32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}
void put64(uint8_t* p, uint64_t v) {
  for (int k = 0; k < 8; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}
uint32_t get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(p[k]) << (8 * k);
  return v;
}
uint64_t get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int k = 0; k < 8; ++k) v |= static_cast<uint64_t>(p[k]) << (8 * k);
  return v;
}

}  // namespace

// ---- Entry points ----

int interp_bridge_run_until_quiescent(CpuState* state, uint32_t pc24) {
  // The current S serves as the exit S. The yield mode travels in the parameter that otherwise
  // carries a yield PC.
  return interp_bridge_run_ex2(state, pc24, state->S, nullptr, nullptr, kInterpYieldUntilQuiescent,
                               0, 0, 0, nullptr, 0, 0);
}

int interp_bridge_run_interrupt(CpuState* state, uint32_t pc24) {
  // Differs from interp_bridge_run only in the last argument, which is 1 for an interrupt handler.
  return interp_bridge_run_ex2(state, pc24, state->S, nullptr, nullptr, kInterpYieldPlain, 0, 0, 0,
                               nullptr, 0, 1);
}

int interp_bridge_run(CpuState* state, uint32_t pc24) {
  return interp_bridge_run_ex2(state, pc24, state->S, nullptr, nullptr, kInterpYieldPlain, 0, 0, 0,
                               nullptr, 0, 0);
}

int interp_bridge_resume_task(CpuState* state, uint32_t pc24, uint16_t exit_s,
                              const uint32_t* stop_pcs, int stop_count) {
  // The exit S comes from the caller, because a resumed task may already be deeper in its stack
  // than where it has to end.
  return interp_bridge_run_ex2(state, pc24, exit_s, nullptr, nullptr, kInterpYieldPlain, 0, 0, 1,
                               stop_pcs, stop_count, 0);
}

int interp_bridge_run_scheduler(CpuState* state, uint32_t pc24, uint32_t yield_pc,
                                uint16_t flag_addr) {
  // A scheduler task is a loop run whose awaited flag value is 0.
  return interp_bridge_run_loop(state, pc24, yield_pc, flag_addr, 0);
}

int interp_bridge_run_loop(CpuState* state, uint32_t pc24, uint32_t yield_pc, uint16_t flag_addr,
                           uint8_t flag_value) {
  // yield_pc shares its parameter with the mode constants, so a value equal to kInterpYieldPlain
  // or kInterpYieldUntilQuiescent selects that mode instead of a yield address.
  return interp_bridge_run_ex2(state, pc24, state->S, nullptr, nullptr, yield_pc, flag_addr,
                               flag_value, 0, nullptr, 0, 0);
}

// ---- Control and queries ----

void interp_bridge_set_master_deadline(uint64_t master) { s_lle_master_deadline = master; }

uint32_t interp_bridge_lle_resume_pc() { return s_lle_resume_pc24; }

void interp_bridge_set_lle_resume_pc(uint32_t pc24) { s_lle_resume_pc24 = pc24 & kPc24; }

int interp_bridge_lle_took_wai() {
  // Reading consumes the flag, so a second call returns 0 until another run sets it; a caller that
  // needs the answer twice must keep it.
  int f = s_lle_wai_yield;
  s_lle_wai_yield = 0;
  return f;
}

int interp_bridge_lle_took_quiescent() {
  int f = s_lle_quiescent_yield;
  s_lle_quiescent_yield = 0;
  return f;
}

int interp_bridge_in_lle_scheduler() { return s_lle_sched_depth > 0 ? 1 : 0; }

int interp_bridge_lle_master_deadline_reached(CpuState* state) {
  if (!state || s_lle_sched_depth <= 0 || s_interp_bounce_owner_depth <= 0) return 0;
  if (!s_lle_master_deadline || state->master_cycles < s_lle_master_deadline) return 0;
  // Left for the next interp_bridge_lle_yield_unwind, which consumes it. A caller that gets 1 and
  // does not unwind would have a later, ordinary yield marked as a deadline.
  s_lle_next_unwind_is_deadline = 1;
  return 1;
}

int interp_bridge_lle_yield_unwind(CpuState* state, uint32_t resume_pc24) {
  uint32_t pc = resume_pc24 & kPc24;
  const TrapRange& trap = trap_range();
  // The trap only logs; the unwind goes ahead either way. It runs before the deadline mark is
  // cleared, so the message shows the mark this unwind will carry.
  if (trap.valid && pc >= trap.lo && pc <= trap.hi) {
    DorvakLogPrint(stderr, "[trap-yield] f%d resume=$%06X S=$%04X func=%s deadline=%d depth=%d\n",
                   snes_frame_counter, pc, state ? state->S : 0,
                   g_last_recomp_func ? g_last_recomp_func : "?", s_lle_next_unwind_is_deadline,
                   s_interp_bounce_owner_depth);
    DorvakLogFlush(stderr);
  }
  cpu_take_tailcall_return_context(nullptr, nullptr);
  s_lle_unwind_active = 1;
  s_lle_unwind_pc24 = pc;
  // Names the run whose bounce is in progress as the one to receive the unwind; runs nested more
  // deeply are not the target.
  s_lle_unwind_owner_depth = s_interp_bounce_owner_depth;
  // Moves the deadline mark into this record and clears it, so that it applies to one unwind only.
  s_lle_unwind_is_deadline = s_lle_next_unwind_is_deadline;
  s_lle_next_unwind_is_deadline = 0;
  return kRecompYieldUnwind;
}

int interp_bridge_has_direct_paired_bounce() {
  if (s_interp_bounce_owner_depth <= 0) return 0;
  const int base = s_interp_bounce_recomp_base;
  if (base < 0) return 1;
  const int top = g_recomp_stack_top;
  // At most one frame has been entered since the bounce, so there is nothing in between to
  // compare.
  if (top - base < 2) return 1;
  // A tail call leaves S as it was, while a call pushes a return address and lowers it. With base
  // 3 and top 6, levels 4 and 5 must both have the entry S of level 3: $1FF0, $1FF0, $1FF0 gives
  // 1, and $1FEE at level 5 gives 0.
  for (int level = base + 1; level < top && level < kRecompStackMax; ++level)
    if (g_cpu_entry_s[level] != g_cpu_entry_s[base]) return 0;
  return 1;
}

int interp_bridge_return_targets_owner(uint16_t s_before, uint16_t s_after) {
  if (s_interp_bounce_owner_depth <= 0) return 0;
  const int base = s_interp_bounce_recomp_base;
  if (base < 0 || s_interp_bridge_depth <= 0 || !s_interp_owner_exit_valid) return 0;
  // The entry S of the bounced frame is read next, so base has to be a level that is in use and
  // within the array.
  if (base >= g_recomp_stack_top || base >= kRecompStackMax) return 0;
  // The popped return address lies above the frame the bounce entered.
  if (static_cast<int16_t>(static_cast<uint16_t>(s_before - g_cpu_entry_s[base])) <= 0) return 0;
  // For a scheduler run the position above the bounced frame is enough; its exit S is not
  // consulted.
  if (s_interp_owner_is_scheduler) return 1;
  // The difference is taken in 16 bits and read as signed, so it stays correct when S wraps. With
  // exit S $1FF0, an s_after of $1FF0 gives 0 and counts as the owner's, while $1FF2 gives 2 and
  // lies beyond its exit.
  return static_cast<int16_t>(static_cast<uint16_t>(s_after - s_interp_owner_exit_s)) <= 0 ? 1 : 0;
}

void interp_bridge_set_lle_bounce_exclusions(const uint32_t* addresses, int count) {
  // A null list or a negative count empties the exclusions, and entries past the sixteenth are
  // dropped. Old values may remain in the array, so readers must go by the count.
  if (!addresses || count < 0) count = 0;
  if (count > kLleBounceExclusionMax) count = kLleBounceExclusionMax;
  for (int k = 0; k < count; ++k) s_lle_bounce_exclusions[k] = addresses[k] & kPc24;
  s_lle_bounce_exclusion_count = count;
}

int interp_bridge_set_scheduler_aot_policy(int policy) {
  // Folds the argument to the three stored values: -5 becomes -1, 7 becomes 1 and 0 stays 0.
  s_scheduler_aot_policy = policy < 0 ? -1 : (policy != 0 ? 1 : 0);
  return s_scheduler_aot_policy;
}

// ---- Rollback block ----

int interp_bridge_rb_state_size() { return kInterpBridgeRbStateSize; }

void interp_bridge_rb_state_save(uint8_t* buffer) {
  if (!buffer) return;
  // The buffer must hold all 584 bytes. Clearing it first gives the gaps, bytes 4 to 7 and the
  // last two of each slot, a fixed value, so equal states produce equal blocks.
  memset(buffer, 0, kInterpBridgeRbStateSize);
  put32(buffer + 0, kInterpBridgeRbMagic);
  put64(buffer + 8, s_apu_pending_master);
  put64(buffer + 16, g_interp_bridge_write_epoch);
  put64(buffer + 24, s_interp_continuous_read_epoch);
  put64(buffer + 32, s_interp_dynamic_progress_epoch);
  put64(buffer + 40, s_interp_bus_master);
  put32(buffer + 48, s_interp_bus_cycles);
  put32(buffer + 52, static_cast<uint32_t>(s_interp_bus_timing_active));
  put32(buffer + 56, s_lle_resume_pc24);
  put32(buffer + 60, static_cast<uint32_t>(s_lle_wai_yield));
  put64(buffer + 64, s_lle_master_deadline);
  for (int k = 0; k < kBridgeDynamicSlots; ++k) {
    // Slots of 8 bytes start at offset 72, which leaves room for 64 of them: slot 63 takes bytes
    // 576 to 583. More slots, or a new field in front, need a larger kInterpBridgeRbStateSize.
    uint8_t* slot = buffer + 72 + 8 * k;
    put32(slot, s_bridge_dynamic_values[k].address);
    slot[4] = s_bridge_dynamic_values[k].value;
    slot[5] = s_bridge_dynamic_values[k].valid;
  }
}

void interp_bridge_rb_state_load(const uint8_t* buffer) {
  // Checked before anything is assigned, so a rejected block leaves the whole state as it was.
  if (!buffer || get32(buffer) != kInterpBridgeRbMagic) return;
  // Offsets and widths must mirror interp_bridge_rb_state_save; a field moved in one function has
  // to move in the other.
  s_apu_pending_master = get64(buffer + 8);
  g_interp_bridge_write_epoch = get64(buffer + 16);
  s_interp_continuous_read_epoch = get64(buffer + 24);
  s_interp_dynamic_progress_epoch = get64(buffer + 32);
  s_interp_bus_master = get64(buffer + 40);
  s_interp_bus_cycles = get32(buffer + 48);
  s_interp_bus_timing_active = static_cast<int>(get32(buffer + 52));
  s_lle_resume_pc24 = get32(buffer + 56);
  s_lle_wai_yield = static_cast<int>(get32(buffer + 60));
  s_lle_master_deadline = get64(buffer + 64);
  for (int k = 0; k < kBridgeDynamicSlots; ++k) {
    const uint8_t* slot = buffer + 72 + 8 * k;
    s_bridge_dynamic_values[k].address = get32(slot);
    s_bridge_dynamic_values[k].value = slot[4];
    s_bridge_dynamic_values[k].valid = slot[5];
  }
}

// ---- Yield-mode runs ----

namespace {

bool poll_gates_on() {
  // The mere presence of the variable turns the gates off, even when it is empty or "0", unlike
  // CORVANE_YIELD_DIAG below.
  static const bool on = getenv("CORVANE_NO_POLLGATE") == nullptr;
  return on;
}

bool yield_diag_on() {
  static const bool on = [] {
    const char* v = getenv("CORVANE_YIELD_DIAG");
    return v && v[0] && v[0] != '0';
  }();
  return on;
}

uint8_t code_at(CpuState* state, uint32_t pc24, int offset) {
  // The address wraps within the bank and offset may be negative: $C00004 with offset -8 reads
  // $C0FFFC.
  return cpu_read8(state, static_cast<uint8_t>(pc24 >> 16),
                   static_cast<uint16_t>((pc24 & 0xFFFF) + static_cast<uint32_t>(offset)));
}

// LDA flag / BNE back: the task's wait for its yield flag.
bool is_flag_loop(CpuState* state, uint32_t pc24, uint16_t flag_addr) {
  // The displacement 0xFB is -5, counted from the byte after the branch; three bytes of load and
  // two of branch lead back to the load itself.
  return code_at(state, pc24, 0) == 0xAD && code_at(state, pc24, 1) == (flag_addr & 0xFF) &&
         code_at(state, pc24, 2) == (flag_addr >> 8) && code_at(state, pc24, 3) == 0xD0 &&
         code_at(state, pc24, 4) == 0xFB;
}

// Spins that would go on polling: 1 with *resume set when the run should stop.
bool poll_gate(const Interp816Cpu* c, CpuState* state, uint32_t pc24, uint32_t* resume) {
  const uint16_t low = static_cast<uint16_t>(pc24);
  const uint8_t op = code_at(state, pc24, 0);
  // Only the low 16 bits are compared, so these five addresses match in whatever bank the code
  // runs.
  if (low == 0xE06B || low == 0xE02C || low == 0xE50D || low == 0xE609 || low == 0xE526) {
    const uint8_t br = code_at(state, pc24, 3);
    if ((op == 0xAD || op == 0x2C) && (br == 0x10 || br == 0x30) && code_at(state, pc24, 4) == 0xFB) {
      uint16_t abs = static_cast<uint16_t>(code_at(state, pc24, 1) | code_at(state, pc24, 2) << 8);
      bool negative = (cpu_read16(state, c->DB, abs) & 0x8000) != 0;
      // The spin lasts while the branch would be taken: BMI with bit 15 of the word set, BPL with
      // it clear. Otherwise the wait is over and the interpreter runs on through it.
      if ((br == 0x30 && negative) || (br == 0x10 && !negative)) {
        *resume = pc24;
        return true;
      }
    }
    return false;
  }
  if (op == 0xCD && code_at(state, pc24, 3) == 0xF0 && code_at(state, pc24, 4) == 0xFB) {
    uint16_t abs = static_cast<uint16_t>(code_at(state, pc24, 1) | code_at(state, pc24, 2) << 8);
    // The comparison follows the accumulator width: with m set only the low byte of A and one byte
    // of memory count.
    bool equal = c->m ? (c->A & 0xFF) == cpu_read8(state, c->DB, abs)
                      : c->A == cpu_read16(state, c->DB, abs);
    if (equal) {
      *resume = pc24;
      return true;
    }
  }
  // Here the PC is on the branch and z is already set, so the branch is certain to be taken.
  // Stopping at its target instead gives the next run a fresh poll: a branch at $8010 with
  // displacement -10 resumes at $8008.
  if (op == 0xF0 && c->z) {
    int8_t disp = static_cast<int8_t>(code_at(state, pc24, 1));
    static const uint8_t kPad[8] = {0xAD, 0x18, 0x42, 0xD0, 0x05, 0xAD, 0x19, 0x42};
    bool preceded = disp < 0;
    for (int k = 0; k < 8 && preceded; ++k) preceded = code_at(state, pc24, k - 8) == kPad[k];
    if (preceded) {
      *resume = (pc24 & 0xFF0000) | static_cast<uint16_t>(low + 2 + disp);
      return true;
    }
  }
  return false;
}

}  // namespace

int interp_bridge_yield_step(Interp816Cpu* c, CpuState* state, uint32_t pc24,
                             uint32_t run_yield_pc, long step_count, int watched) {
  if (run_yield_pc == kInterpYieldPlain) {
    // Nested hand-off: a plain run inside a scheduler run reached the task's yield point.
    if (s_interp_bridge_depth < 2 || s_lle_sched_depth <= 0 || !s_sched_yield_pc) return 0;
    // Ignores bit 23, so the yield point is recognised when the task runs through the other half
    // of the banks.
    if ((pc24 & kNoBank23) != (s_sched_yield_pc & kNoBank23)) return 0;
    uint8_t flag = cpu_read8(state, 0, s_sched_yield_flag_addr);
    // Hands off once the flag holds the awaited value, or after more than 16 steps if the PC is on
    // the task's flag loop, where interpreting further would only spin.
    bool hand_off = flag == s_sched_yield_flag_value ||
                    (step_count > 16 && is_flag_loop(state, pc24, s_sched_yield_flag_addr));
    if (!hand_off) return 0;
    s_lle_unwind_active = 1;
    s_lle_unwind_pc24 = pc24;
    s_lle_unwind_is_deadline = 0;
    // Addresses the unwind to the run directly around this one: from depth 3 the owner is 2. The
    // depth test above guarantees that such a run exists.
    s_lle_unwind_owner_depth = s_interp_bridge_depth - 1;
    if (watched)
      DorvakLogPrint(stderr, "[ibr] nested yield hand-off -> $%06X sp=$%04X flag=$%02X owner_depth=%d\n",
                     pc24, c->SP, flag, s_lle_unwind_owner_depth);
    return 1;
  }
  // Such a run has no yield PC; idle detection and the deadline end it instead.
  if (run_yield_pc == kInterpYieldUntilQuiescent) return 0;

  uint32_t resume = 0;
  // Tried at each step before the yield PC is compared, since these spins can lie anywhere in the
  // task.
  if (poll_gates_on() && poll_gate(c, state, pc24, &resume)) {
    s_lle_resume_pc24 = resume & kPc24;
    return 1;
  }
  if ((pc24 & kNoBank23) != (run_yield_pc & kNoBank23)) return 0;
  const uint8_t flag = cpu_read8(state, 0, s_sched_yield_flag_addr);
  const uint8_t want = s_sched_yield_flag_value;
  const bool loop = is_flag_loop(state, pc24, s_sched_yield_flag_addr);
  if (flag == want) {
    s_lle_resume_pc24 = pc24;
    return 1;
  }
  // The run may go on to interpret this load, so the accumulator is made 8 bits wide and the data
  // bank set to the program bank; LDA then reads one byte from the bank the loop runs in.
  if (loop) {
    c->m = 1;
    c->DB = c->K;
  }
  if (yield_diag_on() && step_count > 16) {
    static int diag_count = 0;
    // At most 64 messages per process, since a waiting task comes through here again and again.
    if (diag_count < 64) {
      ++diag_count;
      DorvakLogPrint(stderr,
                     "[yield_diag] pc=$%06X flag=$%02X want=$%02X m=%u x=%u db=$%02X sp=$%04X "
                     "a=$%04X z=%u\n",
                     pc24, flag, want, c->m, c->x, c->DB, c->SP, c->A, c->z);
    }
  }
  return loop && step_count > 16 ? 1 : 0;
}
