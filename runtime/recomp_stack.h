// Calling protocol of translated routines: result codes, the 64-level shadow call stack,
// the tail-call return context and the two skip resolvers.
//
// A translated routine, in order: RecompStackPush(name) (after setting g_last_recomp_func) and
// cpu_dbg_funcname(name); if the scheduler's deadline is reached, RecompStackPopYield() and return
// the yield result; take entry S / kind (cpu_take_tailcall_return_context may replace both);
// recomp_stack_set_entry_s(entry S); WatchdogCheck(); body. A tail call is
// cpu_tailcall_inherit_return_context(entry S, kind) then the callee, then RecompStackPop() and
// return the callee's result. Every other exit pops once and returns its result code.
#pragma once

#include <cstdint>
#include <cstdio>

// Result codes. 0: normal return. k >= 1: unwind; the receiver pops its own level and returns
// k - 1, so k native levels end. kRecompYieldUnwind is larger than any stack: every level passes
// it on decremented and the interpreter bridge recognises the unwind by its own flag.
inline constexpr int kRecompReturnNormal = 0;
inline constexpr int kRecompYieldUnwind = 0x40000000;
inline constexpr int kRecompStackMax = 64;

// Level 0 is outermost. Names are the callers' constant texts; entries above the depth are stale.
extern const char* g_recomp_stack[kRecompStackMax];
extern uint16_t g_cpu_entry_s[kRecompStackMax];
extern uint8_t g_cpu_entry_return_frame[kRecompStackMax];  // 2 JSR, 3 JSL, 0 otherwise
extern uint8_t g_cpu_entry_s_valid[kRecompStackMax];       // 1: the skip resolvers may match it
extern uint8_t g_cpu_entry_tailcall[kRecompStackMax];      // 1: entered by a tail call
extern int g_recomp_stack_top;                             // depth, 0..64
// Pushes refused at the 64-level cap and not yet popped. Pops consume these first, so a nest
// deeper than the cap never removes the real levels beneath it.
extern int g_recomp_stack_ignored;
// Innermost routine after the latest push or pop; "(none)" at start; survives frame starts.
extern const char* g_last_recomp_func;

void RecompStackPush(const char* name);
// Both return the new innermost name, or "(none)".
const char* RecompStackPop();
const char* RecompStackPopYield();

// Records the entry S of the innermost level (the routine's own level). Does nothing while
// pushes are being refused at the cap, since the innermost routine then has no level.
void recomp_stack_set_entry_s(uint16_t entry_s);

// Frame start: depth 0, no refused pushes, no pending tail-call context, no open write-log scope.
void recomp_stack_frame_start();

// Pending tail-call return context.
struct CpuTailcallContext {
  uint8_t valid;
  uint16_t entry_s;
  uint8_t kind;
};
void cpu_tailcall_inherit_return_context(uint16_t entry_s, uint8_t kind);
// Non-null s_out: takes a pending context (marks the innermost level as a tail level), 1 or 0.
// Null s_out (yield path): clears the innermost level's entry-S validity, then drops a pending
// context, storing its kind when kind_out is non-null; 1 when one was pending.
int cpu_take_tailcall_return_context(uint16_t* s_out, uint8_t* kind_out);
void cpu_tailcall_context_save(CpuTailcallContext* out);
void cpu_tailcall_context_restore(const CpuTailcallContext* in);
// Drops a pending context.
void cpu_tailcall_context_clear();

// Skip counts for returns that do not match the native call structure; -1 means no match.
// Ancestor: a level (never the innermost) whose valid entry S equals s.
int cpu_resolve_ancestor_skip(uint16_t s);
// Post-return: a level whose valid entry S + entry-return kind (mod 65536) equals s.
int cpu_resolve_post_return_skip(uint16_t s);

// Diagnostics.
void RecompStackDump();
void recomp_dump_frame_array(FILE* f, uint16_t match_s);
void RecompStackBalDumpStderr();
void RecompStackBalDumpJson(FILE* f);
void cpu_dbg_funcname(const char* name);
int recomp_snap_lookup();
