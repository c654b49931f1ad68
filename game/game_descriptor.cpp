// The descriptor's callbacks: config.ini's video, run-ahead, rewind and autosave settings applied
// at start-up, the ROM identity check, and the game's per-frame observers.
#include "game/game_descriptor.h"

#include "game/entry.h"
#include "game/input_probe.h"
#include "game/rom_guard.h"
#include "game/shader_draw.h"
#include "game/music_routing.h"
#include "host/config/dorvak_config.h"
#include "game/video_geometry.h"
#include "game/video_policy.h"
#include "mods/dorvak/dorvak_mods.h"
#include "host/config/dorvak_config.h"
#include "host/config/kyr_config.h"
#include "host/game_loop_services.h"
#include "host/recomp_game_host.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "host/recomp_menu_service_table.h"

void DorvakConfigureVideo() {
  if (boot_fullscreen) g_config.fullscreen = 1;
  // The configuration writer then stores the renderer as automatic.
  g_config.renderer[0] = '\0';
  DorvakShaderSetFailureHandler(DorvakVideoBootFailure);
  DorvakShaderSetProbeHandler(DorvakShaderProbe);
  DorvakRumbleSetEnabled(g_config.controller_vibration);
  DorvakConfigMigrateHotkeys();
  ConfigReloadKeyMap(DorvakConfigPath());
  RecompMenuRomDirectory();
  const RecompMenuServiceTable* services = RecompMenuServices();
  RecompMenuAutosaveConfigure(RecompMenuSaveDirectory(), services ? services->autosave_name : "");
  int run_ahead = g_config.run_ahead;
  if (run_ahead < 0) run_ahead = 0;
  if (run_ahead > RecompMenuRunAheadMax()) run_ahead = RecompMenuRunAheadMax();
  RecompMenuSetRunAhead(run_ahead);
  RecompMenuSetRewindInterval(g_config.rewind_interval);
  DorvakVideoSetWidescreen(g_config.widescreen ? 1 : 0);
  RecompMenuShadersRefresh();
}

void DorvakLoadedRom(const uint8_t* data, size_t size) {
  DorvakVerifyLoadedRom(data, size);
  DorvakModsRomLoaded(size);
}

void DorvakFrameComplete(const RecompFrameInfo* info) {
  DorvakAfterFrame(info);
  DorvakInputProbe(info ? info->frame : 0);
}

bool DorvakShaderProbe(bool starting) {
  if (!starting) {
    RecompMenuBootApplying(false);
    return true;
  }
  // A new shader may hang the driver: only switch when there is an autosave to come back to.
  const bool protected_switch = RecompMenuBootStable() ? RecompMenuAutosaveForced(1) != 0
                                                       : RecompMenuBootResume() || RecompMenuAutosaveForced(1) != 0;
  if (protected_switch) {
    RecompMenuBootApplying(true);
    return true;
  }
  RecompMenuShaderFailure();
  return false;
}

void DorvakVideoBootFailure() {
  RecompMenuBootShaderFailure();
  RecompMenuShaderFailure();
}
