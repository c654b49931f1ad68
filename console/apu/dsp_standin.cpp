// STAND-IN for the S-DSP until the real one lands (it replaces this file and dsp.h): it keeps
// the register file (ENDX reads $FF after reset, a write to it clears it), produces no samples,
// so the output ring stays empty, and saves a zero piece of the real size.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "console/apu/audio_trace.h"
#include "console/apu/dsp.h"
#include "host/saveload_stream.h"

// calloc leaves the ring counts at zero and shadow null, but ENDX also reads 0 until dsp_reset
// sets it.
Dsp* dsp_init(uint8_t* apu_ram) {
  Dsp* dsp = static_cast<Dsp*>(std::calloc(1, sizeof(Dsp)));
  if (dsp) dsp->ram = apu_ram;
  return dsp;
}

void dsp_free(Dsp* dsp) { std::free(dsp); }

// Drops unread frames along with the registers; ram, shadow and the voice fields keep their
// values.
void dsp_reset(Dsp* dsp) {
  if (!dsp) return;
  std::memset(dsp->registers, 0, sizeof dsp->registers);
  dsp->registers[0x7C] = 0xFF;
  std::memset(dsp->ring, 0, sizeof dsp->ring);
  dsp->ringWrite = dsp->ringRead = 0;
}

void dsp_saveload(Dsp* dsp, SaveLoadStream* s) {
  if (!dsp || !s) return;
  // Static storage keeps 33,664 bytes off the stack; clearing it on each call means nothing a
  // transfer left behind goes into the next one.
  static uint8_t piece[kDspSaveSize];
  std::memset(piece, 0, sizeof piece);
  saveload_transfer(s, piece, sizeof piece);
}

void dsp_cycle(Dsp*) {}

// Reads mirror the upper half, so $FC gives $7C, while writes to $80 and above are dropped.
uint8_t dsp_read(Dsp* dsp, uint8_t adr) { return dsp ? dsp->registers[adr & 0x7F] : 0; }

void DorvakCoreDspWrite(Dsp* dsp, uint8_t adr, uint8_t val) {
  if (!dsp || adr >= 0x80) return;
  audio_trace_on_reg_write(adr, val);
  dsp->registers[adr] = adr == 0x7C ? 0 : val;
}

// Unsigned subtraction stays right when the counts wrap: write 5 and read 0xFFFFFFFE give 7
// frames.
uint32_t dsp_available(const Dsp* dsp) { return dsp ? dsp->ringWrite - dsp->ringRead : 0; }

void dsp_peek(const Dsp* dsp, uint32_t offset, int16_t* l, int16_t* r) {
  int16_t fl = 0, fr = 0;
  if (dsp) {
    // The mask wraps the slot: read 8190 plus offset 5 gives slot 3. The offset is not checked
    // against dsp_available, so callers must bound it.
    const uint32_t slot = (dsp->ringRead + offset) & (kDspRingFrames - 1);
    fl = dsp->ring[slot][0];
    fr = dsp->ring[slot][1];
  }
  if (l) *l = fl;
  if (r) *r = fr;
}

void dsp_advance(Dsp* dsp, uint32_t n) {
  if (!dsp) return;
  n = std::min(n, dsp_available(dsp));
  if (n == 0) return;
  dsp->ringRead += n;
  audio_trace_on_consume(dsp->ringRead, n, dsp_available(dsp));
}

int dsp_getSamples(Dsp* dsp, int16_t* dst, int n) {
  if (!dsp || !dst || n <= 0) return 0;
  const uint32_t count = std::min(static_cast<uint32_t>(n), dsp_available(dsp));
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t slot = (dsp->ringRead + i) & (kDspRingFrames - 1);
    dst[2 * i] = dsp->ring[slot][0];
    dst[2 * i + 1] = dsp->ring[slot][1];
  }
  dsp->ringRead += count;
  if (count) audio_trace_on_consume(dsp->ringRead, count, dsp_available(dsp));
  return static_cast<int>(count);
}

// Unlike dsp_advance, this does not report the dropped frames to the trace as consumed.
uint32_t dsp_trimSamples(Dsp* dsp, uint32_t keep) {
  if (!dsp) return 0;
  const uint32_t avail = dsp_available(dsp);
  if (avail <= keep) return 0;
  dsp->ringRead += avail - keep;
  return avail - keep;
}

uint32_t dsp_output_ring_write(const Dsp* dsp) { return dsp ? dsp->ringWrite : 0; }

void dsp_output_ring_set_write(Dsp* dsp, uint32_t count) {
  if (!dsp) return;
  // The signed difference tells behind from ahead across a wrap: read 1000 and count 900 give
  // -100, so the ring becomes empty.
  dsp->ringWrite = static_cast<int32_t>(count - dsp->ringRead) < 0 ? dsp->ringRead : count;
}

// buf must hold kDspRingSaveSize bytes. The write count sits at 32,768 and the read count at
// 32,772, and dsp_output_ring_restore relies on that order.
void dsp_output_ring_save(const Dsp* dsp, uint8_t* buf) {
  if (!dsp || !buf) return;
  std::memcpy(buf, dsp->ring, sizeof dsp->ring);
  std::memcpy(buf + sizeof dsp->ring, &dsp->ringWrite, 4);
  std::memcpy(buf + sizeof dsp->ring + 4, &dsp->ringRead, 4);
}

void dsp_output_ring_restore(Dsp* dsp, const uint8_t* buf) {
  if (!dsp || !buf) return;
  std::memcpy(dsp->ring, buf, sizeof dsp->ring);
  std::memcpy(&dsp->ringWrite, buf + sizeof dsp->ring, 4);
  std::memcpy(&dsp->ringRead, buf + sizeof dsp->ring + 4, 4);
}
