// The desktop host's entry: start-up from the game descriptor, the paced main loop and the orderly
// shutdown. Returns 0 after an orderly quit, 1 on a start-up or run failure, 2 for an unusable
// descriptor. Main thread only.
#pragma once

#include <cstdint>

struct RecompGameHost;
struct SDL_Window;

int corvane_desktop_main(const RecompGameHost* game, int argc, char** argv);
// "CORVANE_<name>", then "<env_prefix>_<name>"; an empty value counts as unset.
const char* HostGetenv(const char* name);
// The next play iteration re-anchors the pacing clock.
void corvane_desktop_request_clock_reset();
// After a snapshot load or rewind: the game's own hook, then a re-anchored pacing clock.
void HostAfterStateChange();

// Host state shared by start-up, the loop, the hotkeys and script mode.
extern SDL_Window* g_window;
extern char g_window_title[128];
extern double g_simulation_hz;
extern uint32_t g_win_flags;
extern int g_current_window_scale;
extern bool g_reset_clock;
extern uint32_t g_present_frame;
extern const char* g_active_config_file;
// Pad bits held when the save-state browser closed; the guest sees each only after its release.
extern uint32_t g_overlay_release_mask;
