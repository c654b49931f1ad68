// The two runtime entry points the game's frame scheduler and snapshot extension define, in the
// form programs without the game module take: no timing trace, and file loads without the safety
// copy; and an empty dispatch table. The benchmarks link these; they are weak so that a program
// that also links the game module takes the game's.
#include <cstdint>

#include "runtime/dispatch.h"
#include "runtime/interp_bridge_hooks.h"
#include "runtime/snapshot.h"

[[gnu::weak]] void DorvakTimingCrossing(uint32_t, uint64_t, uint64_t, uint64_t) {}

[[gnu::weak]] bool RtlLoadSnapshot(const char* path) { return DorvakCoreLoadState(path) != 0; }

// No translated routines: every call runs in the interpreter.
[[gnu::weak]] extern const RecompDispatchEntry g_dispatch_table[1] = {
    {0xFFFFFFFF, {nullptr, nullptr, nullptr, nullptr}, 0}};
[[gnu::weak]] extern const size_t g_dispatch_table_count = 0;
[[gnu::weak]] extern const RecompRamRoutineGuard g_ram_routine_guards[1] = {{0xFFFFFFFF, 0, 0}};
[[gnu::weak]] extern const size_t g_ram_routine_guard_count = 1;
