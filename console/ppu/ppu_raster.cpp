#include "console/ppu/ppu_raster.h"

#include <cstdio>
#include <cstring>

#include "console/ppu/ppu.h"
#include "console/snes_bus.h"

namespace {

// The frame-start state; 38 bytes in the blob, in this order.
struct RasterBase {
  uint8_t inidisp;
  uint16_t hofs[4];
  uint16_t vofs[4];
  uint8_t w12sel, w34sel, wobjsel;
  uint8_t wh[4];
  uint8_t wbglog, wobjlog;
  uint8_t tm, ts, tmw, tsw;
  uint8_t cgwsel;
  uint8_t tm2, tmw2;  // the copies restored at render begin
  uint8_t cgadsub;
  uint8_t hdmaen;  // initial HDMAEN
  // Previous scroll bytes, kept because each scroll write combines with what came before it.
  uint8_t latch1, latch2;
};

struct RasterEntry {
  uint8_t line;
  uint16_t reg;
  uint8_t value;
};

constexpr size_t kBaseBytes = 38;
// Line, a zero byte, the register in two bytes low first, the value, and another zero byte.
constexpr size_t kEntryBytes = 6;
// The 4 is the entry count stored between the base and the entries. The blob always has room for a
// full record, so its size doesn't depend on the count.
static_assert(kBaseBytes + 4 + kRasterMaxEntries * kEntryBytes == kRasterSnapshotSize);

RasterBase s_raster0;
int s_raster_count = 0;
RasterEntry s_raster[kRasterMaxEntries];
bool s_raster_armed = false;
// Index of the next entry to replay. It only moves forward until a new record, a render begin or a
// load resets it.
int s_raster_next = 0;
bool s_raster_hdmaen_pending = false;
uint8_t s_raster_hdmaen = 0;

// Accepts brightness, the BG scrolls, windows, screen selection, colour math and HDMAEN. Other
// registers are left out of the record, so replay doesn't repeat them.
bool render_relevant(uint16_t adr) {
  return adr == 0x2100 || (adr >= 0x210D && adr <= 0x2114) || (adr >= 0x2123 && adr <= 0x2131) || adr == 0x420C;
}

// The window, screen and colour-select bytes $2123-$2130 in register order.
uint8_t* base_window_byte(RasterBase& b, uint16_t adr) {
  switch (adr) {
    case 0x2123: return &b.w12sel;
    case 0x2124: return &b.w34sel;
    case 0x2125: return &b.wobjsel;
    case 0x2126:
    case 0x2127:
    case 0x2128:
    case 0x2129: return &b.wh[adr - 0x2126];
    case 0x212A: return &b.wbglog;
    case 0x212B: return &b.wobjlog;
    case 0x212C: return &b.tm;
    case 0x212D: return &b.ts;
    case 0x212E: return &b.tmw;
    case 0x212F: return &b.tsw;
    case 0x2130: return &b.cgwsel;
    default: return nullptr;
  }
}

// Applies a write to the starting state as the registers would take it, including the two-step
// scroll writes. Such a write takes effect before every timed entry at replay.
void base_write(uint16_t adr, uint8_t v) {
  RasterBase& b = s_raster0;
  if (adr >= 0x210D && adr <= 0x2114) {
    int layer = (adr - 0x210D) / 2;
    if ((adr - 0x210D) % 2 == 0) {
      // The new byte gives bits 8-9 and the latches the low eight. Writing 0x34 then 0x01 gives
      // 0x100 | 0x30 | 0x04 = 0x134. A horizontal write sets both latches, a vertical one only
      // latch1.
      b.hofs[layer] = static_cast<uint16_t>(((v << 8) & 0x3FF) | (b.latch1 & 0xF8) | (b.latch2 & 7));
      b.latch2 = v;
      b.latch1 = v;
    } else {
      b.vofs[layer] = static_cast<uint16_t>(((v << 8) & 0x3FF) | b.latch1);
      b.latch1 = v;
    }
  } else if (uint8_t* p = base_window_byte(b, adr)) {
    *p = v;
    // The render begin restores TM and TMW from these copies, so they must follow every write to
    // the originals.
    if (adr == 0x212C) b.tm2 = v;
    if (adr == 0x212E) b.tmw2 = v;
  } else if (adr == 0x2100) {
    b.inidisp = v;
  } else if (adr == 0x2131) {
    b.cgadsub = v;
  } else if (adr == 0x420C) {
    b.hdmaen = v;
  }
}

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Stores field by field at fixed offsets, so the blob doesn't depend on struct padding or byte
// order. Byte 1 stays zero; base_from_bytes must keep the same offsets.
void base_to_bytes(const RasterBase& b, uint8_t* p) {
  std::memset(p, 0, kBaseBytes);
  p[0] = b.inidisp;
  for (int i = 0; i < 4; ++i) put16(p + 2 + 2 * i, b.hofs[i]);
  for (int i = 0; i < 4; ++i) put16(p + 10 + 2 * i, b.vofs[i]);
  const uint8_t bytes[14] = {b.w12sel, b.w34sel, b.wobjsel, b.wh[0], b.wh[1], b.wh[2], b.wh[3],
                             b.wbglog, b.wobjlog, b.tm,      b.ts,    b.tmw,   b.tsw,   b.cgwsel};
  std::memcpy(p + 18, bytes, 14);
  p[32] = b.tm2;
  p[33] = b.tmw2;
  p[34] = b.cgadsub;
  p[35] = b.hdmaen;
  p[36] = b.latch1;
  p[37] = b.latch2;
}

void base_from_bytes(RasterBase& b, const uint8_t* p) {
  b.inidisp = p[0];
  for (int i = 0; i < 4; ++i) b.hofs[i] = get16(p + 2 + 2 * i);
  for (int i = 0; i < 4; ++i) b.vofs[i] = get16(p + 10 + 2 * i);
  uint8_t* dst[14] = {&b.w12sel, &b.w34sel, &b.wobjsel, &b.wh[0], &b.wh[1], &b.wh[2], &b.wh[3],
                      &b.wbglog, &b.wobjlog, &b.tm,      &b.ts,    &b.tmw,   &b.tsw,   &b.cgwsel};
  for (int i = 0; i < 14; ++i) *dst[i] = p[18 + i];
  b.tm2 = p[32];
  b.tmw2 = p[33];
  b.cgadsub = p[34];
  b.hdmaen = p[35];
  b.latch1 = p[36];
  b.latch2 = p[37];
}

}  // namespace

void ppu_rasterBegin(Ppu* ppu) {
  s_raster_count = 0;
  s_raster_next = 0;
  s_raster_armed = true;
  // Without a PPU the record is still emptied and armed, but the starting state keeps its earlier
  // values.
  if (!ppu) return;
  RasterBase& b = s_raster0;
  b.inidisp = ppu->inidisp;
  std::memcpy(b.hofs, ppu->hofs, sizeof b.hofs);
  std::memcpy(b.vofs, ppu->vofs, sizeof b.vofs);
  b.w12sel = ppu->w12sel;
  b.w34sel = ppu->w34sel;
  b.wobjsel = ppu->wobjsel;
  std::memcpy(b.wh, ppu->wh, sizeof b.wh);
  b.wbglog = ppu->wbglog;
  b.wobjlog = ppu->wobjlog;
  b.tm = b.tm2 = ppu->tm;
  b.ts = ppu->ts;
  b.tmw = b.tmw2 = ppu->tmw;
  b.tsw = ppu->tsw;
  b.cgwsel = ppu->cgwsel;
  b.cgadsub = ppu->cgadsub;
  b.latch1 = ppu->bgOfsLatch1;
  b.latch2 = ppu->bgOfsLatch2;
  b.hdmaen = g_corvane_last_hdmaen;
}

void ppu_rasterRecord(uint16_t adr, int line, uint8_t value) {
  if (!s_raster_armed || !render_relevant(adr)) return;
  if (line >= 1 && line <= 224) {
    // Past the capacity the rest of the frame's writes are dropped.
    if (s_raster_count < kRasterMaxEntries)
      s_raster[s_raster_count++] = RasterEntry{static_cast<uint8_t>(line), adr, value};
    return;
  }
  base_write(adr, value);
}

// Rewinds the replay and loads the starting state into the PPU. It must run before the first
// ppu_rasterApplyLine of a drawing pass; the same record can then be drawn again.
void ppu_rasterRenderBegin(Ppu* ppu) {
  if (!s_raster_armed) return;
  s_raster_hdmaen_pending = false;
  s_raster_next = 0;
  if (!ppu) return;
  const RasterBase& b = s_raster0;
  ppu->inidisp = b.inidisp;
  std::memcpy(ppu->hofs, b.hofs, sizeof b.hofs);
  std::memcpy(ppu->vofs, b.vofs, sizeof b.vofs);
  ppu->w12sel = b.w12sel;
  ppu->w34sel = b.w34sel;
  ppu->wobjsel = b.wobjsel;
  std::memcpy(ppu->wh, b.wh, sizeof b.wh);
  ppu->wbglog = b.wbglog;
  ppu->wobjlog = b.wobjlog;
  ppu->ts = b.ts;
  ppu->tsw = b.tsw;
  ppu->tm = b.tm2;
  ppu->tmw = b.tmw2;
  ppu->cgwsel = b.cgwsel;
  ppu->cgadsub = b.cgadsub;
  // The latches go back too, so the first replayed scroll write combines with the same earlier
  // byte as when it was recorded.
  ppu->bgOfsLatch1 = b.latch1;
  ppu->bgOfsLatch2 = b.latch2;
}

// Replays the entries due up to and including this line, in recorded order, and returns the
// cursor. Lines must be asked for in ascending order; skipped lines are caught up, so a call for
// 10 after 7 also applies entries of 8 and 9.
int ppu_rasterApplyLine(Ppu* ppu, int line) {
  if (!s_raster_armed) return s_raster_next;
  uint8_t l = static_cast<uint8_t>(line);
  while (s_raster_next < s_raster_count && s_raster[s_raster_next].line <= l) {
    const RasterEntry& e = s_raster[s_raster_next];
    if (e.reg == 0x420C) {
      // HDMAEN isn't a PPU register, so it is held for the caller to take. If several are due
      // before it is taken, the last value wins.
      s_raster_hdmaen_pending = true;
      s_raster_hdmaen = e.value;
    } else {
      // ppu_write takes the low byte of the address: 0x2126 becomes 0x26.
      ppu_write(ppu, static_cast<uint8_t>(e.reg), e.value);
    }
    ++s_raster_next;
  }
  return s_raster_next;
}

// Returns 1 once per pending value and clears it, even when out is null.
int ppu_rasterTakeHdmaen(uint8_t* out) {
  if (!s_raster_hdmaen_pending) return 0;
  if (out) *out = s_raster_hdmaen;
  s_raster_hdmaen_pending = false;
  return 1;
}

uint8_t ppu_rasterInitialHdmaen() { return s_raster0.hdmaen; }

size_t ppu_rasterSnapshotSize() { return kRasterSnapshotSize; }

int ppu_rasterSaveSnapshot(void* buf, size_t size) {
  if (!buf || size != kRasterSnapshotSize) return 0;
  // Every byte is written explicitly (entries past the count as zero), so equal records
  // always give equal blobs.
  uint8_t* p = static_cast<uint8_t*>(buf);
  std::memset(p, 0, kRasterSnapshotSize);
  base_to_bytes(s_raster0, p);
  uint32_t count = static_cast<uint32_t>(s_raster_count);
  for (int i = 0; i < 4; ++i) p[kBaseBytes + i] = static_cast<uint8_t>(count >> (8 * i));
  uint8_t* e = p + kBaseBytes + 4;
  for (int i = 0; i < s_raster_count; ++i, e += kEntryBytes) {
    e[0] = s_raster[i].line;
    put16(e + 2, s_raster[i].reg);
    e[4] = s_raster[i].value;
  }
  return 1;
}

bool ppu_rasterLoadSnapshot(const void* buf, size_t size) {
  if (!buf || size != kRasterSnapshotSize) return false;
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  uint32_t count = 0;
  for (int i = 0; i < 4; ++i) count |= static_cast<uint32_t>(p[kBaseBytes + i]) << (8 * i);
  // Checked before anything is changed, so a rejected blob leaves the current record as it was.
  if (count > kRasterMaxEntries) return false;
  base_from_bytes(s_raster0, p);
  s_raster_count = static_cast<int>(count);
  const uint8_t* e = p + kBaseBytes + 4;
  for (int i = 0; i < kRasterMaxEntries; ++i, e += kEntryBytes)
    s_raster[i] = i < s_raster_count ? RasterEntry{e[0], get16(e + 2), e[4]} : RasterEntry{};
  s_raster_armed = true;
  s_raster_next = 0;
  s_raster_hdmaen_pending = false;
  s_raster_hdmaen = s_raster0.hdmaen;
  return true;
}

size_t ppu_rasterDebugDump(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  size_t pos = 0;
  buf[0] = '\0';  // also when not even the first piece fits
  // Appends as much as fits; the text always stays terminated.
  auto append = [&](const char* fmt, auto... args) {
    if (pos + 1 >= size) return;
    int n = std::snprintf(buf + pos, size - pos, fmt, args...);
    if (n < 0) return;
    // snprintf returns the full length even when it cuts the text. With 4 bytes left and 8 wanted,
    // pos advances by 3 to the terminator, and later appends do nothing.
    pos += static_cast<size_t>(n) < size - pos ? static_cast<size_t>(n) : size - pos - 1;
  };
  const RasterBase& b = s_raster0;
  append("{\"count\":%d,\"armed\":%d,\"base\":{\"inidisp\":\"0x%02X\",\"tm\":\"0x%02X\",\"tmw\":\"0x%02X\","
         "\"cgadsub\":\"0x%02X\",\"bg1h\":%u,\"bg1v\":%u},\"entries\":[",
         s_raster_count, s_raster_armed ? 1 : 0, b.inidisp, b.tm2, b.tmw2, b.cgadsub, static_cast<unsigned>(b.hofs[0]),
         static_cast<unsigned>(b.vofs[0]));
  for (int i = 0; i < s_raster_count; ++i) {
    // An entry takes at most 34 characters, so stopping here leaves room for the closing brackets
    // after a listed entry. The count field still gives the full number.
    if (size - pos < 64) break;
    append("%s{\"l\":%u,\"r\":\"0x%04X\",\"v\":\"0x%02X\"}", i ? "," : "", static_cast<unsigned>(s_raster[i].line),
           static_cast<unsigned>(s_raster[i].reg), static_cast<unsigned>(s_raster[i].value));
  }
  append("]}");
  return pos;
}
