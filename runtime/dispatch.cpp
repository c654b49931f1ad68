/*
 * Maps a 24-bit guest address and the current register widths to a translated body and runs it, or
 * hands the address to the interpreter tier. Each dispatch call masks its addresses, looks up the
 * body, logs the result and sets entry_return before entering the body. They differ in who pushed
 * the return address and in what happens on a miss. The queries near the end use the same tables
 * without logging or running anything.
 */
#include "runtime/dispatch.h"

#include <algorithm>

#include "host/base/dorvak_log.h"
#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"
#include "runtime/recomp_stack.h"
#include "runtime/tier_dispatch.h"


namespace {

// Both tables must be sorted by ascending address, because the finders binary-search them. The
// pointers are kept, not copied, so the arrays must outlive their selection.
const RecompDispatchEntry* s_table = nullptr;
size_t s_count = 0;
const RecompRamRoutineGuard* s_guards = nullptr;
size_t s_guard_count = 0;
bool s_selected = false;

// Ring buffer indexed by the running total masked with size - 1, which needs a power-of-two size.
CpuDispatchEvent s_log[kDispatchLogSize];
uint32_t s_log_total = 0;
uint64_t s_found_total = 0;
uint64_t s_not_found_total = 0;

// Refusals counted per work-RAM routine address, used to thin out the log messages.
struct Complaint {
  uint32_t address;
  uint64_t count;
};
constexpr int kComplaintRows = 32;
Complaint s_complaints[kComplaintRows];
int s_complaint_rows = 0;

void tables(const RecompDispatchEntry** table, size_t* count, const RecompRamRoutineGuard** guards,
            size_t* guard_count) {
  // The linked-in tables are only a default: an earlier cpu_select_program has already set
  // s_selected and is left alone.
  if (!s_selected) {
    s_table = g_dispatch_table;
    s_count = g_dispatch_table_count;
    s_guards = g_ram_routine_guards;
    s_guard_count = g_ram_routine_guard_count;
    s_selected = true;
  }
  *table = s_table;
  *count = s_count;
  if (guards) *guards = s_guards;
  if (guard_count) *guard_count = s_guard_count;
}

// Matches the exact address only; callers try the mirror bank themselves and must pass an address
// already masked to 24 bits.
const RecompDispatchEntry* find_row(uint32_t address) {
  const RecompDispatchEntry* table;
  size_t count;
  tables(&table, &count, nullptr, nullptr);
  if (!table || count == 0) return nullptr;
  const RecompDispatchEntry* end = table + count;
  const RecompDispatchEntry* it = std::lower_bound(
      table, end, address, [](const RecompDispatchEntry& e, uint32_t a) { return e.address < a; });
  return (it != end && it->address == address) ? it : nullptr;
}

const RecompRamRoutineGuard* find_guard(uint32_t address) {
  const RecompDispatchEntry* table;
  size_t count;
  const RecompRamRoutineGuard* guards;
  size_t guard_count;
  tables(&table, &count, &guards, &guard_count);
  if (!guards || guard_count == 0) return nullptr;
  const RecompRamRoutineGuard* end = guards + guard_count;
  const RecompRamRoutineGuard* it = std::lower_bound(
      guards, end, address, [](const RecompRamRoutineGuard& g, uint32_t a) { return g.address < a; });
  return (it != end && it->address == address) ? it : nullptr;
}

// Flag bytes are 0 or 1 by contract; masking keeps a stray value from indexing past the row.
int width_index(const CpuState* state) { return (state->flag_m & 1) * 2 + (state->flag_x & 1); }

uint64_t* complaint_count(uint32_t address) {
  for (int i = 0; i < s_complaint_rows; ++i)
    if (s_complaints[i].address == address) return &s_complaints[i].count;
  if (s_complaint_rows < kComplaintRows) {
    // Starts at 0 so that the caller's increment makes the first refusal 1, which is logged.
    s_complaints[s_complaint_rows] = {address, 0};
    return &s_complaints[s_complaint_rows++].count;
  }
  return &s_complaints[0].count;  // table full: unknown addresses share row 0
}

// Picks refusals 1, 2, 4, 8 and so on for logging. 8 & 7 is 0, so 8 passes; 6 & 5 is 4, so 6 does
// not. Zero needs its own test because it would pass the mask.
bool is_power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// A body for a routine in work RAM runs only while the live bytes match the translated ones.
bool ram_guard_blocks(CpuState* state, uint32_t target) {
  uint8_t bank = static_cast<uint8_t>(target >> 16);
  if (bank != 0x7E && bank != 0x7F) return false;
  const RecompRamRoutineGuard* guard = find_guard(target);
  uint32_t got = 0;
  if (guard) {
    // 32-bit FNV-1a: XOR the byte in, then multiply. The stored guard hashes must be computed the
    // same way or the body never runs.
    uint32_t hash = 0x811C9DC5u;
    uint16_t addr = static_cast<uint16_t>(target);
    for (uint32_t i = 0; i < guard->length; ++i) {
      // The cast wraps the address inside the bank, so the byte after $7EFFFF is read from
      // $7E0000.
      hash ^= cpu_read8(state, bank, static_cast<uint16_t>(addr + i));
      hash *= 16777619u;
    }
    if (hash == guard->hash) return false;
    got = hash;
  }
  // Reached on a hash mismatch and also when no guard record exists, since nothing then shows that
  // the body fits the live bytes.
  uint64_t* count = complaint_count(target);
  ++*count;
  if (is_power_of_two(*count)) {
    if (guard) {
      DorvakLogPrint(stderr,
                     "[ram-guard] $%06X live WRAM bytes no longer match the recompiled snapshot "
                     "(expected FNV %08X, got %08X); running interpreter floor [x%llu]\n",
                     target, guard->hash, got, static_cast<unsigned long long>(*count));
    } else {
      DorvakLogPrint(stderr,
                     "[ram-guard] $%06X has an AOT body but no guard record; refusing to bounce, "
                     "running interpreter floor [x%llu]\n",
                     target, static_cast<unsigned long long>(*count));
    }
    DorvakLogFlush(stderr);
  }
  return true;
}

// A row without a body means the address is known but has no usable variant for these widths, or
// its guard refused. cpu_dispatch_pc_from treats that differently from an unknown address.
struct Lookup {
  RecompFn body = nullptr;
  bool row = false;
  bool mirror = false;
};

// Exact row with the guard; then, for banks $00-$3F/$80-$BF, the FastROM mirror (never a RAM bank,
// so no guard applies there).
Lookup lookup(CpuState* state, uint32_t target, int mx, bool guard) {
  Lookup out;
  if (const RecompDispatchEntry* row = find_row(target)) {
    out.row = true;
    RecompFn fn = row->fn[mx];
    // The guard is tested only once a body exists, so a missing width variant costs no hashing and
    // counts no refusal.
    if (fn && !(guard && ram_guard_blocks(state, target))) {
      out.body = fn;
      return out;
    }
  }
  // Bit 22 is clear exactly for banks $00-$3F and $80-$BF. Flipping bit 23 then pairs $008000 with
  // $808000. This also runs when the exact row exists but lacks this width.
  if (!(target & 0x400000)) {
    if (const RecompDispatchEntry* row = find_row(target ^ 0x800000)) {
      out.row = true;
      if (row->fn[mx]) {
        out.body = row->fn[mx];
        out.mirror = true;
      }
    }
  }
  return out;
}

void log_event(uint32_t target, uint32_t source, int mx, bool found, bool mirror) {
  CpuDispatchEvent& e = s_log[s_log_total & (kDispatchLogSize - 1)];
  e.target = target;
  e.source = source;
  // Read before the body is entered. Only the pointer is stored, so the name must stay valid as
  // long as the log entry.
  e.func = g_last_recomp_func;
  e.mx = static_cast<uint8_t>(mx);
  e.found = found ? 1 : 0;
  e.mirror = mirror ? 1 : 0;
  e.frame = static_cast<uint32_t>(snes_frame_counter);
  ++s_log_total;
  if (found)
    ++s_found_total;
  else
    ++s_not_found_total;
}

}  // namespace

// Jump-style dispatch with three outcomes: run the body, interpret a known address that has no
// usable body, or give up on an unknown one.
int cpu_dispatch_pc_from(CpuState* state, uint32_t target, uint16_t fallback_s, uint32_t source) {
  target &= 0xFFFFFF;
  source &= 0xFFFFFF;
  int mx = width_index(state);
  Lookup l = lookup(state, target, mx, true);
  log_event(target, source, mx, l.body != nullptr, l.mirror);
  uint8_t bank = static_cast<uint8_t>(target >> 16);
  if (l.body) {
    // Zero because no return address is pushed here for the routine.
    state->entry_return = 0;
    state->PB = bank;
    return l.body(state);
  }
  if (!l.row) {
    // Unknown address: nothing runs, and the stack pointer is put back to the value the caller
    // supplied.
    state->S = fallback_s;
    state->PB = bank;
    return 0;
  }
  state->entry_return = 0;
  state->PB = bank;
  return interp_tier_dispatch(state, target);
}

int cpu_dispatch_pc(CpuState* state, uint32_t target, uint16_t fallback_s) {
  return cpu_dispatch_pc_from(state, target, fallback_s, kDispatchUnknownSource);
}

int cpu_dispatch_pc_paired(CpuState* state, uint32_t target, uint8_t entry_kind) {
  target &= 0xFFFFFF;
  int mx = width_index(state);
  Lookup l = lookup(state, target, mx, true);
  log_event(target, kDispatchUnknownSource, mx, l.body != nullptr, l.mirror);
  // A miss leaves S, PB and entry_return untouched and does not start the interpreter, unlike the
  // other dispatch calls.
  if (!l.body) return 0;
  state->entry_return = entry_kind;
  return l.body(state);
}

int cpu_dispatch_call_pc(CpuState* state, uint32_t target, uint32_t call_site) {
  target &= 0xFFFFFF;
  call_site &= 0xFFFFFF;
  // JSR pushes the address of its own last byte, and RTS adds 1. With call_site $008123 and S
  // $01FF, $81 goes to $01FF, $25 to $01FE, and S becomes $01FD. The push comes before the lookup,
  // so a translated body and the interpreter both start with the return address on the stack.
  uint16_t ret = static_cast<uint16_t>(call_site + 2);
  DorvakCoreCpuWrite8(state, 0, state->S, static_cast<uint8_t>(ret >> 8));
  DorvakCoreCpuWrite8(state, 0, static_cast<uint16_t>(state->S - 1), static_cast<uint8_t>(ret));
  state->S = static_cast<uint16_t>(state->S - 2);
  int mx = width_index(state);
  Lookup l = lookup(state, target, mx, true);
  log_event(target, call_site, mx, l.body != nullptr, l.mirror);
  if (l.body) {
    state->entry_return = 2;
    return l.body(state);
  }
  return interp_tier_run_call(state, target, call_site);
}

// For callers that have already pushed the return address: entry_kind tells the body its size. The
// interpreter instead receives entry_kind + extra, for example 3 + 2 = 5; extra is unused when a
// body runs.
int cpu_dispatch_call_pc_pushed(CpuState* state, uint32_t target, uint32_t source,
                                uint8_t entry_kind, uint8_t extra) {
  target &= 0xFFFFFF;
  source &= 0xFFFFFF;
  int mx = width_index(state);
  Lookup l = lookup(state, target, mx, true);
  log_event(target, source, mx, l.body != nullptr, l.mirror);
  if (l.body) {
    state->entry_return = entry_kind;
    return l.body(state);
  }
  return interp_tier_run_call_frame(state, target, source,
                                    static_cast<uint8_t>(entry_kind + extra), nullptr);
}

// Ignores the work-RAM guards, so true does not promise that a dispatch will run the translated
// body.
bool cpu_dispatch_has_entry(const CpuState* state, uint32_t target) {
  return cpu_dispatch_has_entry_width(width_index(state), target);
}

bool cpu_dispatch_has_entry_width(int mx, uint32_t target) {
  target &= 0xFFFFFF;
  mx &= 3;
  if (const RecompDispatchEntry* row = find_row(target); row && row->fn[mx]) return true;
  if (!(target & 0x400000)) {
    if (const RecompDispatchEntry* row = find_row(target ^ 0x800000); row && row->fn[mx])
      return true;
  }
  return false;
}

uint8_t cpu_dispatch_inline_arg_bytes(uint32_t target) {
  target &= 0xFFFFFF;
  // An exact row decides even when its count is 0 or it has no body for the current widths; the
  // mirror is asked only when there is no exact row.
  if (const RecompDispatchEntry* row = find_row(target)) return row->inline_arg_bytes;
  if (!(target & 0x400000)) {
    if (const RecompDispatchEntry* row = find_row(target ^ 0x800000)) return row->inline_arg_bytes;
  }
  return 0;
}

void cpu_select_program(const RecompDispatchEntry* table, size_t count,
                        const RecompRamRoutineGuard* guards, size_t guard_count) {
  s_table = table;
  // A null table forces its count to 0, so lookups find nothing. Setting s_selected below keeps
  // the linked-in tables from replacing that choice.
  s_count = table ? count : 0;
  s_guards = guards;
  s_guard_count = guards ? guard_count : 0;
  s_selected = true;
}

uint32_t cpu_dispatch_log_count() { return s_log_total; }

void cpu_dispatch_found_totals(uint64_t* found, uint64_t* not_found) {
  if (found) *found = s_found_total;
  if (not_found) *not_found = s_not_found_total;
}

// Takes an absolute event number, not a ring slot. Numbers not yet logged or already overwritten
// give null, and a returned entry is reused once kDispatchLogSize more events arrive.
const CpuDispatchEvent* cpu_dispatch_log_at(uint32_t i) {
  if (i >= s_log_total) return nullptr;
  if (s_log_total > kDispatchLogSize && i < s_log_total - kDispatchLogSize) return nullptr;
  return &s_log[i & (kDispatchLogSize - 1)];
}

// Writes one member of a larger JSON object, oldest event first. It ends with a comma, so the
// caller must write another member after it.
void CpuDispatchLogDumpJson(FILE* file) {
  if (!file) return;
  uint32_t total = s_log_total;
  uint32_t shown = std::min(total, kDispatchLogSize);
  DorvakLogPrint(file, "  \"dispatch_log\": {\"total\": %u, \"shown\": %u, \"events\": [", total,
                 shown);
  for (uint32_t i = total - shown; i < total; ++i) {
    const CpuDispatchEvent& e = s_log[i & (kDispatchLogSize - 1)];
    // Routine names are identifiers or "interp@$..." texts; anything that would break the JSON
    // string is replaced rather than trusted.
    char func[96];
    const char* name = e.func ? e.func : "(none)";
    size_t n = 0;
    // Stops at 95 characters to leave room for the terminator; longer names are cut.
    for (; name[n] && n + 1 < sizeof(func); ++n) {
      char c = name[n];
      func[n] = (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '?' : c;
    }
    func[n] = '\0';
    DorvakLogPrint(file,
                   "%s{\"i\":%u,\"pc24\":%u,\"source_pc24\":%u,\"func\":\"%s\",\"mx\":%u,"
                   "\"found\":%u,\"mirror\":%u,\"frame\":%u}",
                   i == total - shown ? "" : ",", i, e.target, e.source, func, e.mx, e.found,
                   e.mirror, e.frame);
  }
  DorvakLogPrint(file, "]},\n");
}
