// A small host program the report and launcher tests start as a child: it runs the steps named
// on its command line, in order, so each test can stage one exit, crash or start-up situation.
//
//   install          crash handlers, exit report, report identity and Die hook
//   log              start the log writer
//   sdl / sdlquit    start SDL's video / shut SDL down
//   game             register the test game
//   crumbs:N         N breadcrumbs "crumb <i>"
//   crumb:TEXT       one breadcrumb with TEXT (bytes as given)
//   stack:N          push N translated-routine names "f00".."fNN"
//   die:TEXT         Die(TEXT)
//   tick:N           N ticks of the crash drill
//   dump             write the run report now (reason "atexit"), nothing installed
//   abort            abort()
//   logfault         a log write whose source is a bad pointer, under the writer's lock
//   anchor           anchor to the executable's directory; prints "anchor=<r> cwd=<dir>"
//   launch           CRC launcher without arguments; prints "launch=<r>"
#include <SDL3/SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/report/crash_handlers.h"
#include "host/base/dorvak_log.h"
#include "host/app/host_paths.h"
#include "host/base/host_report.h"
#include "host/app/launcher.h"
#include "host/base/util.h"
#include "runtime/recomp_stack.h"
#include "stubs/test_game_info.h"

namespace {

char g_names[kRecompStackMax + 64][8];

bool step(const char* s) {
  const char* arg = strchr(s, ':');
  arg = arg ? arg + 1 : "";
  if (strcmp(s, "install") == 0) {
    host_install_crash_handlers("Drill Game", "1.2.3");
  } else if (strcmp(s, "log") == 0) {
    DorvakLogInit();
  } else if (strcmp(s, "sdl") == 0) {
    if (!SDL_Init(SDL_INIT_VIDEO)) fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
  } else if (strcmp(s, "sdlquit") == 0) {
    SDL_Quit();
  } else if (strcmp(s, "game") == 0) {
    RtlRegisterGame(&g_test_game_info);
  } else if (strncmp(s, "crumbs:", 7) == 0) {
    for (int i = 0, n = atoi(arg); i < n; ++i) host_report_breadcrumb("crumb %d", i);
  } else if (strncmp(s, "crumb:", 6) == 0) {
    host_report_breadcrumb("%s", arg);
  } else if (strncmp(s, "stack:", 6) == 0) {
    const int n = atoi(arg);
    for (int i = 0; i < n && i < int(sizeof g_names / sizeof g_names[0]); ++i) {
      snprintf(g_names[i], sizeof g_names[i], "f%02d", i);
      RecompStackPush(g_names[i]);
    }
  } else if (strncmp(s, "die:", 4) == 0) {
    Die(arg);
  } else if (strncmp(s, "tick:", 5) == 0) {
    for (int i = 0, n = atoi(arg); i < n; ++i) host_report_crash_test_tick();
  } else if (strcmp(s, "dump") == 0) {
    post_mortem_atexit();
  } else if (strcmp(s, "abort") == 0) {
    abort();
  } else if (strcmp(s, "logfault") == 0) {
    const void* bad = reinterpret_cast<const void*>(uintptr_t(16));
    DorvakLogWrite(bad, 1, 64, stderr);
  } else if (strcmp(s, "anchor") == 0) {
    const int r = corvane_anchor_to_exe_dir();
    char cwd[4096];
    printf("anchor=%d cwd=%s\n", r, getcwd(cwd, sizeof cwd) ? cwd : "?");
    fflush(stdout);
  } else if (strcmp(s, "launch") == 0) {
    char self[] = "host_drill";
    char* args[] = {self, nullptr};
    char out[1024];
    const int r = corvane_launcher_resolve_rom(1, args, out, sizeof out, 0x12345678u);
    printf("launch=%d out=[%s]\n", r, out);
    fflush(stdout);
  } else {
    fprintf(stderr, "host_drill: unknown step '%s'\n", s);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (!step(argv[i])) return 2;
  return 0;
}
