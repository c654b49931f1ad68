// Neutral translation hook: no translation engine is active.
#include "mods/snes_text_xlate.h"

extern "C" void snes_text_xlate_on_vram_write_c(uint16_t) {}
