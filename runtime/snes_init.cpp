// The console initialiser: builds the machine over the runtime's work RAM, loads the cartridge
// and publishes the model's records.
#include <cstdio>

#include "console/apu/audio_trace.h"
#include "console/apu/apu_sync.h"
#include "console/cart.h"
#include "console/cart_load.h"
#include "console/dma.h"
#include "console/ppu/ppu.h"
#include "console/snes.h"
#include "console/snes_bus.h"
#include "console/ppu/ws_shadow.h"
#include "host/base/dorvak_log.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"

namespace {
constexpr uint32_t kNoImageSramSize = 2048;
}  // namespace

Snes* SnesInit(const uint8_t* image, size_t size) {
  const RtlGameInfo* game = g_rtl_game_info;
  if (!game) {
    DorvakLogPrint(stderr, "[dorvak] SnesInit: no game registered; call RtlRegisterGame first\n");
    return nullptr;
  }
  g_snes = snes_init(g_ram);
  if (!g_snes) return nullptr;
  // Audio port events carry the emulated frame number.
  audio_trace_set_frame_source([] { return static_cast<uint32_t>(snes_frame_counter); });
  // The shadow world stamps the game's tilemap writes with the frame number.
  WsShadowSetFrameSource([] { return static_cast<uint32_t>(snes_frame_counter); });
  cpu_state_init(&g_cpu, g_ram);
  cart_set_master_clock_source(g_snes->cart, &g_cpu.published_master);
  // General DMA charges its time to the guest CPU's clock.
  snes_bus_set_cpu_master_counter(&g_cpu.master_cycles);
  // Audio port stamps follow the guest CPU's clock and frame number.
  apu_sync_set_clock_source(&g_cpu.master_cycles, &snes_frame_counter);
  g_snes_cpu = g_snes->cpu;
  g_dma = g_snes->dma;
  g_ppu = g_snes->ppu;

  if (size != 0) {
    if (!snes_loadRom(g_snes, image, size)) return nullptr;
    g_rom = g_snes->cart->rom;
    if (game->initialize) game->initialize();
    snes_reset(g_snes, true);
    rtl_reset_host_pacing();
    g_snes->masterClock = g_cpu.master_cycles;
    SnesEnterNativeMode();
  } else {
    Cart* cart = g_snes->cart;
    cart_load(cart, cart->type, nullptr, 0, kNoImageSramSize);
    if (game->initialize) game->initialize();
    ppu_reset(g_ppu);
    dma_reset(g_dma);
  }
  g_sram = g_snes->cart->ram;
  g_sram_size = g_snes->cart->ramSize;
  return g_snes;
}

void SnesEnterNativeMode() {
  CpuRegs* c = g_snes_cpu;
  if (!c) return;
  c->e = 0;
  c->sp = 0x01FF;
  c->dp = 0;
  c->i = 1;
  c->d = 0;
  c->xf = 0;
  c->mf = 0;
}
