#include "host/base/host_services.h"

#include <atomic>
#include <mutex>

namespace {
std::recursive_mutex g_apu_mutex;
thread_local int t_apu_depth = 0;
std::atomic<HostApuPaceFn> g_pace_hook{nullptr};
std::atomic<HostRunaheadActiveFn> g_runahead_hook{nullptr};
thread_local bool t_in_pace = false;
}  // namespace

thread_local constinit bool g_audio_producer_active = false;

void RtlApuLock() {
  g_apu_mutex.lock();
  ++t_apu_depth;
}

void RtlApuUnlock() {
  if (t_apu_depth <= 0) return;  // unbalanced unlock: ignore rather than corrupt the mutex
  --t_apu_depth;
  // The hook runs with the mutex still held; its own lock moves never re-enter it.
  if (t_apu_depth == 0 && g_audio_producer_active && !t_in_pace) {
    if (HostApuPaceFn fn = g_pace_hook.load()) {
      t_in_pace = true;
      fn();
      t_in_pace = false;
    }
  }
  g_apu_mutex.unlock();
}

void host_apu_mutex_release() { g_apu_mutex.unlock(); }
void host_apu_mutex_reacquire() { g_apu_mutex.lock(); }

int RtlApuLockDepth() { return t_apu_depth; }

void host_set_apu_pace_hook(HostApuPaceFn fn) { g_pace_hook.store(fn); }

void host_set_runahead_active_hook(HostRunaheadActiveFn fn) { g_runahead_hook.store(fn); }
bool host_runahead_active() {
  HostRunaheadActiveFn fn = g_runahead_hook.load();
  return fn ? fn() : false;
}
