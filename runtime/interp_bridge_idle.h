// Idle detection of runs until quiescent: recognises idle guest loops at the start of each step
// instead of interpreting them instruction by instruction. The run core calls the three checks
// in order: the D9 wait skip, the vertical-blank fast-forward, the quiescence check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/interp816/interp816.h"
#include "runtime/interp_bridge_bus.h"

struct CpuState;

// One step's view of the run: the interpreter instance, the state and the run's step count.
struct InterpIdleCtx {
  Interp816Cpu* cpu;
  CpuState* state;
  long* step_count;
};

// Snapshot of the machine at the start of a step; identical snapshots a few steps apart with no
// writes and no volatile reads between them mean the loop can never leave. The registers are the
// interpreter's 23 bytes from A to e (PC24, A, X, Y, S, D, K, DB and the nine flags) packed in
// three words, the repeat count in the top byte of the last.
struct InterpQuiescenceSnap {
  uint64_t regs[3];
  long step_count;  // 0 = slot unused
};
inline constexpr int kInterpQuiescenceSlots = 64;
struct InterpQuiescenceRing {
  InterpQuiescenceSnap slots[kInterpQuiescenceSlots];
  // Slots written since the epochs last changed. The epochs only grow, so exactly these slots
  // hold the current epochs and can match; a step whose epochs moved clears the set.
  uint64_t live;
  // Epochs of the newest snapshot.
  uint64_t newest_write_epoch, newest_read_epoch;
  // The newest snapshot is written straight into its slot but joins the live set only at the next
  // check, if the epochs have not moved by then (otherwise no later snapshot could match it). Its
  // slot's bit, 0 when there is none.
  uint64_t pending_bit;
};
// A ring as a run starts: no slot in use, epochs as a zeroed ring would hold them.
inline void interp_quiescence_ring_clear(InterpQuiescenceRing* ring) {
  ring->live = 0;
  ring->newest_write_epoch = 0;
  ring->newest_read_epoch = 0;
  ring->pending_bit = 0;
}

// D9 wait skip results.
inline constexpr int kInterpIdleNone = 0;      // not applicable; the step goes on
inline constexpr int kInterpIdleStop = 1;      // stop the run (resume PC already set)
inline constexpr int kInterpIdleStepDone = 2;  // the loop was skipped; the step is complete

int interp_bridge_idle_d9_skip(InterpIdleCtx* ctx);
// Whether the PC is one of the D9 loop's two instructions ($C0:84B2, $C0:84B4): the skip applies
// nowhere else, so the run core asks only there.
inline bool interp_bridge_idle_d9_site(const Interp816Cpu* c);
// Moves the master clock over whole loop periods of a vertical-blank wait; the step goes on.
void interp_bridge_idle_vblank_ff(InterpIdleCtx* ctx);
// 1 when the run is quiescent (the core then stops with the took-quiescent flag).
inline int interp_bridge_idle_quiescent(InterpIdleCtx* ctx, InterpQuiescenceRing* ring);

inline bool interp_bridge_idle_d9_site(const Interp816Cpu* c) {
  return c->K == 0xC0 && (c->PC == 0x84B2 || c->PC == 0x84B4);
}

inline int interp_bridge_idle_quiescent(InterpIdleCtx* ctx, InterpQuiescenceRing* ring) {
  static_assert(offsetof(Interp816Cpu, e) - offsetof(Interp816Cpu, A) == 22,
                "the snapshot registers are the 23 bytes from A to e");
  constexpr uint64_t kRepeat = uint64_t{1} << 56;
  // Kept in scalars and stored field by field: a whole-record copy would reload these stores
  // wider than they were written, which stalls every step.
  uint64_t r0, r1, r2;
  memcpy(&r0, &ctx->cpu->A, 8);
  memcpy(&r1, reinterpret_cast<const uint8_t*>(&ctx->cpu->A) + 8, 8);
  memcpy(&r2, reinterpret_cast<const uint8_t*>(&ctx->cpu->A) + 16, 8);
  r2 &= kRepeat - 1;  // the byte after e is not part of the snapshot
  const long step = *ctx->step_count;

  uint64_t repeat = 0;
  const uint64_t we = g_interp_bridge_write_epoch;
  const uint64_t re = s_interp_continuous_read_epoch;
  if (we != ring->newest_write_epoch || re != ring->newest_read_epoch) {
    ring->newest_write_epoch = we;
    ring->newest_read_epoch = re;
    ring->live = 0;
  } else {
    ring->live |= ring->pending_bit;
    // Any live slot with the same registers, in use and at most 256 steps older, that was itself
    // a repeat makes this the third pass. Stopping at the first match in slot order would let a
    // loop shorter than the ring keep matching its first pass until the ring wraps.
    for (uint64_t m = ring->live; m; m &= m - 1) {
      const InterpQuiescenceSnap& s = ring->slots[__builtin_ctzll(m)];
      if (s.regs[0] != r0 || s.regs[1] != r1 || (s.regs[2] & (kRepeat - 1)) != r2) continue;
      if (s.step_count == 0) continue;
      const long below = step - s.step_count;
      if (below < 0 || below > 256) continue;
      if (s.regs[2] >= kRepeat) return 1;
      repeat = kRepeat;
    }
  }
  // Nothing reads the slot before the next check, which makes it live or leaves it dead.
  const int slot = static_cast<int>(step & (kInterpQuiescenceSlots - 1));
  InterpQuiescenceSnap& dst = ring->slots[slot];
  dst.regs[0] = r0;
  dst.regs[1] = r1;
  dst.regs[2] = r2 | repeat;
  dst.step_count = step;
  ring->pending_bit = uint64_t{1} << slot;
  return 0;
}
