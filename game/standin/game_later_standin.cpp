// STAND-IN for game-module services that later work builds: no register-write trace, no rumble and
// no music routing. The game module replaces this file and keeps the names.
#include <cstdio>

#include "game/standin/game_standin.h"
#include "host/base/dorvak_log.h"

void DorvakHooksInit() {}
void DorvakHooksClose() {}

void DorvakRumbleEvent(const SDL_Event*) {}
void DorvakRumbleActivationFeedback() {}
void DorvakRumbleShutdown() {}
void DorvakRumbleBegin(int, uint16_t, uint16_t) {}
void DorvakRumbleEnd(int, uint16_t, uint16_t) {}
void DorvakRumbleCharge(bool, bool) {}
void DorvakRumbleInterludeHit() {}
bool DorvakRumbleFrameActive() { return false; }
void DorvakRumblePollSpc() {}
// No scene probes: no charge, no interlude contact, scene 0.
bool DorvakVideoRumbleCharging() { return false; }
bool DorvakVideoRumbleInterludeContact() { return false; }
int DorvakVideoRumbleScene() { return 0; }


// Music routing is off in this build, so both keys only say so.
void DorvakAudioDebug(bool) {
  DorvakLogPrint(stderr, "[dorvak-debug] MSU disabled: set DORVAK_MSU_EXPERIMENTAL=1 and DORVAK_MSU_PREFIX\n");
}
void DorvakAudioClose() {}

// No music routing: the scheduler's hooks do nothing.
void DorvakAudioReset() {}
void DorvakAudioInstall() {}
