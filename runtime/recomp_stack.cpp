/*
 * Keeps the shadow call stack of translated routines in parallel arrays indexed by level, and
 * works out from it how many native levels a mismatched guest return has to unwind. A push fills
 * its level from g_cpu; the routine may then take a pending tail-call context and correct its
 * entry S, and the resolvers later compare S with those records. Pushes beyond the cap are counted
 * instead of stored, and pops use up that count first. While it is above zero, both resolvers
 * answer -1 and per-level updates are skipped.
 */
#include "runtime/recomp_stack.h"

#include <cstdlib>
#include <cstring>

#include "host/base/dorvak_log.h"
#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"

const char* g_recomp_stack[kRecompStackMax];
uint16_t g_cpu_entry_s[kRecompStackMax];
uint8_t g_cpu_entry_return_frame[kRecompStackMax];
uint8_t g_cpu_entry_s_valid[kRecompStackMax];
uint8_t g_cpu_entry_tailcall[kRecompStackMax];
int g_recomp_stack_top = 0;
int g_recomp_stack_ignored = 0;
const char* g_last_recomp_func = "(none)";

namespace {

constexpr const char* kNone = "(none)";

// One slot, not a stack: a second inherit before the first is taken overwrites it, so a context
// that must outlive other calls has to be saved and restored.
CpuTailcallContext s_tail{};

// Level at which the write-log scope was opened by a push, -1 when none.
int s_wlog_scope_level = -1;

bool env_set(const char* name) {
  const char* v = getenv(name);
  return v && *v;
}

// Read once and copied: the environment's storage may move when it is changed later.
const char* wlog_prefix() {
  static char prefix[128];
  static bool read = false;
  if (!read) {
    read = true;
    const char* v = getenv("CORVANE_WLOG_FUNC_PREFIX");
    snprintf(prefix, sizeof prefix, "%s", (v && *v) ? v : "vram_payload_handler_M");
  }
  return prefix;
}

const char* innermost_name() { return g_recomp_stack_top > 0 ? g_recomp_stack[g_recomp_stack_top - 1] : kNone; }

// The innermost routine owns level top-1 only while no push is being refused.
bool innermost_recorded() { return g_recomp_stack_top > 0 && g_recomp_stack_ignored == 0; }

// Ancestor-trap switches, read once.
struct AncestorTrap {
  char items[32][64];
  int count = 0;
  int frame_lo = 0, frame_hi = 0;
};

const AncestorTrap& ancestor_trap() {
  static const AncestorTrap trap = [] {
    AncestorTrap t{};
    if (const char* list = getenv("CORVANE_TRAP_ANCESTOR")) {
      const char* p = list;
      while (*p && t.count < 32) {
        const char* end = strchr(p, ',');
        size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
        // Empty items are skipped because strstr finds an empty text in every name: "a,,b" yields
        // two items, a and b.
        if (n > 0) {
          size_t keep = n < 63 ? n : 63;
          memcpy(t.items[t.count], p, keep);
          t.items[t.count][keep] = 0;
          ++t.count;
        }
        if (!end) break;
        p = end + 1;
      }
    }
    if (const char* fr = getenv("CORVANE_TRAP_ANCESTOR_FRAMES")) {
      // Both numbers are needed: "100-200" limits the trap to those frames inclusive, while "100"
      // alone resets to 0-0, and an upper bound of 0 means no frame limit.
      if (sscanf(fr, "%d-%d", &t.frame_lo, &t.frame_hi) != 2) t.frame_lo = t.frame_hi = 0;
    }
    return t;
  }();
  return trap;
}

// Reports and does not alter the result. One level whose name contains one of the items is enough,
// and a result of -1 is printed too.
void maybe_trap_ancestor(uint16_t s, int result) {
  const AncestorTrap& t = ancestor_trap();
  if (t.count == 0) return;
  if (t.frame_hi != 0 && (snes_frame_counter < t.frame_lo || snes_frame_counter > t.frame_hi)) return;
  bool hit = false;
  for (int i = 0; i < g_recomp_stack_top && !hit; ++i) {
    const char* name = g_recomp_stack[i];
    if (!name) continue;
    for (int k = 0; k < t.count && !hit; ++k) hit = strstr(name, t.items[k]) != nullptr;
  }
  if (!hit) return;
  DorvakLogPrint(stderr, "[trap-anc] f%d ret_s=$%04X top=%d -> skip=%d\n", snes_frame_counter, s, g_recomp_stack_top,
                 result);
  recomp_dump_frame_array(stderr, s);
}

// Shared search of both resolvers: the innermost matching level below the routine's own, then
// 1 plus the non-tail levels between the match and the innermost (tail callers pass results on
// without consuming one).
template <typename Match>
int resolve_skip(Match matches) {
  int d = g_recomp_stack_top;
  if (d < 2 || d > kRecompStackMax) return -1;
  // With pushes refused at the cap the record of the inner levels is incomplete: no answer.
  if (g_recomp_stack_ignored > 0) return -1;
  for (int i = d - 2; i >= 0; --i) {
    if (!g_cpu_entry_s_valid[i] || !matches(i)) continue;
    int skip = 1;
    // With five levels and a match at level 1, levels 3 and 4 are tested: neither a tail call
    // gives 3; level 4 a tail call gives 2, because level 3 then hands the result on unchanged.
    for (int j = i + 2; j <= d - 1; ++j) skip += g_cpu_entry_tailcall[j] == 0;
    return skip;
  }
  return -1;
}

}  // namespace

void RecompStackPush(const char* name) {
  if (g_recomp_stack_top >= kRecompStackMax) {
    if (env_set("CORVANE_STACK_CAP_ABORT")) {
      DorvakLogPrint(stderr, "\n[recomp-stack-cap] next=%s depth=%d\n", name ? name : "(null)",
                     g_recomp_stack_top);
      RecompStackDump();
      // Buffered standard error would die with the process: write it out first.
      DorvakLogShutdown();
      fflush(stderr);
      abort();
    }
    // The refused routine still pops on its way out; this count absorbs that pop.
    ++g_recomp_stack_ignored;
    g_last_recomp_func = name;
    return;
  }
  int level = g_recomp_stack_top;
  g_recomp_stack[level] = name;
  g_recomp_stack_top = level + 1;
  // A scope already open (the tier dispatch's scoped interpreter run, say) is left to its owner.
  if (s_wlog_scope_level < 0 && name && !wlog_scope_open()) {
    const char* prefix = wlog_prefix();
    if (strncmp(name, prefix, strlen(prefix)) == 0 && wlog_scope_available()) {
      // Remembering the level lets the matching pop close the scope while pops of deeper levels
      // leave it open.
      s_wlog_scope_level = level;
      wlog_scope_enter(name);
    }
  }
  // All fields are rewritten because the slot may hold a former routine's data. The entry S is
  // provisional until recomp_stack_set_entry_s replaces it, and a return kind other than 2 or 3 is
  // stored as 0.
  g_cpu_entry_return_frame[level] = (g_cpu.entry_return == 2 || g_cpu.entry_return == 3) ? g_cpu.entry_return : 0;
  g_cpu_entry_s[level] = g_cpu.S;
  g_cpu_entry_s_valid[level] = 1;
  g_cpu_entry_tailcall[level] = 0;
  g_last_recomp_func = name;
}

const char* RecompStackPop() {
  if (g_recomp_stack_ignored > 0) {
    // The level being left was never recorded.
    --g_recomp_stack_ignored;
  } else if (g_recomp_stack_top > 0) {
    int level = g_recomp_stack_top - 1;
    if (s_wlog_scope_level == level) {
      wlog_scope_exit();
      s_wlog_scope_level = -1;
    }
    g_recomp_stack_top = level;
  }
  g_last_recomp_func = innermost_name();
  return g_last_recomp_func;
}

const char* RecompStackPopYield() { return RecompStackPop(); }

void recomp_stack_set_entry_s(uint16_t entry_s) {
  if (innermost_recorded()) g_cpu_entry_s[g_recomp_stack_top - 1] = entry_s;
}

void recomp_stack_frame_start() {
  cpu_tailcall_context_clear();
  // Levels are dropped here without pops, so the scope has to be closed by hand; a level left set
  // would keep later pushes from opening one.
  if (s_wlog_scope_level >= 0) {
    wlog_scope_exit();
    s_wlog_scope_level = -1;
  }
  g_recomp_stack_top = 0;
  g_recomp_stack_ignored = 0;
}

void cpu_tailcall_inherit_return_context(uint16_t entry_s, uint8_t kind) {
  s_tail.valid = 1;
  s_tail.entry_s = entry_s;
  s_tail.kind = kind;
}

int cpu_take_tailcall_return_context(uint16_t* s_out, uint8_t* kind_out) {
  if (s_out) {
    if (!s_tail.valid) return 0;
    *s_out = s_tail.entry_s;
    if (kind_out) *kind_out = s_tail.kind;
    s_tail.valid = 0;
    // The mark goes on the innermost level, so the callee must have been pushed before it takes
    // the context.
    if (innermost_recorded()) g_cpu_entry_tailcall[g_recomp_stack_top - 1] = 1;
    return 1;
  }
  // Done whether or not a context is pending, so neither resolver can match the level.
  if (innermost_recorded()) g_cpu_entry_s_valid[g_recomp_stack_top - 1] = 0;
  if (!s_tail.valid) return 0;
  if (kind_out) *kind_out = s_tail.kind;
  s_tail.valid = 0;
  return 1;
}

void cpu_tailcall_context_save(CpuTailcallContext* out) {
  if (out) *out = s_tail;
}

void cpu_tailcall_context_restore(const CpuTailcallContext* in) {
  if (in) s_tail = *in;
}

void cpu_tailcall_context_clear() { s_tail = CpuTailcallContext{}; }

int cpu_resolve_ancestor_skip(uint16_t s) {
  int d = g_recomp_stack_top;
  if (d < 2 || d > kRecompStackMax) return -1;
  int result = resolve_skip([s](int i) { return g_cpu_entry_s[i] == s; });
  maybe_trap_ancestor(s, result);
  return result;
}

int cpu_resolve_post_return_skip(uint16_t s) {
  return resolve_skip([s](int i) {
    // A level entered by JSL with S $1FF0 matches $1FF3. The cast wraps as the guest's S does:
    // $FFFE plus 3 is $0001.
    return static_cast<uint16_t>(g_cpu_entry_s[i] + g_cpu_entry_return_frame[i]) == s;
  });
}

void RecompStackDump() {
  DorvakLogPrint(stderr, "Recomp call stack (%d deep):\n", g_recomp_stack_top);
  // The printed numbers count from the innermost routine, unlike those of recomp_dump_frame_array,
  // which are level indexes.
  for (int i = g_recomp_stack_top - 1, n = 0; i >= 0; --i, ++n) {
    DorvakLogPrint(stderr, "  [%d] %s\n", n, g_recomp_stack[i] ? g_recomp_stack[i] : "(null)");
  }
}

void recomp_dump_frame_array(FILE* f, uint16_t match_s) {
  if (!f) return;
  int d = g_recomp_stack_top;
  for (int i = d - 1; i >= 0; --i) {
    DorvakLogPrint(f, "    [%2d] entry_s=$%04X hrv=%u %s%s%s%s\n", i, g_cpu_entry_s[i],
                   static_cast<unsigned>(g_cpu_entry_return_frame[i]), g_recomp_stack[i] ? g_recomp_stack[i] : "?",
                   g_cpu_entry_tailcall[i] ? " (tail)" : "", i == d - 1 ? "   <- innermost" : "",
                   (match_s != 0 && g_cpu_entry_s[i] == match_s) ? "   <== MATCH" : "");
  }
  DorvakLogFlush(f);
}

void RecompStackBalDumpStderr() {
  DorvakLogFputs("=== stack-balance auditor: disabled ===\n", stderr);
  DorvakLogFlush(stderr);
}

void RecompStackBalDumpJson(FILE* f) {
  if (!f) return;
  // Both lines end in a comma, so the caller has to write another member after them.
  DorvakLogFputs("  \"stack_balance\": [],\n", f);
  DorvakLogFputs("  \"stack_balance_disabled\": true,\n", f);
}

void cpu_dbg_funcname(const char*) {}

int recomp_snap_lookup() { return 0; }
