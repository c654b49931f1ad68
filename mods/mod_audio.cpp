// Neutral mod mixer: no mod voices exist, so mixing adds nothing.
#include "mods/mod_audio.h"

void snes_mod_audio_stop_all() {}
void snes_mod_audio_mix(int16_t*, int, int, int) {}
