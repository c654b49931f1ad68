/*
 * Guards audio state with a recursive mutex and a per-thread depth count, which tells when the
 * emulation thread has fully let go.
 */
#include "host/host_services.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {
std::recursive_mutex g_apu_mutex;
thread_local int t_apu_depth = 0;
std::atomic<HostApuPaceFn> g_pace_hook{nullptr};
std::atomic<std::thread::id> g_emulation_thread{};
}  // namespace

void RtlApuLock() {
  g_apu_mutex.lock();
  ++t_apu_depth;
}

void RtlApuUnlock() {
  if (t_apu_depth <= 0) return;  // unbalanced unlock: ignore rather than corrupt the mutex
  --t_apu_depth;
  g_apu_mutex.unlock();
  // The hook may wait, so it runs after the release; otherwise the audio thread could not take the
  // mutex meanwhile.
  if (t_apu_depth == 0 && g_emulation_thread.load() == std::this_thread::get_id()) {
    if (HostApuPaceFn fn = g_pace_hook.load()) fn();
  }
}

int RtlApuLockDepth() { return t_apu_depth; }

void host_set_apu_pace_hook(HostApuPaceFn fn) { g_pace_hook.store(fn); }
void host_set_emulation_thread() { g_emulation_thread.store(std::this_thread::get_id()); }
