// Idle detection of runs until quiescent: recognises idle guest loops at the start of each step
// instead of interpreting them instruction by instruction. The run core calls the three checks
// in order: the D9 wait skip, the vertical-blank fast-forward, the quiescence check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/interp816.h"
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
  // The newest snapshot, not yet in its slot: it joins the ring at the next check if the epochs
  // have not moved by then (otherwise no later snapshot could match it).
  InterpQuiescenceSnap pending;
  bool has_pending;
};
// A ring as a run starts: no slot in use, epochs as a zeroed ring would hold them.
inline void interp_quiescence_ring_clear(InterpQuiescenceRing* ring) {
  ring->live = 0;
  ring->newest_write_epoch = 0;
  ring->newest_read_epoch = 0;
  ring->has_pending = false;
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
  InterpQuiescenceSnap cur;
  memcpy(cur.regs, &ctx->cpu->A, sizeof cur.regs);
  cur.regs[2] &= kRepeat - 1;  // the byte after e is not part of the snapshot
  cur.step_count = *ctx->step_count;
  const uint64_t we = g_interp_bridge_write_epoch;
  const uint64_t re = s_interp_continuous_read_epoch;
  if (we != ring->newest_write_epoch || re != ring->newest_read_epoch) {
    ring->newest_write_epoch = we;
    ring->newest_read_epoch = re;
    ring->live = 0;
  } else {
    if (ring->has_pending) {
      const int slot = static_cast<int>(ring->pending.step_count & (kInterpQuiescenceSlots - 1));
      ring->slots[slot] = ring->pending;
      ring->live |= uint64_t{1} << slot;
    }
    // The first live slot in slot order with the same registers, in use and at most 256 steps
    // older, decides.
    for (uint64_t m = ring->live; m; m &= m - 1) {
      const InterpQuiescenceSnap& s = ring->slots[__builtin_ctzll(m)];
      if (s.regs[0] != cur.regs[0] || s.regs[1] != cur.regs[1] || (s.regs[2] & (kRepeat - 1)) != cur.regs[2])
        continue;
      if (s.step_count == 0) continue;
      const long below = cur.step_count - s.step_count;
      if (below < 0 || below > 256) continue;
      if (s.regs[2] >= kRepeat) return 1;
      cur.regs[2] |= kRepeat;
      break;
    }
  }
  ring->pending = cur;
  ring->has_pending = true;
  return 0;
}
