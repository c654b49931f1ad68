// The desktop host's crash handling: the abort-signal handler, the fault filter, the exit-time run
// report, the report's identity and the fatal-stop hook. Installed first thing at start-up.
#pragma once

#include "host/base/platform.h"

// Seconds a crash report may take before the process is ended anyway.
constexpr unsigned kCrashDeadlineSeconds = 5;

// crash_handler for SIGABRT, seh_handler as the fault filter, the (empty) error mode,
// post_mortem_atexit at exit, host_report_init with the name and version (null: "dev"), the
// report's "sdl" section and the Die hook (fatal message recorded, error box shown).
void host_install_crash_handlers(const char* display_name, const char* version);
// Title of the fatal-error box (the window title); null or empty keeps the display name.
void host_set_fatal_box_title(const char* title);

// The handlers themselves. Each first arms the crash deadline and writes its lines straight to
// file descriptor 2, so a thread that died holding the log writer's lock still gets reported.
void crash_handler(int signal_number);         // report with reason "signal", then _exit(128 + n)
void seh_handler(const PlatformFault* fault);  // report with reason "seh"; the signal then ends us
void post_mortem_atexit();                     // report with reason "atexit"
