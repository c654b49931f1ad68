#include "runtime/common_rtl.h"

const RtlGameInfo* g_rtl_game_info = nullptr;
uint8_t* g_rom = nullptr;
uint8_t* g_sram = nullptr;
uint32_t g_sram_size = 0;

void RtlRegisterGame(const RtlGameInfo* info) {
  g_rtl_game_info = info;
}

const char* rtl_game_title() {
  return (g_rtl_game_info && g_rtl_game_info->title) ? g_rtl_game_info->title : "unknown";
}
