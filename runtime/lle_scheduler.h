// The game's frame scheduler runs the guest CPU as a low-level-emulation task in the interpreter
// bridge, slice by slice against a master-clock deadline, and delivers interrupts by running the
// handler to its RTI. This file holds the bridge's public entry points, the scheduler queries,
// the yield unwind by which translated code inside a bounce hands control back to the
// interpreter, and the bridge's block of rollback records.
//
// A slice, as the caller drives it:
//   interp_bridge_set_master_deadline(end);            // non-zero
//   r = interp_bridge_run_until_quiescent(&g_cpu, pc); // 0 is fatal for the caller
//   interp_bridge_set_master_deadline(0);              // the bridge never clears it itself
//   pc = interp_bridge_lle_resume_pc() or the previous pc when 0;
//   interp_bridge_lle_took_wai() / _took_quiescent(): the guest was idle.
#pragma once

#include <cstdint>

struct CpuState;
struct Interp816Cpu;

// Entry points. Each starts one bridge run at pc24 and returns its result (1 orderly stop,
// k + 2 a bounced routine's unwind count, 0 bail).
int interp_bridge_run_until_quiescent(CpuState* state, uint32_t pc24);
int interp_bridge_run_interrupt(CpuState* state, uint32_t pc24);
int interp_bridge_run(CpuState* state, uint32_t pc24);
int interp_bridge_resume_task(CpuState* state, uint32_t pc24, uint16_t exit_s,
                              const uint32_t* stop_pcs, int stop_count);
int interp_bridge_run_scheduler(CpuState* state, uint32_t pc24, uint32_t yield_pc,
                                uint16_t flag_addr);
int interp_bridge_run_loop(CpuState* state, uint32_t pc24, uint32_t yield_pc, uint16_t flag_addr,
                           uint8_t flag_value);

// Scheduler control and queries.
void interp_bridge_set_master_deadline(uint64_t master);  // 0 removes the deadline
uint32_t interp_bridge_lle_resume_pc();
void interp_bridge_set_lle_resume_pc(uint32_t pc24);
// Both return their flag and clear it.
int interp_bridge_lle_took_wai();
int interp_bridge_lle_took_quiescent();
int interp_bridge_in_lle_scheduler();
// 1 (and the next yield unwind becomes a deadline unwind) when a bounce of a scheduler run is in
// progress and the state's master clock has reached the deadline.
int interp_bridge_lle_master_deadline_reached(CpuState* state);
// Starts a yield unwind towards the run that owns the bounce; returns 0x40000000.
int interp_bridge_lle_yield_unwind(CpuState* state, uint32_t resume_pc24);
// Whether the routine now returning was entered directly by the bounce (only tail calls between).
int interp_bridge_has_direct_paired_bounce();
// Whether a translated return from s_before to s_after pops an address of interpreter frames.
int interp_bridge_return_targets_owner(uint16_t s_before, uint16_t s_after);
void interp_bridge_set_lle_bounce_exclusions(const uint32_t* addresses, int count);
int interp_bridge_set_scheduler_aot_policy(int policy);

// Bridge block of rollback records ("SRBI", little-endian).
inline constexpr int kInterpBridgeRbStateSize = 584;
inline constexpr uint32_t kInterpBridgeRbMagic = 0x49425253;
int interp_bridge_rb_state_size();
void interp_bridge_rb_state_save(uint8_t* buffer);
// A null buffer or one without the magic is ignored.
void interp_bridge_rb_state_load(const uint8_t* buffer);

// Checks of yield-mode runs and the nested hand-off to one, made by the run core after the
// pre-instruction hooks of each step while a yield-mode run is in progress. run_yield_pc is the
// yield PC of the run making the step (0 for a plain run). Returns 1 when the run must stop
// (resume PC and unwind record already set where the check sets them).
int interp_bridge_yield_step(Interp816Cpu* cpu, CpuState* state, uint32_t pc24,
                             uint32_t run_yield_pc, long step_count, int watched);
