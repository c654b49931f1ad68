// STAND-IN for the save-state browser: always closed, so the frozen picture shows without a panel.
// The browser replaces this file and keeps the name.
#include "host/snes_savestate_menu.h"

int snes_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}
