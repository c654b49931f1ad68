// Process-wide state of the interpreter bridge shared by its run core, the scheduler entry
// points and queries, the idle detection and the rollback block. Plain data owned by the
// emulation thread.
#pragma once

#include <cstdint>

// Nesting of runs (saved and restored by every run).
extern int s_interp_bridge_depth;            // runs in progress
extern uint16_t s_interp_owner_exit_s;       // exit S of the innermost run
extern int s_interp_owner_exit_valid;        // 1 while any run is in progress
extern int s_interp_owner_is_scheduler;      // innermost run is a scheduler run
extern int s_interp_bounce_owner_depth;      // bridge depth of the run whose bounce is in progress
extern int s_interp_bounce_recomp_base;      // recomp depth at that bounce; -1 outside bounces

// Scheduler state.
extern uint64_t s_lle_master_deadline;  // 0 = none
extern uint32_t s_lle_resume_pc24;
extern int s_lle_wai_yield;
extern int s_lle_quiescent_yield;
extern int s_lle_sched_depth;
extern int s_lle_unwind_active;
extern uint32_t s_lle_unwind_pc24;
extern int s_lle_unwind_owner_depth;
extern int s_lle_unwind_is_deadline;
extern int s_lle_next_unwind_is_deadline;
extern uint32_t s_sched_yield_pc;
extern uint16_t s_sched_yield_flag_addr;
extern uint8_t s_sched_yield_flag_value;
extern int s_scheduler_aot_policy;  // -1 environment decides, 0 never bounce, 1 bounce
inline constexpr int kLleBounceExclusionMax = 16;
extern uint32_t s_lle_bounce_exclusions[kLleBounceExclusionMax];
extern int s_lle_bounce_exclusion_count;

// Clears the unwind record (active, owner depth, is-deadline, next-is-deadline).
void interp_bridge_clear_unwind();
