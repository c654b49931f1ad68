/*
 * Reports how the process ends: aborts, machine faults, fatal errors and ordinary exits each lead
 * to a report or a post-mortem dump. The two crash paths arm a deadline, print the guest CPU and
 * the recompiled call stack to stderr, then write the dump. The abort path ends the process
 * itself, while the fault path returns to the filter that called it. One install call connects all
 * of this, and the box title it sets is shared with the fatal-error hook.
 */
#include "host/report/crash_handlers.h"

#include <SDL3/SDL.h>
#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/base/dorvak_log.h"
#include "host/base/host_report.h"
#include "host/report/message_box.h"
#include "host/report/post_mortem.h"
#include "host/base/util.h"
#include "runtime/cpu_state.h"
#include "runtime/recomp_stack.h"

namespace {

char g_box_title[256] = "Dorvak";

const char* last_func() { return g_last_recomp_func ? g_last_recomp_func : "(unknown)"; }

// The crash lines never go through the log writer: its lock may be held by the dying thread.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  // A fixed stack buffer needs no heap, which may be unusable in a crash; text past 511 characters
  // is cut.
  char line[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  platform_write_stderr(line);
}

void say_cpu_and_stack() {
  say("  CpuState: A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X PB=%02X P=%02X m=%u x=%u e=%u\n", g_cpu.A, g_cpu.X,
      g_cpu.Y, g_cpu.S, g_cpu.D, g_cpu.DB, g_cpu.PB, g_cpu.P, g_cpu.flag_m, g_cpu.flag_x, g_cpu.flag_e);
  int top = g_recomp_stack_top;
  // The depth counter can exceed the array, so only the walk is clamped: the heading still prints
  // the real depth. Entry [0] is the innermost function.
  if (top > kRecompStackMax) top = kRecompStackMax;
  say("Recomp call stack (%d deep):\n", g_recomp_stack_top);
  for (int i = top - 1, n = 0; i >= 0; --i, ++n) say("  [%d] %s\n", n, g_recomp_stack[i] ? g_recomp_stack[i] : "(null)");
}

void die_hook(const char* message) {
  host_report_fatal(message);
  host_message_box(HostBoxKind::Error, g_box_title, message ? message : "(null)");
}

void sdl_section(FILE* f) {
  // SDL packs its version as major * 1000000 + minor * 1000 + micro, so 3002010 prints as 3.2.10.
  // This is the library loaded at run time; the macros give the one compiled against.
  const int v = SDL_GetVersion();
  const char* video = SDL_GetCurrentVideoDriver();
  const char* audio = SDL_GetCurrentAudioDriver();
  char video_esc[128], audio_esc[128];
  DorvakLogPrint(f,
          "  \"sdl\": {\"compiled\": \"%u.%u.%u\", \"linked\": \"%u.%u.%u\", \"video_driver\": \"%s\", "
          "\"audio_driver\": \"%s\"},\n",
          unsigned(SDL_MAJOR_VERSION), unsigned(SDL_MINOR_VERSION), unsigned(SDL_MICRO_VERSION), unsigned(v / 1000000),
          unsigned(v / 1000 % 1000), unsigned(v % 1000), host_json_escape(video ? video : "(none)", video_esc, sizeof video_esc),
          host_json_escape(audio ? audio : "(none)", audio_esc, sizeof audio_esc));
}

}  // namespace

void crash_handler(int signal_number) {
  // Armed before anything else, because any later step may hang in a damaged process. SIGABRT (6)
  // gives exit code 134.
  platform_arm_crash_deadline(kCrashDeadlineSeconds, 0, 128 + signal_number);
  DorvakLogCrashDrain();
  say("\n*** CRASH (signal %d) in recomp func: %s ***\n", signal_number, last_func());
  say_cpu_and_stack();
  recomp_post_mortem_dump("signal", nullptr);
  DorvakLogCrashDrain();
  // Skips the atexit handlers, so the exit dump does not run on top of this one.
  _exit(128 + signal_number);
}

void seh_handler(const PlatformFault* fault) {
  platform_arm_crash_deadline(kCrashDeadlineSeconds, fault->code, 128 + fault->code);
  DorvakLogCrashDrain();
  say("\n*** SEH CRASH code=0x%08lX at %p, last recomp func: %s ***\n", static_cast<unsigned long>(fault->code),
      reinterpret_cast<void*>(fault->address), last_func());
  if (const char* access = platform_access_text(fault->access))
    say("    access violation: %s at 0x%llx\n", access, static_cast<unsigned long long>(fault->fault_addr));
  say_cpu_and_stack();
  recomp_post_mortem_dump("seh", fault);
  DorvakLogCrashDrain();
}

void post_mortem_atexit() { recomp_post_mortem_dump("atexit", nullptr); }

void host_set_fatal_box_title(const char* title) {
  // A null or empty title keeps the current one.
  if (title && *title) snprintf(g_box_title, sizeof g_box_title, "%s", title);
}

void host_install_crash_handlers(const char* display_name, const char* version) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = crash_handler;
  // Runs the handler on the thread's alternate signal stack when it has one, so an exhausted
  // normal stack does not stop it.
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGABRT, &sa, nullptr);
  platform_install_fault_filter(seh_handler);
  platform_set_error_mode();
  // Exit handlers run in reverse order, so those registered later finish before this dump.
  atexit(post_mortem_atexit);
  host_report_set_sdl_section(sdl_section);
  // Replaces a title set earlier, so a custom one must be set after this call.
  if (display_name && *display_name) snprintf(g_box_title, sizeof g_box_title, "%s", display_name);
  host_report_init(display_name, version ? version : "dev");
  host_set_die_hook(die_hook);
}
