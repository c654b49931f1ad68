// The save-state browser's panel, as the presentation composes it over the frozen picture.
#pragma once

#include <cstdint>

// Open: the 512 x 448 panel and 1. Closed: null, 0, 0 and 0. Outputs may be null.
int snes_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
