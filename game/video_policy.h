// The widescreen scene policy: a fixed table keyed on the running scene decides, frame by frame,
// how much of each side area is shown (the rest is painted black), which layers the PPU clamps or
// repeats there, and which tile-map corrections apply while the frame is drawn. The frame drawing
// calls the begin, per-line and end hooks around its lines.
#pragma once

// Reads DORVAK_WIDE_EXPERIMENTAL, DORVAK_WIDE_FORCE and the trace switches, opens the traces and
// registers the world-margin hook; at every console initialisation.
void DorvakVideoInstall();
// The configuration's (or the menu's) Widescreen setting; applies from the next frame.
void DorvakVideoSetWidescreen(int on);
// Widescreen is unlocked for the run and switched on.
bool DorvakVideoActive();
// The scene table on the current work RAM: the policy code (-1..8).
int DorvakVideoScenePolicy();
void DorvakVideoBegin();
void DorvakVideoScanlineBegin(int line);
void DorvakVideoScanlineEnd();
void DorvakVideoEnd();
