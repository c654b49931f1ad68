/*
 * Keeps copied PCM clips in a fixed slot table and mixes the voices that play them into a 16-bit
 * output buffer. Registering fills a slot, start_voice points a voice at it, and the mixer
 * advances that voice's fixed-point position once per output frame until the clip ends or its loop
 * wraps. Functions that change or look up this shared state take the APU lock themselves, while
 * the mixer relies on its caller holding it. Voices refer to clips by handle rather than pointer,
 * and a zeroed voice is a free one.
 */
#include "mods/mod_audio.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "host/base/host_services.h"

namespace {

constexpr int kClipSlots = 64;
constexpr int kVoices = 8;
constexpr uint64_t kMaxClipBytes = 16u * 1024 * 1024;
// Shifted up by 4 the largest generation gives 0x7FFFFFF0, so a handle with its voice number added
// still fits a positive int.
constexpr uint32_t kHandleGenerationMask = 0x7FFFFFF;  // 27 bits above the voice number
constexpr int64_t kFractionOne = int64_t{1} << 32;

// A null samples pointer marks a free slot. The block is malloc'd, owned by the slot, and holds
// frames * channels samples.
struct ModPcmClip {
  int16_t* samples;
  uint32_t frames;
  uint32_t rate;
  uint32_t channels;
};

// clip is the 1-based clip handle, and 0 means the voice is free. loop_end is exclusive.
struct ModPcmVoice {
  int32_t clip;
  uint64_t position;  // 32.32: frame index, fraction
  int32_t gain;
  int32_t pitch;
  int32_t loop;
  uint32_t loop_start;
  uint32_t loop_end;
  uint32_t generation;
};

ModPcmClip s_clips[kClipSlots];
uint64_t s_clip_bytes = 0;
ModPcmVoice s_voices[kVoices];
uint32_t s_voice_generation = 0;
uint32_t s_replace_cursor = 0;
std::atomic<uint32_t> s_reset_generation{0};

struct Lock {
  Lock() { RtlApuLock(); }
  ~Lock() { RtlApuUnlock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
};

bool valid_rate(uint32_t rate) { return rate >= 8000 && rate <= 192000; }

// The pointer leads into the slot table and is good only while the lock is held, since
// unregistering clears the slot.
const ModPcmClip* clip_of(int handle) {
  if (handle < 1 || handle > kClipSlots || !s_clips[handle - 1].samples) return nullptr;
  return &s_clips[handle - 1];
}

// The low 4 bits are the voice number from 1, the rest the generation: 0x53 is index 2, generation
// 5. A voice that has ended or been restarted fails the match, so an old handle cannot touch its
// successor.
ModPcmVoice* live_voice(int handle) {
  if (handle <= 0) return nullptr;
  const int index = (handle & 0xF) - 1;
  if (index < 0 || index >= kVoices) return nullptr;
  ModPcmVoice& v = s_voices[index];
  if (v.clip == 0 || (v.generation & kHandleGenerationMask) != static_cast<uint32_t>(handle) >> 4) return nullptr;
  return &v;
}

int clamp_gain(int gain) { return std::clamp(gain, 0, 200); }

// Free voices first; with all busy, the first non-looping one from the cursor, else the cursor's.
int choose_voice() {
  for (int i = 0; i < kVoices; ++i)
    if (s_voices[i].clip == 0) return i;
  int chosen = static_cast<int>(s_replace_cursor);
  for (int k = 0; k < kVoices; ++k) {
    const int i = static_cast<int>((s_replace_cursor + static_cast<uint32_t>(k)) % kVoices);
    if (!s_voices[i].loop) {
      chosen = i;
      break;
    }
  }
  // Moving past the voice just taken spreads replacements around. With all busy, cursor 2, voice 2
  // looping and voice 3 not, voice 3 is taken and the cursor becomes 4.
  s_replace_cursor = static_cast<uint32_t>(chosen + 1) % kVoices;
  return chosen;
}

// 0 when refused, else the voice handle.
int start_voice(int clip, int gain, bool loop, uint32_t loop_start, uint32_t loop_end) {
  Lock lock;
  const ModPcmClip* c = clip_of(clip);
  if (!c) return 0;
  gain = clamp_gain(gain);
  if (loop) {
    // An end of 0 or past the clip becomes the clip's end, and a start at or after the end becomes
    // 0. For 1000 frames, 1200..5000 turns into 0..1000, while start 999 with end 0 leaves one
    // frame and is refused.
    const uint32_t end = loop_end != 0 && loop_end <= c->frames ? loop_end : c->frames;
    uint32_t start = loop_start;
    if (start >= end) start = 0;
    if (end - start < 2) return 0;
    loop_start = start;
    loop_end = end;
  } else {
    loop_start = loop_end = 0;
  }
  const int index = choose_voice();
  ++s_voice_generation;
  s_voices[index] = ModPcmVoice{clip, 0, gain, 1024, loop ? 1 : 0, loop_start, loop_end, s_voice_generation};
  return (index + 1) | static_cast<int>((s_voice_generation & kHandleGenerationMask) << 4);
}

int16_t saturate(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

}  // namespace

extern "C" {

int snes_mod_audio_register_pcm_s16(const int16_t* samples, uint32_t frames, uint32_t rate, uint32_t channels) {
  if (!samples || frames == 0 || !valid_rate(rate) || (channels != 1 && channels != 2)) return 0;
  // Computed in 64 bits because the product can exceed 32. Bounding one clip here also keeps the
  // sum checked under the lock from overflowing.
  const uint64_t bytes = uint64_t{frames} * channels * 2;
  if (bytes > kMaxClipBytes) return 0;
  Lock lock;
  if (s_clip_bytes + bytes > kMaxClipBytes) return 0;
  int slot = 0;
  while (slot < kClipSlots && s_clips[slot].samples) ++slot;
  if (slot == kClipSlots) return 0;
  // The byte count and the slot change only after this succeeds, so a failed allocation leaves
  // both as they were.
  auto* copy = static_cast<int16_t*>(std::malloc(bytes));
  if (!copy) return 0;
  std::memcpy(copy, samples, bytes);
  s_clip_bytes += bytes;
  s_clips[slot] = ModPcmClip{copy, frames, rate, channels};
  return slot + 1;
}

void snes_mod_audio_unregister(int clip) {
  Lock lock;
  const ModPcmClip* c = clip_of(clip);
  if (!c) return;
  // Voices go first: the slot can be handed to the next registered clip, and a voice left on it
  // would start playing that one.
  for (ModPcmVoice& v : s_voices)
    if (v.clip == clip) v = ModPcmVoice{};
  // c points into the slot, so its size must be subtracted before the slot is cleared.
  s_clip_bytes -= uint64_t{c->frames} * c->channels * 2;
  std::free(c->samples);
  s_clips[clip - 1] = ModPcmClip{};
}

int snes_mod_audio_play(int clip, int gain) { return start_voice(clip, gain, false, 0, 0) ? 1 : 0; }

int snes_mod_audio_play_voice(int clip, int gain) { return start_voice(clip, gain, false, 0, 0); }

int snes_mod_audio_play_loop(int clip, int gain, uint32_t loop_start, uint32_t loop_end) {
  return start_voice(clip, gain, true, loop_start, loop_end);
}

int snes_mod_audio_set_voice_gain(int voice, int gain) {
  Lock lock;
  ModPcmVoice* v = live_voice(voice);
  if (!v) return 0;
  v->gain = clamp_gain(gain);
  return 1;
}

int snes_mod_audio_set_voice_pitch(int voice, int pitch) {
  Lock lock;
  ModPcmVoice* v = live_voice(voice);
  if (!v) return 0;
  v->pitch = std::clamp(pitch, 256, 4096);
  return 1;
}

void snes_mod_audio_stop_voice(int voice) {
  Lock lock;
  if (ModPcmVoice* v = live_voice(voice)) *v = ModPcmVoice{};
}

int snes_mod_audio_voice_active(int voice) {
  Lock lock;
  return live_voice(voice) ? 1 : 0;
}

void snes_mod_audio_stop_all() {
  Lock lock;
  s_reset_generation.fetch_add(1);
  // s_voice_generation is not reset, so handles from before the stop do not match the voices
  // started next.
  for (ModPcmVoice& v : s_voices) v = ModPcmVoice{};
  s_replace_cursor = 0;
}

uint32_t snes_mod_audio_reset_generation() { return s_reset_generation.load(); }

// Integer only, and every division truncates toward zero: a shift would round negative samples
// down instead.
void snes_mod_audio_mix(int16_t* buffer, int frames, uint32_t rate, uint32_t channels) {
  if (!buffer || frames <= 0 || !valid_rate(rate) || (channels != 1 && channels != 2)) return;
  for (int n = 0; n < frames; ++n) {
    int16_t* out = buffer + static_cast<size_t>(n) * channels;
    // Sums start from the sound already in the buffer and stay in 64 bits until all voices are
    // added; clamping once at the end lets loud voices of opposite sign cancel.
    int64_t left = out[0];
    int64_t right = channels == 2 ? out[1] : 0;
    for (ModPcmVoice& v : s_voices) {
      if (v.clip == 0) continue;
      const ModPcmClip* c = clip_of(v.clip);
      if (!c) {
        v = ModPcmVoice{};
        continue;
      }
      const uint64_t i = v.position >> 32;
      const int64_t f = static_cast<int64_t>(v.position & 0xFFFFFFFFu);
      if (i >= c->frames) {
        v = ModPcmVoice{};
        continue;
      }
      auto read = [&](uint32_t channel) -> int64_t {
        int64_t s = c->samples[i * c->channels + channel];
        // Linear interpolation: halfway between 100 and 200, f is 2^31 and the result 150. The
        // clip's last frame has no successor and is used as it is.
        if (i + 1 < c->frames) {
          const int64_t next = c->samples[(i + 1) * c->channels + channel];
          s = s + (next - s) * f / kFractionOne;
        }
        return s;
      };
      // A stereo clip is averaged into a mono buffer; a mono clip feeds its one channel to both
      // sides of a stereo buffer.
      if (channels == 1 && c->channels == 2) {
        const int64_t mono = (read(0) + read(1)) / 2;
        left += mono * v.gain / 100;
      } else {
        left += read(0) * v.gain / 100;
        if (channels == 2) right += read(c->channels == 2 ? 1 : 0) * v.gain / 100;
      }
      // Source frames per output frame in 32.32. A 22050 Hz clip at 44100 Hz steps by half a
      // frame, and pitch 2048 doubles that to one.
      const uint64_t step = (uint64_t{c->rate} << 32) / rate;
      const uint64_t delta = (step * static_cast<uint64_t>(v.pitch)) >> 10;
      uint64_t position = v.position + delta;
      if (position < v.position) {
        v = ModPcmVoice{};
        continue;
      }
      if (v.loop) {
        if ((position >> 32) >= v.loop_end) {
          // Subtracting the window length keeps the overshoot and fraction: in window 100..200,
          // position 200.25 continues at 100.25. A step longer than the window can still land
          // outside after one subtraction, and then the loop restarts at its first frame.
          position -= uint64_t{v.loop_end - v.loop_start} << 32;
          const uint64_t frame = position >> 32;
          if (frame < v.loop_start || frame >= v.loop_end) position = uint64_t{v.loop_start} << 32;
        }
      } else if ((position >> 32) >= c->frames) {
        v = ModPcmVoice{};
        continue;
      }
      v.position = position;
    }
    out[0] = saturate(left);
    if (channels == 2) out[1] = saturate(right);
  }
}
}
