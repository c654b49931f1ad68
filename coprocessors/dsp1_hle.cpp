// DSP-1 without firmware: the command set computed in the chip's fixed-point formats, and the
// data-port protocol (command byte, input words, latency, output words) around it.
#include "coprocessors/dsp1_hle.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "coprocessors/dsp1_block.h"
#include "host/base/dorvak_log.h"

namespace {

// Carries out DSP-1 commands in fixed-point arithmetic and moves their bytes through the data
// port. A written byte selects a command, further bytes fill its input words low half first, and
// the last one runs dsp1_hle_execute_state, whose results are then read back byte by byte. Phase,
// indices and countdown live in the block's hle area. While the countdown runs, rqm is 0, and
// reaching zero sets it again. Command $02 must succeed before $06 and $0A, because it fills the
// Dsp1HleState that project and raster read.
struct Shape {
  uint8_t command, in, out;
};
constexpr Shape kShapes[] = {{0x00, 2, 1}, {0x20, 2, 1}, {0x02, 7, 4}, {0x04, 2, 2}, {0x06, 3, 3}, {0x08, 3, 2},
                             {0x0A, 1, 4}, {0x0C, 3, 2}, {0x10, 2, 2}, {0x18, 4, 1}, {0x28, 3, 1}, {0x80, 0, 0}};

const Shape* find_shape(uint8_t command) {
  for (const Shape& s : kShapes)
    if (s.command == command) return &s;
  return nullptr;
}

// Q15 product, truncated to 16 bits.
int16_t mul(int16_t a, int16_t b) { return int16_t((int32_t(a) * int32_t(b)) >> 15); }

// Widening avoids overflow in the negation, but the cast wraps -32768 back to -32768.
int16_t neg(int16_t v) { return int16_t(-int32_t(v)); }

// Clamps, then truncates toward zero. A sine of exactly 1.0 scales to 32768, which has no 16-bit
// form, and becomes 32767.
int32_t sat(double x) {
  if (x >= 32767.0) return 32767;
  if (x <= -32768.0) return -32768;
  return int32_t(x);
}

// Sine of a table angle (low byte zero or not), read as signed.
int32_t base_sine(uint16_t b) { return sat(std::sin(double(int16_t(b)) * std::numbers::pi / 32768.0) * 32768.0); }

// Low byte of the angle as Q15 radians.
int32_t fine_angle(uint16_t a) { return int32_t(((a & 0xFF) * 102944u) >> 15); }

struct Norm {
  int16_t coef;
  int shift;
};

// Shifts v left until bit 14 differs from the sign bit, so v equals coef / 2^shift. For example,
// $0100 gives $4000 with shift 6. With 0 and -1 no bit is found and the shift stays 15, giving 0
// and -32768.
Norm normalise16(int16_t v) {
  // For negative v this is the one's complement, so one search for the highest set bit serves both
  // signs.
  const uint16_t t = uint16_t(v ^ (v >> 15));
  int shift = 15;
  for (int bit = 14; bit >= 0; --bit) {
    if (t & (1u << bit)) {
      shift = 14 - bit;
      break;
    }
  }
  return {int16_t(uint16_t(uint16_t(v) << shift)), shift};
}

// As normalise16, but from 32 bits down to a 16-bit coefficient, with v close to coef * 2^(15 -
// shift). For example, 1 gives $4000 with shift 29.
Norm normalise32(int32_t v) {
  const uint32_t t = uint32_t(v ^ (v >> 31));
  int shift = 30;
  if (t & (1u << 29)) {
    shift = 0;
  } else {
    for (int k = 1; k <= 29; ++k) {
      if (t & (1u << (29 - k))) {
        shift = k;
        break;
      }
    }
  }
  const uint32_t u = uint32_t(v);
  uint32_t coef;
  if (shift == 0) {
    coef = u >> 15;
  } else if (shift <= 29) {
    coef = (u << shift) >> 15;
    // At shift 4 the four bits brought up from the low 15 are taken out again, leaving the
    // coefficient's low four bits zero: $02007800 gives $4000, not $400F.
    if (shift == 4) coef -= (u & 0x7FFF) >> 11;
  } else {
    // Reached for 0 and -1, which give 0 and $8000.
    coef = (u & 1) << 15;
  }
  return {int16_t(uint16_t(coef)), shift};
}

// Applies a binary exponent to a normalised coefficient. Even one doubling would leave 16 bits, so
// a positive e goes straight to plus or minus $7FFF. Right shifts round toward minus infinity, but
// below -15 the result is 0 for negative values too.
int16_t truncate_exp(int16_t c, int e) {
  if (e > 0) return c > 0 ? int16_t(0x7FFF) : c < 0 ? int16_t(-0x7FFF) : int16_t(0);
  if (e == 0) return c;
  if (e >= -15) return int16_t(c >> -e);
  return 0;
}

// Halves c before shifting by d, which leaves headroom for the three-product sums in project. At d
// = 0 the half also passes through a multiply by $7FFF, so $4000 gives $1FFF, not $2000.
int16_t shift_right(int16_t c, int d) {
  if (d == 0) return int16_t(((c >> 1) * 0x7FFF) >> 15);
  if (d <= 15) return int16_t((c >> 1) >> d);
  return 0;
}

// Exact floor(sqrt(n)) of a 32-bit value.
uint32_t isqrt(uint64_t n) {
  uint64_t r = uint64_t(std::sqrt(double(n)));
  while (r * r > n) --r;
  while ((r + 1) * (r + 1) <= n) ++r;
  return uint32_t(r);
}

// Square root of n/64 in Q15. The product is formed in 64 bits before the division; entry 16 is
// 16383 and entry 64 is 32767.
int32_t sqrt_table(int n) { return int32_t(isqrt(uint64_t(n) * 1073676293u / 64)); }

// Square root of x² + y² + z² by table interpolation. For (64, 0, 0) the sum 4096 normalises to
// $4000 with shift 17; the odd shift halves it to $2000, i is 16, and 16383 >> 8 gives 63.
bool distance(int16_t x, int16_t y, int16_t z, int16_t* out) {
  const uint32_t sum = uint32_t(int32_t(x) * x) + uint32_t(int32_t(y) * y) + uint32_t(int32_t(z) * z);
  const int32_t s = int32_t(sum);
  if (s == 0) {
    *out = 0;
    return true;
  }
  Norm n = normalise32(s);
  int16_t c = n.coef;
  // A root halves the exponent, so the shift has to be even. Halving the coefficient makes up for
  // the odd bit that shift >> 1 drops.
  if (n.shift & 1) c = int16_t(c >> 1);
  const int i = c >> 9;
  // A sum of 2^31 or more turns negative as int32_t and is rejected here, which makes the command
  // fail.
  if (i < 16 || i > 63) return false;
  const int32_t r0 = sqrt_table(i), r1 = sqrt_table(i + 1);
  const int32_t step = r1 - r0;
  // The low 9 bits of c interpolate between neighbouring entries; odd entries then come out one
  // whole step lower.
  int32_t result = r0 + (((c & 0x1FF) * step) >> 9);
  if (i & 1) result -= step;
  *out = int16_t(result >> (n.shift >> 1));
  return true;
}

// Derives the view that project and raster use later. valid is cleared first and set last, so a
// rejected angle also disables $06 and $0A.
bool parameters(Dsp1HleState* s, const int16_t* in, int16_t* out) {
  s->valid = 0;
  const int16_t x0 = in[0], y0 = in[1], z0 = in[2], eye = in[3], screen = in[4];
  const uint16_t az = uint16_t(in[5]), ze = uint16_t(in[6]);
  // Accepts ze from -$3800 to $3800 (78.75 degrees either way) with one unsigned compare, which
  // keeps cosZe well away from zero for the inversions below.
  if (uint16_t(ze + 0x3800) > 0x7000) return false;
  s->sinAz = dsp1_sin(az);
  s->cosAz = dsp1_cos(az);
  s->sinZe = dsp1_sin(ze);
  s->cosZe = dsp1_cos(ze);
  s->nx = mul(neg(s->sinAz), s->sinZe);
  s->ny = mul(s->cosAz, s->sinZe);
  // $7FFF is slightly less than one, so this is not a plain copy: $4000 becomes $3FFF.
  s->nz = mul(s->cosZe, 0x7FFF);
  const int16_t cx = int16_t(x0 + mul(s->nx, eye));
  const int16_t cy = int16_t(y0 + mul(s->ny, eye));
  const int16_t cz = int16_t(z0 + mul(s->nz, eye));
  // Steps back from c along the same direction by the screen distance. project measures its points
  // from g and adds that distance to the depth again.
  s->gx = int16_t(cx - mul(s->nx, screen));
  s->gy = int16_t(cy - mul(s->ny, screen));
  s->gz = int16_t(cz - mul(s->nz, screen));
  s->screenDistance = screen;
  const Norm d = normalise16(screen);
  s->distanceCoef = d.coef;
  s->distanceExp = int16_t(-d.shift);
  const Norm plane = normalise16(cz);
  s->planeCoef = plane.coef;
  s->planeExp = int16_t(-plane.shift);
  int16_t ci, ei;
  dsp1_inverse(s->cosZe, 0, &ci, &ei);
  const Norm p = normalise16(mul(ci, s->planeCoef));
  // u is cz * sinZe / cosZe. Moving c by u along the azimuth below finds where the line through c
  // in direction n meets z = 0.
  const int16_t u = mul(truncate_exp(p.coef, ei - plane.shift - p.shift), s->sinZe);
  const int16_t centreX = int16_t(cx + mul(s->sinAz, u));
  const int16_t centreY = int16_t(cy - mul(s->cosAz, u));
  s->verticalOffset = mul(screen, s->cosZe);
  int16_t cs, es;
  dsp1_inverse(s->sinZe, 0, &cs, &es);
  const Norm v = normalise16(s->verticalOffset);
  const Norm q = normalise16(mul(v.coef, cs));
  // This is -screen * cosZe / sinZe, the line number at which raster's divisor would reach zero.
  // With sinZe = 0 the inverse returns exponent $2F, so a non-zero offset saturates the result.
  const int16_t vertical = truncate_exp(neg(q.coef), es - v.shift - q.shift);
  dsp1_inverse(s->cosZe, 0, &s->secantCoef, &s->secantExp);
  s->valid = 1;
  out[0] = 0;
  out[1] = vertical;
  out[2] = centreX;
  out[3] = centreY;
  return true;
}

// Computes the four matrix terms for one line. t is about 256 * cz / divisor, so a divisor equal
// to cz gives about $100; t2 is also divided by cosZe through the stored secant.
void raster(const Dsp1HleState* s, int16_t line, int16_t* out) {
  int16_t c, e;
  dsp1_inverse(int16_t(mul(line, s->sinZe) + s->verticalOffset), 7, &c, &e);
  const int exp = e + s->planeExp;
  const int16_t c1 = mul(c, s->planeCoef);
  const Norm n1 = normalise16(c1);
  const int16_t t = truncate_exp(n1.coef, exp - n1.shift);
  const Norm n2 = normalise16(mul(c1, s->secantCoef));
  const int16_t t2 = truncate_exp(n2.coef, s->secantExp + exp - n2.shift);
  out[0] = mul(t, s->cosAz);
  out[1] = mul(t2, neg(s->sinAz));
  out[2] = mul(t, s->sinAz);
  out[3] = mul(t2, s->cosAz);
}

// Projects a point through the view set by $02. The offsets from g are brought to a common scale,
// the depth is found along n, and its inverse scales both screen coordinates and the size factor.
void project(const Dsp1HleState* s, const int16_t* in, int16_t* out) {
  const int32_t delta[3] = {int32_t(in[0]) - s->gx, int32_t(in[1]) - s->gy, int32_t(in[2]) - s->gz};
  Norm n[3];
  int e[3];
  for (int i = 0; i < 3; ++i) {
    n[i] = normalise32(delta[i]);
    e[i] = n[i].shift - 1;
  }
  // The smallest exponent belongs to the largest offset. Shifting the others down to it lets the
  // products below be added directly.
  int refE = e[0];
  for (int i = 1; i < 3; ++i)
    if (e[i] < refE) refE = e[i];
  int16_t p[3];
  for (int i = 0; i < 3; ++i) p[i] = shift_right(n[i].coef, e[i] - refE);
  const int16_t c12 = int16_t(-(mul(s->nx, p[0]) + mul(s->ny, p[1]) + mul(s->nz, p[2])));
  // shift_right has halved the coefficients and up includes one more doubling, so a is twice the
  // depth; the a >> 1 below takes that back.
  const int up = 16 - refE;
  const int64_t a = up >= 0 ? int64_t(c12) * (int64_t(1) << up) : int64_t(c12) >> -up;
  const int32_t screen = uint16_t(s->screenDistance);
  // An arithmetic shift leaves -1 at -1, which would take one off the distance, so that case is
  // treated as zero depth.
  const int32_t aux = a == -1 ? screen : int32_t(uint32_t(int64_t(screen) + (a >> 1)));
  const Norm n10 = normalise32(aux);
  const int e2 = n10.shift - 15;
  int16_t c4, e4;
  dsp1_inverse(n10.coef, 0, &c4, &e4);
  const int16_t c2 = mul(c4, s->distanceCoef);

  const int16_t h = int16_t(mul(mul(s->cosAz, 0x7FFF), p[0]) + mul(mul(s->sinAz, 0x7FFF), p[1]));
  const Norm nh = normalise16(mul(h, c2));
  // e4 does not appear in this exponent: for a positive normalised divisor it is 1, and up already
  // contains that extra doubling.
  out[0] = truncate_exp(nh.coef, s->distanceExp + up + e2 - nh.shift);
  const int16_t v = int16_t(mul(mul(neg(s->sinAz), s->cosZe), p[0]) + mul(mul(s->cosZe, s->cosAz), p[1]) +
                            mul(mul(neg(s->sinZe), 0x7FFF), p[2]));
  const Norm nv = normalise16(mul(v, c2));
  out[1] = truncate_exp(nv.coef, e2 + up + s->distanceExp - nv.shift);
  const Norm nm = normalise16(c2);
  // Size factor of about 256 * screen distance / depth, so a point at exactly the screen distance
  // gives about $100.
  out[2] = truncate_exp(nm.coef, e4 + s->distanceExp + e2 - nm.shift - 7);
}

// ---- data-port protocol ----

void record(Dsp1* d, uint8_t value, uint8_t direction) {
  Dsp1HostTransaction& t = d->ring[d->ringCount % 32];
  t.master = d->lastMaster;
  t.value = value;
  t.direction = direction;
  t.status = uint8_t(dsp1_status_word(d) >> 8);
  t.phase = d->hle.phase;
  t.command = d->hle.command;
  t.inputIndex = d->hle.inputIndex;
  t.outputIndex = d->hle.outputIndex;
  ++d->ringCount;
}

// Accesses at an unchanged master time see no elapsed cycles, so each repeat takes 6 off the
// countdown. A word gap of 2 then ends at once and a back-to-back read gets its byte instead of 0.
void same_time_rule(Dsp1* d) {
  Dsp1HleArea& h = d->hle;
  if (h.lastAccessValid && h.lastAccess == d->lastMaster && h.countdown != 0) {
    if (h.countdown <= 6) {
      h.countdown = 0;
      d->rqm = 1;
    } else {
      h.countdown -= 6;
    }
  }
  h.lastAccess = d->lastMaster;
  h.lastAccessValid = 1;
}

// Leaves rqm and the countdown to the caller, and keeps the $02 results for later commands.
void go_idle(Dsp1* d) {
  Dsp1HleArea& h = d->hle;
  h.phase = kDsp1PhaseIdle;
  h.command = 0;
  h.inputCount = h.outputCount = 0;
  h.inputIndex = h.outputIndex = 0;
  h.hostWrote = 0;
  d->drc = 1;
  d->drs = 0;
}

// In the stopped phase writes are dropped and reads return 0. dsp1_hle_block_reset clears it.
void stop(Dsp1* d) {
  Dsp1HleArea& h = d->hle;
  h.phase = kDsp1PhaseStopped;
  h.failedCommand = h.command;
  d->drc = 1;
  d->drs = 0;
  d->rqm = 0;
  const uint64_t n = d->ringCount < 32 ? d->ringCount : 32;
  for (uint64_t i = d->ringCount - n; i < d->ringCount; ++i) {
    const Dsp1HostTransaction& t = d->ring[i % 32];
    DorvakLogPrint(stderr,
                   "[dsp1-host] master=%llu %c=%02x sr=%02x phase=%u command=%02x input_byte=%u output_byte=%u\n",
                   static_cast<unsigned long long>(t.master), t.direction ? 'W' : 'R', t.value, t.status,
                   unsigned(t.phase), t.command, unsigned(t.inputIndex), unsigned(t.outputIndex));
  }
  DorvakLogPrint(stderr,
                 "[dsp1] HLE stopped on unsupported or invalid command %02x; provide DSP-1 firmware to continue\n",
                 h.command);
}

// Runs the current command; afterLastInput sets the command's latency.
void run_command(Dsp1* d, bool afterLastInput) {
  Dsp1HleArea& h = d->hle;
  // The next command overwrites input, but the latency of $06 still depends on the words given to
  // $02.
  if (h.command == 0x02) std::memcpy(h.savedInputs, h.input, sizeof h.input);
  int produced = 0;
  if (!dsp1_hle_execute_state(&h.params, h.command, h.input, h.inputCount, h.output, 4, &produced)) {
    stop(d);
    return;
  }
  h.outputIndex = 0;
  h.hostWrote = 0;
  h.outputCount = uint8_t(produced);
  if (produced > 0) {
    h.phase = kDsp1PhaseOutput;
    d->drc = 0;
    d->drs = 0;
    d->rqm = 1;
  } else {
    h.phase = kDsp1PhaseIdle;
    h.command = 0;
    h.inputCount = h.outputCount = 0;
    h.inputIndex = 0;
    d->drc = 1;
    d->drs = 0;
    d->rqm = 1;
  }
  // Must follow the branches above, which set rqm to 1: the results exist already but stay hidden
  // until the countdown ends.
  if (afterLastInput) {
    h.countdown = dsp1_hle_latency(h.command, h.input, h.savedInputs);
    d->rqm = 0;
  }
}

void write_byte(Dsp1* d, uint8_t value) {
  Dsp1HleArea& h = d->hle;
  switch (h.phase) {
    case kDsp1PhaseIdle: {
      ++d->commandCounts[value];
      h.command = value;
      const Shape* shape = find_shape(value);
      if (!shape) {
        stop(d);
        return;
      }
      std::memset(h.input, 0, sizeof h.input);
      h.inputIndex = h.outputIndex = 0;
      h.hostWrote = 0;
      h.inputCount = shape->in;
      h.outputCount = shape->out;
      if (shape->in == 0) {
        run_command(d, false);
      } else {
        h.phase = kDsp1PhaseInput;
        d->drc = 0;
        d->drs = 0;
      }
      h.countdown = 2;
      d->rqm = 0;
      return;
    }
    case kDsp1PhaseInput: {
      const unsigned word = h.inputIndex >> 1;
      if (word < 7) {
        uint16_t w = uint16_t(h.input[word]);
        w = (h.inputIndex & 1) ? uint16_t((w & 0x00FF) | value << 8) : uint16_t((w & 0xFF00) | value);
        h.input[word] = int16_t(w);
      }
      ++h.inputIndex;
      // drs is 1 between the two halves of a word. rqm drops only after a full word, so both
      // halves can follow each other without a wait.
      d->drs = h.inputIndex & 1;
      if (h.inputIndex >= 2 * h.inputCount) {
        run_command(d, true);
      } else if (!(h.inputIndex & 1)) {
        h.countdown = 2;
        d->rqm = 0;
      }
      return;
    }
    // A write during output uses up a byte just as a read does. It also sets hostWrote, which is
    // how the host ends the repetition of $0A.
    case kDsp1PhaseOutput:
      ++h.outputIndex;
      h.hostWrote = 1;
      d->drs = h.outputIndex & 1;
      if (!(h.outputIndex & 1)) {
        if (h.outputIndex >= 2 * h.outputCount) {
          go_idle(d);
          h.countdown = 3;
        } else {
          h.countdown = 2;
        }
        d->rqm = 0;
      }
      return;
    default:
      return;
  }
}

uint8_t read_byte(Dsp1* d) {
  Dsp1HleArea& h = d->hle;
  // A read that comes too early returns 0 and does not advance, so no output byte is lost.
  if (h.phase != kDsp1PhaseOutput || !d->rqm) return 0;
  const unsigned word = h.outputIndex >> 1;
  const uint16_t w = word < 4 ? uint16_t(h.output[word]) : 0;
  const uint8_t value = (h.outputIndex & 1) ? uint8_t(w >> 8) : uint8_t(w);
  ++h.outputIndex;
  d->drs = h.outputIndex & 1;
  if (h.outputIndex & 1) return value;
  if (h.outputIndex < 2 * h.outputCount) {
    d->rqm = 0;
    h.countdown = 2;
  } else if (h.command == 0x0A && !h.hostWrote) {
    h.input[0] = int16_t(h.input[0] + 1);
    run_command(d, false);
    if (h.phase != kDsp1PhaseStopped) {
      h.countdown = 121;
      d->rqm = 0;
    }
  } else {
    go_idle(d);
    h.countdown = 3;
    d->rqm = 0;
  }
  return value;
}

}  // namespace

int16_t dsp1_sin(uint16_t a) {
  // Negating $8000 gives $8000 again, so the recursion below would not end.
  if (a == 0x8000) return 0;
  if (int16_t(a) < 0) return int16_t(-dsp1_sin(uint16_t(-a)));
  const uint16_t b = a & 0xFF00;
  // Uses sin(b + f) = sin b + f * cos b. For $2080, 23170 + ((402 * 23170) >> 15) gives 23454.
  // Near the peak the sum can pass the range: $3FFF reaches 32777 and is clamped.
  int32_t r = base_sine(b) + ((fine_angle(a) * base_sine(uint16_t(b + 0x4000))) >> 15);
  if (r > 32767) r = 32767;
  return int16_t(r);
}

int16_t dsp1_cos(uint16_t a) {
  if (a == 0x8000) return -32768;
  // Cosine is even, so negative angles are mirrored. $8000 has no positive counterpart and was
  // handled above.
  if (int16_t(a) < 0) a = uint16_t(-a);
  const uint16_t b = a & 0xFF00;
  int32_t r = base_sine(uint16_t(b + 0x4000)) - ((fine_angle(a) * base_sine(b)) >> 15);
  if (r < -32768) r = -32767;
  return int16_t(r);
}

// Inverts coefficient * 2^exponent, with the coefficient in Q15. $6000 with exponent 0 (0.75)
// gives $5556 with exponent 1, about 1.3333. Zero yields the largest coefficient with exponent
// $2F, which makes truncate_exp saturate.
void dsp1_inverse(int16_t coefficient, int16_t exponent, int16_t* outCoefficient, int16_t* outExponent) {
  if (coefficient == 0) {
    *outCoefficient = 0x7FFF;
    *outExponent = 0x002F;
    return;
  }
  int e = exponent;
  if (coefficient == -32768) {
    *outCoefficient = -0x4000;
    *outExponent = int16_t(1 - e);
    return;
  }
  const int sign = coefficient < 0 ? -1 : 1;
  int32_t c = coefficient < 0 ? -int32_t(coefficient) : coefficient;
  while (c < 0x4000) {
    c <<= 1;
    --e;
  }
  int32_t coef;
  // The inverse of one half is 2. The positive side uses $7FFF as nearly 1.0; the negative side
  // can use exactly -$4000 with one more exponent step.
  if (c == 0x4000) {
    if (sign == 1) {
      coef = 0x7FFF;
    } else {
      --e;
      coef = -0x4000;
    }
  } else {
    const uint32_t h = uint32_t(c) & ~0x7Fu;
    // Rounded first guess at half the reciprocal, from c without its low 7 bits. Just above $4000
    // it comes to 32768 and has to be capped. Two Newton steps on the full c then refine it.
    uint32_t g = (h / 2 + (1u << 29)) / h;
    if (g > 0x7FFF) g = 0x7FFF;
    int32_t i = int32_t(g);
    i = int16_t(2 * (i + ((-i * ((c * i) >> 15)) >> 15)));
    i = 2 * (sign * (i + ((-i * ((c * i) >> 15)) >> 15)));
    coef = i;
  }
  *outCoefficient = int16_t(coef);
  *outExponent = int16_t(1 - e);
}

void dsp1_hle_state_reset(Dsp1HleState* state) {
  if (state) *state = Dsp1HleState{};
}

int dsp1_hle_command_shape(uint8_t command, int* inputCount, int* outputCount) {
  const Shape* s = find_shape(command);
  if (inputCount) *inputCount = s ? s->in : 0;
  if (outputCount) *outputCount = s ? s->out : 0;
  return s ? 1 : 0;
}

// Returns 0 with an output count of 0 when the command is unknown, the sizes do not fit or the
// view state is missing or not valid.
int dsp1_hle_execute_state(Dsp1HleState* state, uint8_t command, const int16_t* in, int inputCount,
                           int16_t* out, int outputCapacity, int* outputCount) {
  if (outputCount) *outputCount = 0;
  const Shape* shape = find_shape(command);
  if (!shape || inputCount != shape->in || outputCapacity < shape->out || !in || !out) return 0;
  switch (command) {
    case 0x00:
      out[0] = mul(in[0], in[1]);
      break;
    case 0x20:
      out[0] = int16_t(mul(in[0], in[1]) | 1);
      break;
    case 0x04:
      // out must not overlap in, because in[0] and in[1] are read again after out[0] is written.
      out[0] = mul(dsp1_sin(uint16_t(in[0])), in[1]);
      out[1] = mul(dsp1_cos(uint16_t(in[0])), in[1]);
      break;
    case 0x0C: {
      const int16_t s = dsp1_sin(uint16_t(in[0])), c = dsp1_cos(uint16_t(in[0]));
      out[0] = int16_t(mul(in[2], s) + mul(in[1], c));
      out[1] = int16_t(mul(in[2], c) - mul(in[1], s));
      break;
    }
    case 0x10:
      dsp1_inverse(in[0], in[1], &out[0], &out[1]);
      break;
    case 0x08: {
      const int64_t sum = int64_t(in[0]) * in[0] + int64_t(in[1]) * in[1] + int64_t(in[2]) * in[2];
      // Twice the sum of squares as a 32-bit value, low word first: (1, 2, 3) gives 28 and 0.
      const uint32_t r = uint32_t(2 * sum);
      out[0] = int16_t(uint16_t(r));
      out[1] = int16_t(uint16_t(r >> 16));
      break;
    }
    case 0x18: {
      const int64_t sum =
          int64_t(in[0]) * in[0] + int64_t(in[1]) * in[1] + int64_t(in[2]) * in[2] - int64_t(in[3]) * in[3];
      out[0] = int16_t(uint16_t(uint64_t(sum >> 15)));
      break;
    }
    case 0x28:
      if (!distance(in[0], in[1], in[2], &out[0])) return 0;
      break;
    case 0x02:
      if (!state || !parameters(state, in, out)) return 0;
      break;
    case 0x06:
      if (!state || !state->valid) return 0;
      project(state, in, out);
      break;
    case 0x0A:
      if (!state || !state->valid) return 0;
      raster(state, in[0], out);
      break;
    default:  // $80
      break;
  }
  if (outputCount) *outputCount = shape->out;
  return 1;
}

// With no state to use, $02, $06 and $0A fail here.
int dsp1_hle_execute(uint8_t command, const int16_t* inputs, int inputCount, int16_t* outputs, int outputCapacity,
                     int* outputCount) {
  return dsp1_hle_execute_state(nullptr, command, inputs, inputCount, outputs, outputCapacity, outputCount);
}

// Returns the countdown to load after the last input byte. saved holds the words of the latest $02
// and matters only for $06.
uint32_t dsp1_hle_latency(uint8_t command, const int16_t* in, const int16_t* saved) {
  switch (command) {
    case 0x00:
    case 0x04:
    case 0x0C:
    case 0x20: return 4;
    case 0x08:
    case 0x18: return 6;
    case 0x10: return 40;
    case 0x28: return 65;
    case 0x0A: return 130;
    case 0x02: {
      const uint16_t x0 = uint16_t(in[0]), az = uint16_t(in[5]);
      if (x0 == 0x0880) return 529;
      if (x0 == 0x0800) return 483;
      if (x0 == 0x0EE0) return az == 0x8000 ? 505 : az == 0x00C0 ? 517 : 521;
      return 503;
    }
    case 0x06: {
      const uint16_t x0 = uint16_t(saved[0]), az = uint16_t(saved[5]);
      const uint16_t x = uint16_t(in[0]), y = uint16_t(in[1]);
      if (x0 == 0x0800) return y < 0x0B10 ? 336 : 334;
      if (x0 != 0x0EE0) return 338;
      if (x <= 0x0430) return az == 0x00C0 ? 327 : az == 0x8000 ? 339 : 334;
      if (x == 0x0E60) {
        if (az == 0x00C0) return (y & 0x80) ? 351 : 353;
        return az == 0x8000 ? 353 : 356;
      }
      if (x == 0x0EE0) {
        if (az == 0x00C0) return (y == 0x0BD0 || y == 0x0B10) ? 346 : y == 0x0A50 ? 342 : 344;
        if (az == 0x8000) return 321;
        return y == 0x0BD0 ? 298 : 338;
      }
      return 338;
    }
    default: return 2;
  }
}

void dsp1_hle_block_reset(Dsp1* d) {
  // Also clears params.valid, so $06 and $0A stop the emulation until $02 has run again.
  std::memset(&d->hle, 0, sizeof d->hle);
  d->drc = 1;
  d->drs = 0;
  d->rqm = 1;
}

void dsp1_hle_block_cycles(Dsp1* d, uint64_t cycles) {
  Dsp1HleArea& h = d->hle;
  // Zero means nothing is pending, so rqm is left alone and does not come back by itself after a
  // stop.
  if (h.countdown == 0) return;
  if (cycles >= h.countdown) {
    h.countdown = 0;
    d->rqm = 1;
  } else {
    // The compare above guarantees that cycles fits in 32 bits here.
    h.countdown -= uint32_t(cycles);
  }
}

uint8_t dsp1_hle_block_read(Dsp1* d) {
  same_time_rule(d);
  const uint8_t value = read_byte(d);
  record(d, value, 0);
  return value;
}

void dsp1_hle_block_write(Dsp1* d, uint8_t value) {
  same_time_rule(d);
  // Recorded before it takes effect, so the dump made by stop includes the write that caused it.
  record(d, value, 1);
  write_byte(d, value);
}

void dsp1_hle_block_confine(Dsp1* d) {
  Dsp1HleArea& h = d->hle;
  if (h.phase > kDsp1PhaseStopped) h.phase = kDsp1PhaseStopped;
  if (h.inputCount > 7) h.inputCount = 7;
  if (h.outputCount > 4) h.outputCount = 4;
  // The counts are limited first because they bound the indices. An index equal to its limit may
  // stay, since the word checks keep it out of the arrays.
  if (h.inputIndex > 2 * h.inputCount) h.inputIndex = uint8_t(2 * h.inputCount);
  if (h.outputIndex > 2 * h.outputCount) h.outputIndex = uint8_t(2 * h.outputCount);
}
