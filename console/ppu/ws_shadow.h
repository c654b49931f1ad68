// Widescreen shadow world: for BG1 and BG2, a 4096 x 512 map of world tiles filled from the
// game's tilemap writes and per-frame captures of the visible tilemap window, from which the
// background drawers take the tiles of the extra columns. Hooks the PPU calls on VRAM
// writes, the lookups the drawers make, and the operations a game layer would use to place
// and steer the world (no caller in this system enables a layer).
//
// Every operation checks its layer (0-1), world column (0-4095) and row (0-511), negative
// values included, and outside them does nothing or answers 0.
#pragma once

#include <cstdint>

struct Ppu;

constexpr int kWsShadowCols = 4096;
constexpr int kWsShadowRows = 512;
constexpr int kWsShadowSnapCols = 33;  // 32 plus one for a viewport between tile columns
constexpr int kWsShadowSnapRows = 33;

// Margin statistics, per layer, in this order.
enum WsShadowStat {
  kWsStatLeftHits,
  kWsStatLeftMisses,
  kWsStatRightHits,
  kWsStatRightMisses,
  kWsStatPrefillWrites,
  kWsStatPrefillReplacements,
  kWsStatLeftPeriodicHits,
  kWsStatRightPeriodicHits,
  kWsStatLeftBlank,
  kWsStatRightBlank,
  kWsStatLeftPassThrough,
  kWsStatRightPassThrough,
  kWsStatCount
};

// Every VRAM word write (word address 0..$7FFF, the new word).
void WsShadowOnVramWrite(uint16_t vram_word_adr, uint16_t value);
// Non-zero when the layer (0 BG1, 1 BG2; others never) answers tile lookups this frame.
int WsShadowLayerActive(int layer);
// The tilemap entry to draw for the tile whose first drawn pixel is at screen column x.
uint16_t WsShadowTile(int layer, int x, int v, int hofs, uint16_t entry_adr, uint16_t entry);
uint32_t WsShadowWorldX(int layer);
uint32_t WsShadowWorldY(int layer);
uint32_t WsShadowScrollX(int layer);
uint32_t WsShadowScrollY(int layer);
// Scroll y while history is retained (rows are viewport rows), else world y.
uint32_t WsShadowPresentWorldY(int layer);

// Places the layer's viewport in the world (pixels); allocates the maps on first use.
void WsShadowSetWorld(int layer, uint32_t x, uint32_t y);
void WsShadowSetScroll(int layer, uint32_t x, uint32_t y);
void WsShadowSetPeriodicFold(int layer);
// Tile drawn where the world knows nothing; 0x10000 or above: none.
void WsShadowSetBlankTile(int layer, uint32_t tile);
void WsShadowSetRetainHistory(int layer, int value);
void WsShadowSetCaptureCols(int layer, int value);
void WsShadowSetRejectEastEcho(int layer, int value);
void WsShadowSetWestKeep(int layer, int n);
void WsShadowSetEastKeep(int layer, int n);
void WsShadowSetRespectGameWrites(int layer, int frames);

void WsShadowPrefillTile(int layer, int column, int row, uint16_t tile);
void WsShadowForceTile(int layer, int column, int row, uint16_t tile);
void WsShadowForceWestViewportTile(int layer, int column, int row, uint16_t tile);
void WsShadowPrefillWestViewportTile(int layer, int column, int row, uint16_t tile);
void WsShadowInvalidateTile(int layer, int column, int row);
// 1 and the tile when present, else 0.
int WsShadowLookupWorldTile(int layer, int column, int row, uint16_t* out);
// 0 absent, 1 present, 2 present and prefilled; stores the tile when out is given.
int WsShadowDebugCell(int layer, int column, int row, uint16_t* out);
void WsShadowGetMarginStats(int layer, uint64_t out[kWsStatCount]);
// Forgets every tile (the allocations stay), the flags and the estimator state.
void WsShadowReset();
void WsShadowExtendEdges();
void WsShadowExtendSolidEdges();
void WsShadowContinueSeam();
// The per-frame step: the enable requests take effect and the visible window is captured.
void WsShadowFrame(const Ppu* ppu);

// Compares two tilemap snapshots (row-major, stride = their column count) with the previous
// one's rows shifted by dy; -1 (count 0) when they cannot be compared, -1 when fewer than 16
// cells were compared, else the score. count receives the number of cells compared.
int ScoreLiveViewportDy(const uint16_t* prev_tiles, const uint8_t* prev_flags, int prev_cols, int prev_rows,
                        int prev_world_col, const uint16_t* cur_tiles, const uint8_t* cur_flags, int cur_cols,
                        int cur_rows, int cur_world_col, int dy, int* count);

// The frame counter whose low byte stamps the game's writes (registered by the runtime;
// unregistered: 0).
using WsShadowFrameFn = uint32_t (*)();
void WsShadowSetFrameSource(WsShadowFrameFn fn);
