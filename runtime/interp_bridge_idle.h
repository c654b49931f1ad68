// Idle detection of runs until quiescent: recognises idle guest loops at the start of each step
// instead of interpreting them instruction by instruction. The run core calls the three checks
// in order: the D9 wait skip, the vertical-blank fast-forward, the quiescence check.
#pragma once

#include <cstdint>

struct CpuState;
struct Interp816Cpu;

// One step's view of the run: the interpreter instance, the state and the run's step count.
struct InterpIdleCtx {
  Interp816Cpu* cpu;
  CpuState* state;
  long* step_count;
};

// Snapshot of the machine at the start of a step; identical snapshots a few steps apart with no
// writes and no volatile reads between them mean the loop can never leave.
struct InterpQuiescenceSnap {
  uint32_t pc24;
  uint16_t a, x, y, s, d;
  uint8_t c, z, v, n, i, dflag, k, db, xf, mf, e;
  uint64_t write_epoch;
  uint64_t read_epoch;
  long step_count;  // 0 = slot unused
  int repeat;
};
inline constexpr int kInterpQuiescenceSlots = 64;
struct InterpQuiescenceRing {
  InterpQuiescenceSnap slots[kInterpQuiescenceSlots];
  // PC24 of each slot, kept beside the snapshots so the per-step search scans a small array.
  uint32_t pcs[kInterpQuiescenceSlots];
  // Epochs of the newest snapshot. The epochs only grow, so a step whose epochs differ from the
  // newest snapshot's cannot match any slot and skips the search.
  uint64_t newest_write_epoch, newest_read_epoch;
};

// D9 wait skip results.
inline constexpr int kInterpIdleNone = 0;      // not applicable; the step goes on
inline constexpr int kInterpIdleStop = 1;      // stop the run (resume PC already set)
inline constexpr int kInterpIdleStepDone = 2;  // the loop was skipped; the step is complete

int interp_bridge_idle_d9_skip(InterpIdleCtx* ctx);
// Moves the master clock over whole loop periods of a vertical-blank wait; the step goes on.
void interp_bridge_idle_vblank_ff(InterpIdleCtx* ctx);
// 1 when the run is quiescent (the core then stops with the took-quiescent flag).
int interp_bridge_idle_quiescent(InterpIdleCtx* ctx, InterpQuiescenceRing* ring);
