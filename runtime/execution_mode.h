// Execution-mode policy: whether optimised native replacements may run instead of the
// faithful translated code (the floor), the registry of such optimisations and the count
// of fallbacks to the floor. Nothing registers an optimisation in this build.
#pragma once

#include <cstdint>

// 0 off, 1 on, 2 force, 3 verify, 4 auto.
const char* corvane_execution_mode_name(int mode);
bool corvane_execution_optimized_allowed(int mode);
bool corvane_execution_publishes_floor(int mode);
bool corvane_execution_fallback_is_failure(int mode);

void corvane_execution_register_optimization(const char* name);
uint32_t corvane_execution_optimization_count();
// Counts a fallback (name may be null) and returns the new count.
uint32_t corvane_execution_note_fallback(const char* name);
uint32_t corvane_execution_fallback_count();

// The process's mode, resolved on the first call from the build default and the
// CORVANE_EXECUTION_MODE / CORVANE_FORCE_FLOOR switches; later calls return it unchanged.
int corvane_execution_mode(int build_default);
