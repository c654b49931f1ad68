/*
 * Each entry point fills a TierRun with its site, target and exit stack level, and run_tier does
 * the shared work: it notes the miss, runs the interpreter and records the outcome. When a yield
 * unwind is active or the run asks for native levels to be unwound, run_tier settles the result
 * and the entry point passes it on without touching S. Otherwise the entry point treats a bail (0)
 * or a normal finish (1) by its own stack rule. The tail-jump and rewritten-return forms look at
 * the interpreter's bounce state first and may hand the target back instead of running it.
 */
#include "runtime/tier_dispatch.h"

#include <cstdlib>

#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_state.h"
#include "runtime/lle_scheduler.h"
#include "runtime/recomp_stack.h"
#include "runtime/tier2_capture.h"
#include "runtime/unresolved_abandon.h"

namespace {

constexpr uint32_t kPc24 = 0xFFFFFF;

// One nested run of a member.
struct TierRun {
  uint32_t site;
  uint32_t target;
  uint8_t kind;
  uint16_t exit_s;
  bool want_first_pc;
  uint32_t* exit_pc_out;
  int interrupt_mode;
  bool indirect_goto;  // no pending note; the first instruction's destination is the target
  int wlog_scoped;
};

// The common frame; returns the run result r, and the protocol result in *mapped when a yield
// unwind or an unwind count decides it (then *decided is true).
int run_tier(CpuState* state, const TierRun& t, int* mapped, bool* decided) {
  interp_tier_hit_note();
  // Taken before the run, because guest code can change the widths and both discover calls need
  // the same key to reach the same row.
  const uint8_t mx = static_cast<uint8_t>(cpu_width_index(state));
  // Noted as pending before the run, so the row exists even if control never comes back here, as
  // when the watchdog jumps out. A goto has to wait, since its destination is not known yet.
  if (!t.indirect_goto) tier2_discover(t.site, t.target, mx, t.kind, -1);
  uint32_t first_pc = t.target;
  if (t.wlog_scoped) wlog_scope_enter("interp:scoped_target");
  int r = interp_bridge_run_ex2(state, t.target, t.exit_s, t.want_first_pc ? &first_pc : nullptr,
                                t.exit_pc_out, kInterpYieldPlain, 0, 0, 0, nullptr, 0,
                                t.interrupt_mode);
  if (t.wlog_scoped) wlog_scope_exit();
  // A goto starts at the jump instruction itself, so its row takes the address that jump led to.
  const uint32_t recorded = t.indirect_goto ? (first_pc & kPc24) : t.target;
  int row = tier2_discover(t.site, recorded, mx, t.kind, r != 0 ? 1 : 0);
  if (row >= 0) {
    tier2_record_outcome(row, r != 0 ? 1 : 0);
    ram_routine_note(recorded, t.site, mx);
  }
  *decided = true;
  // An active unwind wins over any r. From 2 up, r carries the level count plus two: r = 2 maps to
  // 0 and r = 5 to 3.
  if (s_lle_unwind_active) {
    *mapped = kRecompYieldUnwind;
  } else if (r >= 2) {
    *mapped = r - 2;
  } else {
    *decided = false;
  }
  return r;
}

// A skip found by the post-return resolver, or the fallback.
int post_return_skip(CpuState* state, int fallback) {
  // The resolver looks at S as the run left it, so S must not be repaired before this call.
  int skip = cpu_resolve_post_return_skip(state->S);
  return skip > 0 ? skip : fallback;
}

uint32_t wlog_interp_target() {
  // Read once, so later changes to the environment have no effect. The unset value has bits above
  // 24 and can never equal a masked target.
  static const uint32_t t = [] {
    const char* v = getenv("CORVANE_WLOG_INTERP_TARGET");
    if (!v || !v[0]) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(strtoul(v, nullptr, 16)) & kPc24;
  }();
  return t;
}

// No separate site is passed in, so the target stands for both. A bail returns 0 with S as the run
// left it.
int plain_dispatch(CpuState* state, uint32_t target, int interrupt_mode) {
  target &= kPc24;
  TierRun t{target, target, kTier2IndirectDispatch, state->S, false, nullptr, interrupt_mode, false, 0};
  int mapped = 0;
  bool decided = false;
  run_tier(state, t, &mapped, &decided);
  return decided ? mapped : 0;
}

}  // namespace

int interp_tier_dispatch(CpuState* state, uint32_t target) { return plain_dispatch(state, target, 0); }

int interp_tier_dispatch_interrupt(CpuState* state, uint32_t handler) {
  cpu_interrupt_context_enter();
  // The context stays entered for the whole run, so a tail jump reached inside it takes the
  // interrupt path too.
  int result = plain_dispatch(state, handler, 1);
  cpu_interrupt_context_leave();
  return result;
}

int interp_tier_dispatch_balanced(CpuState* state, uint32_t target, uint32_t site, uint16_t entry_s,
                                  uint8_t entry_kind) {
  target &= kPc24;
  site &= kPc24;
  const bool go_to = target == site;
  TierRun t{site,
            target,
            go_to ? kTier2IndirectGoto : kTier2IndirectDispatch,
            entry_s,
            true,
            nullptr,
            0,
            go_to,
            wlog_interp_target() == target ? 1 : 0};
  int mapped = 0;
  bool decided = false;
  int r = run_tier(state, t, &mapped, &decided);
  if (decided) return mapped;
  if (r == 0) return cpu_unresolved_abandon_balanced(state, site, entry_s, entry_kind);
  // A plain return pops the call's frame: entry_s $01F0 with a JSR ends at $01F2. With any other S
  // the resolver is asked how many native levels to skip, and 0 stands if it finds none.
  if (static_cast<uint16_t>(entry_s + entry_kind) != state->S) return post_return_skip(state, 0);
  return 0;
}

int interp_tier_dispatch_tail(CpuState* state, uint32_t target, uint32_t site, uint16_t entry_s,
                              uint8_t entry_kind) {
  if (cpu_interrupt_context_active()) return interp_tier_dispatch_interrupt(state, target);
  // The tail jump goes back to the interpreter that owns the bounce, which continues there.
  if (s_interp_bounce_owner_depth > 0) return interp_bridge_lle_yield_unwind(state, target);
  return interp_tier_dispatch_balanced(state, target, site, entry_s, entry_kind);
}

int interp_tier_dispatch_popped_return(CpuState* state, uint32_t target, uint32_t site,
                                       uint16_t restore_s) {
  site &= kPc24;
  TierRun t{site, target & kPc24, kTier2IndirectDispatch, state->S, true, nullptr, 0, false, 0};
  int mapped = 0;
  bool decided = false;
  int r = run_tier(state, t, &mapped, &decided);
  if (decided) return mapped;
  // Only a bail needs the caller's value; after a normal finish the guest's own S is kept.
  if (r == 0) state->S = restore_s;
  return 0;
}

int interp_tier_dispatch_rewritten_return(CpuState* state, uint32_t target, uint32_t site) {
  // A return into frames of the interpreter that owns the bounce goes back to that interpreter.
  if (s_interp_bounce_owner_depth > 0) {
    // A negative base hands the target back at once. With a base of 0 or more and no paired
    // bounce, the nested run below goes ahead.
    const int base = s_interp_bounce_recomp_base;
    if (base < 0) return interp_bridge_lle_yield_unwind(state, target);
    if (interp_bridge_has_direct_paired_bounce()) {
      // With a paired bounce, running here needs a nonzero base, a live owner run that is not the
      // scheduler's, and S above the owner's exit level. The signed 16-bit difference keeps that
      // test right across a wrap: S $0002 against $FFFE gives 4.
      const bool run_in_progress = s_interp_bridge_depth > 0 && s_interp_owner_exit_valid;
      if (base == 0 || !run_in_progress || s_interp_owner_is_scheduler ||
          static_cast<int16_t>(static_cast<uint16_t>(state->S - s_interp_owner_exit_s)) <= 0)
        return interp_bridge_lle_yield_unwind(state, target);
    }
  }
  site &= kPc24;
  const uint16_t s_before = state->S;
  TierRun t{site, target & kPc24, kTier2IndirectDispatch, state->S, true, nullptr, 0, false, 0};
  int mapped = 0;
  bool decided = false;
  int r = run_tier(state, t, &mapped, &decided);
  if (decided) return mapped;
  if (r == 0) {
    state->S = s_before;
    return 0;
  }
  // Unlike the balanced form, this unwinds one native level even when the resolver finds nothing.
  return post_return_skip(state, 1);
}

int interp_tier_run_call_frame(CpuState* state, uint32_t target, uint32_t site, uint8_t frame_size,
                               uint32_t* exit_pc) {
  site &= kPc24;
  const uint16_t s_before = state->S;
  // S is read with the call's frame already pushed, so the level after the return is higher: $01ED
  // with a 2-byte frame gives $01EF. A bail sets S there as if the callee had returned.
  const uint16_t s_after_call = static_cast<uint16_t>(s_before + frame_size);
  TierRun t{site, target & kPc24, kTier2IndirectDispatch, state->S, true, exit_pc, 0, false, 0};
  int mapped = 0;
  bool decided = false;
  int r = run_tier(state, t, &mapped, &decided);
  if (decided) return mapped;
  if (r == 0) {
    state->S = s_after_call;
    return 0;
  }
  if (state->S != s_after_call) return post_return_skip(state, 1);
  return 0;
}

int interp_tier_run_call(CpuState* state, uint32_t target, uint32_t site) {
  return interp_tier_run_call_frame(state, target, site, 2, nullptr);
}

int interp_tier_dispatch_bank_miss(CpuState* state, uint32_t site, uint16_t entry_s,
                                   uint8_t entry_kind) {
  site &= kPc24;
  // The interpreter starts at the missed address itself, so the site is also the target. A normal
  // finish returns 0 without comparing S.
  TierRun t{site, site, kTier2BankMiss, entry_s, true, nullptr, 0, false, 0};
  int mapped = 0;
  bool decided = false;
  int r = run_tier(state, t, &mapped, &decided);
  if (decided) return mapped;
  if (r == 0) return cpu_unresolved_abandon_balanced(state, site, entry_s, entry_kind);
  return 0;
}
