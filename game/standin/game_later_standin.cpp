// STAND-IN for game-module services that later work builds: music routing. The game module
// replaces this file and keeps the names.
#include <cstdio>

#include "game/standin/game_standin.h"
#include "host/base/dorvak_log.h"

// Music routing is off in this build, so both keys only say so.
void DorvakAudioDebug(bool) {
  DorvakLogPrint(stderr, "[dorvak-debug] MSU disabled: set DORVAK_MSU_EXPERIMENTAL=1 and DORVAK_MSU_PREFIX\n");
}
void DorvakAudioClose() {}

// No music routing: the scheduler's hooks do nothing.
void DorvakAudioReset() {}
void DorvakAudioInstall() {}
uint8_t DorvakRouteMusic(CpuState*, uint8_t value) { return value; }
bool DorvakAudioPending() { return false; }
void DorvakAudioPoll(uint8_t, uint8_t, uint8_t) {}
void DorvakAudioTrace(CpuState*, uint32_t) {}
void DorvakPcmEnvelope(int) {}
