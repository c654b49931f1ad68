// The test game's frame drawing, on the game module's pattern: draws the frame just run from its raster
// record into the output bound by PpuBeginDrawing, with the line HDMA walkers replaying each
// channel's table line by line.
#pragma once

void test_draw_ppu_frame();
