// STAND-IN for the crash handlers and the run report until they land: at exit the run report
// last_run_report.json records the reason "atexit" and the game. Delete with reports_standin.cpp.
#pragma once

void host_install_crash_handlers(const char* display_name, const char* version);
void host_report_fatal(const char* message);
