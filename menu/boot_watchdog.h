// The boot watchdog's inner steps and clocks, for the tests that drive them one at a time. The
// entry points the game and the host call are declared in host/recomp_menu*.h and host/menu_services.h.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// The timeout of a child before stability: the value of the variable named by the service
// `boot_timeout_env` as an unsigned decimal, at least 1000; 30000 when unset.
uint32_t RecompMenuBootTimeoutMs();
// The snapshot names in "fallback" that match the history pattern, newest first.
std::vector<std::string> RecompMenuBootHistory();
// Keeps the live configuration as a new snapshot unless it equals the newest one; at most 5 stay.
void RecompMenuBootSnapshot(const char* live_path);
// Whether a cgroup named in `cgroups` (the text of /proc/<pid>/cgroup) is frozen, with the
// hierarchies mounted at `root` (/sys/fs/cgroup): the unified hierarchy's "frozen 1" (at `root`, or
// at its "unified" folder beside first-version ones), or the first version's freezer in any state
// but thawed.
bool RecompMenuBootCgroupFrozen(const std::string& cgroups, const std::string& root);
// The signal a watched game sends its parent when it cannot open its status channel.
int RecompMenuBootUnwatchedSignal();
// The autosave file ("" when the joined path did not fit).
const char* RecompMenuAutosavePath();

// Clocks: the child's millisecond ticks and the parent's local time for snapshot names. Null
// restores the real clock.
void RecompMenuBootSetClock(uint64_t (*now_ms)());
void RecompMenuBootSetWallClock(time_t (*now)());
// Forgets the switches, paths and the child's progress (a fresh process).
void RecompMenuBootReset();
