// The request word lives apart from the mixer: programs that mix no PCM of their own still post
// requests through the routing.
#include <atomic>

#include "game/music_routing.h"
#include "game/pcm_mixer.h"

namespace {

std::atomic<uint32_t> s_request{0};

}  // namespace

void DorvakPcmEnvelope(int mode) {
  if (mode == 1) {
    // A reset drops any fade the mixer has not taken yet.
    s_request.exchange(kPcmRequestReset);
    return;
  }
  // A pending reset survives; the newer fade replaces an older one.
  uint32_t old = s_request.load();
  while (!s_request.compare_exchange_weak(old, (old & kPcmRequestReset) | static_cast<uint8_t>(mode))) {
  }
}

uint32_t DorvakPcmTakeRequest() { return s_request.exchange(0); }
