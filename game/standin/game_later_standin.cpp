// STAND-IN for game-module services that later work builds: no per-frame trace, no shader path
// and no music routing. The after-frame step ticks the log writer and runs the write observers'
// frame step. The game module replaces this file and keeps the names.
#include <cstdio>

#include "game/frame_observer.h"
#include "game/standin/game_standin.h"
#include "host/base/dorvak_log.h"
#include "host/recomp_game_host.h"

void DorvakAfterFrame(const RecompFrameInfo* info) {
  DorvakLogFrame();
  DorvakObserveFrame(info ? static_cast<uint32_t>(info->frame) : 0);
}
void DorvakCloseTrace() {}

void DorvakVideoSetWidescreen(int) {}
void DorvakShaderSetProbeHandler(bool (*)(bool)) {}
void DorvakShaderSetFailureHandler(void (*)()) {}

// Music routing is off in this build, so both keys only say so.
void DorvakAudioDebug(bool) {
  DorvakLogPrint(stderr, "[dorvak-debug] MSU disabled: set DORVAK_MSU_EXPERIMENTAL=1 and DORVAK_MSU_PREFIX\n");
}
void DorvakAudioClose() {}

// No music routing and no widescreen scene policy: the scheduler's hooks do nothing.
void DorvakAudioReset() {}
void DorvakAudioInstall() {}
void DorvakVideoInstall() {}
void DorvakVideoBegin() {}
void DorvakVideoScanlineBegin(int) {}
void DorvakVideoScanlineEnd() {}
void DorvakVideoEnd() {}
