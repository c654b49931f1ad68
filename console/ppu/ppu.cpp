/*
 * Handles the CPU's side of the picture chip: ppu_write takes register bytes and feeds the VRAM,
 * CGRAM and OAM ports, and ppu_read hands back memory data, the Mode 7 product, beam counters and
 * status. The ports move one byte at a time, so latches and toggles in Ppu carry half-finished
 * words from call to call, and the order of accesses decides what is stored. The memory ports also
 * advance their own addresses. Words stored through the VRAM port are reported to two outside
 * receivers. Reset, save and load, frame flags and the output binding work on the same record; no
 * pixels are drawn here.
 */
#include "console/ppu/ppu.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "console/snes.h"
#include "console/ppu/ws_shadow.h"
#include "mods/snes_text_xlate.h"
#include "host/base/saveload_stream.h"

static_assert(std::endian::native == std::endian::little, "save blocks are little-endian");
static_assert(std::is_trivially_copyable_v<Ppu>, "the PPU record is cleared and copied as plain bytes");
// The register file keeps its documented layout so debuggers and dumps can read it raw.
static_assert(offsetof(Ppu, hofs) == 14 && offsetof(Ppu, vofs) == 22 && offsetof(Ppu, m7matrix) == 30);
static_assert(offsetof(Ppu, fixedColor) == 46 && offsetof(Ppu, wh) == 52 && offsetof(Ppu, tm) == 58);
static_assert(offsetof(Ppu, cgwsel) == 63 && offsetof(Ppu, vramPointer) == 64);

Ppu* g_ppu = nullptr;
uint8_t g_snes_ppu_dbg_layer_mask = 0xFF;

namespace {

bool s_layer_mask_read = false;

// Called once the merged word is in VRAM, with the address after remapping and masking, so both
// receivers see the place that really changed.
void notify_vram_write(uint16_t word_adr, uint16_t word) {
  snes_text_xlate_on_vram_write_c(word_adr);
  WsShadowOnVramWrite(word_adr, word);
}

uint16_t beam_h_pos() { return g_snes ? g_snes->hPos : 0; }
uint16_t beam_v_pos() { return g_snes ? g_snes->vPos : 0; }

// Advances the OAM word address; leaving either table at the wrap switches to the other.
void oam_advance(Ppu* ppu) {
  // The cast wraps 0xFF to 0. In the high table the address also runs through 256 words, so its 16
  // words repeat sixteen times before the port returns to the low table.
  ppu->oamAdr = static_cast<uint8_t>(ppu->oamAdr + 1);
  if (ppu->oamAdr == 0) ppu->oamInHigh = ppu->oamInHigh ? 0 : 1;
}

// The low table changes only in whole words: the first byte waits in oamBuffer and the second
// commits both. The high table takes each byte at once. The address moves after the second byte in
// either case.
void oam_write(Ppu* ppu, uint8_t v) {
  if (ppu->oamInHigh) {
    // The mask folds the word address onto 32 bytes: address 17 gives 34 & 0x1E = 2, the same pair
    // as address 1.
    ppu->highOam[((ppu->oamAdr * 2) & 0x1E) + ppu->oamSecondWrite] = v;
    if (ppu->oamSecondWrite) oam_advance(ppu);
  } else if (!ppu->oamSecondWrite) {
    ppu->oamBuffer = v;
  } else {
    ppu->oam[ppu->oamAdr] = static_cast<uint16_t>(v << 8 | ppu->oamBuffer);
    oam_advance(ppu);
  }
  ppu->oamSecondWrite ^= 1;
}

uint8_t oam_read(Ppu* ppu) {
  uint8_t ret;
  if (ppu->oamInHigh) {
    ret = ppu->highOam[((ppu->oamAdr * 2) & 0x1E) + ppu->oamSecondWrite];
  } else {
    uint16_t w = ppu->oam[ppu->oamAdr];
    ret = ppu->oamSecondWrite ? static_cast<uint8_t>(w >> 8) : static_cast<uint8_t>(w);
  }
  if (ppu->oamSecondWrite) oam_advance(ppu);
  ppu->oamSecondWrite ^= 1;
  return ret;
}

// Fetches at the current address and leaves the pointer alone, so callers decide whether to step
// before or after.
void vram_prefetch(Ppu* ppu) {
  ppu->vramReadBuffer = ppu->vram[ppu_vram_remap(ppu->vramRemapMode, ppu->vramPointer) & 0x7FFF];
}

void vram_write(Ppu* ppu, bool high, uint8_t v) {
  uint16_t a = ppu_vram_remap(ppu->vramRemapMode, ppu->vramPointer) & 0x7FFF;
  uint16_t& w = ppu->vram[a];
  w = high ? static_cast<uint16_t>((w & 0x00FF) | v << 8) : static_cast<uint16_t>((w & 0xFF00) | v);
  notify_vram_write(a, w);
  // VMAIN bit 7 picks which half moves the pointer, so a program writing both halves must write
  // the chosen one last. The pointer steps unremapped; remapping is applied afresh at each access.
  if ((ppu->vramIncrementOnHigh != 0) == high)
    ppu->vramPointer = static_cast<uint16_t>(ppu->vramPointer + ppu->vramIncrement);
}

// Returns the buffered word, not the one at the pointer, and refills before stepping. After the
// address is set to N, two full word reads both return word N and the third returns the next one,
// which is why programs discard the first read.
uint8_t vram_read(Ppu* ppu, bool high) {
  uint16_t buf = ppu->vramReadBuffer;
  if ((ppu->vramIncrementOnHigh != 0) == high) {
    vram_prefetch(ppu);
    ppu->vramPointer = static_cast<uint16_t>(ppu->vramPointer + ppu->vramIncrement);
  }
  return high ? static_cast<uint8_t>(buf >> 8) : static_cast<uint8_t>(buf);
}

void write_hofs(Ppu* ppu, int layer, uint8_t v) {
  // The low three bits come from a latch that only horizontal writes set, the rest of the low byte
  // from the latch shared with vertical scroll. Writing 0x34 then 0x01 gives 0x100 | 0x30 | 0x04 =
  // 0x134.
  ppu->hofs[layer] = static_cast<uint16_t>(((v << 8) & 0x3FF) | (ppu->bgOfsLatch1 & 0xF8) |
                                           (ppu->bgOfsLatch2 & 7));
  ppu->bgOfsLatch1 = v;
  ppu->bgOfsLatch2 = v;
}

void write_vofs(Ppu* ppu, int layer, uint8_t v) {
  ppu->vofs[layer] = static_cast<uint16_t>(((v << 8) & 0x3FF) | ppu->bgOfsLatch1);
  ppu->bgOfsLatch1 = v;
}

// Mode 7 registers share one latch: the new byte is the high half, the previous one the low.
uint16_t m7_latched13(Ppu* ppu, uint8_t v) {
  uint16_t r = static_cast<uint16_t>(((v << 8) & 0x1FFF) | ppu->m7Latch);
  ppu->m7Latch = v;
  return r;
}

// The first read gives the low byte and the second only bit 8: a count of 261 (0x105) reads as
// 0x05, then 1. The caller's toggle is flipped each time.
uint8_t counter_read(uint16_t count, uint8_t& second) {
  uint8_t r = second ? static_cast<uint8_t>((count >> 8) & 1) : static_cast<uint8_t>(count);
  second ^= 1;
  return r;
}

}  // namespace

uint16_t ppu_vram_remap(uint8_t mode, uint16_t a) {
  switch (mode & 3) {
    // Rotates the low 8 bits left by three, so consecutive pointers reach the same row of
    // consecutive 8-word characters: 0, 1, 2 become 0, 8, 16, and 0x21 becomes 0x09. Modes 2 and 3
    // do the same over 9 and 10 bits.
    case 1: return static_cast<uint16_t>((a & 0xFF00) | ((a << 3) & 0xF8) | ((a >> 5) & 7));
    case 2: return static_cast<uint16_t>((a & 0xFE00) | ((a << 3) & 0x1F8) | ((a >> 6) & 7));
    case 3: return static_cast<uint16_t>((a & 0xFC00) | ((a << 3) & 0x3F8) | ((a >> 7) & 7));
    default: return a;
  }
}

Ppu* ppu_init() {
  Ppu* ppu = static_cast<Ppu*>(std::calloc(1, sizeof(Ppu)));
  if (!ppu) return nullptr;
  // Zero would pass for a real line number, so the empty sprite history needs -1.
  ppu->historyLine = -1;
  return ppu;
}

void ppu_free(Ppu* ppu) { std::free(ppu); }

void ppu_reset(Ppu* ppu) {
  if (!ppu) return;
  // The output binding belongs to the host and survives a console reset.
  uint32_t* pixels = ppu->pixels;
  uint32_t pitch = ppu->pitch;
  uint32_t flags = ppu->renderFlags;
  uint32_t overlay_pitch[5];
  uint32_t* overlay_pixels[5];
  std::memcpy(overlay_pitch, ppu->overlayPitch, sizeof overlay_pitch);
  std::memcpy(overlay_pixels, ppu->overlayPixels, sizeof overlay_pixels);
  // Everything not copied above is lost, including the video memories, the line enhancer and the
  // widescreen settings, which must be set again after a reset.
  std::memset(static_cast<void*>(ppu), 0, sizeof(Ppu));
  ppu->pixels = pixels;
  ppu->pitch = pitch;
  ppu->renderFlags = flags;
  std::memcpy(ppu->overlayPitch, overlay_pitch, sizeof overlay_pitch);
  std::memcpy(ppu->overlayPixels, overlay_pixels, sizeof overlay_pixels);
  ppu->vramIncrement = 1;
  ppu->historyLine = -1;
}

void ppu_saveload(Ppu* ppu, SaveLoadStream* s) {
  if (!ppu || !s) return;
  // The header is written on save; on load it is read into these locals and ignored.
  char magic[4] = {'P', 'P', 'U', '0'};
  uint32_t len = kPpuSaveBodyLen;
  saveload_transfer(s, magic, 4);
  saveload_value(s, len);
  // Register file, field by field in its fixed layout.
  saveload_value(s, ppu->inidisp);
  saveload_value(s, ppu->obsel);
  saveload_value(s, ppu->oamaddl);
  saveload_value(s, ppu->oamaddh);
  saveload_value(s, ppu->bgmode);
  saveload_value(s, ppu->mosaic);
  saveload_transfer(s, ppu->bgsc, 4);
  saveload_value(s, ppu->bg12nba);
  saveload_value(s, ppu->bg34nba);
  saveload_value(s, ppu->m7sel);
  saveload_value(s, ppu->setini);
  for (auto& v : ppu->hofs) saveload_value(s, v);
  for (auto& v : ppu->vofs) saveload_value(s, v);
  for (auto& v : ppu->m7matrix) saveload_value(s, v);
  saveload_value(s, ppu->m7x);
  saveload_value(s, ppu->m7y);
  saveload_value(s, ppu->m7hofs);
  saveload_value(s, ppu->m7vofs);
  saveload_value(s, ppu->fixedColor);
  saveload_value(s, ppu->w12sel);
  saveload_value(s, ppu->w34sel);
  saveload_value(s, ppu->wobjsel);
  // Keeps the register part at 64 bytes; on load the byte lands in this local and is dropped.
  uint8_t reserved = 0;
  saveload_value(s, reserved);
  saveload_transfer(s, ppu->wh, 4);
  saveload_value(s, ppu->wbglog);
  saveload_value(s, ppu->wobjlog);
  saveload_value(s, ppu->tm);
  saveload_value(s, ppu->ts);
  saveload_value(s, ppu->tmw);
  saveload_value(s, ppu->tsw);
  saveload_value(s, ppu->cgadsub);
  saveload_value(s, ppu->cgwsel);
  // Memories: arrays of little-endian words have no padding.
  saveload_transfer(s, ppu->cgram, sizeof ppu->cgram);
  saveload_transfer(s, ppu->oam, sizeof ppu->oam);
  saveload_transfer(s, ppu->highOam, sizeof ppu->highOam);
  saveload_transfer(s, ppu->vram, sizeof ppu->vram);
}

uint8_t ppu_read(Ppu* ppu, uint8_t adr) {
  if (!ppu) return 0;
  switch (adr) {
    case 0x34:
    case 0x35:
    case 0x36: {
      // Signed 16 by 8 bit product of M7A and the high byte of M7B. With M7A 0x0100 and M7B 0xFE00
      // it is 256 * -2 = -512, or 0xFFFFFE00, read as 0x00, 0xFE, 0xFF from the three addresses.
      int32_t r = ppu->m7matrix[0] * static_cast<int8_t>(static_cast<uint16_t>(ppu->m7matrix[1]) >> 8);
      return static_cast<uint8_t>(static_cast<uint32_t>(r) >> (8 * (adr - 0x34)));
    }
    case 0x37:
      // Freezes the beam position for 0x3C and 0x3D and rewinds both toggles, so the next read of
      // each starts with the low byte. Without a console both counts are 0.
      ppu->hCount = static_cast<uint16_t>(beam_h_pos() / 4);
      ppu->vCount = beam_v_pos();
      ppu->hCountSecond = 0;
      ppu->vCountSecond = 0;
      ppu->countersLatched = 1;
      return 0;
    case 0x38: return oam_read(ppu);
    case 0x39: return vram_read(ppu, false);
    case 0x3A: return vram_read(ppu, true);
    case 0x3B: {
      // Reads and writes share the pointer and the toggle, so mixing them halfway through a colour
      // shifts the byte order. Setting the address through 0x21 realigns them.
      uint16_t c = ppu->cgram[ppu->cgramPointer];
      uint8_t r;
      if (!ppu->cgramSecondWrite) {
        r = static_cast<uint8_t>(c);
      } else {
        r = static_cast<uint8_t>((c >> 8) & 0x7F);
        ppu->cgramPointer = static_cast<uint8_t>(ppu->cgramPointer + 1);
      }
      ppu->cgramSecondWrite ^= 1;
      return r;
    }
    case 0x3C: return counter_read(ppu->hCount, ppu->hCountSecond);
    case 0x3D: return counter_read(ppu->vCount, ppu->vCountSecond);
    case 0x3E: return static_cast<uint8_t>(ppu->timeOver << 7 | ppu->rangeOver << 6 | 1);
    case 0x3F: {
      // The status byte is built before the latch flag is cleared, so a latch is reported once.
      uint8_t r = static_cast<uint8_t>(ppu->evenFrame << 7 | ppu->countersLatched << 6 | 3);
      ppu->countersLatched = 0;
      ppu->hCountSecond = 0;
      ppu->vCountSecond = 0;
      return r;
    }
    default: return 0;
  }
}

void ppu_write(Ppu* ppu, uint8_t adr, uint8_t v) {
  if (!ppu) return;
  switch (adr) {
    case 0x00: ppu->inidisp = v; break;
    case 0x01: ppu->obsel = v; break;
    case 0x02:
      // Writing either address register restarts the port from both stored values, which also
      // drops a half-written word.
      ppu->oamaddl = v;
      ppu->oamAdr = v;
      ppu->oamSecondWrite = 0;
      ppu->oamInHigh = ppu->oamaddh & 1;
      break;
    case 0x03:
      ppu->oamaddh = v;
      ppu->oamInHigh = v & 1;
      ppu->oamAdr = ppu->oamaddl;
      ppu->oamSecondWrite = 0;
      break;
    case 0x04: oam_write(ppu, v); break;
    case 0x05: ppu->bgmode = v; break;
    case 0x06:
      ppu->mosaic = v;
      ppu->mosaicStartLine = 0;
      break;
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A: ppu->bgsc[adr - 0x07] = v; break;
    case 0x0B: ppu->bg12nba = v; break;
    case 0x0C: ppu->bg34nba = v; break;
    case 0x0D:
      // This port feeds the Mode 7 scroll and the ordinary BG1 scroll with the same byte. The two
      // use separate latches, so neither disturbs the other.
      ppu->m7hofs = m7_latched13(ppu, v);
      write_hofs(ppu, 0, v);
      break;
    case 0x0E:
      ppu->m7vofs = m7_latched13(ppu, v);
      write_vofs(ppu, 0, v);
      break;
    case 0x0F:
    case 0x11:
    case 0x13: write_hofs(ppu, (adr - 0x0D) / 2, v); break;
    case 0x10:
    case 0x12:
    case 0x14: write_vofs(ppu, (adr - 0x0E) / 2, v); break;
    case 0x15: {
      static constexpr uint16_t kStep[4] = {1, 32, 128, 128};
      ppu->vramIncrement = kStep[v & 3];
      ppu->vramIncrementOnHigh = v >> 7;
      ppu->vramRemapMode = (v >> 2) & 3;
      break;
    }
    case 0x16:
      ppu->vramPointer = static_cast<uint16_t>((ppu->vramPointer & 0xFF00) | v);
      vram_prefetch(ppu);
      break;
    case 0x17:
      ppu->vramPointer = static_cast<uint16_t>((ppu->vramPointer & 0x00FF) | v << 8);
      vram_prefetch(ppu);
      break;
    case 0x18: vram_write(ppu, false, v); break;
    case 0x19: vram_write(ppu, true, v); break;
    case 0x1A: ppu->m7sel = v; break;
    case 0x1B:
    case 0x1C:
    case 0x1D:
    case 0x1E:
      // Matrix entries keep all 16 bits as signed values, and they share m7Latch with the Mode 7
      // scroll and centre registers, so the two bytes of a value must be written back to back.
      ppu->m7matrix[adr - 0x1B] = static_cast<int16_t>(v << 8 | ppu->m7Latch);
      ppu->m7Latch = v;
      break;
    case 0x1F: ppu->m7x = m7_latched13(ppu, v); break;
    case 0x20: ppu->m7y = m7_latched13(ppu, v); break;
    case 0x21:
      ppu->cgramPointer = v;
      ppu->cgramSecondWrite = 0;
      break;
    case 0x22:
      if (!ppu->cgramSecondWrite) {
        ppu->cgramBuffer = v;
      } else {
        ppu->cgram[ppu->cgramPointer] = static_cast<uint16_t>(v << 8 | ppu->cgramBuffer);
        ppu->cgramPointer = static_cast<uint8_t>(ppu->cgramPointer + 1);
      }
      ppu->cgramSecondWrite ^= 1;
      break;
    case 0x23: ppu->w12sel = v; break;
    case 0x24: ppu->w34sel = v; break;
    case 0x25: ppu->wobjsel = v; break;
    case 0x26:
    case 0x27:
    case 0x28:
    case 0x29: ppu->wh[adr - 0x26] = v; break;
    case 0x2A: ppu->wbglog = v; break;
    case 0x2B: ppu->wobjlog = v; break;
    case 0x2C: ppu->tm = v; break;
    case 0x2D: ppu->ts = v; break;
    case 0x2E: ppu->tmw = v; break;
    case 0x2F: ppu->tsw = v; break;
    case 0x30: ppu->cgwsel = v; break;
    case 0x31: ppu->cgadsub = v; break;
    case 0x32: {
      uint16_t c = ppu->fixedColor;
      // Bits 5 to 7 select which components take the 5-bit value, and the others keep theirs: 0x3F
      // sets red alone to 31, while 0xE5 sets all three to 5, giving 0x14A5.
      if (v & 0x20) c = static_cast<uint16_t>((c & ~0x001F) | (v & 0x1F));
      if (v & 0x40) c = static_cast<uint16_t>((c & ~0x03E0) | (v & 0x1F) << 5);
      if (v & 0x80) c = static_cast<uint16_t>((c & ~0x7C00) | (v & 0x1F) << 10);
      ppu->fixedColor = c;
      break;
    }
    case 0x33: ppu->setini = v; break;
    default: break;
  }
}

void ppu_checkOverscan(Ppu* ppu) {
  if (!ppu) return;
  ppu->frameOverscan = (ppu->setini >> 2) & 1;
}

void ppu_handleVblank(Ppu* ppu) {
  if (!ppu) return;
  // The OAM address is reloaded only when the screen is not force-blanked, so an upload in
  // progress during forced blank keeps its place.
  if (!(ppu->inidisp & 0x80)) {
    ppu->oamAdr = ppu->oamaddl;
    ppu->oamSecondWrite = 0;
    ppu->oamInHigh = ppu->oamaddh & 1;
  }
  ppu->frameInterlace = ppu->setini & 1;
}

void PpuBeginDrawing(Ppu* ppu, uint32_t* pixels, size_t pitch, uint32_t render_flags) {
  // Read once per process, before the null check. Base 0 lets strtoul accept decimal or 0x forms,
  // so "0x10" leaves only the sprite bit set; unset or empty keeps 0xFF.
  if (!s_layer_mask_read) {
    s_layer_mask_read = true;
    const char* e = std::getenv("CORVANE_LAYER_MASK");
    if (e && *e) g_snes_ppu_dbg_layer_mask = static_cast<uint8_t>(std::strtoul(e, nullptr, 0));
  }
  if (!ppu) return;
  ppu->pixels = pixels;
  ppu->pitch = static_cast<uint32_t>(pitch);
  ppu->renderFlags = render_flags;
}
