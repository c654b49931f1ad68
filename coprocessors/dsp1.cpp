// DSP-1 core: block life cycle, firmware search, clock, uPD77C25 interpreter, ports in firmware
// mode and the save-state piece. The firmware-free mode lives in dsp1_hle.cpp.
#include "coprocessors/dsp1.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coprocessors/dsp1_block.h"
#include "host/base/dorvak_log.h"
#include "host/base/saveload_stream.h"

namespace {

constexpr uint64_t kMasterHz = 21477272;
constexpr uint64_t kDspHz = 7600000;
constexpr size_t kImageSize = 8192;
constexpr uint32_t kMarker = 0x97C000;  // JP to 0 while RQM = 1
// A loaded piece never owes or grants more than a second of chip time.
constexpr int64_t kOwedLimit = int64_t(kDspHz);

// Process-wide: -1 until first needed.
int g_trace = -1;

// The environment is read once and the answer kept, so changing the variable later has no effect.
// Only a first character of '1' turns tracing on.
bool tracing() {
  if (g_trace < 0) {
    const char* v = std::getenv("CORVANE_DSP1_TIMING_TRACE");
    g_trace = (v && v[0] == '1') ? 1 : 0;
  }
  return g_trace == 1;
}

// Clears the registers, flags and time debt but leaves the program, data ROM, data RAM and
// counters alone. With clockBased at 0, the next dsp1_sync only records its time and runs nothing.
void register_reset(Dsp1* d) {
  std::memset(d->stack, 0, sizeof d->stack);
  d->pc = d->rp = d->dp = 0;
  d->sp = 0;
  d->si = d->so = d->k = d->l = d->m = d->n = d->a = d->b = d->tr = d->trb = d->dr = 0;
  d->p0 = d->p1 = d->ei = d->sic = d->soc = d->drc = d->dma = d->drs = d->usf0 = d->usf1 = d->rqm = 0;
  d->siack = d->soack = 0;
  d->fa = Dsp1Flags{};
  d->fb = Dsp1Flags{};
  d->owed = 0;
  d->remainder = 0;
  d->lastMaster = 0;
  d->clockBased = 0;
}

void full_reset(Dsp1* d) {
  register_reset(d);
  if (d->hleMode) dsp1_hle_block_reset(d);
}

// Opens a new stage and notes the instruction count, from which trace_rqm_edge measures how long
// the chip took to raise RQM again.
void trace_step(Dsp1* d) {
  if (!tracing()) return;
  ++d->traceStage;
  d->traceStart = d->instructions;
}

void trace_rqm_edge(Dsp1* d) {
  if (!tracing()) return;
  const unsigned long long cycles = d->instructions - d->traceStart;
  DorvakLogPrint(stderr, "[dsp1-timing] command=%02x stage=%u dsp_cycles=%llu\n", d->traceCommand,
                 unsigned(d->traceStage), cycles);
  int inputs = 0;
  // The command byte opens stage 1 and each input word opens one more, so a command with two
  // inputs computes in stage 3. Only that stage gets the extra line with its inputs.
  if (dsp1_hle_command_shape(d->traceCommand, &inputs, nullptr) && d->traceStage == inputs + 1) {
    std::string line = "[dsp1-compute] command=";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02x input=", d->traceCommand);
    line += buf;
    for (int i = 0; i < d->traceInputCount && i < 7; ++i) {
      std::snprintf(buf, sizeof buf, "%s%04x", i ? "," : "", unsigned(d->traceInputs[i]));
      line += buf;
    }
    std::snprintf(buf, sizeof buf, " dsp_cycles=%llu\n", cycles);
    line += buf;
    DorvakLogPrint(stderr, "%s", line.c_str());
  }
}

// ---- uPD77C25 interpreter ----

uint16_t read_source(Dsp1* d, unsigned src) {
  // Reading has a side effect for source 8 alone: it raises RQM to ask the host for more data,
  // while source 9 returns the same register quietly.
  switch (src) {
    case 0: return d->trb;
    case 1: return d->a;
    case 2: return d->b;
    case 3: return d->tr;
    case 4: return d->dp;
    case 5: return d->rp;
    case 6: return d->dataRom[d->rp & 0x3FF];
    // Gives the saturation value for accumulator A. After 0x7FFF + 1 the result is 0x8000 and s1
    // is 1, so this yields 0x7FFF, the limit that was passed.
    case 7: return d->fa.s1 ? 0x7FFF : 0x8000;
    case 8: d->rqm = 1; return d->dr;
    case 9: return d->dr;
    case 10: return dsp1_status_word(d);
    case 11:
    case 12: return d->si;
    case 13: return d->k;
    case 14: return d->l;
    default: return d->dataRam[d->dp & 0xFF];
  }
}

void write_status(Dsp1* d, uint16_t value) {
  // The mask lets the program change every status bit it owns but keeps RQM (bit 15) and DRS (bit
  // 12) from the current word. As that word shows DRS as 0 while DRC is set, a write in that mode
  // also clears DRS.
  const uint16_t w = uint16_t((value & 0x6F83) | (dsp1_status_word(d) & ~0x6F83));
  d->p0 = w & 1;
  d->p1 = (w >> 1) & 1;
  d->ei = (w >> 7) & 1;
  d->sic = (w >> 8) & 1;
  d->soc = (w >> 9) & 1;
  d->drc = (w >> 10) & 1;
  d->dma = (w >> 11) & 1;
  d->drs = (w >> 12) & 1;
  d->usf0 = (w >> 13) & 1;
  d->usf1 = (w >> 14) & 1;
  d->rqm = (w >> 15) & 1;
}

void write_destination(Dsp1* d, unsigned dst, uint16_t v) {
  switch (dst) {
    case 0: break;
    case 1: d->a = v; break;
    case 2: d->b = v; break;
    case 3: d->tr = v; break;
    // The pointers are cut to their widths on entry, 8 bits for dp and 10 for rp.
    case 4: d->dp = v & 0xFF; break;
    case 5: d->rp = v & 0x3FF; break;
    // Storing to DR raises RQM, which tells the host that a value is waiting.
    case 6: d->dr = v; d->rqm = 1; break;
    case 7: write_status(d, v); break;
    case 8:
    case 9: d->so = v; break;
    case 10: d->k = v; break;
    // Loads both multiplier inputs in one instruction, K from the bus and L from the data ROM.
    case 11: d->k = v; d->l = d->dataRom[d->rp & 0x3FF]; break;
    // The mirror case: L comes from the bus and K from the RAM word with bit 6 of the address
    // forced on, so dp = 0x12 reads word 0x52.
    case 12: d->k = d->dataRam[(d->dp | 0x40) & 0xFF]; d->l = v; break;
    case 13: d->l = v; break;
    case 14: d->trb = v; break;
    default: d->dataRam[d->dp & 0xFF] = v; break;
  }
}

// Works on one accumulator and its flags, but takes the carry in from the other accumulator's
// flags. That lets a 32-bit sum be split, with the low half in one accumulator and the high half
// in the other.
void run_alu(Dsp1* d, unsigned op, bool useB, uint16_t p) {
  uint16_t& acc = useB ? d->b : d->a;
  Dsp1Flags& f = useB ? d->fb : d->fa;
  const Dsp1Flags& other = useB ? d->fa : d->fb;
  const uint16_t q = acc;
  uint16_t r = 0;
  bool arithmetic = false, subtract = false;
  switch (op) {
    case 1: r = q | p; break;
    case 2: r = q & p; break;
    case 3: r = q ^ p; break;
    case 4: r = uint16_t(q - p); arithmetic = subtract = true; break;
    case 5: r = uint16_t(q + p); arithmetic = true; break;
    case 6: r = uint16_t(q - p - other.c); arithmetic = subtract = true; break;
    case 7: r = uint16_t(q + p + other.c); arithmetic = true; break;
    // Setting p to 1 lets decrement and increment share the overflow and carry formulas below.
    case 8: p = 1; r = uint16_t(q - 1); arithmetic = subtract = true; break;
    case 9: p = 1; r = uint16_t(q + 1); arithmetic = true; break;
    case 10: r = uint16_t(~q); break;
    case 11: r = uint16_t((q >> 1) | (q & 0x8000)); break;
    case 12: r = uint16_t((q << 1) | other.c); break;
    case 13: r = uint16_t((q << 2) | 3); break;
    case 14: r = uint16_t((q << 4) | 0xF); break;
    default: r = uint16_t((q >> 8) | (q << 8)); break;
  }
  acc = r;
  // Operations 13 and 14 shift ones in at the bottom, so their result cannot be zero.
  f.z = (op == 13 || op == 14) ? 0 : (r == 0);
  f.s0 = r >> 15;
  if (!arithmetic) {
    f.c = op == 11 ? (q & 1) : op == 12 ? (q >> 15) : 0;
    // s1 must be decided before ov1 is cleared on the next line, because a pending overflow keeps
    // the sign saved earlier.
    if (!f.ov1) f.s1 = f.s0;
    f.ov0 = f.ov1 = 0;
    return;
  }
  // Overflow means that the sign changed in a way the operands do not explain. For 0x7FFF + 1 =
  // 0x8000, (r ^ q) & (r ^ p) is 0x8001, so bit 15 reports it.
  const uint16_t ov = subtract ? uint16_t((q ^ p) & (q ^ r)) : uint16_t((r ^ q) & (r ^ p));
  f.ov0 = ov >> 15;
  // q ^ p ^ r holds the carry into bit 15, and combining it with the overflow gives the carry out,
  // or the borrow when subtracting. 0x7FFF + 1 gives 0, while 0 - 1 gives 1.
  f.c = uint16_t(ov ^ q ^ p ^ r) >> 15;
  // With no overflow pending, s1 follows the sign and ov1 takes this result's overflow. From then
  // on s1 stays frozen until ov1 clears.
  if (!f.ov1) {
    f.s1 = f.s0;
    f.ov1 = f.ov0;
  } else if (f.ov0) {
    // A second overflow in the opposite direction cancels the first. After 0x7FFF + 1, s1 is 1;
    // subtracting 1 from 0x8000 overflows again with s0 = 0, so ov1 drops and 0x7FFF is a true
    // result.
    f.ov1 = f.s0 == f.s1;
  }
}

bool branch_taken(const Dsp1* d, unsigned code, uint8_t rqmBefore) {
  // From 0x080 to 0x0AE the codes follow a pattern: bit 1 picks the "set" form of the test and bit
  // 2 picks accumulator B. Codes not listed do not branch.
  switch (code) {
    case 0x080: return !d->fa.c;
    case 0x082: return d->fa.c;
    case 0x084: return !d->fb.c;
    case 0x086: return d->fb.c;
    case 0x088: return !d->fa.z;
    case 0x08A: return d->fa.z;
    case 0x08C: return !d->fb.z;
    case 0x08E: return d->fb.z;
    case 0x090: return !d->fa.ov0;
    case 0x092: return d->fa.ov0;
    case 0x094: return !d->fb.ov0;
    case 0x096: return d->fb.ov0;
    case 0x098: return !d->fa.ov1;
    case 0x09A: return d->fa.ov1;
    case 0x09C: return !d->fb.ov1;
    case 0x09E: return d->fb.ov1;
    case 0x0A0: return !d->fa.s0;
    case 0x0A2: return d->fa.s0;
    case 0x0A4: return !d->fb.s0;
    case 0x0A6: return d->fb.s0;
    case 0x0A8: return !d->fa.s1;
    case 0x0AA: return d->fa.s1;
    case 0x0AC: return !d->fb.s1;
    case 0x0AE: return d->fb.s1;
    case 0x0B0: return (d->dp & 0xF) == 0;
    case 0x0B1: return (d->dp & 0xF) != 0;
    case 0x0B2: return (d->dp & 0xF) == 0xF;
    case 0x0B3: return (d->dp & 0xF) != 0xF;
    case 0x0B4: return !d->siack;
    case 0x0B6: return d->siack;
    case 0x0B8: return !d->soack;
    case 0x0BA: return d->soack;
    case 0x0BC: return !rqmBefore;
    case 0x0BE: return rqmBefore;
    case 0x100:
    case 0x101: return true;
    default: return false;
  }
}

void execute(Dsp1* d, uint32_t op, uint8_t rqmBefore) {
  // The top two bits choose the format: 3 loads an immediate, 2 jumps, 1 and 0 are ALU operations
  // with and without a return. kMarker decodes as format 2, code 0x0BE, target 0, so at address 0
  // it waits there while RQM is set.
  const unsigned format = (op >> 22) & 3;
  if (format == 3) {
    write_destination(d, op & 0xF, uint16_t(op >> 6));
    return;
  }
  if (format == 2) {
    const unsigned code = (op >> 13) & 0x1FF;
    const uint16_t target = (op >> 2) & 0x7FF;
    if (code == 0x000) {
      // The computed jump takes its address from so, cut to the 2048-word program.
      d->pc = d->so & 0x7FF;
    } else if (code == 0x140 || code == 0x141) {
      // pc has already moved past the call, so this is the return address. The stack wraps after
      // 16 entries and the oldest is overwritten.
      d->stack[d->sp & 15] = d->pc;
      d->sp = (d->sp + 1) & 15;
      d->pc = target;
    } else if (branch_taken(d, code, rqmBefore)) {
      d->pc = target;
    }
    return;
  }
  // OP and RT.
  const unsigned psel = (op >> 20) & 3;
  const unsigned alu = (op >> 16) & 0xF;
  const bool useB = (op >> 15) & 1;
  const unsigned dpl = (op >> 13) & 3;
  const unsigned dphm = (op >> 9) & 0xF;
  const bool rpdcr = (op >> 8) & 1;
  const unsigned src = (op >> 4) & 0xF;
  const unsigned dst = op & 0xF;
  // The source is read before anything changes, so moving an accumulator passes on its value from
  // before the ALU step. The read also happens when the destination is 0, so source 8 still raises
  // RQM.
  const uint16_t bus = read_source(d, src);
  if (alu) {
    uint16_t p;
    switch (psel) {
      case 0: p = d->dataRam[d->dp & 0xFF]; break;
      case 1: p = bus; break;
      case 2: p = d->m; break;
      default: p = d->n; break;
    }
    run_alu(d, alu, useB, p);
  }
  // The move comes after the ALU, so when both target the same accumulator the bus value wins
  // while the flags still describe the ALU result.
  write_destination(d, dst, bus);
  // An instruction that loads dp keeps the loaded value unmodified; the same holds for rp below.
  if (dst != 4) {
    // The low digit wraps within itself and the high digit is changed by XOR: dp = 0x2F with an
    // increment and dphm = 1 becomes 0x30, where the carry out of the low digit is lost.
    uint16_t low = d->dp & 0xF;
    if (dpl == 1) low = (low + 1) & 0xF;
    else if (dpl == 2) low = (low - 1) & 0xF;
    else if (dpl == 3) low = 0;
    d->dp = uint16_t(((d->dp & 0xF0) | low) ^ (dphm << 4)) & 0xFF;
  }
  if (dst != 5 && rpdcr) d->rp = (d->rp - 1) & 0x3FF;
  // A return does all the work of a normal operation first and pops the stack last.
  if (format == 1) {
    d->sp = (d->sp - 1) & 15;
    d->pc = d->stack[d->sp] & 0x7FF;
  }
}

void run_firmware(Dsp1* d, uint64_t cycles) {
  // One instruction costs one cycle. A negative balance, possible after loading a state, is paid
  // off before anything executes.
  d->owed += int64_t(cycles);
  if (d->owed <= 0) return;
  d->inSync = 1;
  for (;;) {
    if (!d->firmwareLoaded) {
      if (d->missingWarnings++ == 0)
        DorvakLogPrint(stderr,
                       "[dsp1] firmware missing; DSP-1 will not execute. Set CORVANE_DSP1_ROM or place "
                       "dsp1b.rom/dsp1.rom nearby.\n");
      // Dropping the debt keeps idle time from piling up and being run in a burst if firmware is
      // loaded later.
      d->owed = 0;
      break;
    }
    // RQM is sampled before execution so that the jump tests and the trace see the state the
    // instruction started with.
    const uint8_t rqmBefore = d->rqm;
    const uint32_t op = d->programRom[d->pc & 0x7FF];
    d->pc = (d->pc + 1) & 0x7FF;
    execute(d, op, rqmBefore);
    // The product is refreshed after each instruction, so new K and L values reach M and N for the
    // next one. M holds the signed 1.15 result and N the bits below it: 0x4000 * 0x4000 gives M =
    // 0x2000 and N = 0, which is 0.5 * 0.5 = 0.25.
    const int32_t product = int32_t(int16_t(d->k)) * int32_t(int16_t(d->l));
    d->m = uint16_t(product >> 15);
    d->n = uint16_t(uint32_t(product) << 1);
    ++d->instructions;
    if (!rqmBefore && d->rqm) trace_rqm_edge(d);
    if (--d->owed <= 0) break;
  }
  d->inSync = 0;
}

// ---- firmware search ----

enum class LoadResult { Missing, Rejected, Loaded };

LoadResult try_candidate(Dsp1* d, const char* path) {
  FILE* f = DorvakLogOpen(path, "rb");
  if (!f) return LoadResult::Missing;
  std::vector<uint8_t> buffer(kImageSize);
  uint8_t* image = buffer.data();
  const size_t got = std::fread(image, 1, kImageSize, f);
  // One more byte read tells an exact 8192-byte image from a longer file.
  const bool more = std::fgetc(f) != EOF;
  DorvakLogClose(f);
  if (got != kImageSize || more) {
    DorvakLogPrint(stderr, "[dsp1] %s is %u bytes, expected 8192 - ignoring\n", path,
                   unsigned(got + (more ? 1 : 0)));
    return LoadResult::Rejected;
  }
  const uint32_t le = image[0] | uint32_t(image[1]) << 8 | uint32_t(image[2]) << 16;
  const uint32_t be = uint32_t(image[0]) << 16 | uint32_t(image[1]) << 8 | image[2];
  bool little;
  // The first program word shows the byte order. An exact match with the marker decides, then a
  // word whose top bits make it an immediate load, and little-endian is the fallback. The marker
  // is stored as 00 C0 97 in little-endian order and 97 C0 00 in the other.
  if (le == kMarker) little = true;
  else if (be == kMarker) little = false;
  else if ((le >> 22) == 3) little = true;
  else if ((be >> 22) == 3) little = false;
  else little = true;
  for (int i = 0; i < 2048; ++i) {
    const uint8_t* p = image + i * 3;
    d->programRom[i] = little ? (p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16)
                              : (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
  }
  for (int i = 0; i < 1024; ++i) {
    // The data words start after 2048 three-byte instructions, at 6144, and use the same byte
    // order.
    const uint8_t* p = image + 6144 + i * 2;
    d->dataRom[i] = little ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
  }
  d->firmwareLoaded = 1;
  // Execution must start at address 0 of the new program, with no stack or flags left from
  // earlier.
  register_reset(d);
  DorvakLogPrint(stderr, "[dsp1] loaded %s (%s firmware byte order)\n", path, little ? "ares" : "reversed");
  return LoadResult::Loaded;
}

// Little-endian packing of the save-state piece.
struct Packer {
  // Walks through the buffer, and each call moves p on by its own width. The order of calls is
  // therefore the layout, and packing and unpacking share it.
  uint8_t* p;
  bool load;  // unpack (false: pack)
  void u8(uint8_t& v) {
    if (load) v = *p; else *p = v;
    ++p;
  }
  void flag(uint8_t& v) {
    u8(v);
    // Any non-zero byte becomes 1, because dsp1_status_word shifts the flags into place as single
    // bits and a larger value would spill into its neighbours.
    v = v ? 1 : 0;
  }
  void u16(uint16_t& v) {
    if (load) v = uint16_t(p[0] | p[1] << 8);
    else { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
    p += 2;
  }
  void s16(int16_t& v) {
    uint16_t u = uint16_t(v);
    u16(u);
    v = int16_t(u);
  }
  void u32(uint32_t& v) {
    if (load) v = p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    else for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
    p += 4;
  }
  void u64(uint64_t& v) {
    if (load) {
      v = 0;
      for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
    } else {
      for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
    }
    p += 8;
  }
  void skip(size_t n) {
    // Gaps are zeroed when packing, so leftover stack bytes do not reach the saved piece; when
    // unpacking they are passed over.
    if (!load) std::memset(p, 0, n);
    p += n;
  }
};

// The layout adds up to 76 bytes: 32 for the stack, 6 for the pointers, 2 for sp and its gap, 22
// for the eleven words, 13 flags and a final gap byte. A field added here changes the save format.
void pack_registers(Dsp1* d, uint8_t* buf, bool load) {
  Packer k{buf, load};
  for (uint16_t& s : d->stack) k.u16(s);
  k.u16(d->pc);
  k.u16(d->rp);
  k.u16(d->dp);
  k.u8(d->sp);
  k.skip(1);
  for (uint16_t* r : {&d->si, &d->so, &d->k, &d->l, &d->m, &d->n, &d->a, &d->b, &d->tr, &d->trb, &d->dr})
    k.u16(*r);
  for (uint8_t* f : {&d->p0, &d->p1, &d->ei, &d->sic, &d->soc, &d->drc, &d->dma, &d->drs, &d->usf0, &d->usf1,
                     &d->rqm, &d->siack, &d->soack})
    k.flag(*f);
  k.skip(1);
}

void pack_flags(Dsp1Flags& f, uint8_t* buf, bool load) {
  Packer k{buf, load};
  for (uint8_t* v : {&f.ov0, &f.ov1, &f.z, &f.c, &f.s0, &f.s1}) k.flag(*v);
}

// The fields and gaps must add up to the 104 bytes that dsp1_saveload sets aside for this part.
void pack_hle(Dsp1* d, uint8_t* buf, bool load) {
  Packer k{buf, load};
  Dsp1HleArea& h = d->hle;
  Dsp1HleState& s = h.params;
  for (int16_t* v : {&s.sinAz, &s.cosAz, &s.sinZe, &s.cosZe, &s.nx, &s.ny, &s.nz, &s.gx, &s.gy, &s.gz,
                     &s.distanceCoef, &s.distanceExp, &s.screenDistance, &s.planeCoef, &s.planeExp,
                     &s.verticalOffset, &s.secantCoef, &s.secantExp})
    k.s16(*v);
  k.flag(s.valid);
  k.u8(s.reserved);
  for (int16_t& v : h.input) k.s16(v);
  for (int16_t& v : h.output) k.s16(v);
  k.u8(h.phase);
  k.u8(h.command);
  k.u8(h.inputCount);
  k.u8(h.outputCount);
  k.u8(h.inputIndex);
  k.u8(h.outputIndex);
  k.flag(h.hostWrote);
  k.u8(h.failedCommand);
  k.u32(h.countdown);
  for (int16_t& v : h.savedInputs) k.s16(v);
  k.skip(2);
  k.u64(h.lastAccess);
  k.flag(h.lastAccessValid);
  k.skip(7);
}

}  // namespace

uint16_t dsp1_status_word(const Dsp1* d) {
  // DRS shows as 0 while DRC selects 8-bit transfers, as there is no second byte to wait for. Bits
  // 2 to 6 are always 0.
  return uint16_t(d->rqm << 15 | d->usf1 << 14 | d->usf0 << 13 | (d->drc ? 0 : d->drs) << 12 | d->dma << 11 |
                  d->drc << 10 | d->soc << 9 | d->sic << 8 | d->ei << 7 | d->p1 << 1 | d->p0);
}

Dsp1* dsp1_create() {
  // Zeroed memory means no firmware loaded, HLE off and all counters at 0. The result is null when
  // allocation fails, and dsp1_destroy must release it with free.
  Dsp1* d = static_cast<Dsp1*>(std::calloc(1, sizeof(Dsp1)));
  if (d) register_reset(d);
  return d;
}

void dsp1_destroy(Dsp1* dsp) { std::free(dsp); }

void dsp1_reset(Dsp1* dsp) {
  if (dsp) full_reset(dsp);
}

int dsp1_load_firmware(Dsp1* dsp, const char* romPath) {
  if (!dsp) return 0;
  dsp->firmwareLoaded = 0;
  dsp->hleMode = 0;
  static const char* const kNames[] = {"dsp1b.rom", "dsp1.rom", "dsp1.bin"};
  // Ten slots hold the worst case: one from the environment and three names in each of three
  // places.
  std::string candidates[10];
  int n = 0;
  const char* env = std::getenv("CORVANE_DSP1_ROM");
  if (env && env[0]) candidates[n++] = env;
  for (const char* name : kNames) candidates[n++] = name;
  for (const char* name : kNames) candidates[n++] = std::string("firmware/") + name;
  if (romPath && romPath[0] && std::strlen(romPath) <= 1003) {
    const std::string rom(romPath);
    const size_t slash = rom.find_last_of("\\/");
    const std::string dir = slash == std::string::npos ? std::string() : rom.substr(0, slash + 1);
    for (const char* name : kNames) candidates[n++] = dir + name;
  }
  // The first image that loads wins, and missing or wrongly sized files are passed over, so a bad
  // path in the environment does not stop the search.
  for (int i = 0; i < n; ++i)
    if (try_candidate(dsp, candidates[i].c_str()) == LoadResult::Loaded) return 1;
  // HLE mode must be on before the reset, since full_reset clears the HLE block only in that mode.
  dsp->hleMode = 1;
  full_reset(dsp);
  DorvakLogPrint(stderr,
                 "[dsp1] no firmware found; using firmware-free HLE. Unverified commands stop execution and "
                 "request firmware.\n");
  return 0;
}

void dsp1_sync(Dsp1* dsp, uint64_t masterTime) {
  // inSync is set while the interpreter runs, so a nested call returns at once instead of starting
  // a second run.
  if (!dsp || dsp->inSync) return;
  // The first call, or a time that has not moved forward, only sets the base and runs no cycles.
  if (!dsp->clockBased || masterTime <= dsp->lastMaster) {
    dsp->lastMaster = masterTime;
    dsp->clockBased = 1;
    return;
  }
  // Converts master ticks to chip cycles and carries the fraction, so rounding never builds up
  // into drift. 100 ticks from a zero remainder give 35 cycles and leave 8295480 for the next
  // call.
  const uint64_t total = (masterTime - dsp->lastMaster) * kDspHz + dsp->remainder;
  const uint64_t cycles = total / kMasterHz;
  dsp->remainder = uint32_t(total % kMasterHz);
  dsp->lastMaster = masterTime;
  if (dsp->hleMode) dsp1_hle_block_cycles(dsp, cycles);
  else run_firmware(dsp, cycles);
}

uint8_t dsp1_read(Dsp1* dsp, uint8_t select) {
  if (!dsp) return 0;
  ++dsp->hostReads;
  // The status port exposes only the high byte, which holds RQM in bit 7, and reading it changes
  // nothing in the transfer.
  if (select & 1) return uint8_t(dsp1_status_word(dsp) >> 8);
  if (dsp->hleMode) return dsp1_hle_block_read(dsp);
  if (dsp->drc) {
    dsp->rqm = 0;
    return uint8_t(dsp->dr);
  }
  // In 16-bit mode DRS remembers that the low byte has gone out. RQM stays up until the high byte
  // follows, so the program does not move on halfway through a word.
  if (!dsp->drs) {
    dsp->drs = 1;
    return uint8_t(dsp->dr);
  }
  dsp->rqm = 0;
  dsp->drs = 0;
  trace_step(dsp);
  return uint8_t(dsp->dr >> 8);
}

void dsp1_write(Dsp1* dsp, uint8_t select, uint8_t value) {
  if (!dsp || (select & 1)) return;
  ++dsp->hostWrites;
  if (dsp->hleMode) {
    dsp1_hle_block_write(dsp, value);
    return;
  }
  if (dsp->drc) {
    // A byte counts as a command only when the chip was asking for one in 8-bit mode. The trace
    // restarts at stage 0 so that trace_step below makes it 1.
    if (dsp->rqm) {
      ++dsp->commandCounts[value];
      dsp->traceCommand = value;
      dsp->traceStage = 0;
      dsp->traceInputCount = 0;
    }
    dsp->dr = uint16_t((dsp->dr & 0xFF00) | value);
    dsp->rqm = 0;
    trace_step(dsp);
    return;
  }
  // Low byte first: writing 0x34 and then 0x12 leaves 0x1234 in dr, and RQM drops only with the
  // second byte.
  if (!dsp->drs) {
    dsp->dr = uint16_t((dsp->dr & 0xFF00) | value);
    dsp->drs = 1;
    return;
  }
  dsp->dr = uint16_t((dsp->dr & 0x00FF) | value << 8);
  dsp->rqm = 0;
  dsp->drs = 0;
  if (tracing() && dsp->traceInputCount < 7) dsp->traceInputs[dsp->traceInputCount++] = dsp->dr;
  trace_step(dsp);
}

void dsp1_saveload(Dsp1* dsp, SaveLoadStream* stream) {
  if (!dsp || !stream) return;
  // Each transfer packs the live fields first, so one routine serves both directions: saving writes
  // the packed bytes, loading overwrites them and the unpack below takes the loaded values.
  uint8_t ram[512];
  for (int i = 0; i < 256; ++i) {
    ram[2 * i] = uint8_t(dsp->dataRam[i]);
    ram[2 * i + 1] = uint8_t(dsp->dataRam[i] >> 8);
  }
  saveload_transfer(stream, ram, sizeof ram);
  for (int i = 0; i < 256; ++i) dsp->dataRam[i] = uint16_t(ram[2 * i] | ram[2 * i + 1] << 8);

  uint8_t regs[76];
  pack_registers(dsp, regs, false);
  saveload_transfer(stream, regs, sizeof regs);
  pack_registers(dsp, regs, true);

  uint8_t flags[6];
  pack_flags(dsp->fa, flags, false);
  saveload_transfer(stream, flags, sizeof flags);
  pack_flags(dsp->fa, flags, true);
  pack_flags(dsp->fb, flags, false);
  saveload_transfer(stream, flags, sizeof flags);
  pack_flags(dsp->fb, flags, true);

  // The balance goes through a local copy, so a loaded value is clamped before it reaches the live
  // field.
  int64_t owed = dsp->owed;
  saveload_value(stream, owed);
  uint32_t remainder = dsp->remainder;
  saveload_value(stream, remainder);

  uint8_t hle[104];
  pack_hle(dsp, hle, false);
  saveload_transfer(stream, hle, sizeof hle);
  pack_hle(dsp, hle, true);

  // A loaded piece is outside input: keep every pointer and count inside its range.
  dsp->pc &= 0x7FF;
  dsp->rp &= 0x3FF;
  dsp->dp &= 0xFF;
  dsp->sp &= 15;
  if (owed > kOwedLimit) owed = kOwedLimit;
  if (owed < -kOwedLimit) owed = -kOwedLimit;
  dsp->owed = owed;
  // dsp1_sync relies on a remainder below one full cycle's worth, so a loaded one is reduced to
  // that range.
  dsp->remainder = remainder % kMasterHz;
  dsp1_hle_block_confine(dsp);
  // The chip's last master time is not part of the piece: the next sync takes a fresh base.
  dsp->clockBased = 0;
}

uint8_t dsp1_read_data_ram(Dsp1* dsp, uint16_t address) {
  if (!dsp) return 0;
  // The address counts bytes, with the low byte of a word at the even one, and wraps after 512:
  // 0x203 is the high byte of word 1.
  const uint16_t w = dsp->dataRam[(address >> 1) & 0xFF];
  return uint8_t((address & 1) ? w >> 8 : w);
}

void dsp1_write_data_ram(Dsp1* dsp, uint16_t address, uint8_t value) {
  if (!dsp) return;
  // Only the addressed half of the word changes; the other byte is kept.
  uint16_t& w = dsp->dataRam[(address >> 1) & 0xFF];
  w = (address & 1) ? uint16_t((w & 0x00FF) | value << 8) : uint16_t((w & 0xFF00) | value);
}

uint32_t dsp1_firmware_loaded(Dsp1* dsp) { return dsp ? dsp->firmwareLoaded : 0; }
uint32_t dsp1_hle_active(Dsp1* dsp) { return dsp ? dsp->hleMode : 0; }
// Reports a stop only while HLE is active, so a leftover phase value is ignored once firmware
// runs.
int dsp1_hle_failed(Dsp1* dsp) { return dsp && dsp->hleMode && dsp->hle.phase == kDsp1PhaseStopped ? 1 : 0; }
uint8_t dsp1_hle_failed_command(Dsp1* dsp) { return dsp ? dsp->hle.failedCommand : 0; }
uint64_t dsp1_instructions_executed(Dsp1* dsp) { return dsp ? dsp->instructions : 0; }
uint64_t dsp1_host_reads(Dsp1* dsp) { return dsp ? dsp->hostReads : 0; }
uint64_t dsp1_host_writes(Dsp1* dsp) { return dsp ? dsp->hostWrites : 0; }
uint64_t dsp1_command_count(Dsp1* dsp, uint8_t command) { return dsp ? dsp->commandCounts[command] : 0; }
