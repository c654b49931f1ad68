// The dynamic policy's side fill from the game's world map, and the per-line sky and road patches.
// Every patch goes straight into the PPU's VRAM and is undone before the frame (or the line) is
// over, so the guest program and snapshots never see it.
#include <algorithm>

#include "console/ppu/ppu.h"
#include "console/ppu/ppu_widescreen.h"
#include "console/cart.h"
#include "console/snes.h"
#include "game/video_policy.h"
#include "game/video_state.h"
#include "runtime/common_rtl.h"

namespace {

constexpr uint32_t kStageSelector = 0x0400;
constexpr uint32_t kMapStride = 0x040C;
constexpr uint32_t kModeByte = 0x0274;
constexpr uint32_t kBg1Sc = 0x0276;
constexpr uint32_t kCameraX = 0x0402, kCameraY = 0x0406;
constexpr uint32_t kOriginX = 0x0416, kOriginY = 0x041A;
// The level's world map in work RAM, and BG1's and BG2's tile maps in VRAM (word addresses).
constexpr int kWorldStart = 0x4000, kWorldLast = 0xDFFF;
// DorvakWorldFill accepts only a BG1SC of 0x50, which on the SNES puts a 32 x 32 map at this word
// address.
constexpr uint16_t kBg1Map = 0x5000;
// Camera bounds per stage and screen, in the game's ROM (bank $00).
constexpr uint32_t kCameraBounds = 0xB028;
constexpr int kLastBoundedStage = 0x2D;
constexpr int kMaxSide = 112;

// Masked to the 32K words of VRAM. The caller must have checked g_ppu.
uint16_t& vram(uint32_t word) { return g_ppu->vram[word & 0x7FFF]; }

// The stride is the byte size of one row of screens, at 0x200 bytes and 16 columns a screen: 0x600
// gives 3 screens, or 48 columns.
int world_columns(int stride) { return (stride >> 9) * 16; }

// Work-RAM address of world tile (c, r); -1 outside the world map.
int world_entry(int c, int r, int stride) {
  // Tiles are stored screen by screen, 16 x 16 words each. Tile (18, 17) with stride 0x600 lies at
  // 0x200 + 4 + 0x600 + 0x20 = 0x824, so at address 0x4824.
  const long offset = long(c >> 4) * 512 + (c & 15) * 2 + long(r >> 4) * stride + (r & 15) * 32;
  const long address = kWorldStart + offset;
  return address <= kWorldLast ? int(address) : -1;
}

bool rom_loaded() { return g_rom && g_snes && g_snes->cart && g_snes->cart->romSize >= 0x8000; }

// Bank $00 addresses from 0x8000 map to the first 32 KB of the ROM: 0xB028 reads offset 0x3028.
// This is why rom_loaded asks for at least 0x8000 bytes.
uint16_t rom_word(uint32_t address) {
  return static_cast<uint16_t>(g_rom[address & 0x7FFF] | g_rom[(address + 1) & 0x7FFF] << 8);
}

// The upper limit leaves room for the second byte of a word.
bool rom_address(long address) { return address >= 0x8000 && address <= 0xFFFE; }

// Every visible tile must agree with BG1's map; one difference means BG1 is not showing the world
// at this camera, and the fill is refused. Both map indices wrap at 32.
bool mapping_matches(const DorvakWorldView& v) {
  const int width = world_columns(v.stride);
  if (v.col0 >= width) return false;
  for (int r = v.row0; r < v.row0 + v.nrows; ++r) {
    for (int c = v.col0; c < v.col0 + v.ncols; ++c) {
      if (c >= width) return false;
      const int entry = world_entry(c, r, v.stride);
      if (entry < 0) return false;
      const uint16_t bg1 = vram(kBg1Map + ((v.dy + r - v.row0) & 31) * 32 + ((v.dx + c - v.col0) & 31));
      if (DorvakVideoRamWord(uint32_t(entry)) != bg1) return false;
    }
  }
  return true;
}

// Narrows the sides to the current room's camera bounds.
void room_bounds(int camera_x, int camera_y, int stride, int* left, int* right) {
  const int stage = DorvakVideoRamWord(kStageSelector) >> 8;
  if (stage > kLastBoundedStage || camera_y < 0x100 || !rom_loaded()) return;
  const long table = rom_word(kCameraBounds + 2 * uint32_t(stage));
  // Byte offset of the screen's word in the stage's table. Camera coordinates start one screen in,
  // so 0x100 is the map's first screen: camera (0x280, 0x280) with stride 0x600 gives 6 + 4 - 2 =
  // 8.
  const int screen = (((camera_y >> 8) - 1) * (stride >> 8) + (camera_x >> 8) * 2 - 2) & 0xFF;
  const long q = table + screen;
  if (!rom_address(q)) return;
  const long record = rom_word(uint32_t(q));
  // The record holds the last pixel column first, made exclusive by the + 1, and then the left
  // bound.
  const long bound_right = rom_address(record) ? long(rom_word(uint32_t(record))) + 1 : 1;
  if (!rom_address(record + 2)) return;
  const long bound_left = rom_word(uint32_t(record + 2));
  // Bounds that leave less than one full screen, or lie outside the map's range, are ignored and
  // the sides keep their widths.
  if (!(bound_left > 255 && bound_left + 255 < bound_right && bound_right <= 0x8000)) return;
  // With camera 704 and bounds 660 and 1000, at most 44 pixels stay on the left and 1000 - 704 -
  // 256 = 40 on the right. A camera outside the bounds gives 0.
  if (*left > camera_x - bound_left) *left = int(std::max(0L, camera_x - bound_left));
  if (*right > bound_right - camera_x - 256) *right = int(std::max(0L, bound_right - camera_x - 256));
}

void journal_line(uint16_t* addresses, uint16_t* saved, int* count, int capacity, uint16_t word, uint16_t value) {
  // A full journal also blocks the write, so no word changes that cannot be put back.
  if (*count >= capacity) return;
  addresses[*count] = word;
  saved[*count] = vram(word);
  ++*count;
  vram(word) = value;
}

void restore_line(const uint16_t* addresses, const uint16_t* saved, int* count) {
  if (g_ppu)
    for (int i = 0; i < *count; ++i) vram(addresses[i]) = saved[i];
  *count = 0;
}

void sky_copy(uint16_t first, uint16_t second) {
  DorvakVideoState& st = g_dorvak_video;
  const uint16_t words[4] = {first, uint16_t(first + 1), second, uint16_t(second + 1)};
  static constexpr uint16_t kElement[4] = {0x04A0, 0x04A2, 0x04A4, 0x04A6};
  // All four words must hold the expected element before one is replaced, so a different sky is
  // left alone.
  for (int i = 0; i < 4; ++i)
    if (vram(words[i]) != kElement[i]) return;
  for (uint16_t w : words) journal_line(st.sky_address, st.sky_saved, &st.sky_count, 8, w, 0x10A8);
}

}  // namespace

int DorvakWorldFill() {
  DorvakVideoState& st = g_dorvak_video;
  const int camera_x = DorvakVideoRamWord(kCameraX), camera_y = DorvakVideoRamWord(kCameraY);
  const int stride = DorvakVideoRamWord(kMapStride);
  const uint8_t mode = DorvakVideoRamByte(kModeByte);
  int fill = 0;
  // These tests fix the layout that the arithmetic below relies on: mode 1 with 16 x 16 tiles on
  // BG1 and BG2, the map at its expected place, and whole screens in the stride. The camera
  // minimums keep col0 and row0 from going negative.
  if (g_ppu && (mode & 0x3F) == 0x39 && DorvakVideoRamByte(kBg1Sc) == 0x50 && stride >= 0x600 && stride <= 0x6000 &&
      stride % 0x200 == 0 && camera_x >= 0x100 && camera_y >= 0x101) {
    DorvakWorldView& v = st.view;
    const int origin_x = DorvakVideoRamWord(kOriginX), origin_y = DorvakVideoRamWord(kOriginY);
    v.col0 = (camera_x >> 4) - 16;
    v.row0 = ((camera_y - 1) >> 4) - 16;
    // Arithmetic shifts: floor towards minus infinity.
    v.dx = (camera_x - origin_x) >> 4;
    v.dy = (camera_y - 1 - origin_y) >> 4;
    // 16 columns when the camera sits on a tile edge, otherwise 17; likewise 14 or 15 rows.
    v.ncols = ((camera_x & 15) + 271) >> 4;
    v.nrows = (((camera_y - 1) & 15) + 239) >> 4;
    v.stride = stride;
    // The tile-map position only makes sense when the origin lies on whole tiles. The force switch
    // skips the comparison with VRAM, not this test.
    if (origin_x % 16 == 0 && origin_y % 16 == 0) fill = st.force ? 1 : mapping_matches(v) ? 1 : 0;
  }
  st.saved_count = 0;
  st.visible_left = st.visible_right = 0;
  if (!fill) {
    if (!g_ppu) return 0;
    // With no world map in modes 0 and 1, the full sides are shown from the PPU's own layers and
    // nothing is patched.
    if (stride == 0 && (mode & 0x06) == 0) {
      st.visible_left = st.visible_right = g_ppu->extraSpace;
      PpuSetExtraSideSpace(g_ppu, g_ppu->extraSpace, g_ppu->extraSpace, 0);
    } else {
      PpuSetExtraSideSpace(g_ppu, 0, 0, 0);
    }
    return 0;
  }
  const DorvakWorldView& v = st.view;
  const int last = v.row0 + v.nrows - 1;
  const long bottom_row = kWorldStart + long(last / 16) * stride + (last % 16) * 32;
  if (bottom_row > kWorldLast || camera_x < 256) {
    PpuSetExtraSideSpace(g_ppu, 0, 0, 0);
    return 1;
  }
  // World columns whose bottom visible row still lies inside the map.
  const long rem = 0xE000 - bottom_row;
  // Whole screens left in the map area give 16 columns each and the remainder up to 16 more: 0x210
  // bytes give 16 + 8 = 24.
  long columns = std::min((rem >> 1) & 0xFF, 16L) + (rem >> 9) * 16;
  columns = std::min(columns, long(world_columns(stride)));
  const long right_edge = columns * 16;
  if (camera_x > right_edge) {
    PpuSetExtraSideSpace(g_ppu, 0, 0, 0);
    return 1;
  }
  const int max_side = std::min<int>(g_ppu->extraSpace, kMaxSide);
  int left = std::min(max_side, camera_x - 256);
  // The camera's one-screen offset cancels the 256 visible pixels. For a 48-column world the edge
  // is 768, so camera 704 leaves 64 pixels on the right.
  int right = int(std::min<long>(max_side, right_edge - camera_x));
  room_bounds(camera_x, camera_y, stride, &left, &right);
  st.visible_left = left;
  st.visible_right = right;
  PpuSetExtraSideSpace(g_ppu, left, right, 0);
  return 1;
}

void DorvakWorldPatch() {
  DorvakVideoState& st = g_dorvak_video;
  if (!g_ppu) return;
  st.patched = 1;
  st.saved_clamp = g_ppu->clampBits;
  const DorvakWorldView& v = st.view;
  // Partly shown tiles count as whole ones: 43 pixels need 3 columns. Seven columns are the full
  // 112 pixels.
  const int lt = std::min((st.visible_left + 15) / 16, 7), rt = std::min((st.visible_right + 15) / 16, 7);
  const int width = world_columns(v.stride);
  int n = 0;
  for (int j = 0; j < v.nrows; ++j) {
    const int r = v.row0 + j;
    for (int k = -lt; k < v.ncols + rt; ++k) {
      if (k == 0) k = v.ncols;  // the visible columns already show the world
      if (k >= v.ncols + rt) break;
      const int c = v.col0 + k;
      // Rounding up to whole tiles can reach past the world's edge; those columns keep what VRAM
      // holds.
      if (c < 0 || r < 0 || c >= width) continue;
      const int entry = world_entry(c, r, v.stride);
      if (entry < 0 || n >= 512) continue;
      // At most 17 visible and 14 side columns are in play, fewer than 32, so no word is
      // journalled twice and restoring in forward order is exact.
      const uint16_t word = uint16_t(kBg1Map + ((v.dy + j) & 31) * 32 + ((v.dx + k) & 31));
      st.saved_address[n] = word;
      st.saved[n] = vram(word);
      vram(word) = DorvakVideoRamWord(uint32_t(entry));
      ++n;
    }
  }
  st.saved_count = n;
  PpuSetWidescreenLayerClamp(g_ppu, st.saved_clamp | 0x04);
}

void DorvakWorldRestore() {
  DorvakVideoState& st = g_dorvak_video;
  if (g_ppu)
    for (int i = 0; i < st.saved_count; ++i) vram(st.saved_address[i]) = st.saved[i];
  st.saved_count = 0;
}

// Runs for each line because the scroll values it reads can change during a frame.
// DorvakVideoScanlineEnd must come before the next call, as resetting the counts here would lose
// words not yet restored.
void DorvakVideoScanlineBegin(int line) {
  DorvakVideoState& st = g_dorvak_video;
  st.sky_count = 0;
  st.road_count = 0;
  if (line == 0 || !g_ppu) return;
  if (st.unique_sky && (g_ppu->bgmode & 0x3F) == 0x39 && g_ppu->bgsc[1] == 0x54 && vram(0x548B) == 0x10A8) {
    // Copies of the sky element at pixels 176..207 (A) and 432..463 (B) of BG2's map, each only
    // while it lies outside the visible 256 pixels.
    const int h = g_ppu->hofs[1] % 512;
    // At h = 208 the left edge has just passed A, and at h = 432 the right edge, 687, stops one
    // pixel short of A's next repeat at 688. The two ranges do not overlap, so at most one copy
    // changes on a line.
    if (h >= 208 && h <= 432) sky_copy(0x544B, 0x546B);
    if (h >= 464 || h <= 176) sky_copy(0x545B, 0x547B);
  }
  if (st.road) {
    const int h = g_ppu->hofs[0];
    const int coarse = h >> 4;
    const int n = ((h & 15) + 271) >> 4;
    const int side = DorvakVideoActive() ? (std::min<int>(g_ppu->extraSpace, kMaxSide) + 15) >> 4 : 0;
    const int row = ((line + g_ppu->vofs[0]) / 16) & 31;
    const int base = kBg1Map + row * 32;
    for (int k = -side; k < n + side; ++k) {
      if (k == 0) k = n;
      if (k >= n + side) break;
      // The tile 256 pixels away: the road repeats.
      const uint16_t value = vram(uint32_t(base + ((coarse + (k & 15)) & 31)));
      journal_line(st.road_address, st.road_saved, &st.road_count, 14, uint16_t(base + ((coarse + k) & 31)), value);
    }
  }
}

void DorvakVideoScanlineEnd() {
  DorvakVideoState& st = g_dorvak_video;
  restore_line(st.sky_address, st.sky_saved, &st.sky_count);
  restore_line(st.road_address, st.road_saved, &st.road_count);
}
