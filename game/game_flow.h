// The run-frame wrapper and the game's flow: the game stands still while the menu or a dialog is
// up, Start on the final score screen fades to black over 60 frames and reboots the console, and
// every frame is bracketed by the rumble frame and the game-event probes. The flow state's copy
// travels with the frames hold-rewind and run-ahead store (DorvakFlowRecord).
#pragma once

#include <cstdint>

// The reboot at the end of the fade: rumble off, CPU state, console reset (battery RAM kept),
// scheduler reset, flow state reset.
void DorvakReboot();
// The video policy code to use for the coming frame: latched on the first frame after a flow
// reset or a black frame, and held until the next black frame.
int DorvakFlowVideoPolicy(int policy);
// Whether the frame just drawn was entirely black.
void DorvakFlowVideoEndpoint(bool black);
// Darkens the picture for the fade (blue, green and red bytes of each 32-bit pixel).
void DorvakFlowShade(uint32_t* pixels, int pitch, int width, int height);
// 1 on the final score screen: stage selector $2D00 and scene script $98B4.
int DorvakVideoScoreScreen();
// The fade's frame counter: 0 without a fade.
uint32_t DorvakFlowFade();
