// S-DD1: bank registers, the per-channel DMA decompression, the main-CPU read path and the
// five-stage decoder (codeword reader, bit generators, probability estimation, context model,
// output logic). A transfer is decompressed whole into a heap buffer on its first byte.
#include "coprocessors/sdd1.h"

#include <cstdlib>
#include <cstring>

#include "host/base/dorvak_log.h"
#include "host/base/saveload_stream.h"

namespace {

// Maps the S-DD1 bank registers onto ROM and unpacks compressed ROM streams for two users, DMA
// channels and main-CPU reads. Both set up a fresh Sdd1Decoder with decoder_init and let
// output_launch pull bits; each bit passes down through context_model_bit, probability_estimation
// and bit_generator, which calls get_run_count when a run is used up. A DMA transfer is armed by
// sdd1_dma_init, while both enable masks hold its bit, and drained by sdd1_dma_get_byte. The CPU
// path instead compares the read address with the sources recorded by sdd1_dma_channel_write.
// Buffers are separate per path, but masks and bank registers are shared.
struct Sdd1Channel {
  uint8_t armed;
  // Keeps the address given at arming, which sdd1_dma_src_addr reports even after decompression
  // has moved `stream` on.
  uint32_t source;
  uint32_t stream;
  // Bytes still to hand out, 1 to 65536 after arming; it reaches 0 in the same step that clears
  // `armed`.
  uint32_t remaining;
  uint8_t decompressed;
  uint8_t* buffer;
  uint32_t bufferSize;
  uint32_t position;
};

// Copy of one channel's source and size registers plus its own output buffer, so that CPU reads do
// not disturb a DMA transfer on the same channel.
struct Sdd1CpuStream {
  uint32_t source;
  // 0 stands for 65536 bytes, as in sdd1_dma_init.
  uint16_t size;
  // Remembers that the channel was switched on, so sdd1_write can drop the buffer when it goes
  // off; sdd1_cpu_read decides by the two masks, not by this flag.
  uint8_t enabled;
  uint8_t* buffer;
  uint32_t bufferSize;
  uint32_t position;
};

}  // namespace

// Created with calloc and partly cleared with memset, so it must stay plain data without
// constructors. The block owns the buffers in both arrays; `rom` belongs to the caller.
struct Sdd1 {
  uint8_t dmaEnable;     // $4800
  uint8_t decompEnable;  // $4801
  uint8_t bank[4];       // $4804-$4807 & $8F
  const uint8_t* rom;
  uint32_t romSize;
  Sdd1Channel channel[8];
  Sdd1CpuStream stream[8];
};

namespace {

// Indexed by a context's status: code number, next status when a run ends without an LPS, next
// status when it ends with one. For example, status 0 uses code number 0 and moves to 25 in both
// cases.
constexpr uint8_t kEvolution[33][3] = {
    {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},
    {1, 8, 6},   {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12},
    {3, 15, 13}, {3, 16, 14}, {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19},
    {6, 22, 20}, {6, 23, 21}, {7, 24, 22}, {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},
    {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18}, {7, 24, 22},
};

// Run length for an escaped codeword: below the top set bit k, the k low bits are reversed and
// inverted. For i = 9 (1001b) k is 3, the low bits 001 reverse to 100 and invert to 011, so the
// run is 3.
constexpr auto make_run_count_table() {
  struct T {
    uint8_t v[256];
  } t{};
  // Starts at 2 because 0 has no set bit and would send the search for k below zero; entries 0 and
  // 1 stay 0.
  for (int i = 2; i < 256; ++i) {
    int k = 7;
    while (!(i >> k)) --k;
    int rev = 0;
    for (int b = 0; b < k; ++b)
      if (i & (1 << b)) rev |= 1 << (k - 1 - b);
    t.v[i] = uint8_t(~rev & ((1 << k) - 1));
  }
  return t;
}
constexpr auto kRunCount = make_run_count_table();

// Diagnostics switches and line budgets (read once).
struct Debug {
  bool on = false;
  bool mmcMap = false;
  // Caps on the number of log entries of each kind; being in one static object, they are shared by
  // all chip instances.
  int writeBudget = 30, chWriteBudget = 30, cpuReadBudget = 20, cpuDecompBudget = 10, decompBudget = 10,
      testBudget = 10, mmcBudget = 50;
};

// The lambda runs on the first call, so later changes to the environment have no effect. The
// reference is mutable because spend() counts the budgets down in place.
Debug& debug() {
  static Debug d = [] {
    Debug x;
    x.on = std::getenv("CORVANE_SDD1_DEBUG") != nullptr;
    const char* m = std::getenv("CORVANE_MMC_MAP");
    x.mmcMap = m && m[0] && m[0] != '0';
    return x;
  }();
  return d;
}

// Callers test debug().on first, so a budget is used up just by entries that are really logged.
bool spend(int& budget) {
  if (budget <= 0) return false;
  --budget;
  return true;
}

void dump16(const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n && i < 16; ++i) DorvakLogPrint(stderr, "%02X ", p[i]);
  DorvakLogPrint(stderr, "\n");
}

// Address bits 20-21 pick the bank register and its low four bits the 1 MiB page. With bank[1] =
// 5, $D12345 gives 0x500000 + 0x12345 = 0x512345. Bits 22-23 are ignored, so callers must have
// checked that the address is in the mapped banks.
int64_t mmc_offset(const Sdd1* s, uint32_t address) {
  address &= 0xFFFFFF;
  if (!s->rom || s->romSize == 0) return -1;
  const uint32_t page = s->bank[(address >> 20) & 3] & 0x0F;
  const uint64_t off = uint64_t(page) * 0x100000 + (address & 0xFFFFF);
  if (off >= s->romSize) return -1;
  return int64_t(off);
}

uint8_t mmc_byte(const Sdd1* s, uint32_t address, bool log) {
  const int64_t off = mmc_offset(s, address);
  // An offset outside the ROM reads as 0, so a stream running off the end decodes on zeros instead
  // of stopping.
  const uint8_t v = off < 0 ? 0 : s->rom[off];
  if (log && debug().on && spend(debug().mmcBudget))
    DorvakLogPrint(stderr, 
        "[SDD1_MMC_READ] addr24=%06X -> linear_off=%06X rom_size=%u byte=%02X (r4804=%02X r4805=%02X r4806=%02X "
        "r4807=%02X)\n",
        address & 0xFFFFFF, unsigned(uint64_t((s->bank[(address >> 20) & 3] & 0x0F)) * 0x100000 + (address & 0xFFFFF)),
        s->romSize, off < 0 ? 0xFF : v, s->bank[0], s->bank[1], s->bank[2], s->bank[3]);
  return v;
}

struct MemSource {
  const uint8_t* data;
  size_t size;
};

// Each stream byte goes through the mapper, so a stream passing $CFFFFF continues at $D00000 in
// the page chosen by the next bank register.
uint8_t read_rom_source(const void* ctx, uint32_t ptr) { return mmc_byte(static_cast<const Sdd1*>(ctx), ptr, true); }

uint8_t read_mem_source(const void* ctx, uint32_t ptr) {
  const MemSource* m = static_cast<const MemSource*>(ctx);
  return ptr < m->size ? m->data[ptr] : 0;
}

struct Sdd1Decoder {
  uint8_t (*read)(const void* ctx, uint32_t ptr);
  const void* ctx;
  uint32_t byte_ptr;
  // Bits of the current byte already used; 0-7 whenever get_run_count returns.
  uint8_t bit_count;
  // The open run of each code number: MPS bits left, and whether an LPS closes it. Contexts whose
  // statuses share a code number draw from the same run.
  uint8_t MPScount[8], LPSind[8];
  uint8_t status[32], MPS[32];
  uint8_t bitplane_type, contextBitsInfo, currBitplane;
  // Recent output bits of each bitplane, newest in bit 0; context_model_bit forms the context from
  // them.
  uint16_t prevBits[8];
  uint16_t bit_number;
  bool trace;
};

void decoder_init(Sdd1Decoder& d, uint8_t (*read)(const void*, uint32_t), const void* ctx, uint32_t start) {
  // Gives every context status 0 and MPS 0 and leaves no run open, so the first bit forces a
  // codeword read. It must come before the fields are filled in.
  std::memset(&d, 0, sizeof d);
  d.read = read;
  d.ctx = ctx;
  d.byte_ptr = start;
  const uint8_t h = read(ctx, start);
  d.bitplane_type = h & 0xC0;
  d.contextBitsInfo = h & 0x30;
  // The header uses only the upper four bits of the first byte; the first codeword starts in its
  // lower half.
  d.bit_count = 4;
  // Chosen so that the first plane step lands on plane 0: 1 ^ 1 = 0; 7 ^ 1 = 6, then (6 + 2) & 7 =
  // 0; 3 ^ 1 = 2, then 2 ^ 2 = 0. The last type takes its plane from bit_number.
  static constexpr uint8_t kFirstPlane[4] = {1, 7, 3, 0};
  d.currBitplane = kFirstPlane[d.bitplane_type >> 6];
  d.trace = debug().on;
}

// A leading 0 bit is a full run of 2^k MPS bits. A leading 1 is followed by k bits that give a
// shorter run closed by an LPS: with k = 3, the bits 1001 index entry 9, three MPS bits and then
// the LPS.
void get_run_count(Sdd1Decoder& d, uint8_t k) {
  const uint8_t b0 = d.read(d.ctx, d.byte_ptr);
  uint8_t c = uint8_t(b0 << d.bit_count);
  d.bit_count++;
  if (d.trace)
    DorvakLogPrint(stderr, "[SDD1_GCR_DEBUG] byte_ptr=%u byte0=%02X bit_count=%u code_len=%u codeword_partial=%02X\n",
                    d.byte_ptr, b0, d.bit_count, k, c);
  if (c & 0x80) {
    const uint8_t b1 = d.read(d.ctx, d.byte_ptr + 1);
    // bit_count already includes the leading bit, so 9 - bit_count is the number of valid bits
    // left in c; the next byte fills the emptied low end.
    c = uint8_t(c | (b1 >> (9 - d.bit_count)));
    d.bit_count = uint8_t(d.bit_count + k);
    d.LPSind[k] = 1;
    // For k from 0 to 7, k ^ 7 equals 7 - k, which leaves the leading 1 and its k bits as the
    // index.
    const uint8_t idx = uint8_t(c >> (k ^ 7));
    d.MPScount[k] = kRunCount.v[idx];
    if (d.trace) {
      DorvakLogPrint(stderr, "[SDD1_GCR] byte0=%02X byte1=%02X bit_count=%u code_len=%u codeword=%02X ESCAPE\n", b0, b1,
                      d.bit_count, k, c);
      DorvakLogPrint(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=1 MPScount=%u (table_idx=%u)\n", k, c,
                      d.MPScount[k], idx);
    }
  } else {
    d.MPScount[k] = uint8_t(1u << k);
    d.LPSind[k] = 0;
    if (d.trace) {
      DorvakLogPrint(stderr, "[SDD1_GCR] byte0=%02X bit_count=%u code_len=%u codeword=%02X\n", b0, d.bit_count, k, c);
      DorvakLogPrint(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=0 MPScount=%u\n", k, c, d.MPScount[k]);
    }
  }
  // At most 7 + 1 + 7 = 15 bits are reached, so one byte step is enough and bit 3 alone shows it.
  if (d.bit_count & 8) {
    d.byte_ptr++;
    d.bit_count &= 7;
  }
}

// Returns the bit (1 = LPS) and whether the run ended.
inline uint8_t bit_generator(Sdd1Decoder& d, uint8_t k, bool& endOfRun) {
  // A codeword is read only when neither MPS bits nor a closing LPS remain; after that at least
  // one of them is set, so the else branch below consumes a real LPS.
  const bool read = d.MPScount[k] == 0 && d.LPSind[k] == 0;
  if (d.trace)
    DorvakLogPrint(stderr, "[SDD1_BG_PRE] code_num=%u MPScount(BEFORE)=%u LPSind(BEFORE)=%u will_call_getRunCount=%u\n", k,
                    d.MPScount[k], d.LPSind[k], read ? 1u : 0u);
  if (read) get_run_count(d, k);
  if (d.trace)
    DorvakLogPrint(stderr, "[SDD1_BG_MID] code_num=%u MPScount(AFTER)=%u LPSind(AFTER)=%u\n", k, d.MPScount[k],
                    d.LPSind[k]);
  uint8_t lps;
  if (d.MPScount[k]) {
    lps = 0;
    d.MPScount[k]--;
  } else {
    lps = 1;
    d.LPSind[k] = 0;
  }
  // The last MPS bit does not end a run that still has its LPS to come: with MPScount 1 and LPSind
  // 1, this call reports false and the next one true.
  endOfRun = d.MPScount[k] == 0 && d.LPSind[k] == 0;
  if (d.trace) {
    DorvakLogPrint(stderr, "[SDD1_BG_POST] code_num=%u MPScount=%u LPSind=%u -> bit=%u\n", k, d.MPScount[k], d.LPSind[k],
                    lps);
    DorvakLogPrint(stderr, "[SDD1_BG] code_num=%u MPScount=%u LPSind=%u -> bit=%u endOfRun=%u\n", k, d.MPScount[k],
                    d.LPSind[k], lps, endOfRun ? 1u : 0u);
  }
  return lps;
}

// Turns a run bit into a data bit for context x. Only the context that finishes a run changes
// status; the others keep theirs, even if they used bits of that run.
inline uint8_t probability_estimation(Sdd1Decoder& d, uint8_t x) {
  const uint8_t s = d.status[x];
  const uint8_t m = d.MPS[x];
  const uint8_t k = kEvolution[s][0];
  bool end = false;
  const uint8_t lps = bit_generator(d, k, end);
  if (end) {
    if (lps) {
      // Only the two lowest statuses swap the expected bit after an LPS; higher ones just move to
      // a less confident status.
      if (s < 2) d.MPS[x] = m ^ 1;
      d.status[x] = kEvolution[s][2];
    } else {
      d.status[x] = kEvolution[s][1];
    }
  }
  // Uses the MPS from before a possible swap, because the swap applies from the next bit on.
  const uint8_t bit = lps ? uint8_t(m ^ 1) : m;
  if (d.trace)
    DorvakLogPrint(stderr, "[SDD1_PEM] context=%u currStatus=%u code_num=%u currentMPS=%u bit=%u endOfRun=%u\n", x, s, k, m,
                    bit, end ? 1u : 0u);
  return bit;
}

inline uint8_t context_model_bit(Sdd1Decoder& d) {
  switch (d.bitplane_type) {
    case 0x00:
      d.currBitplane ^= 1;
      break;
    case 0x40:
      d.currBitplane ^= 1;
      // Planes work in pairs of 128 bits, 64 per plane; then the next pair takes over, returning
      // to planes 0 and 1 after 512 bits.
      if ((d.bit_number & 0x7F) == 0) d.currBitplane = uint8_t((d.currBitplane + 2) & 7);
      break;
    case 0x80:
      d.currBitplane ^= 1;
      // Switches between plane pairs 0/1 and 2/3 every 128 bits.
      if ((d.bit_number & 0x7F) == 0) d.currBitplane ^= 2;
      break;
    default:
      d.currBitplane = uint8_t(d.bit_number & 7);
      break;
  }
  const uint16_t h = d.prevBits[d.currBitplane];
  // The plane's parity becomes context bit 4, so even and odd planes learn separately in 16
  // contexts each.
  uint8_t x = uint8_t((d.currBitplane & 1) << 4);
  switch (d.contextBitsInfo) {
    // Takes history bits 6, 7, 8 and 0. With eight pixels per row, these are the upper right,
    // upper and upper left neighbours and the pixel just before.
    case 0x00: x |= uint8_t(((h >> 5) & 0x0E) | (h & 1)); break;
    case 0x10: x |= uint8_t(((h >> 5) & 0x0C) | (h & 1)); break;
    case 0x20: x |= uint8_t(((h >> 5) & 0x06) | (h & 1)); break;
    default: x |= uint8_t(((h >> 5) & 0x0C) | (h & 3)); break;
  }
  const uint8_t bit = probability_estimation(d, x);
  d.prevBits[d.currBitplane] = uint16_t((h << 1) | bit);
  if (d.trace)
    DorvakLogPrint(stderr, "[SDD1_CM] bitplane_type=%02X contextBitsInfo=%02X bit_number=%u currBitplane=%u "
                    "currContext=%u -> bit=%u\n",
                    d.bitplane_type, d.contextBitsInfo, d.bit_number, d.currBitplane, x, bit);
  d.bit_number++;
  return bit;
}

// Output logic: `length` bytes (1-65536) into out.
void output_launch(Sdd1Decoder& d, uint8_t* out, uint32_t length) {
  if (d.bitplane_type == 0xC0) {
    for (uint32_t i = 0; i < length; ++i) {
      uint8_t v = 0;
      // Here the plane number equals b, so each output byte is built from its lowest bit, one bit
      // from each of the eight planes.
      for (int b = 0; b < 8; ++b) v |= uint8_t(context_model_bit(d) << b);
      out[i] = v;
    }
    return;
  }
  // Consecutive bits alternate between two planes, so two bytes grow together from the highest bit
  // down.
  for (uint32_t i = 0; i < length; i += 2) {
    uint8_t a = 0, b = 0;
    for (int bit = 7; bit >= 0; --bit) {
      a |= uint8_t(context_model_bit(d) << bit);
      b |= uint8_t(context_model_bit(d) << bit);
    }
    out[i] = a;
    // With an odd length the partner byte is still decoded, but not stored past the end of the
    // buffer.
    if (i + 1 < length) out[i + 1] = b;
  }
}

// Leaves armed, source and remaining alone, so sdd1_dma_get_byte can call it in the middle of a
// transfer before installing a new buffer.
void free_channel(Sdd1Channel& c) {
  std::free(c.buffer);
  c.buffer = nullptr;
  c.bufferSize = 0;
  c.position = 0;
}

void free_stream(Sdd1CpuStream& s) {
  std::free(s.buffer);
  s.buffer = nullptr;
  s.bufferSize = 0;
  s.position = 0;
}

bool bad_channel(int channel) { return channel < 0 || channel > 7; }

}  // namespace

// Spelled out by macros because one array cannot initialise another; the values are those of
// kRunCount.
const uint8_t sdd1_run_count_table[256] = {
#define R(i) kRunCount.v[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192),
#undef R64
#undef R8
#undef R
};

// The bank registers are 0 here; sdd1_reset sets the one-to-one page mapping. The SRAM arguments
// are not used.
Sdd1* sdd1_create(const uint8_t* rom, uint32_t romSize, uint8_t*, uint32_t) {
  Sdd1* s = static_cast<Sdd1*>(std::calloc(1, sizeof(Sdd1)));
  if (!s) return nullptr;
  s->rom = rom;
  s->romSize = rom ? romSize : 0;
  return s;
}

void sdd1_destroy(Sdd1* s) {
  if (!s) return;
  for (int n = 0; n < 8; ++n) {
    free_channel(s->channel[n]);
    free_stream(s->stream[n]);
  }
  std::free(s);
}

void sdd1_reset(Sdd1* s) {
  if (!s) return;
  for (int n = 0; n < 8; ++n) {
    free_channel(s->channel[n]);
    free_stream(s->stream[n]);
  }
  // The buffers must be freed above first, since this wipes the pointers to them.
  std::memset(s->channel, 0, sizeof s->channel);
  std::memset(s->stream, 0, sizeof s->stream);
  s->dmaEnable = 0;
  s->decompEnable = 0;
  for (int i = 0; i < 4; ++i) s->bank[i] = uint8_t(i);
}

// The same calls save and load, so their order is the layout: 6 register bytes plus 14 for each of
// 8 channels make the 118 of kSdd1SaveSize.
void sdd1_saveload(Sdd1* s, SaveLoadStream* st) {
  if (!s || !st) return;
  saveload_value(st, s->dmaEnable);
  saveload_value(st, s->decompEnable);
  for (uint8_t& b : s->bank) saveload_value(st, b);
  for (Sdd1Channel& c : s->channel) {
    saveload_value(st, c.armed);
    saveload_value(st, c.source);
    saveload_value(st, c.stream);
    saveload_value(st, c.remaining);
    saveload_value(st, c.decompressed);
  }
  // Loaded values are outside input: keep them in range.
  for (uint8_t& b : s->bank) b &= 0x8F;
  for (Sdd1Channel& c : s->channel) {
    c.source &= 0xFFFFFF;
    c.stream &= 0xFFFFFF;
    if (c.remaining > 0x10000) c.remaining = 0x10000;
  }
}

// Nothing to advance: decompression happens when a byte is asked for.
void sdd1_sync(Sdd1*, uint64_t) {}

uint8_t sdd1_read(Sdd1* s, uint16_t address) {
  if (!s) return 0;
  switch (address & 0xF) {
    case 0: return s->dmaEnable;
    case 1: return s->decompEnable;
    case 4: case 5: case 6: case 7: return s->bank[(address & 0xF) - 4];
    default: return 0;
  }
}

void sdd1_write(Sdd1* s, uint16_t address, uint8_t value) {
  if (!s) return;
  const unsigned reg = address & 0xF;
  if (reg & 8) return;
  if ((reg == 0 || reg == 1) && debug().on && spend(debug().writeBudget))
    DorvakLogPrint(stderr, "[SDD1_WRITE] $480%d=$%02X (raw=$%04X)\n", int(reg), value, address);
  switch (reg) {
    case 0:
      s->dmaEnable = value;
      break;
    case 1:
      s->decompEnable = value;
      // A channel that stays on keeps its buffer and read position; one that loses its bit drops
      // them, so switching it on again decodes from the start.
      for (int n = 0; n < 8; ++n) {
        Sdd1CpuStream& st = s->stream[n];
        if ((s->dmaEnable & value) & (1u << n)) {
          st.enabled = 1;
        } else if (st.enabled) {
          st.enabled = 0;
          free_stream(st);
        }
      }
      break;
    case 4: case 5: case 6: case 7:
      s->bank[reg - 4] = value & 0x8F;
      break;
    default:
      break;
  }
}

int64_t sdd1_mmc_offset(Sdd1* s, uint32_t address) {
  if (!s) return -1;
  const int64_t off = mmc_offset(s, address);
  if (debug().mmcMap) {
    const uint32_t page = address & 0xFFF000;
    if (page == 0xC2D000 || page == 0xCA6000 || page == 0xC20000)
      DorvakLogPrint(stderr, "[MMC_MAP] addr24=%06X off=%06X p4=%02X p5=%02X p6=%02X p7=%02X\n", address & 0xFFFFFF,
                      unsigned(off < 0 ? 0xFFFFFF : off), s->bank[0], s->bank[1], s->bank[2], s->bank[3]);
  }
  return off;
}

uint8_t sdd1_mmc_read(Sdd1* s, uint32_t address) {
  if (!s) return 0;
  return mmc_byte(s, address, true);
}

int64_t sdd1_lorom_window_offset(Sdd1* s, uint8_t bank, uint16_t address) {
  if (!s || !s->rom || s->romSize == 0) return -1;
  if (address < 0x8000 || (bank & 0x40)) return -1;
  uint32_t number = bank & 0x7F;
  // Bit 7 of bank[1] or bank[3] folds the upper 32 banks of its half onto the lower ones. $25:8123
  // normally gives 0x25 * 0x8000 + 0x123 = 0x128123, folded 5 * 0x8000 + 0x123 = 0x28123.
  if ((bank >= 0x20 && bank <= 0x3F && (s->bank[1] & 0x80)) || (bank >= 0xA0 && bank <= 0xBF && (s->bank[3] & 0x80)))
    number = bank & 0x1F;
  const uint64_t off = uint64_t(number) * 0x8000 + (address & 0x7FFF);
  if (off >= s->romSize) return -1;
  return int64_t(off);
}

void sdd1_dma_channel_write(Sdd1* s, uint16_t address, uint8_t value) {
  if (!s || address < 0x4300 || address > 0x437F) return;
  // The range check above makes address bits 4-6 the channel: $4325 is channel 2.
  Sdd1CpuStream& st = s->stream[(address >> 4) & 7];
  switch (address & 0xF) {
    case 2: st.source = (st.source & 0xFFFF00) | value; break;
    case 3: st.source = (st.source & 0xFF00FF) | uint32_t(value) << 8; break;
    case 4: st.source = (st.source & 0x00FFFF) | uint32_t(value) << 16; break;
    case 5: st.size = uint16_t((st.size & 0xFF00) | value); break;
    case 6: st.size = uint16_t((st.size & 0x00FF) | value << 8); break;
    default: return;
  }
  if (debug().on && spend(debug().chWriteBudget))
    DorvakLogPrint(stderr, "[SDD1_CH_WRITE] ch%d $%04X=$%02X\n", (address >> 4) & 7, address, value);
}

void sdd1_dma_init(Sdd1* s, int channel, uint32_t source, uint16_t size) {
  if (!s || bad_channel(channel)) return;
  // A channel missing from either mask is left unarmed by this call, with its earlier state
  // untouched.
  if (!((s->dmaEnable & s->decompEnable) & (1u << channel)) || !s->rom || s->romSize == 0) return;
  Sdd1Channel& c = s->channel[channel];
  free_channel(c);
  c.armed = 1;
  c.source = c.stream = source & 0xFFFFFF;
  c.remaining = size ? size : 0x10000;
  c.decompressed = 0;
}

bool sdd1_dma_active(Sdd1* s, int channel) {
  if (!s || bad_channel(channel)) return false;
  return s->channel[channel].armed && s->channel[channel].remaining != 0;
}

uint8_t sdd1_dma_get_byte(Sdd1* s, int channel) {
  if (!s || bad_channel(channel)) return 0;
  Sdd1Channel& c = s->channel[channel];
  if (!c.armed || c.remaining == 0) return 0;
  if (!c.decompressed) {
    const uint32_t length = c.remaining < 0x10000 ? c.remaining : 0x10000;
    uint8_t* buffer = static_cast<uint8_t*>(std::calloc(length, 1));
    if (!buffer) {
      // Without memory the transfer ends here: the channel is disarmed and its enable bit dropped,
      // as after its last byte.
      c.armed = 0;
      s->decompEnable &= uint8_t(~(1u << channel));
      return 0;
    }
    Sdd1Decoder d;
    decoder_init(d, read_rom_source, s, c.stream);
    output_launch(d, buffer, length);
    free_channel(c);
    c.buffer = buffer;
    c.bufferSize = length;
    c.position = 0;
    c.decompressed = 1;
    c.stream = d.byte_ptr & 0xFFFFFF;
    if (debug().on && spend(debug().decompBudget)) {
      DorvakLogPrint(stderr, "[SDD1_DECOMP] ch%d src=%06X size=%u decomp=%u first16: ", channel, c.source, c.remaining,
                      length);
      dump16(buffer, length);
    }
  }
  uint8_t v = 0;
  if (c.position < c.bufferSize) v = c.buffer[c.position++];
  if (--c.remaining == 0) {
    c.armed = 0;
    // The enable bit falls with the last byte, so another compressed transfer needs a new write to
    // $4801.
    s->decompEnable &= uint8_t(~(1u << channel));
  }
  return v;
}

uint32_t sdd1_dma_src_addr(Sdd1* s, int channel) {
  if (!s || bad_channel(channel)) return 0;
  return s->channel[channel].source;
}

bool sdd1_cpu_read(Sdd1* s, uint32_t address, uint8_t* out) {
  if (!s || !out) return false;
  const uint8_t e = s->dmaEnable & s->decompEnable;
  if (debug().on && spend(debug().cpuReadBudget))
    DorvakLogPrint(stderr, "[SDD1_CPU_READ] addr=%06X en=$%02X r4800=$%02X r4801=$%02X\n", address & 0xFFFFFF, e,
                    s->dmaEnable, s->decompEnable);
  if (!e) return false;
  address &= 0xFFFFFF;
  for (int n = 0; n < 8; ++n) {
    Sdd1CpuStream& st = s->stream[n];
    // The address must equal the source exactly; repeated reads of that one address return
    // successive bytes.
    if (!(e & (1u << n)) || st.source != address) continue;
    if (!st.buffer) {
      const uint32_t size = st.size ? st.size : 0x10000;
      uint8_t* buffer = static_cast<uint8_t*>(std::calloc(size, 1));
      if (!buffer) return false;
      Sdd1Decoder d;
      decoder_init(d, read_rom_source, s, address);
      output_launch(d, buffer, size);
      st.buffer = buffer;
      st.bufferSize = size;
      st.position = 0;
      if (debug().on && spend(debug().cpuDecompBudget)) {
        DorvakLogPrint(stderr, "[SDD1_CPU_DECOMP] ch%d addr=%06X size=%u first16: ", n, address, size);
        dump16(buffer, size);
      }
    }
    if (st.position >= st.bufferSize) continue;  // drained: the next channel may claim the address
    *out = st.buffer[st.position++];
    if (st.position >= st.bufferSize) {
      free_stream(st);
      st.enabled = 0;
      // After the last byte the channel no longer claims the address, so the caller is told false
      // on the next read unless another channel matches.
      s->decompEnable &= uint8_t(~(1u << n));
    }
    return true;
  }
  return false;
}

void sdd1_decompress(uint8_t* out, const uint8_t* compressed, size_t compressedSize, uint32_t length) {
  if (!out || !compressed) return;
  const uint32_t n = length ? (length > 0x10000 ? 0x10000 : length) : 0x10000;
  MemSource src{compressed, compressedSize};
  Sdd1Decoder d;
  decoder_init(d, read_mem_source, &src, 0);
  output_launch(d, out, n);
  if (debug().on && spend(debug().testBudget)) {
    DorvakLogPrint(stderr, "[SDD1_DECOMP_TEST] len=%d first16: ", int(n));
    dump16(out, n);
  }
}

uint32_t sdd1_decompress_to_buf(Sdd1* s, uint32_t source, uint32_t limit, uint8_t* out, uint32_t length) {
  if (!s || !out || !s->rom || s->romSize == 0) return 0;
  const uint32_t n = length < limit ? length : limit;
  const uint32_t run = n < 0xFFFF ? n : 0xFFFF;
  if (run > 0) {
    Sdd1Decoder d;
    decoder_init(d, read_rom_source, s, source & 0xFFFFFF);
    output_launch(d, out, run);
  }
  return n;
}

uint32_t sdd1_test_decompress(Sdd1* s, uint32_t address, uint32_t limit, uint8_t* out, uint32_t length) {
  if (!s || !out) return 0;
  const int64_t off = sdd1_mmc_offset(s, address);
  if (off < 0) return 0;
  const uint32_t n = length < limit ? length : limit;
  const uint32_t run = n < 0xFFFF ? n : 0xFFFF;
  // A codeword never spends more than 8 bits on one decoded bit, so 8 bytes per output byte
  // (plus the header and the look-ahead byte) always hold the whole stream.
  const size_t copySize = size_t(run) * 8 + 2;
  // Zero-filled, so the part beyond the end of the ROM reads as 0. The copy is linear: unlike
  // read_rom_source, it does not apply the bank registers again at page borders.
  uint8_t* copy = static_cast<uint8_t*>(std::calloc(copySize, 1));
  if (!copy) return 0;
  const uint64_t avail = s->romSize - uint64_t(off);
  std::memcpy(copy, s->rom + off, avail < copySize ? size_t(avail) : copySize);
  if (run > 0) {
    MemSource src{copy, copySize};
    Sdd1Decoder d;
    decoder_init(d, read_mem_source, &src, 0);
    output_launch(d, out, run);
  }
  std::free(copy);
  return n;
}
