// Game routines the host and the menu call where they would otherwise call SDL directly (the rest
// are declared with the host's loop and presentation services).
#pragma once

// Before the menu opens a native file dialog: rumble, audio and the pacing clock pause.
void DorvakPauseForDialog();
