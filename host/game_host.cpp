// Host state derived from the game descriptor.
#include "host/recomp_game_host.h"

const RecompGameHost* g_game = nullptr;
int32_t g_snes_width = 256, g_snes_height = 224;
int32_t g_ws_extra = 0;
bool g_ws_active = false;
uint32_t g_ppu_render_flags = 0;
