// The two runtime entry points the game's frame scheduler and snapshot extension define, in the
// form programs without the game module take: no timing trace, and file loads without the safety
// copy. The benchmarks link these; they are weak so that a program that also links the game
// module's scheduler takes the game's.
#include <cstdint>

#include "runtime/interp_bridge_hooks.h"
#include "runtime/snapshot.h"

[[gnu::weak]] void DorvakTimingCrossing(uint32_t, uint64_t, uint64_t, uint64_t) {}

[[gnu::weak]] bool RtlLoadSnapshot(const char* path) { return DorvakCoreLoadState(path) != 0; }
