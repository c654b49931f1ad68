/*
 * Remembers tilemap entries for two background layers by position, so tiles beyond the 256 console
 * columns can show what belongs there rather than whatever the wrapping tilemap holds.
 * WsShadowSetWorld allocates a layer's maps and gives its position, WsShadowFrame captures the
 * visible window into them, and WsShadowOnVramWrite adds later tilemap writes. WsShadowTile
 * answers from the maps, then from a detected repeating pattern, then with a blank tile, and
 * finally with the entry it was given. A request lasts one frame, so WsShadowSetWorld or
 * WsShadowSetPeriodicFold has to be called again before each WsShadowFrame. All state is static
 * and shared by these functions.
 */
#include "console/ppu/ws_shadow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "console/ppu/ppu.h"
#include "host/base/dorvak_log.h"

namespace {

constexpr size_t kTiles = size_t(kWsShadowCols) * kWsShadowRows;
// One bit per cell, so the cell count has to be a multiple of eight for the last cells to have a
// byte.
constexpr size_t kBitmapBytes = kTiles / 8;
constexpr int kPeriods[] = {4, 8, 16};
constexpr int kYLogMax = 200;
constexpr int kSnapCells = kWsShadowSnapRows * kWsShadowSnapCols;

// The result of fold_period for one tilemap row, good only while the first visible column equals
// first. A period of 0 is a cached answer too: no pattern was found.
struct PeriodCache {
  uint8_t valid, first, period;
};

// Cells are packed row after row with a stride of cols, not of kWsShadowSnapCols, so index them as
// r * cols + c. A flag is 1 for a non-empty entry.
struct Snapshot {
  uint16_t tiles[kSnapCells];
  uint8_t flags[kSnapCells];
  int cols, rows;
  int worldCol;
};

// What the vertical estimator remembers between frames.
struct Estimator {
  bool havePrev;
  uint32_t prevWorldY;
  uint32_t prevScrollY;
  bool baseKnown;
  uint16_t rememberedBase;
};

// The four map pointers are owned here and are either all set or all null. An entry of map means
// something only while its presence bit is set; a prefill bit marks a tile supplied ahead of the
// game, which later data may replace.
struct ShadowLayer {
  uint8_t enableRequest, active, wide64, periodicFold, worldSetThisFrame;
  int32_t direction;
  uint8_t shift;
  uint32_t worldX, worldY, scrollX, scrollY;
  uint16_t tilemapBase;
  uint16_t* map;
  uint8_t* presence;
  uint8_t* prefill;
  // Low eight bits of the frame counter at the last VRAM write to the cell; 0 reads as no write.
  uint8_t* age;
  Estimator est;
  uint32_t blankTile;  // tile + 1, 0 = none
  uint8_t retainHistory;
  int32_t captureCols;
  int32_t westKeep, eastKeep;
  int32_t respectWindow;
  uint8_t rejectEastEcho;
  Snapshot prev;
  const uint16_t* vram;
  PeriodCache periods[32];
};

ShadowLayer s_layers[2];
uint64_t s_marginStats[2][kWsStatCount];
WsShadowFrameFn s_frame_source = nullptr;
Snapshot s_current;  // scratch for the frame step
int s_ylog_lines = 0;
int s_ylog_on = -1;

ShadowLayer* layer_at(int layer) { return layer == 0 || layer == 1 ? &s_layers[layer] : nullptr; }

bool cell_ok(int column, int row) { return column >= 0 && column < kWsShadowCols && row >= 0 && row < kWsShadowRows; }

size_t cell(int column, int row) { return size_t(column) + size_t(row) * kWsShadowCols; }

bool bit(const uint8_t* map, size_t i) { return (map[i >> 3] >> (i & 7)) & 1; }
void set_bit(uint8_t* map, size_t i) { map[i >> 3] = static_cast<uint8_t>(map[i >> 3] | (1u << (i & 7))); }
void clear_bit(uint8_t* map, size_t i) { map[i >> 3] = static_cast<uint8_t>(map[i >> 3] & ~(1u << (i & 7))); }

// The shift is 0 until the first active frame, and 8-pixel tiles are assumed until then.
int shift_of(const ShadowLayer& l) { return l.shift ? l.shift : 3; }

uint32_t frame_counter() { return s_frame_source ? s_frame_source() : 0; }

// enableRequest covers the time before WsShadowFrame and active the time after it, so tiles may be
// supplied on either side of the frame step.
bool requested(const ShadowLayer& l) { return l.map && (l.enableRequest || l.active); }

// Bit 9 is ignored, so 0x0000 and 0x0200 are both empty, as is 0x0DAE.
bool empty_entry(uint16_t e) { return (e & 0xFDFF) == 0 || e == 0x0DAE; }

// Clearing the prefill bit makes the tile firm: WsShadowPrefillTile can no longer replace it.
void store(ShadowLayer& l, size_t i, uint16_t tile) {
  l.map[i] = tile;
  set_bit(l.presence, i);
  clear_bit(l.prefill, i);
}

// Wipes the whole layer, its settings included, not just the pointers.
void free_maps(ShadowLayer& l) {
  free(l.map);
  free(l.presence);
  free(l.prefill);
  free(l.age);
  memset(&l, 0, sizeof l);
}

// All or nothing: if one allocation fails, the others are released and the next call starts
// afresh. Zeroed memory means that each cell begins as unknown.
bool allocate_maps(ShadowLayer& l) {
  if (l.map) return true;
  l.map = static_cast<uint16_t*>(calloc(kTiles, sizeof(uint16_t)));
  l.presence = static_cast<uint8_t*>(calloc(kBitmapBytes, 1));
  l.prefill = static_cast<uint8_t*>(calloc(kBitmapBytes, 1));
  l.age = static_cast<uint8_t*>(calloc(kTiles, 1));
  if (l.map && l.presence && l.prefill && l.age) return true;
  free_maps(l);
  return false;
}

// The tiles themselves can stay, because nothing reads them without a presence bit.
void clear_knowledge(ShadowLayer& l) {
  if (!l.map) return;
  memset(l.presence, 0, kBitmapBytes);
  memset(l.prefill, 0, kBitmapBytes);
  memset(l.age, 0, kTiles);
}

// VRAM word of tilemap column col (0-63, the upper 32 in the second screen) of row t.
uint16_t fold_tile(const ShadowLayer& l, int t, int col) {
  const int adr = l.tilemapBase + t * 32 + (col & 31) + ((col & 32) ? 1024 : 0);
  return l.vram[adr & 0x7FFF];
}

// Tries the shortest period first and accepts it when the 32 columns from m on agree with
// themselves p columns later. For p = 8 that is 24 comparisons, m + 0 against m + 8 up to m + 23
// against m + 31.
int fold_period(ShadowLayer& l, int t, int m) {
  PeriodCache& c = l.periods[t];
  if (c.valid && c.first == m) return c.period;
  int found = 0;
  for (int p : kPeriods) {
    bool fits = true;
    for (int k = 0; k <= 31 - p && fits; ++k)
      fits = fold_tile(l, t, (m + k) & 63) == fold_tile(l, t, (m + p + k) & 63);
    if (fits) {
      found = p;
      break;
    }
  }
  c = {1, static_cast<uint8_t>(m), static_cast<uint8_t>(found)};
  return found;
}

// --- Frame step ----------------------------------------------------------------------------

void capture_window(const ShadowLayer& l, const Ppu* ppu, int layer, Snapshot& snap) {
  const int s = shift_of(l);
  // At least the console width, 32 or 16 columns, and never over 32 before the partial column is
  // added. With worldX 19 and 8-pixel tiles the view starts 3 pixels into column 2, so 33 columns
  // are taken.
  snap.cols = std::min(32, std::max(256 >> s, static_cast<int>(l.captureCols)));
  if (l.worldX & ((1u << s) - 1)) ++snap.cols;
  snap.rows = s == 4 ? 16 : 29;
  snap.worldCol = static_cast<int>(l.worldX >> s);
  const int base = (ppu->bgsc[layer] << 8) & 0xFC00;
  const int col0 = static_cast<int>(l.scrollX >> s), row0 = static_cast<int>(l.scrollY >> s);
  for (int r = 0; r < snap.rows; ++r) {
    for (int c = 0; c < snap.cols; ++c) {
      // The tilemap wraps after 32 columns, or after 64 when two screens lie side by side; the
      // second screen starts 0x400 words further on.
      const int tc = (col0 + c) & (l.wide64 ? 63 : 31);
      const int adr = base + ((row0 + r) & 31) * 32 + (tc & 31) + ((tc & 32) ? 0x400 : 0);
      const uint16_t e = ppu->vram[adr & 0x7FFF];
      snap.tiles[r * snap.cols + c] = e;
      snap.flags[r * snap.cols + c] = !empty_entry(e);
    }
  }
}

int sign(int v) { return (v > 0) - (v < 0); }

struct Profile {
  int rows[kWsShadowSnapRows];
  int total;
};

Profile profile_of(const Snapshot& s) {
  Profile p{};
  for (int r = 0; r < s.rows; ++r)
    for (int c = 0; c < s.cols; ++c) p.rows[r] += s.flags[r * s.cols + c];
  for (int r = 0; r < s.rows; ++r) p.total += p.rows[r];
  return p;
}

// The row holding most non-empty cells (at least 5, the later row on ties), else the last
// non-empty row, else -1.
int deck_row(const Profile& p, int rows) {
  int best = -1, last = -1;
  for (int r = 0; r < rows; ++r) {
    if (p.rows[r] > 0) last = r;
    if (p.rows[r] >= 5 && (best < 0 || p.rows[r] >= p.rows[best])) best = r;
  }
  return best >= 0 ? best : last;
}

// Pairs row k of a with row k - shift of b, so a positive shift means that the content moved up in
// the view. The sum of the smaller counts is greatest where the profiles line up.
int mass_overlap(const Profile& a, int arows, const Profile& b, int brows, int shift) {
  int sum = 0;
  for (int k = 0; k < arows; ++k) {
    const int j = k - shift;
    if (j >= 0 && j < brows) sum += std::min(a.rows[k], b.rows[j]);
  }
  return sum;
}

struct Signals {
  int est, mass, reveal, deck, worldDy, wrap;
  int bestScore, curDeck;
};

// Compares two snapshots and gathers independent hints about vertical movement. Signs agree
// throughout: positive means the view moved down, so content now sits in a higher row. It reads
// the positions of the last frame from l.est and must run before frame_retained overwrites them.
Signals estimate(const ShadowLayer& l, const Snapshot& prev, const Snapshot& cur) {
  Signals g{};
  g.bestScore = -1;
  // est: the shift under which the two snapshots' tiles agree best.
  int best_dy = 0, best = -1, count = 0;
  for (int dy = -8; dy <= 8; ++dy) {
    const int sc = ScoreLiveViewportDy(prev.tiles, prev.flags, prev.cols, prev.rows, prev.worldCol, cur.tiles,
                                       cur.flags, cur.cols, cur.rows, cur.worldCol, dy, &count);
    if (sc > best) best = sc, best_dy = dy;
  }
  const int zero = ScoreLiveViewportDy(prev.tiles, prev.flags, prev.cols, prev.rows, prev.worldCol, cur.tiles,
                                       cur.flags, cur.cols, cur.rows, cur.worldCol, 0, &count);
  g.bestScore = best;
  // A shift has to beat standing still by two points, unless standing still could not be scored at
  // all. This keeps near ties from moving the history.
  if (best_dy != 0 && best >= 0 && (zero < 0 || best >= zero + 2)) g.est = sign(best_dy);

  const Profile pp = profile_of(prev), cp = profile_of(cur);
  // Sparse pictures give no usable profile. The limit also keeps the centroid divisions below from
  // dividing by zero.
  if (pp.total >= 8 && cp.total >= 8) {
    // mass: the shift that lines up the two row-occupancy profiles.
    int best_shift = 0, best_overlap = -1;
    for (int sh = -8; sh <= 8; ++sh) {
      const int o = mass_overlap(pp, prev.rows, cp, cur.rows, sh);
      if (o > best_overlap) best_overlap = o, best_shift = sh;
    }
    if (best_shift != 0 && best_overlap > mass_overlap(pp, prev.rows, cp, cur.rows, 0) + 2) g.mass = sign(best_shift);
    // reveal: rows newly filled at one edge, else the move of the occupancy centroid.
    const int ptop = pp.rows[0] + pp.rows[1], ctop = cp.rows[0] + cp.rows[1];
    const int pbot = pp.rows[prev.rows - 1] + pp.rows[prev.rows - 2], cbot = cp.rows[cur.rows - 1] + cp.rows[cur.rows - 2];
    // Example: one filled cell in the top two rows before and three now gives 3 > max(2, 2), so
    // new content came in at the top and the view moved up.
    if (ctop > std::max(2, ptop + 1)) {
      g.reveal = -1;
    } else if (cbot > std::max(2, pbot + 1)) {
      g.reveal = 1;
    } else {
      double pc = 0, cc = 0;
      for (int r = 0; r < prev.rows; ++r) pc += double(r) * pp.rows[r];
      for (int r = 0; r < cur.rows; ++r) cc += double(r) * cp.rows[r];
      g.reveal = sign(static_cast<int>(std::lround(pc / pp.total - cc / cp.total)));
    }
  }
  const int pd = deck_row(pp, prev.rows);
  g.curDeck = deck_row(cp, cur.rows);
  if (pd >= 0 && g.curDeck >= 0) g.deck = sign(pd - g.curDeck);

  const int s = shift_of(l);
  const int wdy = static_cast<int>(l.worldY >> s) - static_cast<int>(l.est.prevWorldY >> s);
  // A jump of more than eight rows is taken as a change of place, not a scroll, and leaves worldDy
  // at 0.
  if (wdy >= -8 && wdy <= 8) g.worldDy = wdy;
  const int tile = 1 << s;
  const int pf = static_cast<int>(l.est.prevScrollY & (tile - 1)), cf = static_cast<int>(l.scrollY & (tile - 1));
  // With 8-pixel tiles, going from scrollY 14 to 17 changes the fine part from 6 to 1, which gives
  // wrap 1.
  if (pf >= tile - 3 && cf < 3) g.wrap = 1;        // scrolled down across a tile boundary
  else if (pf < 3 && cf >= tile - 3) g.wrap = -1;  // scrolled up across one
  return g;
}

// How the signals combine into the applied step (-1, 0 or +1 rows):
//  - est compares the tiles themselves; when it counts it decides alone;
//  - otherwise a weighted vote: the fine scroll crossing a tile boundary (wrap) is what
//    shifts viewport rows against their content, so it counts twice; the sign of the game's
//    world dy, mass, reveal and deck count once each. The step is the vote's sign when the
//    vote reaches 2 either way, so no single weak signal moves the kept history.
int combine(const Signals& g) {
  if (g.est) return g.est;
  // A wrap alone reaches 2 and moves one row; a wrap of 1 against a deck of -1 leaves 1 and moves
  // nothing.
  const int vote = 2 * g.wrap + sign(g.worldDy) + g.mass + g.reveal + g.deck;
  return std::abs(vote) >= 2 ? sign(vote) : 0;
}

// Moves known tiles by step rows within the given columns. Where the source row is unknown or
// outside the band, the destination becomes unknown too, so no stale tile is left behind.
void move_rows(ShadowLayer& l, int col0, int col1, int rows, int step) {
  for (int c = std::max(col0, 0); c < std::min(col1, kWsShadowCols); ++c) {
    for (int k = 0; k < rows; ++k) {
      // Rows are visited in the direction that reads each source before it is overwritten: from
      // the top for a positive step, from the bottom for a negative one.
      const int dst = step > 0 ? k : rows - 1 - k;
      const int src = dst + step;
      const size_t di = cell(c, dst);
      if (src < 0 || src >= rows || !bit(l.presence, cell(c, src))) {
        clear_bit(l.presence, di);
        clear_bit(l.prefill, di);
        continue;
      }
      const size_t si = cell(c, src);
      l.map[di] = l.map[si];
      set_bit(l.presence, di);
      if (bit(l.prefill, si)) set_bit(l.prefill, di);
      else clear_bit(l.prefill, di);
    }
  }
}

void forget_columns(ShadowLayer& l, int col0, int col1, int rows) {
  for (int c = std::max(col0, 0); c < std::min(col1, kWsShadowCols); ++c)
    for (int r = 0; r < rows; ++r) clear_bit(l.presence, cell(c, r));
}

// Here rows count from the top of the view while columns are world columns. A vertical scroll
// therefore has to shift the kept strip west of the view, which the capture no longer refreshes.
// The order matters: estimate against the old snapshot, move the strip, store the new capture,
// drop what is too far away, then save the snapshot.
void frame_retained(ShadowLayer& l, int layer, const Ppu* ppu) {
  const uint16_t base = static_cast<uint16_t>((ppu->bgsc[layer] << 8) & 0xFC00);
  // Another tilemap base means other content, so everything remembered is dropped.
  if (!l.est.baseKnown || l.est.rememberedBase != base) {
    clear_knowledge(l);
    l.est.baseKnown = true;
    l.est.rememberedBase = base;
  }
  Snapshot& cur = s_current;
  capture_window(l, ppu, layer, cur);
  const int s = shift_of(l);
  const int band_rows = s == 4 ? 20 : 33;
  const int vx = cur.worldCol;
  // A westKeep of 0 means the default of 12 columns, not none.
  const int keep = l.westKeep ? l.westKeep : 12;

  Signals g{};
  int step = 0;
  if (l.est.havePrev) {
    g = estimate(l, l.prev, cur);
    step = combine(g);
  }
  if (step) move_rows(l, vx - keep, vx, band_rows, step);

  for (int r = 0; r < cur.rows; ++r) {
    for (int c = 0; c < cur.cols; ++c) {
      const int col = vx + c;
      if (!cell_ok(col, r)) continue;
      const size_t i = cell(col, r);
      // An empty entry fills only an unknown cell, so a tile that is already known survives when
      // the game blanks it.
      if (cur.flags[r * cur.cols + c] || !bit(l.presence, i)) store(l, i, cur.tiles[r * cur.cols + c]);
    }
  }
  // Forgets the 16 columns just west of the kept strip, which old tiles enter as the view moves
  // east. The next lines do the same for 8 columns beyond the eastern limit.
  forget_columns(l, vx - keep - 16, vx - keep, band_rows);
  const int east = vx + cur.cols + l.eastKeep;
  forget_columns(l, east, east + 8, band_rows);

  if (s_ylog_on < 0) {
    const char* v = getenv("CORVANE_WS_YLOG");
    s_ylog_on = v && v[0] == '1';
  }
  // Logging stops after kYLogMax lines, counted over both layers together.
  if (s_ylog_on && s_ylog_lines < kYLogMax) {
    ++s_ylog_lines;
    DorvakLogPrint(stderr,
                   "[ws_ylog] est=%d mass=%d reveal=%d deck_d=%d world_dty=%d apply=%d ldeck=%d best=%d id=%d wy=%u "
                   "sy=%u wrap=%d\n",
                   g.est, g.mass, g.reveal, g.deck, g.worldDy, step, g.curDeck, g.bestScore, layer, l.worldY,
                   l.scrollY, g.wrap);
  }
  memcpy(&l.prev, &cur, sizeof cur);
  l.est.havePrev = true;
  l.est.prevWorldY = l.worldY;
  l.est.prevScrollY = l.scrollY;
}

// Rows here are world rows, so nothing needs to be moved. Each captured cell replaces the old one,
// empty entries included.
void frame_plain(ShadowLayer& l, int layer, const Ppu* ppu) {
  Snapshot& cur = s_current;
  capture_window(l, ppu, layer, cur);
  const int s = shift_of(l);
  const int row0 = static_cast<int>(l.worldY >> s);
  for (int r = 0; r < cur.rows; ++r)
    for (int c = 0; c < cur.cols; ++c)
      if (cell_ok(cur.worldCol + c, row0 + r)) store(l, cell(cur.worldCol + c, row0 + r), cur.tiles[r * cur.cols + c]);
}

void count(int layer, int x, WsShadowStat left, WsShadowStat right) { ++s_marginStats[layer][x < 0 ? left : right]; }

}  // namespace

void WsShadowSetFrameSource(WsShadowFrameFn fn) { s_frame_source = fn; }

// Files a tilemap write under the world cell it will appear in. The tilemap gives a position only
// modulo its size, so the missing part comes from the layer's current world position.
void WsShadowOnVramWrite(uint16_t address, uint16_t value) {
  for (ShadowLayer& l : s_layers) {
    if (!l.active || !l.map) continue;
    const int s = shift_of(l);
    // The 16-bit cast turns an address below the base into a large offset, which the size tests
    // then reject.
    const int d = static_cast<uint16_t>(address - l.tilemapBase);
    const int e = static_cast<int>(l.worldX >> (s + 5));
    int c, r;
    if (!l.wide64) {
      if (d >= 1024) continue;
      c = (d & 31) + e * 32;
      r = d >> 5;
    } else {
      if (d >= 2048) continue;
      r = (d >> 5) & 31;
      const int screen = (d >> 10) & 1;
      // The screen whose parity matches the current 32-column block is the one in view. The other
      // is being filled for the block ahead, east or west by the last direction of travel.
      if ((e & 1) == screen) c = (d & 31) + e * 32;
      else if (l.direction >= 0) c = (d & 31) + (e + 1) * 32;
      else c = (d & 31) + (e - 1) * 32;  // negative west of world block 0: dropped below
    }
    const int f = static_cast<int>(l.worldY >> s);
    // Picks the first world row at or below the top of the view that matches r modulo 32. With f =
    // 40 and r = 5, (5 - 40) & 31 is 29, giving row 69.
    const int row = f + ((r - f) & 31);
    if (!cell_ok(c, row)) continue;
    const size_t i = cell(c, row);
    store(l, i, value);
    if (l.respectWindow > 0) l.age[i] = static_cast<uint8_t>(frame_counter());
  }
}

// Folding works straight from VRAM, so it makes a layer active even without maps.
int WsShadowLayerActive(int layer) {
  const ShadowLayer* l = layer_at(layer);
  if (!l || !l->active) return 0;
  return l->periodicFold ? 1 : l->map != nullptr;
}

uint16_t WsShadowTile(int layer, int x, int v, int hofs, uint16_t address, uint16_t entry) {
  ShadowLayer* lp = layer_at(layer);
  if (!lp) return entry;
  ShadowLayer& l = *lp;
  const int s = shift_of(l);
  // A tile wholly inside the console columns keeps the game's entry; one that crosses either
  // border is looked up like the side columns.
  if (!l.active || (x >= 0 && x + (1 << s) <= 256)) return entry;
  const uint32_t tile_mask = (1u << s) - 1;
  // The distance below the scroll position is taken modulo 1024, so v = 4 with scrollY 1020 is 8
  // pixels down. With retained history only the fine scroll is added, because those rows count
  // from the top of the view.
  const int64_t wy = int64_t((static_cast<uint32_t>(v) - l.scrollY) & 0x3FF) +
                     (l.retainHistory ? int64_t(l.scrollY & tile_mask) : int64_t(l.worldY));
  const int64_t wx = int64_t(x) + int64_t(l.worldX);
  if (l.map && wx >= 0 && wy >= 0 && (wx >> s) < kWsShadowCols && (wy >> s) < kWsShadowRows) {
    const size_t i = cell(static_cast<int>(wx >> s), static_cast<int>(wy >> s));
    if (bit(l.presence, i)) {
      count(layer, x, kWsStatLeftHits, kWsStatRightHits);
      return l.map[i];
    }
  }
  count(layer, x, kWsStatLeftMisses, kWsStatRightMisses);
  if (l.periodicFold && l.vram) {
    const int d = static_cast<uint16_t>(address - l.tilemapBase);
    if (d < 2048) {
      const int t = (d >> 5) & 31;
      const int m = (hofs >> s) & 63;
      const int p = fold_period(l, t, m);
      if (p) {
        // Tile column relative to the first visible one, modulo 64. With m = 10, p = 8 and column
        // 45, u is 35, which lies outside the view, and 35 % 8 = 3 selects column 13.
        const int u = ((((d >> 10) << 5) & 63) | (d & 31)) - m;
        if (!(u & 32)) return entry;  // inside the 32 columns from the first visible one
        count(layer, x, kWsStatLeftPeriodicHits, kWsStatRightPeriodicHits);
        return fold_tile(l, t, (m + (u & 63) % p) & 63);
      }
    }
  }
  if (l.blankTile) {
    count(layer, x, kWsStatLeftBlank, kWsStatRightBlank);
    return static_cast<uint16_t>(l.blankTile - 1);
  }
  count(layer, x, kWsStatLeftPassThrough, kWsStatRightPassThrough);
  return entry;
}

uint32_t WsShadowWorldX(int layer) { return layer_at(layer) ? layer_at(layer)->worldX : 0; }
uint32_t WsShadowWorldY(int layer) { return layer_at(layer) ? layer_at(layer)->worldY : 0; }
uint32_t WsShadowScrollX(int layer) { return layer_at(layer) ? layer_at(layer)->scrollX : 0; }
uint32_t WsShadowScrollY(int layer) { return layer_at(layer) ? layer_at(layer)->scrollY : 0; }

// Retained rows follow the scroll rather than the world, so the vertical position to use changes
// with the mode.
uint32_t WsShadowPresentWorldY(int layer) {
  const ShadowLayer* l = layer_at(layer);
  if (!l) return 0;
  return l->retainHistory ? l->scrollY : l->worldY;
}

// Also sets the scroll to the same position, so a different scroll has to be given by
// WsShadowSetScroll afterwards. If the maps cannot be allocated, the layer is not requested.
void WsShadowSetWorld(int layer, uint32_t x, uint32_t y) {
  ShadowLayer* l = layer_at(layer);
  if (!l || !allocate_maps(*l)) return;
  l->enableRequest = 1;
  l->worldSetThisFrame = 1;
  // Standing still keeps the last direction, which WsShadowOnVramWrite needs to place writes to
  // the other screen.
  if (x != l->worldX) l->direction = x > l->worldX ? 1 : -1;
  l->worldX = l->scrollX = x;
  l->worldY = l->scrollY = y;
}

void WsShadowSetScroll(int layer, uint32_t x, uint32_t y) {
  if (ShadowLayer* l = layer_at(layer)) l->scrollX = x, l->scrollY = y;
}

void WsShadowSetPeriodicFold(int layer) {
  if (ShadowLayer* l = layer_at(layer)) l->enableRequest = 1, l->periodicFold = 1;
}

void WsShadowSetBlankTile(int layer, uint32_t tile) {
  // Stored plus one so that tile 0 can be a blank tile; a value of 0x10000 or more turns the blank
  // tile off.
  if (ShadowLayer* l = layer_at(layer)) l->blankTile = tile < 0x10000 ? tile + 1 : 0;
}

void WsShadowSetRetainHistory(int layer, int value) {
  if (ShadowLayer* l = layer_at(layer)) l->retainHistory = static_cast<uint8_t>(value != 0);
}

void WsShadowSetCaptureCols(int layer, int value) {
  if (ShadowLayer* l = layer_at(layer)) l->captureCols = value;
}

void WsShadowSetRejectEastEcho(int layer, int value) {
  if (ShadowLayer* l = layer_at(layer)) l->rejectEastEcho = static_cast<uint8_t>(value != 0);
}

void WsShadowSetWestKeep(int layer, int n) {
  if (ShadowLayer* l = layer_at(layer)) l->westKeep = std::clamp(n, 0, 32);
}

void WsShadowSetEastKeep(int layer, int n) {
  if (ShadowLayer* l = layer_at(layer)) l->eastKeep = std::clamp(n, 0, 32);
}

void WsShadowSetRespectGameWrites(int layer, int frames) {
  // The limit stays below 256 because ages are compared modulo 256.
  if (ShadowLayer* l = layer_at(layer)) l->respectWindow = std::clamp(frames, 0, 250);
}

// The weakest source: it fills unknown cells and may replace an earlier prefill, but never a
// captured, written or forced tile. Retained layers refuse it, since their rows are not world
// rows.
void WsShadowPrefillTile(int layer, int column, int row, uint16_t tile) {
  ShadowLayer* l = layer_at(layer);
  if (!l || l->retainHistory || !requested(*l) || !cell_ok(column, row)) return;
  const size_t i = cell(column, row);
  if (!bit(l->presence, i)) {
    l->map[i] = tile;
    set_bit(l->presence, i);
    set_bit(l->prefill, i);
    ++s_marginStats[layer][kWsStatPrefillWrites];
  } else if (bit(l->prefill, i) && l->map[i] != tile) {
    l->map[i] = tile;
    ++s_marginStats[layer][kWsStatPrefillReplacements];
  }
}

void WsShadowForceTile(int layer, int column, int row, uint16_t tile) {
  ShadowLayer* l = layer_at(layer);
  if (!l || l->retainHistory || !requested(*l) || !cell_ok(column, row)) return;
  const size_t i = cell(column, row);
  const uint8_t a = l->age[i];
  // The game's own recent write wins over a forced tile.
  if (l->respectWindow > 0 && a != 0 && ((frame_counter() - a) & 255) <= uint32_t(l->respectWindow)) return;
  store(*l, i, tile);
}

namespace {
// Admits only cells left of the view and within the captured rows of a retained layer, so these
// tiles can't overwrite what the capture supplied.
bool west_viewport_cell(const ShadowLayer* l, int column, int row) {
  if (!l || !l->retainHistory || !requested(*l) || !cell_ok(column, row)) return false;
  const int s = shift_of(*l);
  return column < static_cast<int64_t>(l->worldX >> s) && row < (s == 4 ? 16 : 29);
}
}  // namespace

void WsShadowForceWestViewportTile(int layer, int column, int row, uint16_t tile) {
  ShadowLayer* l = layer_at(layer);
  if (west_viewport_cell(l, column, row)) store(*l, cell(column, row), tile);
}

void WsShadowPrefillWestViewportTile(int layer, int column, int row, uint16_t tile) {
  ShadowLayer* l = layer_at(layer);
  if (west_viewport_cell(l, column, row) && !bit(l->presence, cell(column, row))) store(*l, cell(column, row), tile);
}

void WsShadowInvalidateTile(int layer, int column, int row) {
  ShadowLayer* l = layer_at(layer);
  if (l && l->map && cell_ok(column, row)) clear_bit(l->presence, cell(column, row));
}

// On a miss, out is left untouched. No margin statistics are counted.
int WsShadowLookupWorldTile(int layer, int column, int row, uint16_t* out) {
  const ShadowLayer* l = layer_at(layer);
  if (!l || !l->map || !cell_ok(column, row) || !bit(l->presence, cell(column, row))) return 0;
  if (out) *out = l->map[cell(column, row)];
  return 1;
}

int WsShadowDebugCell(int layer, int column, int row, uint16_t* out) {
  const ShadowLayer* l = layer_at(layer);
  if (!l || !l->map || !cell_ok(column, row)) return 0;
  const size_t i = cell(column, row);
  if (!bit(l->presence, i)) return 0;
  if (out) *out = l->map[i];
  // 2 means the tile is still a prefill, 1 that it is firm.
  return bit(l->prefill, i) ? 2 : 1;
}

void WsShadowGetMarginStats(int layer, uint64_t out[kWsStatCount]) {
  if (!out) return;
  if (layer_at(layer)) memcpy(out, s_marginStats[layer], sizeof s_marginStats[layer]);
  else memset(out, 0, sizeof(uint64_t) * kWsStatCount);
}

// Forgets tiles and requests but keeps the allocated maps, the positions and settings such as the
// blank tile, history mode and keep widths. The margin statistics go on counting.
void WsShadowReset() {
  for (ShadowLayer& l : s_layers) {
    clear_knowledge(l);
    l.enableRequest = l.active = l.wide64 = l.periodicFold = l.worldSetThisFrame = 0;
    l.est = Estimator{};
    memset(&l.prev, 0, sizeof l.prev);
    memset(l.periods, 0, sizeof l.periods);
  }
}

void WsShadowExtendEdges() {}
void WsShadowExtendSolidEdges() {}
void WsShadowContinueSeam() {}

void WsShadowFrame(const Ppu* ppu) {
  if (!ppu) return;
  for (int layer = 0; layer < 2; ++layer) {
    ShadowLayer& l = s_layers[layer];
    // Takes over the request and clears it, so a layer that nobody asks for again goes inactive on
    // the next frame.
    l.active = l.enableRequest;
    l.enableRequest = 0;
    l.worldSetThisFrame = 0;
    if (!l.active) continue;
    l.wide64 = ppu->bgsc[layer] & 1;
    l.shift = ((ppu->bgmode >> (4 + layer)) & 1) ? 4 : 3;
    l.tilemapBase = static_cast<uint16_t>((ppu->bgsc[layer] << 8) & 0xFC00);
    if (l.periodicFold) {
      l.vram = ppu->vram;
      // The tilemap may have changed since the last frame, so cached periods cannot be carried
      // over.
      memset(l.periods, 0, sizeof l.periods);
    }
    if (!l.map) continue;
    if (l.retainHistory) frame_retained(l, layer, ppu);
    else frame_plain(l, layer, ppu);
  }
}

// Scores how well the old view, moved by dy rows, matches the new one over the world columns they
// share. With dy = 1, old row 1 is compared with new row 0. The result is -1 when input is missing
// or fewer than four columns are shared.
int ScoreLiveViewportDy(const uint16_t* prev_tiles, const uint8_t* prev_flags, int prev_cols, int prev_rows,
                        int prev_world_col, const uint16_t* cur_tiles, const uint8_t* cur_flags, int cur_cols,
                        int cur_rows, int cur_world_col, int dy, int* count) {
  if (count) *count = 0;
  if (!prev_tiles || !prev_flags || !cur_tiles || !cur_flags || prev_cols <= 0 || prev_rows <= 0 || cur_cols <= 0 ||
      cur_rows <= 0)
    return -1;
  const int c0 = std::max(prev_world_col, cur_world_col);
  const int c1 = std::min(prev_world_col + prev_cols, cur_world_col + cur_cols);
  if (c1 - c0 < 4) return -1;
  int n = 0, score = 0;
  for (int k = std::max(0, dy); k < prev_rows && k <= dy + cur_rows - 1; ++k) {
    const int j = k - dy;
    for (int col = c0; col < c1; ++col) {
      const int pi = k * prev_cols + (col - prev_world_col), ci = j * cur_cols + (col - cur_world_col);
      const bool pf = prev_flags[pi], cf = cur_flags[ci];
      if (!pf && !cf) continue;
      ++n;
      // Equal tiles earn 2 and two different non-empty tiles 1; a cell filled on one side only
      // adds to n but earns nothing.
      if (pf && cf) score += prev_tiles[pi] == cur_tiles[ci] ? 2 : 1;
    }
  }
  if (count) *count = n;
  // Fewer than 16 compared cells are too few to judge by and also give -1.
  return n > 15 ? score : -1;
}
