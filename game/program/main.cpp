// The process entry: starts the log writer and hands the game descriptor to the desktop host.
#include "game/program/game_host.h"
#include "host/app/desktop_main.h"
#include "host/base/dorvak_log.h"

int main(int argc, char** argv) {
  DorvakLogInit();
  return corvane_desktop_main(&kGameHost, argc, argv);
}
