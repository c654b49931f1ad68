// Run and crash reports, host side: a ring of timestamped breadcrumbs any code can leave, the fatal
// message, the host-describing sections of last_run_report.json ("build", "os", "sdl", "modules",
// "breadcrumbs", "fatal"), the timestamped copy of a crash's report and the crash drill.
// The report document itself is assembled by the post-mortem writer (host/report/post_mortem.h).
// SDL-free: the desktop host supplies the "sdl" section through host_report_set_sdl_section.
#pragma once

#include <cstddef>
#include <cstdio>

#include "host/base/host_services.h"  // host_report_breadcrumb

constexpr int kHostReportRingSize = 160;
constexpr size_t kHostReportMessageMax = 191;  // breadcrumb characters kept

// Game name and version (null keeps "unknown" / "dev"), at most 63 characters each.
void host_report_init(const char* game_name, const char* version);
// Where crash copies go (initially "."); empty or null is ignored.
void host_report_set_output_directory(const char* directory);
void host_report_fatal(const char* message);
bool host_report_has_fatal();
// The sections, each one line ending ",\n", in report order.
void host_report_dump_json(FILE* report);
// Writes "  \"sdl\": {...},\n". Without one the section names no versions and no drivers.
using HostReportSdlSectionFn = void (*)(FILE* report);
void host_report_set_sdl_section(HostReportSdlSectionFn fn);

// No minidumps on this platform: always null.
const char* host_report_write_minidump(const void* fault);
// Copies the report to "<output dir>/crash_report_<UTC %Y%m%d_%H%M%S>.json"; the copy's path
// (a static buffer) or null when either file cannot be opened.
const char* host_report_preserve_crash_copy(const char* report_path);
// Crash drill, once per frame: with CORVANE_CRASH_TEST set, the 120th call stops through Die
// ("die") or makes a null write (anything else). Returns the count, 0 while the drill is off.
int host_report_crash_test_tick();

// JSON string body of `text` into `out` (capacity `cap`, always terminated): backslash and quote
// escaped, LF/CR/tab as \n \r \t, other control bytes and every byte that is not part of a valid
// UTF-8 sequence as \u00XX. Stops when fewer than seven bytes of room would remain. Returns out.
const char* host_json_escape(const char* text, char* out, size_t cap);
