// Scripted self-tests of the save-state browser and of rewind, for automated checks of the program.
// OVERLAY_SELFTEST_PAD drives a virtual gamepad ("corvane self-test pad") through the real input path:
// Select+R opens the browser, Select+R3 opens rewind, and the modal loops close them again from the pad.
// OVERLAY_SELFTEST and OVERLAY_SELFTEST_LOADAT open the browser directly at a frame and save, load or
// just present it. All switches are read through HostGetenv and are off by default. Main thread only.
#pragma once

#include <cstdint>

// Start-up, after SDL is up: attaches and opens the virtual pad when OVERLAY_SELFTEST_PAD >= 0.
void SelftestPadSetup();
// Detaches the pad (shutdown, before SDL ends).
void SelftestPadShutdown();
// While the pad exists the host binds no other joystick.
bool SelftestPadExists();
bool SelftestPadAcceptsJoystick(int32_t joystick_id);
// Once per loop iteration with the frame counter: the per-frame phases (acts once per new frame).
void SelftestPadFrame(uint32_t frame);
// Pass `pump` (0, 1, ...) of a modal loop: the browser's inner loop, or the rewind step while rewind
// is open (its passes counted by SelftestPadRewindPass).
void SelftestPadPump(unsigned pump);
void SelftestPadRewindPass();
// Verdict state, for the tests: opened mask (bit 0 browser, bit 1 rewind) and the failed flag.
unsigned SelftestPadOpenedMask();
bool SelftestPadFailed();

// Loop set-up: reads OVERLAY_SELFTEST, OVERLAY_SELFTEST_LOADAT, _SAVEONLY and _SAVELOAD.
void SelftestBrowserSetup();
// The frame path, after the frame input and before the browser's open gesture is polled.
void SelftestBrowserFrame(uint32_t frame);
