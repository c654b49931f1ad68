// Music routing: the game's music commands, on their way to the sound CPU's port 0, may be
// replaced by a PCM track played through MSU-1; the mixer fades that track in and out.
#pragma once

#include <cstdint>

struct CpuState;

void DorvakAudioReset();
void DorvakAudioInstall();
// The translated music-port writer calls this just before its store to $2140 and stores what it
// returns (the low byte of A is rewritten too when the value changes).
uint8_t DorvakRouteMusic(CpuState* cpu, uint8_t value);
bool DorvakAudioPending();
void DorvakAudioPoll(uint8_t port0, uint8_t ram_0067, uint8_t ram_0066);
// F5 (true) plays the next PCM track, F6 (false) fades it out.
void DorvakAudioDebug(bool play_next);
// One trace row (a no-op while no trace is open); the translated sound routines call it at entry.
void DorvakAudioTrace(CpuState* cpu, uint32_t pc);
void DorvakAudioClose();

// The PCM gain: 1 resets it to full, 2 fades out, 3 fades in.
void DorvakPcmEnvelope(int mode);
