// Interpreter bridge: runs guest 65816 code in the interpreter over a CpuState (g_cpu). The
// game's main program executes here; a JSR, JSL or JSR (abs,X) whose target has a dispatch row
// bounces into the translated routine, whose result (return, unwind k, yield) flows back here.
// Runs nest: a bounced routine may fall back to the interpreter, which starts an inner run.
#pragma once

#include <cstdint>

struct CpuState;

// Results of a run: 1 orderly stop, 0 bail, k + 2 a bounced routine's unwind count k handed
// outward by a nested plain run.
inline constexpr int kInterpRunBail = 0;
inline constexpr int kInterpRunStop = 1;

// Yield PC values: 0 plain run (ends at RTS/RTL past the exit S), this value for a run until
// quiescent; any other value makes a yield-mode run.
inline constexpr uint32_t kInterpYieldPlain = 0;
inline constexpr uint32_t kInterpYieldUntilQuiescent = 0xFFFFFFFEu;

// Starts one run at pc24. first_pc_out receives the address reached by the first instruction,
// exit_pc_out the address an RTS/RTL exit returned to (both may be null). Task mode and
// interrupt mode are 0 or 1; stop_pcs (bit 23 ignored) end the run before they execute.
int interp_bridge_run_ex2(CpuState* state, uint32_t pc24, uint16_t exit_s, uint32_t* first_pc_out,
                          uint32_t* exit_pc_out, uint32_t yield_pc, uint16_t flag_addr,
                          uint8_t flag_value, int task_mode, const uint32_t* stop_pcs,
                          int stop_count, int interrupt_mode);

// Pre-instruction hooks: called with the registers in the state before the instruction at the
// PC (bit 23 ignored) executes; they may change registers. A null hook empties the table.
using InterpPreOpcodeHook = void (*)(CpuState* state, uint32_t pc24);
inline constexpr int kInterpPreOpcodeHookMax = 192;
void interp_bridge_set_pre_opcode_hook(uint32_t pc24, InterpPreOpcodeHook hook);
// From inside a hook: continue at another PC.
void interp_bridge_pre_opcode_redirect(uint32_t pc24);

// 1 when the PC is in the CORVANE_LLE_INTERP_TARGET_FILE list (loaded on first use).
int rtl_aot_node_denied(uint32_t pc24);
int interp816_opcode_hook();

// Puts the bridge's nesting bookkeeping back to idle (no run in progress, no bounce, no
// scheduler run, no unwind). A watchdog jump leaves runs without their restores; the frame start
// calls this so the next frame starts clean.
void interp_bridge_reset_nesting();
