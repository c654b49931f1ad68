// Tier dispatch: a translated routine that reaches a guest address it has no native code for
// (a computed target outside the dispatch table, a tail jump, a popped or rewritten return, a
// call into untranslated code, an interrupt handler) runs it here as a nested interpreter-bridge
// run over the state, notes the event for tier-2 capture, and turns the run's outcome into a
// result code of the translated-routine protocol: 0 return, k >= 1 unwind k more native levels,
// 0x40000000 a yield unwind in progress.
//
// A bail of the nested run is not an error here: the member repairs the guest stack where it knows
// the right value (or records an abandoned dispatch) and returns 0 so the caller goes on.
#pragma once

#include <cstdint>

struct CpuState;

int interp_tier_dispatch(CpuState* state, uint32_t target);
// Runs the handler until its RTI, inside an interrupt context.
int interp_tier_dispatch_interrupt(CpuState* state, uint32_t handler);
// entry_kind: 2 JSR, 3 JSL. A target equal to the site is an indirect goto.
int interp_tier_dispatch_balanced(CpuState* state, uint32_t target, uint32_t site, uint16_t entry_s,
                                  uint8_t entry_kind);
int interp_tier_dispatch_tail(CpuState* state, uint32_t target, uint32_t site, uint16_t entry_s,
                              uint8_t entry_kind);
int interp_tier_dispatch_popped_return(CpuState* state, uint32_t target, uint32_t site,
                                       uint16_t restore_s);
int interp_tier_dispatch_rewritten_return(CpuState* state, uint32_t target, uint32_t site);
// frame_size: bytes the call left on the guest stack; exit_pc receives where an RTS/RTL exit went.
int interp_tier_run_call_frame(CpuState* state, uint32_t target, uint32_t site, uint8_t frame_size,
                               uint32_t* exit_pc);
int interp_tier_run_call(CpuState* state, uint32_t target, uint32_t site);
int interp_tier_dispatch_bank_miss(CpuState* state, uint32_t site, uint16_t entry_s,
                                   uint8_t entry_kind);
