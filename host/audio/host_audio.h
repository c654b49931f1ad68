// The host's audio device: an SDL audio stream whose callback renders blocks of sound from the
// S-DSP output ring under the audio mutex, scaled by the host volume, and the back-pressure that
// holds a producer thread in its outermost RtlApuUnlock while too much sound is queued.
// Opening, changing and closing run on the main thread; the callback on SDL's audio thread.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>

// Stream, device (0 = none), channels (always 2) and the block the callback hands out.
extern SDL_AudioStream* g_audio_stream;
extern SDL_AudioDeviceID g_audio_device;
extern int g_audio_channels;
extern int g_frames_per_block;
extern int16_t* g_audiobuffer;
extern bool g_audio_primed;
extern uint64_t g_audio_callback_count;
// 0..128; 0 when muted, else (volume x 128 + 50) / 100.
extern int g_sdl_audio_mixer_volume;
// The device's pause state must be re-applied by the main loop.
extern bool g_dialog_audio_dirty;
// Asks the main loop to re-anchor its clock (the loop owns it; this library only sets it).
extern bool g_reset_clock;
// Back-pressure of this thread gave up; the callback count at that moment.
extern thread_local constinit bool g_audio_consumer_stalled;
extern thread_local constinit uint64_t g_audio_stalled_callback;

void AudioStreamCallback(void* userdata, SDL_AudioStream* stream, int additional_amount, int total_amount);

// Frames of one block: the rate / 60 to the nearest integer (735 at 44,100, 800 at 48,000).
int DorvakHostAudioFramesPerBlock(int rate);
// Start-up: with enable_audio, opens the default playback device at audio_freq (paused) and
// installs the back-pressure. False when the device cannot be opened; true otherwise.
bool DorvakHostAudioOpen(bool enable_audio, int audio_freq);
// Menu change: reopens at *audio_freq, or closes when *enable_audio is clear. A failed reopen
// keeps the old stream and writes the kept state back into both arguments.
void DorvakHostAudioChange(bool* enable_audio, int* audio_freq);
// Shutdown: pauses and destroys the stream and frees the block.
void DorvakHostAudioClose();
// Pauses or resumes the device (nothing without a stream).
void DorvakHostAudioPause(bool paused);
// Empties the host block (under the audio mutex) and then the stream's queued data.
void DorvakHostAudioFlush();
// volume 0..100.
void DorvakHostAudioSetVolume(int volume, bool muted);

// Bracket of a snapshot load or a rewind: the callback cannot run in between, and the DSP ring
// and the renderer start empty afterwards.
void DorvakHostStateLoadBegin();
void DorvakHostStateLoadEnd();
// A modal dialog opened: pause the device.
void DorvakHostDialogPause();

// Game module: stops (1) or allows (0) rumble while audio is paused or reopened.
void DorvakRumbleSuspend(int suspend);

// Every SDL audio-stream call goes through here; the calling thread must not hold the audio
// mutex (the audio thread takes the stream's lock before the mutex). Fatal otherwise.
template <typename Fn>
auto host_audio_stream_call(const char* what, Fn&& fn) -> decltype(fn());
void host_audio_stream_guard(const char* what);

template <typename Fn>
auto host_audio_stream_call(const char* what, Fn&& fn) -> decltype(fn()) {
  host_audio_stream_guard(what);
  return fn();
}
