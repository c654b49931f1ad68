// A frame drawing callback standing in for the game's: draws the frame just run from its raster
// record into the output bound by PpuBeginDrawing, with the line HDMA walkers replaying each
// channel's table line by line.
#pragma once

void test_draw_ppu_frame();
