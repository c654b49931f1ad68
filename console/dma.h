// The eight DMA channels: registers $43x0-$43xF, general DMA (MDMAEN) and HDMA (HDMAEN).
#pragma once

#include <cstdint>

struct SaveLoadStream;
struct Snes;

// 26 bytes, the layout saved in the machine block.
struct DmaChannel {
  uint8_t bAdr;  // $43x1
  uint8_t reserved1;
  uint16_t aAdr;  // $43x2/$43x3
  uint8_t aBank;  // $43x4
  uint8_t reserved5;
  uint16_t size;    // $43x5/$43x6: byte count (0 = 65536) or HDMA indirect address
  uint8_t indBank;  // $43x7
  uint8_t reserved9;
  uint16_t tableAdr;  // $43x8/$43x9
  uint8_t repCount;   // $43xA, bit 7 = repeat
  uint8_t spareByte;  // $43xB and $43xF
  uint8_t dmaActive;
  uint8_t hdmaActive;
  uint8_t mode;       // DMAP bits 0-2
  uint8_t fixed;      // DMAP bit 3
  uint8_t decrement;  // DMAP bit 4
  uint8_t indirect;   // DMAP bit 6
  uint8_t fromB;      // DMAP bit 7
  uint8_t spareBit;   // DMAP bit 5
  uint8_t doTransfer;
  uint8_t terminated;
  uint8_t offIndex;
  uint8_t reserved25;
};
static_assert(sizeof(DmaChannel) == 26);

struct Dma {
  Snes* snes;
  uint8_t hdmaPendingInit;  // bit n: channel n loads its table at its next HDMA line
  DmaChannel channel[8];
  uint32_t dmaDebt;
  uint8_t dmaBusy;
};

// Size of the saved DMA piece.
constexpr int kDmaSaveSize = 222;

extern Dma* g_dma;

// Bytes per unit and B-bus offsets of each transfer mode.
extern const uint8_t kDmaTransferLength[8];
extern const uint8_t kDmaBAdrOffsets[8][4];

using DmaVramNotifyFn = void (*)(uint8_t bank, uint16_t adr, uint16_t vram_adr, uint16_t size);

Dma* dma_init(Snes* snes);
void dma_free(Dma* dma);
void dma_reset(Dma* dma);
void dma_saveload(Dma* dma, SaveLoadStream* s);
uint8_t dma_read(Dma* dma, uint16_t adr);
void dma_write(Dma* dma, uint16_t adr, uint8_t val);
void dma_startDma(Dma* dma, uint8_t val, bool hdma);
bool dma_cycle(Dma* dma);
void dma_initHdma(Dma* dma);
void dma_doHdma(Dma* dma);
uint8_t dma_hdma_pending_init_get(const Dma* dma);
void dma_hdma_pending_init_set(Dma* dma, uint8_t mask);
void dma_set_vram_notify_hook(DmaVramNotifyFn fn);
int dma_doDma(Dma* dma);
void dma_primeHdmaFirstLine(Dma* dma);
uint32_t dma_hdmaMasterEstimate(const Dma* dma);
bool dma_source_is_offmap(int cart_type, bool from_b, uint8_t bank, uint16_t adr);
