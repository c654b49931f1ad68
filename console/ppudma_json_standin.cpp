// STAND-IN: the PPU/DMA trace members of the run report belong to the audio diagnostics; until
// they land this writes no member. Drop this file when the real ppudma_dump_json arrives.
#include <cstdio>

void ppudma_dump_json(FILE*) {}
