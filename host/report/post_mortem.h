// The run report: last_run_report.json in the working directory, replaced at every exit and after
// every crash. It describes why the run ended, the host and system, the guest CPU and a few words
// of work RAM, the translated-code call stack, the runtime's diagnostic fragments and the threads.
// After a crash or a fatal stop a timestamped copy of it is kept (host/base/host_report.h).
#pragma once

#include <cstdio>

#include "host/base/platform.h"

// reason: "atexit", "signal" or "seh" (null: "unknown"); fault: the fault being handled, or null.
// Dumps from different threads follow one another; the calling thread may enter again.
void recomp_post_mortem_dump(const char* reason, const PlatformFault* fault);

// The game's own members (each ending ",\n"); nothing sets it in this program.
using RecompPostMortemSectionFn = void (*)(FILE* report);
void recomp_post_mortem_set_game_section(RecompPostMortemSectionFn fn);
