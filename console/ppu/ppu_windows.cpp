/*
 * Decides which columns of a scanline a layer may draw and where its extra side columns take their
 * pixels from. A layer's line starts as one span, or is cut at the window edges into ordered
 * segments with one inside bit each; margin gaps and anchor bands can then cut that list further
 * and fill a parallel array of offsets. The merge functions work on whole line buffers instead,
 * building one line out of another. The overlay writer turns a line of palette indices into 32-bit
 * pixels. Settings are read from the Ppu and results go to buffers passed in or bound by the
 * caller.
 */
#include "console/ppu/ppu_windows.h"

#include <algorithm>

namespace {

bool bg_layer(int layer) { return layer >= 0 && layer < 4; }

int idx(int x) { return x + kPpuLineOrigin; }
bool in_line(int x) { return x >= -kPpuExtraMax && x < kPpuLineLen - kPpuExtraMax; }

// Keeping the larger entry makes the result independent of the order of merges, and a zero source
// never erases anything. A column outside the buffer on either side is dropped, so callers can
// pass reflected positions without testing them first.
void merge_at(uint16_t* dst, const uint16_t* src, int x, int sx) {
  if (!in_line(x) || !in_line(sx)) return;
  uint16_t v = src[idx(sx)];
  if (v > dst[idx(x)]) dst[idx(x)] = v;
}

// The side widths are capped because a line buffer reaches no further than kPpuExtraMax columns
// beyond the console picture.
int extra_left(const Ppu* ppu) { return std::min<int>(ppu->extraLeftCur, kPpuExtraMax); }
int extra_right(const Ppu* ppu) { return std::min<int>(ppu->extraRightCur, kPpuExtraMax); }

// The span of a layer: BG layers by their widening rule, sprites and the colour window
// by the given side widths.
void layer_span(const Ppu* ppu, int layer, int line, int left, int right, int& x0, int& x1) {
  if (bg_layer(layer)) {
    if (PpuLayerWidened(ppu, layer, line)) {
      x0 = -extra_left(ppu);
      x1 = 256 + extra_right(ppu);
    } else {
      x0 = 0;
      x1 = 256;
    }
    return;
  }
  x0 = -std::clamp(left, 0, kPpuExtraMax);
  x1 = 256 + std::clamp(right, 0, kPpuExtraMax);
}

// The layer's nibble of W12SEL/W34SEL/WOBJSEL: bits 0/2 invert, 1/3 enable windows 1/2.
uint8_t window_select(const Ppu* ppu, int layer) {
  switch (layer) {
    case 0: return ppu->w12sel & 15;
    case 1: return ppu->w12sel >> 4;
    case 2: return ppu->w34sel & 15;
    case 3: return ppu->w34sel >> 4;
    case 4: return ppu->wobjsel & 15;
    default: return ppu->wobjsel >> 4;
  }
}

// Two bits per layer, lowest layer first; wobjlog holds sprites in bits 0-1 and the colour window
// in bits 2-3. The values mean 0 OR, 1 AND, 2 XOR and 3 XNOR, and matter just when both windows
// are enabled.
uint8_t window_logic(const Ppu* ppu, int layer) {
  if (bg_layer(layer)) return (ppu->wbglog >> (2 * layer)) & 3;
  return layer == kPpuLayerSprites ? (ppu->wobjlog & 3) : ((ppu->wobjlog >> 2) & 3);
}

struct WindowRange {
  bool enabled, invert, empty;
  int l, r;  // [l, r)
};

// Inversion comes after the empty test, so an empty inverted window holds every column.
bool in_window(const WindowRange& w, int x) {
  bool in = !w.empty && x >= w.l && x < w.r;
  return w.invert ? !in : in;
}

}  // namespace

bool PpuBandActive(const PpuLineBand& band, int y) { return band.start < band.end && y >= band.start && y < band.end; }

// Sprites and the colour window always count as widened. A zero wsLayerMask sets no limit, while a
// nonzero one admits only the layers whose bit is set; the other tests can only take widening
// away.
bool PpuLayerWidened(const Ppu* ppu, int layer, int y) {
  if (!bg_layer(layer)) return true;
  const uint8_t bit = static_cast<uint8_t>(1u << layer);
  if (ppu->wsLayerMask && !(ppu->wsLayerMask & bit)) return false;
  if ((ppu->clampBits | ppu->mirrorBits | ppu->repeatBits) & bit) return false;
  if (PpuBandActive(ppu->clampBand[layer], y) || PpuBandActive(ppu->repeatBand[layer], y) ||
      PpuBandActive(ppu->stretchBand[layer], y))
    return false;
  if (layer == 2 && (ppu->bg3WidenLine == 0 || y < ppu->bg3WidenLine)) return false;
  return true;
}

void PpuWindows_Clear(PpuWindows* w, const Ppu* ppu, int layer, int line) {
  int x0, x1;
  layer_span(ppu, layer, line, ppu->extraLeftCur, ppu->extraRightCur, x0, x1);
  w->edges[0] = static_cast<int16_t>(x0);
  w->edges[1] = static_cast<int16_t>(x1);
  w->count = 1;
  w->insideBits = 0;
}

// Example: sides of 40, window 1 alone enabled, not inverted and running from 0 to 99. Its left
// edge is carried to -40, its right edge becomes 100, and the list is -40, 100, 296 with
// insideBits 1, so only [100, 296) is drawn.
void PpuWindows_CalcWithExtra(PpuWindows* w, const Ppu* ppu, int layer, int line, int left, int right) {
  int x0, x1;
  layer_span(ppu, layer, line, left, right, x0, x1);
  left = std::clamp(left, 0, kPpuExtraMax);
  right = std::clamp(right, 0, kPpuExtraMax);

  const uint8_t sel = window_select(ppu, layer);
  WindowRange win[2];
  for (int n = 0; n < 2; ++n) {
    WindowRange& r = win[n];
    const int wl = ppu->wh[2 * n], wr = ppu->wh[2 * n + 1];
    r.enabled = (sel >> (2 * n + 1)) & 1;
    r.invert = (sel >> (2 * n)) & 1;
    r.empty = wr < wl;
    // An edge on the screen border is carried out to the edge of the span.
    r.l = wl == 0 ? x0 : wl;
    r.r = wr == 255 ? x1 : wr + 1;
    // Expansion is chosen per layer by windowExpansion and per window by windowExpansionMode. An
    // empty window is left out, since moving its edges apart could make it cover columns.
    if (!r.empty && layer < 6 && ((ppu->windowExpansion >> layer) & 1) && ((ppu->windowExpansionMode >> n) & 1)) {
      r.l = std::max(r.l - left, x0);
      r.r = std::min(r.r + right, right + 256);
    }
  }

  int edges[6] = {};
  int n_edges = 0;
  edges[n_edges++] = x0;
  edges[n_edges++] = x1;
  for (const WindowRange& r : win) {
    if (!r.enabled || r.empty) continue;
    for (int e : {r.l, r.r}) {
      // An edge at or beyond either end would add no segment. What remains is below x1, so the
      // search that follows stops at x1 at the latest.
      if (e <= x0 || e >= x1) continue;
      // Insert in order, without duplicates (at most six edges).
      int at = 1;
      while (edges[at] < e) ++at;
      if (edges[at] == e) continue;
      for (int j = n_edges; j > at; --j) edges[j] = edges[j - 1];
      edges[at] = e;
      ++n_edges;
    }
  }
  w->count = static_cast<uint8_t>(n_edges - 1);
  for (int i = 0; i < n_edges; ++i) w->edges[i] = static_cast<int16_t>(edges[i]);

  const uint8_t logic = window_logic(ppu, layer);
  uint8_t bits = 0;
  for (int i = 0; i < w->count; ++i) {
    // Membership changes only at edges that are in the list, so the first column of a segment
    // answers for all of it.
    const int x = edges[i];
    const bool a = in_window(win[0], x), b = in_window(win[1], x);
    bool inside;
    if (win[0].enabled && win[1].enabled) {
      switch (logic) {
        case 0: inside = a || b; break;
        case 1: inside = a && b; break;
        case 2: inside = a != b; break;
        default: inside = a == b; break;
      }
    } else if (win[0].enabled) {
      inside = a;
    } else if (win[1].enabled) {
      inside = b;
    } else {
      inside = false;
    }
    if (inside) bits |= static_cast<uint8_t>(1u << i);
  }
  w->insideBits = bits;
}

void PpuWindowsSplit(PpuWindows* w, int16_t* offsets, int x) {
  for (int i = 0; i < w->count; ++i) {
    if (!(w->edges[i] < x && x < w->edges[i + 1])) continue;
    if (w->count >= kPpuWindowMaxSegments) return;  // no room: keep the list as it is
    for (int j = w->count; j > i; --j) {
      w->edges[j + 1] = w->edges[j];
      offsets[j] = offsets[j - 1];
    }
    w->edges[i + 1] = static_cast<int16_t>(x);
    // Bits up to i stay, bit i is copied to i + 1 and the rest move up one. With insideBits 0b10
    // and a split of segment 0, the result is 0b100: both halves stay drawn and the old segment 1
    // is now segment 2.
    const unsigned low = w->insideBits & ((1u << (i + 1)) - 1);
    const unsigned high = w->insideBits >> (i + 1);
    const unsigned bit = (w->insideBits >> i) & 1;
    w->insideBits = static_cast<uint8_t>(low | bit << (i + 1) | high << (i + 2));
    ++w->count;
    return;
  }
}

int PpuApplyMarginGap(const Ppu* ppu, int layer, PpuWindows* w, int16_t* offsets) {
  if (!bg_layer(layer)) return 0;
  const PpuMarginGap& g = ppu->marginGap[layer];
  if ((!g.left && !g.right) || (!ppu->extraLeftCur && !ppu->extraRightCur)) return 0;
  // Cutting at both console borders first leaves each segment wholly on one side, so it can take a
  // single offset. Windows yield at most five segments, and these two cuts bring that to the limit
  // of seven.
  PpuWindowsSplit(w, offsets, 0);
  PpuWindowsSplit(w, offsets, 256);
  for (int i = 0; i < w->count; ++i) {
    if (w->edges[i + 1] <= 0) offsets[i] = static_cast<int16_t>(offsets[i] - g.left);
    else if (w->edges[i] >= 256) offsets[i] = static_cast<int16_t>(offsets[i] + g.right);
  }
  return w->count;
}

int PpuApplyLayerAnchorBand(const Ppu* ppu, int layer, int line, PpuWindows* w, int16_t* offsets) {
  if (!bg_layer(layer) || w->count != 1) return 0;
  const uint8_t bit = static_cast<uint8_t>(1u << layer);
  const bool extra = ppu->extraLeftCur || ppu->extraRightCur;
  if (extra && (!ppu->wsLayerMask || (ppu->wsLayerMask & bit)) &&
      !((ppu->clampBits | ppu->mirrorBits | ppu->repeatBits) & bit) &&
      !PpuBandActive(ppu->clampBand[layer], line) && !PpuBandActive(ppu->repeatBand[layer], line) &&
      !PpuBandActive(ppu->stretchBand[layer], line)) {
    // An elastic band takes precedence only where the layer's policies would let it reach the
    // sides; otherwise the anchor band is still considered.
    for (const PpuElasticBand& e : ppu->elasticBand[layer])
      if (e.count && line >= e.lineStart && line < e.lineEnd) return 0;  // the elastic band wins
  }
  const PpuAnchorBand* band = nullptr;
  for (const PpuAnchorBand& b : ppu->anchorBand[layer]) {
    if (line >= b.lineStart && line < b.lineEnd) {
      band = &b;
      break;
    }
  }
  if (!band) return 0;
  const int s = band->xStart, e = band->xEnd;
  if (!(0 < s && s < e)) return 0;
  int L, R;
  if ((ppu->hudSplit & 0x80) && ppu->extraSpace) {
    L = R = std::min<int>(ppu->extraSpace, kPpuExtraMax);
  } else {
    L = extra_left(ppu);
    R = extra_right(ppu);
  }
  if (!L && !R) return 0;
  // Example with L = R = 40, s = 100, e = 156: the edges are -40, 60, 100, 156, 196, 296. Adding
  // the offsets, [-40, 60) reads 0-99 and [196, 296) reads 156-255, while the middle stays put.
  const int edges[6] = {-L, s - L, s, e, e + R, 256 + R};
  for (int i = 0; i < 6; ++i) w->edges[i] = static_cast<int16_t>(edges[i]);
  w->count = 5;
  w->insideBits = 0b01010;  // segments 1 and 3 are blank gaps
  offsets[0] = static_cast<int16_t>(L);
  offsets[1] = offsets[2] = offsets[3] = 0;
  offsets[4] = static_cast<int16_t>(-R);
  return 1;
}

void PpuMergePaddedBackground(const Ppu* ppu, uint16_t* dst, const uint16_t* src, bool repeat, bool symmetric) {
  for (int x = 0; x < 256; ++x) merge_at(dst, src, x, x);
  const int E = std::min<int>(ppu->extraSpace, kPpuExtraMax);
  const int left = symmetric ? E : extra_left(ppu);
  const int right = symmetric ? E : extra_right(ppu);
  for (int k = 1; k <= left; ++k) merge_at(dst, src, -k, repeat ? 256 - k : k);
  // Mirroring does not repeat the border column: x = -1 takes column 1 and x = 256 takes 254.
  // Repeating takes 255 and 0 instead.
  for (int k = 0; k < right; ++k) merge_at(dst, src, 256 + k, repeat ? k : 254 - k);
}

void PpuMergeWorldMirroredBackground(const Ppu* ppu, uint16_t* dst, const uint16_t* src, int low, int high,
                                     int scroll) {
  const int lo = low - scroll, hi = high - scroll;
  if (lo >= hi) return;
  const int x0 = -extra_left(ppu), x1 = 256 + extra_right(ppu);
  for (int x = x0; x < x1; ++x) {
    int sx = x;
    // Reflection turns on the end column itself, so lo - 1 reads lo + 1 and hi reads hi - 2.
    if (x < lo) sx = 2 * lo - x;
    else if (x >= hi) sx = 2 * (hi - 1) - x;
    if (sx < x0 || sx >= x1) continue;
    merge_at(dst, src, x, sx);
  }
}

void PpuMergeElasticBackground(const Ppu* ppu, uint16_t* dst, const uint16_t* src, const PpuElasticSegment* segs,
                               int count) {
  if (!segs) return;
  const int x0 = -extra_left(ppu), x1 = 256 + extra_right(ppu);
  for (int n = 0; n < count; ++n) {
    const PpuElasticSegment& s = segs[n];
    if (!(s.x0 < s.x1 && s.sx0 < s.sx1)) continue;
    // Clipping moves only the loop bounds; the mapping still counts from s.sx0, so a partly hidden
    // segment keeps its scale. Source 0-9 stretched over -10 to 9 shows each source column twice.
    const int from = std::max<int>(s.sx0, x0), to = std::min<int>(s.sx1, x1);
    const long span = static_cast<long>(s.x1 - s.x0), dspan = static_cast<long>(s.sx1 - s.sx0) * 2;
    for (int i = from; i < to; ++i) {
      // The centre of the source interval that destination column i covers.
      const long sx = s.x0 + (static_cast<long>(i - s.sx0) * 2 + 1) * span / dspan;
      if (sx >= 0 && sx <= 255) merge_at(dst, src, i, static_cast<int>(sx));
    }
  }
}

void PpuWriteOverlayRenderLine(Ppu* ppu, int index, int line) {
  if (index < 0 || index > 4) return;
  uint32_t* surface = ppu->overlayPixels[index];
  const uint32_t pitch = ppu->overlayPitch[index];
  if (!surface || !pitch) return;
  const PpuOverlayRect& rc = ppu->overlayRect[index];
  const int row = line - 1;
  if (!(rc.x0 < rc.x1 && rc.y0 < rc.y1) || row < rc.y0 || row >= rc.y1) return;
  const int width = static_cast<int>(pitch / 4);
  // Screen x = 0 lands in surface column h, which centres the console picture: a surface 336
  // pixels wide gives h = 40.
  const int h = std::max((width - 256) / 2, 0);
  const int from = std::max({-h, static_cast<int>(rc.x0), -kPpuExtraMax});
  const int to = std::min({width - h, static_cast<int>(rc.x1), kPpuLineLen - kPpuExtraMax});
  const uint16_t* src = index < 4 ? ppu->layerLine[index] : ppu->overlaySpriteLine;
  uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(surface) + static_cast<size_t>(row) * pitch);
  for (int x = from; x < to; ++x) {
    // The low byte is the palette index, and index 0 becomes a fully transparent pixel.
    const uint8_t ci = static_cast<uint8_t>(src[idx(x)]);
    uint32_t px = 0;
    if (ci) {
      const uint16_t c = ppu->cgram[ci];
      px = 0xFF000000u | uint32_t(ppu->brightnessFull[c & 31]) << 16 | uint32_t(ppu->brightnessFull[(c >> 5) & 31]) << 8 |
           ppu->brightnessFull[(c >> 10) & 31];
    }
    out[x + h] = px;
  }
}
