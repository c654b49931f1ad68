// The console's VRAM-write notice, forwarded to the translation engine once it has registered.
#include "mods/snes_text_xlate.h"

namespace {
void (*s_vram_write_hook)(uint16_t) = nullptr;
}

extern "C" void snes_text_xlate_on_vram_write_c(uint16_t vramWordAddress) {
  if (s_vram_write_hook) s_vram_write_hook(vramWordAddress);
}

extern "C" void snes_text_xlate_set_vram_write_hook(void (*hook)(uint16_t)) { s_vram_write_hook = hook; }
