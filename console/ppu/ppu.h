// The picture processing unit: register file as the CPU writes it, the VRAM/CGRAM/OAM
// ports, the beam counter latch, widescreen configuration, line buffers, the output
// binding and the three video memories.
#pragma once

#include <cstddef>
#include <cstdint>

struct SaveLoadStream;
struct Ppu;

// Line buffers hold one entry per screen x from -272 to 527 (index x + 272).
constexpr int kPpuExtraMax = 272;
constexpr int kPpuLineLen = 800;
constexpr int kPpuCaptureRows = 224;
// Saved PPU piece: header "PPU0", the length, then register file, CGRAM, OAM and VRAM.
constexpr uint32_t kPpuSaveBodyLen = 64 + 512 + 544 + 65536;

// A line range [start, end); active when start < end and start <= y < end.
struct PpuLineBand {
  uint16_t start;
  uint16_t end;
};

struct PpuAnchorBand {
  uint16_t lineStart, lineEnd;
  uint16_t xStart, xEnd;
};

struct PpuMarginGap {
  uint8_t left, right;
};

struct PpuViewportInset {
  uint8_t left, right;
};

struct PpuWorldMirrorBand {
  uint16_t lineStart, lineEnd;
  uint16_t xLow, xHigh;
};

// Source columns x0..x1 of the 256-column picture shown at destination columns sx0..sx1.
struct PpuElasticSegment {
  int16_t x0, x1, sx0, sx1;
};

struct PpuElasticBand {
  uint16_t lineStart, lineEnd;
  uint8_t count;  // 0 = slot empty, else 1..8
  PpuElasticSegment seg[8];
};

struct PpuOverlayRect {
  int16_t x0, x1, y0, y1;
  uint8_t flags;  // bit 0: exclude
  uint8_t oamFirst;
  uint8_t oamCount;
};

using PpuLineEnhancerFn = void (*)(Ppu* ppu, int line, int sub, void* ctx);

struct Ppu {
  // Register file: 64 bytes with a fixed layout (saved in the machine block).
  uint8_t inidisp;   // $2100: bit 7 forced blank, bits 0-3 brightness
  uint8_t obsel;     // $2101
  uint8_t oamaddl;   // $2102
  uint8_t oamaddh;   // $2103
  uint8_t bgmode;    // $2105
  uint8_t mosaic;    // $2106
  uint8_t bgsc[4];   // $2107-$210A
  uint8_t bg12nba;   // $210B
  uint8_t bg34nba;   // $210C
  uint8_t m7sel;     // $211A
  uint8_t setini;    // $2133
  uint16_t hofs[4];  // BG1HOFS-BG4HOFS, 10 bits
  uint16_t vofs[4];  // BG1VOFS-BG4VOFS, 10 bits
  int16_t m7matrix[4];  // M7A, M7B, M7C, M7D
  uint16_t m7x, m7y;    // 13 bits
  uint16_t m7hofs, m7vofs;  // 13 bits
  uint16_t fixedColor;  // COLDATA as BGR 5:5:5
  uint8_t w12sel, w34sel, wobjsel;
  uint8_t regReserved;
  uint8_t wh[4];  // WH0-WH3
  uint8_t wbglog, wobjlog;
  uint8_t tm, ts, tmw, tsw;
  uint8_t cgadsub;  // $2131
  uint8_t cgwsel;   // $2130

  // VRAM port.
  uint16_t vramPointer;
  uint8_t vramIncrementOnHigh;
  uint8_t vramRemapMode;
  uint16_t vramIncrement;
  uint16_t vramReadBuffer;
  // CGRAM port.
  uint8_t cgramPointer;
  uint8_t cgramSecondWrite;
  uint8_t cgramBuffer;
  // OAM port.
  uint8_t oamAdr;
  uint8_t oamInHigh;
  uint8_t oamSecondWrite;
  uint8_t oamBuffer;

  uint8_t timeOver, rangeOver;
  uint8_t bgOfsLatch1, bgOfsLatch2;
  uint8_t mosaicStartLine;
  uint8_t m7Latch;
  int32_t m7StartX, m7StartY;

  uint8_t evenFrame;
  uint8_t frameOverscan;
  uint8_t frameInterlace;

  uint16_t hCount, vCount;
  uint8_t hCountSecond, vCountSecond;
  uint8_t countersLatched;

  // Widescreen configuration and layer policies.
  uint16_t extraLeftCur, extraRightCur;
  uint16_t extraSpace;
  uint8_t extraEdge;
  uint8_t hudSplit;  // bits 0-6 HUD split lines, bit 7 always visible
  uint8_t hudXLeft, hudXRight;
  uint8_t hudOamFirst, hudOamCount;
  uint8_t hudOamLine;
  uint8_t hudOamFirst2, hudOamCount2;
  uint8_t bg3WidenLine;
  uint8_t wsLayerMask;
  uint8_t mode2Capture;  // 0 off, 1 BG1, 2 BG2
  uint8_t mode2CaptureColor[kPpuCaptureRows][256];
  uint8_t mode2CapturePalette[kPpuCaptureRows][256];
  uint8_t clampBits, mirrorBits, repeatBits;
  PpuLineBand clampBand[4];
  PpuLineBand repeatBand[4];
  PpuLineBand stretchBand[4];
  PpuAnchorBand anchorBand[4][2];
  PpuMarginGap marginGap[4];
  PpuWorldMirrorBand worldMirrorBand[4][2];
  PpuElasticBand elasticBand[4][6];
  PpuViewportInset viewportInset[4];
  uint8_t windowExpansion;      // 6 bits
  uint8_t windowExpansionMode;  // 2 bits
  uint8_t oamLeftHintsOn;
  uint8_t oamLeftHints[16];
  uint8_t oamRightHintsOn;
  uint8_t oamRightHints[16];

  // Sprite position history.
  int16_t historyLine;  // -1 = invalid
  int16_t spriteX[128];
  uint32_t spriteKey[128];
  uint8_t spriteSeen[16];
  uint8_t spriteStable[128];

  // Render caches.
  uint8_t mosaicSizeCached;  // size + 1
  uint8_t brightnessCached;
  uint8_t lineHasSprites;
  uint32_t renderFlags;  // bit 0 line renderer, bit 3 no sprite limits
  // Sprite line index: per line 1-256 the sprites whose rows cover it, with the OAM, sprite
  // sizes and OBJ interlace it was built from; rebuilt whenever any of them differs.
  uint8_t spriteIndexValid;
  uint8_t spriteIndexSizes;      // OBSEL bits 5-7
  uint8_t spriteIndexInterlace;  // SETINI bit 1
  uint16_t spriteIndexOam[256];
  uint8_t spriteIndexHighOam[32];
  uint64_t spriteIndexLines[256][2];
  // Output colours: CGRAM through the full brightness table, and the brightness tables as
  // words already shifted to each component's place (red, green, blue; the full table at 0,
  // the half table at 64). Rebuilt whenever CGRAM or the tables differ from these copies.
  uint8_t colourCacheValid;
  uint8_t colourCacheTables[127];  // brightnessFull then brightnessHalf
  uint16_t colourCacheCgram[256];
  uint32_t colourCacheRgb[256];
  uint32_t colourCacheShifted[3][128];
  // The brightness 0-15 whose formula the tables follow exactly (colour math may then compute
  // instead of looking up), or 0xFF when they hold anything else.
  uint8_t colourCacheLevel;

  // Line buffers.
  uint16_t mainLine[kPpuLineLen];
  uint16_t subLine[kPpuLineLen];
  uint16_t spriteLine[kPpuLineLen];
  uint16_t layerLine[4][kPpuLineLen];
  uint16_t overlaySpriteLine[kPpuLineLen];
  uint16_t overlayScratch;

  // Overlay capture and output binding.
  PpuOverlayRect overlayRect[5];
  uint32_t pitch;     // bytes per output row
  uint32_t* pixels;   // output pixels
  uint16_t* altVram;  // never set; readers fall back to vram
  uint32_t overlayPitch[5];
  uint32_t* overlayPixels[5];

  uint8_t brightnessFull[63];
  uint8_t brightnessHalf[64];
  uint8_t mosaicTable[256];

  PpuLineEnhancerFn lineEnhancer;
  void* lineEnhancerCtx;

  uint16_t cgram[256];
  uint16_t oam[256];    // low table, 512 bytes
  uint8_t highOam[32];  // high table
  uint16_t vram[0x8000];
};

extern Ppu* g_ppu;
// Debug layer mask: bits 0-3 backgrounds, bit 4 sprites.
extern uint8_t g_snes_ppu_dbg_layer_mask;

Ppu* ppu_init();
void ppu_free(Ppu* ppu);
void ppu_reset(Ppu* ppu);
void ppu_saveload(Ppu* ppu, SaveLoadStream* s);
uint8_t ppu_read(Ppu* ppu, uint8_t adr);
void ppu_write(Ppu* ppu, uint8_t adr, uint8_t val);
void ppu_checkOverscan(Ppu* ppu);
void ppu_handleVblank(Ppu* ppu);
void PpuBeginDrawing(Ppu* ppu, uint32_t* pixels, size_t pitch, uint32_t render_flags);

// VRAM word address after the VMAIN address remapping (mode 0-3).
uint16_t ppu_vram_remap(uint8_t mode, uint16_t adr);
