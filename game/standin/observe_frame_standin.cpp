// STAND-IN for the write-watching wrappers' per-frame observer: nothing to observe yet. Weak, so the
// game module's own definition takes its place when it is linked beside this one.
#include <cstdint>

__attribute__((weak)) void DorvakObserveFrame(uint32_t) {}
