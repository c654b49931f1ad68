// The process entry: binds the menu's service table, lets the boot watchdog decide whether this
// process runs the game, takes the game's own switch, starts the log writer and the game's hooks,
// runs the desktop host with the game descriptor and tears everything down in a fixed order.
#include <csignal>

#include "game/entry.h"
#include "game/frame_observer.h"
#include "game/input_probe.h"
#include "game/menu_register.h"
#include "game/program/game_host.h"
#include "game/music_routing.h"
#include "host/config/dorvak_config.h"
#include "game/video_geometry.h"
#include "host/app/desktop_main.h"
#include "host/base/dorvak_log.h"
#include "host/base/platform.h"
#include "host/gl/opengl_renderer.h"
#include "host/menu_services.h"
#include "host/recomp_menu_game.h"
#include "mods/dorvak/dorvak_mods.h"

int main(int argc, char** argv) {
  platform_fill_standard_streams();
  // Output past the file-size limit (a log appended to under "ulimit -f") fails as a full disk
  // does; it must not end either process. The game inherits this.
  signal(SIGXFSZ, SIG_IGN);
  platform_close_inherited_on_exec();
  if (!DorvakMenuRegister()) return 1;
  // A watchdog parent is done once its child is: none of the shutdown below belongs to it.
  const int watchdog = RecompMenuBootEnter(&argc, &argv);
  if (watchdog >= 0) return watchdog;
  RecompMenuBootLeadGroup();
  if (DorvakTakeFullscreenSwitch(&argc, argv)) boot_fullscreen = 1;
  RecompMenuCursorReset();
  RecompMenuSetBootObserver(RecompMenuBootPresent);
  RecompMenuConfigure();
  if (!DorvakLogInit()) return 1;
  DorvakHooksInit();

  // The host below cannot reach the OpenGL renderer, so the game hands it the viewport.
  corvane_opengl_set_viewport(kGameHost.viewport);
  const int code = corvane_desktop_main(&kGameHost, argc, argv);

  // Each of these accepts a component that never started (a failed host start).
  DorvakInputProbeClose();
  RecompDevicesShutdown();
  DorvakModsShutdown();
  DorvakHooksClose();
  DorvakAudioClose();
  DorvakCloseTrace();
  DorvakLogShutdown();
  const int relaunch = RecompMenuRelaunch();
  return code != 0 ? code : relaunch;
}
