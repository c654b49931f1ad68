/*
 * Emulates the call and return discipline of 65816 routines on top of native C++ calls. Each
 * activation pushes a level on the recompilation stack, remembers the guest S it was entered with,
 * and charges its cycles block by block. At the end, routine_return compares the guest stack with
 * that record to choose between a plain native return and a dispatch. Every exit, yields included,
 * pops the level exactly once, so the native and guest call chains stay in step.
 */
#include "game/recompiled/routine_conventions.h"

#include "game/recompiled/guest_ops.h"
#include "runtime/cpu_bus.h"
#include "runtime/lle_scheduler.h"
#include "runtime/recomp_stack.h"
#include "runtime/tier_dispatch.h"
#include "runtime/watchdog.h"

namespace {

// a is above b on the 16-bit stack.
bool stack_above(uint16_t a, uint16_t b) { return static_cast<int16_t>(a - b) > 0; }

}  // namespace

bool routine_enter(CpuState* s, const char* name, uint32_t self, bool yields_in_scheduler, int* result) {
  g_last_recomp_func = name;
  RecompStackPush(name);
  cpu_dbg_funcname(name);
  if (interp_bridge_lle_master_deadline_reached(s) || (yields_in_scheduler && interp_bridge_in_lle_scheduler())) {
    RecompStackPopYield();
    *result = interp_bridge_lle_yield_unwind(s, self);
    return true;
  }
  return false;
}

RoutineEntry routine_prologue(CpuState* s) {
  RoutineEntry e{s->S, s->entry_return, -1};
  uint16_t inherited_s = e.entry_s;
  uint8_t inherited_kind = e.kind;
  if (cpu_take_tailcall_return_context(&inherited_s, &inherited_kind)) {
    e.entry_s = inherited_s;
    e.kind = inherited_kind;
    s->entry_return = inherited_kind;
  }
  // Mirrors what routine_call pushed. A JSR at $A2:870F leaves $8711, so expected becomes
  // 0xA28712, the instruction after it. Kind 2 has no bank byte on the stack, hence PB.
  if (e.kind == 2 || e.kind == 3) {
    // Read even where the routine never uses it: the reads touch the bus and the open-bus byte.
    const uint8_t lo = cpu_read8(s, 0, static_cast<uint16_t>(e.entry_s + 1));
    const uint8_t hi = cpu_read8(s, 0, static_cast<uint16_t>(e.entry_s + 2));
    const uint8_t bank = e.kind == 3 ? cpu_read8(s, 0, static_cast<uint16_t>(e.entry_s + 3)) : s->PB;
    const uint16_t ret = static_cast<uint16_t>(((hi << 8) | lo) + 1);
    e.expected = static_cast<int32_t>((static_cast<uint32_t>(bank) << 16) | ret);
  }
  if (g_recomp_stack_top > 0) recomp_stack_set_entry_s(e.entry_s);
  return e;
}

uint32_t routine_cycle_clocks(bool slow_bank) { return (!slow_bank && g_memsel) ? 6 : 8; }

bool routine_block(CpuState* s, uint32_t address, uint32_t cycles, int* result, bool slow_bank) {
  WatchdogCheck();
  // Tested before the charge, so a block that yields has added no cycles of its own.
  if (interp_bridge_lle_master_deadline_reached(s)) {
    RecompStackPopYield();
    *result = interp_bridge_lle_yield_unwind(s, address);
    return true;
  }
  s->cycles += cycles;
  // Holds the clock as it stood before this block's charge. A block of 27 cycles then adds 162
  // master clocks at 6 each, or 216 at 8.
  s->published_master = s->master_cycles;
  s->master_cycles += static_cast<uint64_t>(cycles) * routine_cycle_clocks(slow_bank);
  return false;
}

void routine_extra_cycle(CpuState* s) {
  s->cycles += 1;
  s->master_cycles += routine_cycle_clocks(false);
}

int routine_call(CpuState* s, uint32_t site, uint32_t target, const RoutineVariants& variants, int frame) {
  const uint8_t saved_pb = s->PB;
  if (frame == 3) {
    const uint16_t ret = static_cast<uint16_t>(site + 3);
    guest::push8(s, s->PB);
    guest::push8(s, static_cast<uint8_t>(ret >> 8));
    guest::push8(s, static_cast<uint8_t>(ret));
    s->PB = static_cast<uint8_t>(target >> 16);
  } else {
    const uint16_t ret = static_cast<uint16_t>(site + 2);
    guest::push8(s, static_cast<uint8_t>(ret >> 8));
    guest::push8(s, static_cast<uint8_t>(ret));
  }
  // The callee's routine_prologue reads this to know how many return bytes lie above its entry S.
  s->entry_return = static_cast<uint8_t>(frame);
  const RecompFn fn = variants[cpu_width_index(s)];
  const int r = fn ? fn(s) : interp_tier_run_call_frame(s, target, site, static_cast<uint8_t>(frame), nullptr);
  if (frame == 3) s->PB = saved_pb;
  return r;
}

int routine_tail(CpuState* s, const RoutineEntry& e, RecompFn target) {
  s->entry_return = e.kind;
  // The target's prologue takes this context, so its return is checked against the original
  // caller's frame rather than this routine's.
  cpu_tailcall_inherit_return_context(e.entry_s, e.kind);
  const int r = target(s);
  RecompStackPop();
  return r;
}

int routine_return(CpuState* s, const RoutineEntry& e, int frame, uint32_t site) {
  const uint16_t sr = s->S;
  const uint8_t lo = guest::pull8(s);
  const uint8_t hi = guest::pull8(s);
  const uint8_t bank = frame == 3 ? guest::pull8(s) : s->PB;
  const uint16_t cur = s->S;
  const uint32_t target =
      (static_cast<uint32_t>(bank) << 16) | static_cast<uint16_t>(((hi << 8) | lo) + 1);
  // S as the caller sees it once a frame of this size has been pulled from the entry S.
  const uint16_t after = static_cast<uint16_t>(e.entry_s + frame);

  // S is balanced. A matching kind and address is the ordinary return; otherwise the address was
  // changed in place or the frame size differs, and the popped target is dispatched.
  if (sr == e.entry_s) {
    if (e.kind == frame && static_cast<int32_t>(target) == e.expected) {
      RecompStackPop();
      return 0;
    }
    if (e.kind == frame && !cpu_dispatch_has_entry(s, target)) {
      RecompStackPop();
      return interp_tier_dispatch_rewritten_return(s, target, site);
    }
    RecompStackPop();
    return cpu_dispatch_pc_from(s, target, after, site);
  }
  const int skip = cpu_resolve_ancestor_skip(sr);
  if (skip >= 0) {
    RecompStackPop();
    return skip;
  }
  if (interp_bridge_return_targets_owner(sr, cur)) {
    RecompStackPopYield();
    return interp_bridge_lle_yield_unwind(s, target);
  }
  // The routine had already dropped bytes of its caller's frame, as when S is entry S + 2 after a
  // discarded JSR address.
  if (stack_above(sr, e.entry_s)) {
    const bool paired = interp_bridge_has_direct_paired_bounce() != 0;
    RecompStackPop();
    return paired ? interp_tier_dispatch_rewritten_return(s, target, site)
                  : cpu_dispatch_pc_from(s, target, after, site);
  }
  // Bytes the routine pushed are still on the stack (it pushed an address to jump to).
  if ((cur == e.entry_s && interp_bridge_has_direct_paired_bounce()) || stack_above(cur, e.entry_s)) {
    RecompStackPop();
    return interp_tier_dispatch_rewritten_return(s, target, site);
  }
  if (!cpu_dispatch_has_entry(s, target)) {
    RecompStackPop();
    return interp_tier_dispatch_popped_return(s, target, site, after);
  }
  RecompStackPop();
  return cpu_dispatch_pc_from(s, target, after, site);
}

int routine_rti(CpuState* s) {
  // P lies on top of the interrupt frame, so it is pulled before S skips the return address.
  guest::plp(s);
  s->S = static_cast<uint16_t>(s->S + (s->flag_e ? 2 : 3));
  RecompStackPop();
  return 0;
}

uint16_t routine_dp(CpuState* s, uint16_t offset, uint16_t index) {
  // With D = $0300, offset $76 gives $0376 at no extra cost; D = $0301 would add a cycle on each
  // call.
  if (s->D & 0xFF) routine_extra_cycle(s);
  return static_cast<uint16_t>(s->D + offset + index);
}

uint32_t routine_indexed(CpuState* s, uint8_t bank, uint16_t base, uint16_t index, bool read) {
  // Base $80F0 with index $20 sums to $110 in the low byte, so the read crosses a page and pays.
  if (read && ((base & 0xFF) + index) > 0xFF) routine_extra_cycle(s);
  return ((static_cast<uint32_t>(bank) << 16) + base + index) & 0xFFFFFF;
}

bool routine_branch(CpuState* s, bool taken) {
  if (taken) routine_extra_cycle(s);
  return taken;
}
