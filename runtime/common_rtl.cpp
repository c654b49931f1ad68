/*
 * Holds the registered game record and the shared cartridge pointers; registration sets the tier-2
 * default before it asks whether capture is on.
 */
#include "runtime/common_rtl.h"

#include <cstdlib>

#include "console/apu/msu1.h"
#include "runtime/tier2_capture.h"

const RtlGameInfo* g_rtl_game_info = nullptr;
uint8_t* g_rom = nullptr;
uint8_t* g_sram = nullptr;
uint32_t g_sram_size = 0;

namespace {
bool s_manifest_hook_registered = false;
}  // namespace

void RtlRegisterGame(const RtlGameInfo* info) {
  g_rtl_game_info = info;
  tier2_capture_set_default_enabled(info && info->tier2_default ? 1 : 0);
  msu1_init();
  // The flag keeps a second registration from queuing the manifest writer twice at exit.
  if (tier2_capture_enabled() && !s_manifest_hook_registered) {
    s_manifest_hook_registered = true;
    atexit(rtl_write_tier2_coverage_manifest);
  }
}

const char* rtl_game_title() {
  return (g_rtl_game_info && g_rtl_game_info->title) ? g_rtl_game_info->title : "unknown";
}
