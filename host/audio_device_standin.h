// STAND-IN for the audio device until the real one lands: the host's SDL audio stream, its mixer
// volume, the flush and the pause/resume the main loop uses. Delete with audio_device_standin.cpp.
#pragma once

#include <cstdint>

extern int g_sdl_audio_mixer_volume;  // 0..128
extern bool g_dialog_audio_dirty;

// Opens the default playback stream at `freq` (paused); false with SDL's error on failure.
bool HostAudioOpen(int freq);
bool HostAudioIsOpen();
int HostAudioRate();
int HostAudioFramesPerBlock();
// Reopens or closes the stream after the menu changed enable_audio or audio_freq.
void HostAudioChange();
void HostAudioPause(bool paused);
// Empties the host block under the audio mutex, then clears the stream after releasing it.
void HostAudioFlush();
void HostAudioClose();
void DorvakHostStateLoadBegin();
void DorvakHostStateLoadEnd();
void DorvakHostDialogPause();
