/*
 * Settles once per process whether optimised replacements may run, and keeps counts of registered
 * optimisations and of falls back to the floor. The first mode query starts from the build
 * default, lets the mode variable replace it and then lets the force-floor variable override both,
 * logs the outcome and stores it. Optimisations registered after that query are still counted but
 * do not appear in its log listing.
 */
#include "runtime/execution_mode.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include <string>

#include "host/base/dorvak_log.h"

namespace {

constexpr uint32_t kMaxStoredOptimizations = 32;

struct ExecutionPolicy {
  int mode = 0;
  bool resolved = false;
  std::string optimizations[kMaxStoredOptimizations];  // copies: callers may pass temporaries
  uint32_t optimization_count = 0;
  uint32_t fallback_count = 0;
};

ExecutionPolicy s_policy;

struct ModeWord {
  const char* word;
  int mode;
};

// The last two words are aliases that share the values of off and on. Matching ignores case.
constexpr ModeWord kModeWords[] = {
    {"off", 0}, {"on", 1}, {"force", 2}, {"verify", 3}, {"auto", 4}, {"lle", 0}, {"hle", 1},
};

}  // namespace

const char* corvane_execution_mode_name(int mode) {
  switch (mode) {
    case 1: return "on";
    case 2: return "force";
    case 3: return "verify";
    case 4: return "auto";
    default: return "off";
  }
}

bool corvane_execution_optimized_allowed(int mode) { return mode != 0; }
bool corvane_execution_publishes_floor(int mode) { return mode == 0 || mode == 3; }
bool corvane_execution_fallback_is_failure(int mode) { return mode == 2; }

void corvane_execution_register_optimization(const char* name) {
  if (!name || !*name) return;
  // Names past the thirty-second are counted but not stored, so readers of the array must clamp
  // the count, as the listing in corvane_execution_mode does.
  if (s_policy.optimization_count < kMaxStoredOptimizations)
    s_policy.optimizations[s_policy.optimization_count] = name;
  ++s_policy.optimization_count;
  DorvakLogPrint(stderr, "[execution_mode] registered optimization: %s\n", name);
}

uint32_t corvane_execution_optimization_count() { return s_policy.optimization_count; }

uint32_t corvane_execution_note_fallback(const char* name) {
  const uint32_t n = ++s_policy.fallback_count;
  // Logs the first eight fallbacks, then one in 256 (totals 256, 512 and so on), so a routine that
  // falls back constantly doesn't flood the log.
  if (n <= 8 || (n & 255) == 0)
    DorvakLogPrint(stderr, "[execution_mode] FALLBACK to floor: %s (total %u)\n", name ? name : "(unnamed)", n);
  return n;
}

uint32_t corvane_execution_fallback_count() { return s_policy.fallback_count; }

int corvane_execution_mode(int build_default) {
  // Once resolved, a different build_default has no effect.
  if (s_policy.resolved) return s_policy.mode;
  int mode = build_default;
  const char* source = "build default";
  if (const char* v = getenv("CORVANE_EXECUTION_MODE"); v && *v) {
    bool matched = false;
    for (const ModeWord& w : kModeWords) {
      if (strcasecmp(v, w.word) == 0) {
        mode = w.mode;
        source = "CORVANE_EXECUTION_MODE";
        matched = true;
        break;
      }
    }
    if (!matched)
      DorvakLogPrint(stderr,
                     "[execution_mode] ignoring CORVANE_EXECUTION_MODE='%s' (expected off|on|force|verify|auto)\n", v);
  }
  // Tested after the mode variable so that it wins. A value such as "1" or "yes" forces mode 0; an
  // empty value or one starting with '0' does not.
  if (const char* v = getenv("CORVANE_FORCE_FLOOR"); v && *v && *v != '0') {
    mode = 0;
    source = "CORVANE_FORCE_FLOOR";
  }
  const char* optimized = mode == 0 ? "blocked" : "allowed";
  // Verify lets the optimised code run yet still publishes the floor's result, so the two columns
  // of the log can differ. This test must agree with corvane_execution_publishes_floor.
  const char* publishes = (mode == 0 || mode == 3) ? "floor" : "optimized";
  DorvakLogPrint(stderr,
                 "[execution_mode] policy=%s (default %s, from %s) \xE2\x80\x94 optimized=%s publishes=%s registered=%u\n",
                 corvane_execution_mode_name(mode), corvane_execution_mode_name(build_default), source, optimized,
                 publishes, s_policy.optimization_count);
  if (s_policy.optimization_count) {
    const uint32_t n = s_policy.optimization_count < kMaxStoredOptimizations ? s_policy.optimization_count
                                                                              : kMaxStoredOptimizations;
    for (uint32_t i = 0; i < n; ++i)
      DorvakLogPrint(stderr, "[execution_mode]   optimization[%u]=%s\n", i, s_policy.optimizations[i].c_str());
  } else {
    DorvakLogPrint(stderr,
                   "[execution_mode] no optimized replacements are registered in this build \xE2\x80\x94 every "
                   "policy runs the faithful floor.\n");
  }
  s_policy.mode = mode;
  s_policy.resolved = true;
  return mode;
}
