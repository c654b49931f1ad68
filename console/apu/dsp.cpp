/*
 * Emulates the S-DSP one output frame at a time over audio RAM that the caller supplies. Register
 * writes are decoded at once into per-voice and global fields, and each cycle works from those
 * fields, writing back just the envelope, output and block-end registers. Within a cycle the order
 * is voices, main volume, optional shadow mixer, echo, mute, noise, ring. Finished frames enter a
 * ring whose read and write positions are free-running 32-bit counters, and the peek, advance, get
 * and trim calls move the read side. A new unit needs dsp_reset before its envelope settings match
 * zero registers.
 */
#include "console/apu/dsp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "console/apu/audio_trace.h"
#include "console/apu/dsp_shadow.h"
#include "console/apu/audio_render.h"
#include "host/base/saveload_stream.h"

// Interpolation weights in 1/1024 units. interpolate takes four of them for one fraction f, at 255
// - f, 511 - f, 256 + f and f, so f from 0 to 255 stays inside the table. At f = 128 they are 56,
// 965, 969 and 58, which add up to 2048: a gain of two that interpolate halves at the end.
const int16_t gaussValues[512] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
    2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 5, 5, 5, 5,
    6, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10, 10,
    11, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 15, 16, 16, 17, 17,
    18, 19, 19, 20, 20, 21, 21, 22, 23, 23, 24, 24, 25, 26, 27, 27,
    28, 29, 29, 30, 31, 32, 32, 33, 34, 35, 36, 36, 37, 38, 39, 40,
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56,
    58, 59, 60, 61, 62, 64, 65, 66, 67, 69, 70, 71, 73, 74, 76, 77,
    78, 80, 81, 83, 84, 86, 87, 89, 90, 92, 94, 95, 97, 99, 100, 102,
    104, 106, 107, 109, 111, 113, 115, 117, 118, 120, 122, 124, 126, 128, 130, 132,
    134, 137, 139, 141, 143, 145, 147, 150, 152, 154, 156, 159, 161, 163, 166, 168,
    171, 173, 175, 178, 180, 183, 186, 188, 191, 193, 196, 199, 201, 204, 207, 210,
    212, 215, 218, 221, 224, 227, 230, 233, 236, 239, 242, 245, 248, 251, 254, 257,
    260, 263, 267, 270, 273, 276, 280, 283, 286, 290, 293, 297, 300, 304, 307, 311,
    314, 318, 321, 325, 328, 332, 336, 339, 343, 347, 351, 354, 358, 362, 366, 370,
    374, 378, 381, 385, 389, 393, 397, 401, 405, 410, 414, 418, 422, 426, 430, 434,
    439, 443, 447, 451, 456, 460, 464, 469, 473, 477, 482, 486, 491, 495, 499, 504,
    508, 513, 517, 522, 527, 531, 536, 540, 545, 550, 554, 559, 563, 568, 573, 577,
    582, 587, 592, 596, 601, 606, 611, 615, 620, 625, 630, 635, 640, 644, 649, 654,
    659, 664, 669, 674, 678, 683, 688, 693, 698, 703, 708, 713, 718, 723, 728, 732,
    737, 742, 747, 752, 757, 762, 767, 772, 777, 782, 787, 792, 797, 802, 806, 811,
    816, 821, 826, 831, 836, 841, 846, 851, 855, 860, 865, 870, 875, 880, 884, 889,
    894, 899, 904, 908, 913, 918, 923, 927, 932, 937, 941, 946, 951, 955, 960, 965,
    969, 974, 978, 983, 988, 992, 997, 1001, 1005, 1010, 1014, 1019, 1023, 1027, 1032, 1036,
    1040, 1045, 1049, 1053, 1057, 1061, 1066, 1070, 1074, 1078, 1082, 1086, 1090, 1094, 1098, 1102,
    1106, 1109, 1113, 1117, 1121, 1125, 1128, 1132, 1136, 1139, 1143, 1146, 1150, 1153, 1157, 1160,
    1164, 1167, 1170, 1174, 1177, 1180, 1183, 1186, 1190, 1193, 1196, 1199, 1202, 1205, 1207, 1210,
    1213, 1216, 1219, 1221, 1224, 1227, 1229, 1232, 1234, 1237, 1239, 1241, 1244, 1246, 1248, 1251,
    1253, 1255, 1257, 1259, 1261, 1263, 1265, 1267, 1269, 1270, 1272, 1274, 1275, 1277, 1279, 1280,
    1282, 1283, 1284, 1286, 1287, 1288, 1290, 1291, 1292, 1293, 1294, 1295, 1296, 1297, 1297, 1298,
    1299, 1300, 1300, 1301, 1302, 1302, 1303, 1303, 1303, 1304, 1304, 1304, 1304, 1304, 1305, 1305,
};

// Periods counted in output samples, shared by the envelopes and the noise. Entry 0 is no period
// at all: the users test for it and do not step. Entry 31 steps on every sample.
const uint32_t rateValues[32] = {0,   2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256,
                                 192, 160,  128,  96,   80,   64,  48,  40,  32,  24,  20,
                                 16,  12,   10,   8,    6,    5,   4,   3,   2,   1};

namespace {

// Saturates to 16 bits. Sums out of range are rare, so one predictable branch beats two selects.
int clamp16(int v) {
  // Adding 32768 maps the valid range onto 0..65535, so one unsigned compare catches both ends:
  // 32768 becomes 65536 and saturates to 32767, while -32769 wraps to a huge value and saturates
  // to -32768.
  if (static_cast<unsigned>(v) + 32768u > 65535u) [[unlikely]] return v < 0 ? -32768 : 32767;
  return v;
}

// Little-endian read. The cast on adr + 1 wraps a word at 0xFFFF round to address 0, so ram must
// span the full 64 KB.
uint16_t ram_word(const Dsp* dsp, uint16_t adr) {
  return static_cast<uint16_t>(dsp->ram[adr] | dsp->ram[static_cast<uint16_t>(adr + 1)] << 8);
}

void ram_store_word(Dsp* dsp, uint16_t adr, uint16_t v) {
  dsp->ram[adr] = static_cast<uint8_t>(v);
  dsp->ram[static_cast<uint16_t>(adr + 1)] = static_cast<uint8_t>(v >> 8);
}

// A directory entry is four bytes: word 0 is the start address, word 1 the address taken after an
// end block. With dirPage 0x0300, srcn 5 and word 1 the address is 0x0300 + 20 + 2 = 0x0316.
uint16_t directory_entry(const Dsp* dsp, const DspVoice& v, int word) {
  return ram_word(dsp, static_cast<uint16_t>(dsp->dirPage + v.srcn * 4 + word * 2));
}

// Decodes the next 16 samples into entries 3 to 18. The last three samples of the old block move
// to entries 0 to 2 first, because interpolate reads four neighbouring entries and must be able to
// straddle the block boundary.
void decode_block(Dsp* dsp, DspVoice& v, int voice_index) {
  v.decodeBuffer[0] = v.decodeBuffer[16];
  v.decodeBuffer[1] = v.decodeBuffer[17];
  v.decodeBuffer[2] = v.decodeBuffer[18];
  // These flags still belong to the block just finished; the new header is read below. Bit 0 marks
  // an end block. Flags 3 continue at the loop address, while flags 1 also silence the voice. Both
  // cases set the voice's bit in 0x7C, and decoding goes on from the loop address either way.
  if (v.blockFlags & 1) {
    v.decodeAddress = directory_entry(dsp, v, 1);
    if (v.blockFlags == 1) {
      v.envState = kEnvRelease;
      v.level = 0;
    }
    dsp->registers[0x7C] |= static_cast<uint8_t>(1u << voice_index);
  }
  const uint8_t header = dsp->ram[v.decodeAddress++];
  v.blockFlags = header & 3;
  const int filter = (header >> 2) & 3;
  const int shift = header >> 4;
  int p1 = v.previous;
  int p2 = v.beforePrevious;
  // The filter is picked once per block; each sample goes through the same steps as before.
  auto run = [&](auto predict) {
    for (int i = 0; i < 16; i++) {
      const uint8_t byte = dsp->ram[static_cast<uint16_t>(v.decodeAddress + (i >> 1))];
      int s = (i & 1) ? (byte & 0x0F) : (byte >> 4);
      if (s >= 8) s -= 16;
      // Shifts 0 to 12 scale the signed nibble, so 7 at shift 12 gives 28672 >> 1 = 14336. Shifts
      // 13 to 15 keep just the sign, as 0 or -2048.
      if (shift <= 12) {
        s = (s << shift) >> 1;
      } else {
        s = s < 0 ? -2048 : 0;
      }
      s += predict(p1, p2);
      s = clamp16(s);
      // After saturating to 16 bits the value wraps, not clamps, to 15 bits: 20000 doubles to
      // 40000, reads as -25536 and halves to -12768. The predictor must see this wrapped value,
      // since it feeds the following samples.
      s = static_cast<int16_t>(s * 2) >> 1;  // the chip keeps 15 bits
      v.decodeBuffer[3 + i] = static_cast<int16_t>(s);
      p2 = p1;
      p1 = s;
    }
  };
  // In the predictors a is the previous sample and b the one before it. The shifts stand for
  // fractional weights: filter 1 is about 15/16 of a, so a = 1600 gives 1600 - 100 = 1500.
  // Rewriting them as a single division would change the rounding, and the error would build up
  // through the feedback.
  switch (filter) {
    case 1: run([](int a, int) { return a + ((-a) >> 4); }); break;
    case 2: run([](int a, int b) { return 2 * a + ((-3 * a) >> 5) - b + (b >> 4); }); break;
    case 3: run([](int a, int b) { return 2 * a + ((-13 * a) >> 6) - b + ((3 * b) >> 4); }); break;
    default: run([](int, int) { return 0; }); break;
  }
  // The header was already stepped over, so the 8 data bytes complete a 9-byte block. previous and
  // beforePrevious carry the filter history into the next block, even across a loop.
  v.decodeAddress = static_cast<uint16_t>(v.decodeAddress + 8);
  v.previous = static_cast<int16_t>(p1);
  v.beforePrevious = static_cast<int16_t>(p2);
}

// The top 4 bits of the pitch counter pick the first of four decoded samples and the next 8 bits
// pick the weights; the low 4 bits do not affect the result. A counter of 0x2800 gives i = 2 and f
// = 128. The largest i, 15, reads up to entry 18.
inline int interpolate(const DspVoice& v) {
  const int i = v.pitchCounter >> 12;
  const int f = (v.pitchCounter >> 4) & 0xFF;
  const int16_t* b = v.decodeBuffer + i;
  int t = (b[0] * gaussValues[255 - f] >> 10) + (b[1] * gaussValues[511 - f] >> 10) +
          (b[2] * gaussValues[256 + f] >> 10);
  // The first three products wrap at 16 bits and the fourth is added with saturation. The order of
  // the terms therefore matters for loud samples.
  t = static_cast<int16_t>(t);
  t += b[3] * gaussValues[f] >> 10;
  return clamp16(t) >> 1;
}

// Advances the level once every period samples; period 0 freezes it. The counter is not cleared
// when the stage changes, so the first step of a new stage can come early. Release never gets
// here, as run_envelope handles it first.
void envelope_step(DspVoice& v, int period) {
  if (period == 0) return;
  if (++v.rateCounter < period) return;
  v.rateCounter = 0;
  int level = v.level;
  if (!v.useGain) {
    switch (v.envState) {
      case kEnvAttack:
        // Period 1 is the fastest attack and takes big steps: 0, 1024, then 2048, which is cut to
        // 2047.
        level += v.attackPeriod == 1 ? 1024 : 32;
        if (level >= 2048) {
          level = 2047;
          v.envState = kEnvDecay;
        } else if (level >= 2016) {
          v.envState = kEnvDecay;
        }
        break;
      case kEnvDecay:
        // Exponential fall: the step shrinks with the level, 8 at 2047 and 1 at 256 or below. At
        // level 0 the shift of -1 gives -1, so the step is 0 and the level cannot go negative.
        level -= ((level - 1) >> 8) + 1;
        if (level < v.sustainBoundary) v.envState = kEnvSustain;
        break;
      default:  // sustain
        level -= ((level - 1) >> 8) + 1;
        break;
    }
    v.level = static_cast<uint16_t>(level);
    return;
  }
  // GAIN modes in order: linear down, exponential down, linear up, and linear up that slows from
  // 32 to 8 per step at 1536. The limits keep the level within 0..2047.
  switch (v.gainMode) {
    case 0: level = std::max(level - 32, 0); break;
    case 1: level -= ((level - 1) >> 8) + 1; break;
    case 2: level = std::min(level + 32, 2047); break;
    default: level = std::min(level + (level < 1536 ? 32 : 8), 2047); break;
  }
  // The stage follows the level under GAIN too, so a later switch to ADSR carries on from the
  // stage the level has reached.
  if (v.envState == kEnvAttack && level >= 2016) {
    v.envState = kEnvDecay;
  } else if (v.envState == kEnvDecay && level < v.sustainBoundary) {
    v.envState = kEnvSustain;
  }
  v.level = static_cast<uint16_t>(level);
}

// The tests run in order of priority: soft reset beats release, release beats GAIN, and direct
// GAIN beats the stepped modes. A released voice therefore fades even with direct GAIN set.
void run_envelope(Dsp* dsp, DspVoice& v) {
  if (dsp->softReset) {
    v.envState = kEnvRelease;
    v.level = 0;
    return;
  }
  if (v.envState == kEnvRelease) {
    // Release ignores the rate table and falls by 8 every sample, so a full level of 2047 is gone
    // after 256 samples.
    v.level = static_cast<uint16_t>(std::max(v.level - 8, 0));
    return;
  }
  if (v.useGain && v.directGain) {
    v.level = v.directGainLevel;
    return;
  }
  int period;
  if (v.useGain) {
    period = v.gainPeriod;
  } else if (v.envState == kEnvAttack) {
    period = v.attackPeriod;
  } else if (v.envState == kEnvDecay) {
    period = v.decayPeriod;
  } else {
    period = v.sustainPeriod;
  }
  envelope_step(v, period);
}

// The voice's pitch counter steps by its pitch, modulated by the previous voice's output; a
// step past the decode buffer's end decodes the next BRR block.
inline void step_pitch(Dsp* dsp, DspVoice& v, int index) {
  int pitch = v.pitch;
  if (index > 0 && v.pitchModulation) {
    // An output of 0 gives factor 1024 and leaves the pitch alone; 8192 gives 1536, turning 0x1000
    // into 0x1800. The previous voice must already have run in this cycle. With the cap at 0x3FFF
    // a step can cross at most one block end.
    const int factor = (dsp->voice[index - 1].output >> 4) + 1024;
    pitch = std::min<int>(static_cast<uint16_t>((factor * pitch) >> 10), 0x3FFF);
  }
  // The counter holds 16 samples of 4096 units each, so passing 0xFFFF means the block is used up.
  // The cast below keeps the remainder as the position in the new block.
  if (v.pitchCounter + pitch > 0xFFFF) decode_block(dsp, v, index);
  v.pitchCounter = static_cast<uint16_t>(v.pitchCounter + pitch);
}

// A voice in release at level 0 with no key-on waiting stays silent this sample whatever the
// key-off, soft-reset and envelope settings: release only lowers the level, and an end block
// only sets release and level 0. Only the pitch counter (and the blocks it crosses) moves;
// ENVX, OUTX and the output read 0 and the mix is unchanged.
bool voice_silent(const DspVoice& v) { return v.level == 0 && v.envState == kEnvRelease && !v.keyOn; }

inline void run_silent_voice(Dsp* dsp, int index) {
  DspVoice& v = dsp->voice[index];
  // Silent voices still cross blocks, so the end bits in 0x7C keep appearing for a program that
  // polls them.
  step_pitch(dsp, v, index);
  dsp->registers[index << 4 | 8] = 0;
  dsp->registers[index << 4 | 9] = 0;
  v.output = 0;
}

void run_voice(Dsp* dsp, int index, int& sum_l, int& sum_r) {
  DspVoice& v = dsp->voice[index];
  step_pitch(dsp, v, index);

  // The source sample only matters when the level after the envelope is non-zero, so it is
  // taken late; a key-on about to clear the decode buffer needs it now, from the old buffer.
  const bool key_on_now = dsp->oddSample && !v.keyOff && v.keyOn;
  int sample = 0;
  if (key_on_now) sample = v.noise ? dsp->noiseSample : interpolate(v);

  // Key-on and key-off are looked at on every second sample. Key-off wins, and a key-on held back
  // by it stays pending. Key-on is cleared once taken, while key-off stays in force until the
  // register is rewritten.
  if (dsp->oddSample) {
    if (v.keyOff) {
      v.envState = kEnvRelease;
    } else if (v.keyOn) {
      v.keyOn = 0;
      // Without this, an end flag left by the old sound would make the next decode jump to the
      // loop address. The pitch counter is not reset, so the voice plays the zeroed buffer until
      // the counter crosses the block end and decodes the first block.
      v.blockFlags = 0;
      v.decodeAddress = directory_entry(dsp, v, 0);
      std::memset(v.decodeBuffer, 0, sizeof v.decodeBuffer);
      v.envState = kEnvAttack;
      v.level = 0;
    }
  }

  run_envelope(dsp, v);
  if (!key_on_now && v.level != 0) sample = v.noise ? dsp->noiseSample : interpolate(v);

  const int level = v.level;
  const int out = (level * sample) >> 11;
  v.output = static_cast<int16_t>(out);
  // The sum saturates after each voice, so once it clips the result depends on the order of the
  // voices. Summing everything first and clamping once would sound different.
  sum_l = clamp16(sum_l + ((v.volumeL * out) >> 6));
  sum_r = clamp16(sum_r + ((v.volumeR * out) >> 6));
  // ENVX gets the top 7 bits of the level, 0 to 127, and OUTX the signed top byte of the output:
  // 16375 >> 7 = 127.
  dsp->registers[index << 4 | 8] = static_cast<uint8_t>(level >> 4);
  dsp->registers[index << 4 | 9] = static_cast<uint8_t>(out >> 7);
}

// h is a circular history with the newest sample at k, so k + 1 is the oldest and meets
// coefficient 0. The first seven products wrap at 16 bits; the newest is added last, with
// saturation.
int fir_filter(const int16_t* h, const int8_t* c, int k) {
  int16_t sum = 0;
  for (int j = 0; j < 7; j++) {
    sum = static_cast<int16_t>(sum + static_cast<int16_t>((h[(k + 1 + j) & 7] * c[j]) >> 6));
  }
  return clamp16(sum + ((h[k] * c[7]) >> 6));
}

void write_adsr1(DspVoice& v, uint8_t value) {
  // The attack nibble selects the odd table entries and the decay bits the even ones from 16 to
  // 30. Value 0x8F gives attack period 1 and decay period 64, with ADSR on; a clear bit 7 hands
  // the envelope to GAIN.
  v.attackPeriod = static_cast<uint16_t>(rateValues[(value & 0x0F) * 2 + 1]);
  v.decayPeriod = static_cast<uint16_t>(rateValues[((value >> 4) & 7) * 2 + 16]);
  v.useGain = (value & 0x80) ? 0 : 1;
}

void write_adsr2(DspVoice& v, uint8_t value) {
  v.sustainPeriod = static_cast<uint16_t>(rateValues[value & 0x1F]);
  // The boundary runs from 256 to 2048 in steps of 256. At 2048 the first decay step already falls
  // below it and starts sustain.
  v.sustainBoundary = static_cast<uint16_t>(((value >> 5) + 1) * 256);
}

void write_gain(DspVoice& v, uint8_t value) {
  v.directGain = (value & 0x80) ? 0 : 1;
  if (value & 0x80) {
    v.gainMode = (value >> 5) & 3;
    v.gainPeriod = static_cast<uint16_t>(rateValues[value & 0x1F]);
  } else {
    // Bit 7 is clear here, so the direct level is at most 127 * 16 = 2032.
    v.directGainLevel = static_cast<uint16_t>(value * 16);
  }
}

// Callers must already have limited n to the frames available, or the read counter would pass the
// write counter and the occupancy would wrap to a huge number.
void ring_consumed(Dsp* dsp, uint32_t before, uint32_t n) {
  if (n == 0) return;
  dsp->ringRead = before + n;
  audio_trace_on_consume(before, n, dsp->ringWrite - dsp->ringRead);
}

}  // namespace

// The RAM stays the caller's: dsp_free does not release it, and it must outlive the unit. The
// shadow may be null, in which case dsp_cycle leaves it out.
Dsp* dsp_init(uint8_t* ram) {
  auto* dsp = static_cast<Dsp*>(std::calloc(1, sizeof(Dsp)));
  if (!dsp) return nullptr;
  dsp->ram = ram;
  dsp->shadow = dsp_shadow_create();
  audio_render_attach(dsp);
  return dsp;
}

void dsp_free(Dsp* dsp) {
  if (!dsp) return;
  // Detaching comes first, while the unit and its shadow still exist.
  audio_render_detach(dsp);
  dsp_shadow_free(dsp->shadow);
  std::free(dsp);
}

void dsp_reset(Dsp* dsp) {
  if (!dsp) return;
  // Clears the same byte range that dsp_saveload transfers. Pointers set by dsp_init, such as ram,
  // have to lie outside it, because nothing here sets them again.
  std::memset(reinterpret_cast<uint8_t*>(dsp) + offsetof(Dsp, registers), 0, kDspSaveSize);
  dsp->registers[0x7C] = 0xFF;
  // The envelope settings read as the zero registers would write them (GAIN mode, direct GAIN
  // 0): all-zero fields mean ADSR with an attack that never steps, a state no write can make,
  // and a program that keys a voice on after writing only GAIN would never be heard.
  for (DspVoice& v : dsp->voice) {
    write_adsr1(v, 0);
    write_adsr2(v, 0);
    write_gain(v, 0);
  }
  dsp->mute = 1;
  dsp->softReset = 1;
  // The seed must not be 0: the noise shift register would then produce 0 forever.
  dsp->noiseSample = -16384;
  dsp->echoLength = 1;
  // The first cycle counts this down to 0 and reloads it. Starting from 0, the countdown would
  // step past the test for zero.
  dsp->echoRemaining = 1;
}

void dsp_saveload(Dsp* dsp, SaveLoadStream* s) {
  saveload_transfer(s, reinterpret_cast<uint8_t*>(dsp) + offsetof(Dsp, registers), kDspSaveSize);
  // A damaged or foreign piece must not index past the FIR history, nor leave a ring that
  // counts as over-full forever (dropping new frames and replaying stale ones).
  dsp->firIndex &= 7;
  if (dsp->ringWrite - dsp->ringRead > kDspRingFrames) dsp->ringRead = dsp->ringWrite;
}

void dsp_cycle(Dsp* dsp) {
  int sum_l = 0, sum_r = 0;
  // Voices silent at pitch 0 (the usual state of an unused voice) only clear ENVX, OUTX and
  // their output, and read nothing the others write: they go first, in a short pass.
  unsigned busy = 0;
  for (int i = 0; i < 8; i++) {
    DspVoice& v = dsp->voice[i];
    if ((v.level | v.keyOn | v.pitch) == 0 && v.envState == kEnvRelease) {
      dsp->registers[i << 4 | 8] = 0;
      dsp->registers[i << 4 | 9] = 0;
      v.output = 0;
    } else {
      busy |= 1u << i;
    }
  }
  // Takes the lowest set bit first, so voices run in ascending order. step_pitch relies on that
  // when it reads the output of the voice before.
  for (; busy; busy &= busy - 1) {
    const int i = __builtin_ctz(busy);
    if (voice_silent(dsp->voice[i])) {
      run_silent_voice(dsp, i);
    } else {
      run_voice(dsp, i, sum_l, sum_r);
    }
  }

  // The clamp matters in one corner: volume -128 on a sum of -32768 gives 32768.
  int main_l = clamp16((dsp->mainVolumeL * sum_l) >> 7);
  int main_r = clamp16((dsp->mainVolumeR * sum_r) >> 7);
  if (dsp->shadow) {
    int16_t out_l = static_cast<int16_t>(main_l), out_r = static_cast<int16_t>(main_r);
    // The shadow may replace the dry mix only. Echo input is built from the voices' own outputs
    // below and does not see this result.
    dsp_shadow_process(dsp->shadow, dsp, out_l, out_r, &out_l, &out_r);
    main_l = out_l;
    main_r = out_r;
  }

  // Echo: read the delay line, filter it, feed it back.
  const uint16_t a = static_cast<uint16_t>(dsp->echoBase + dsp->echoIndex * 4);
  const int k = dsp->firIndex & 7;
  // The history is filled even when the filter is skipped, so turning echo on later starts from
  // real past samples.
  dsp->firHistoryL[k] = static_cast<int16_t>(static_cast<int16_t>(ram_word(dsp, a)) >> 1);
  dsp->firHistoryR[k] =
      static_cast<int16_t>(static_cast<int16_t>(ram_word(dsp, static_cast<uint16_t>(a + 2))) >> 1);
  // The filter output is only ever multiplied by the feedback (when echo writes are on) and by
  // the echo volumes (when not muted); with those factors 0 it can stay 0.
  const bool fir_heard = (dsp->echoWrites && dsp->echoFeedback) ||
                         (!dsp->mute && (dsp->echoVolumeL || dsp->echoVolumeR));
  int fir_l = 0, fir_r = 0;
  if (fir_heard) {
    fir_l = fir_filter(dsp->firHistoryL, dsp->firCoefficients, k);
    fir_r = fir_filter(dsp->firHistoryR, dsp->firCoefficients, k);
  }
  // The old frame was read above before this overwrites it, which makes the delay one full buffer
  // length. With echo writes off, RAM is left alone while the read position still moves on.
  if (dsp->echoWrites) {
    int echo_l = 0, echo_r = 0;
    for (const DspVoice& v : dsp->voice) {
      if (!v.echo) continue;
      echo_l = clamp16(echo_l + ((v.volumeL * v.output) >> 6));
      echo_r = clamp16(echo_r + ((v.volumeR * v.output) >> 6));
    }
    const int w_l = clamp16(echo_l + (((fir_l & ~1) * dsp->echoFeedback) >> 7));
    const int w_r = clamp16(echo_r + (((fir_r & ~1) * dsp->echoFeedback) >> 7));
    ram_store_word(dsp, a, static_cast<uint16_t>(w_l & ~1));
    ram_store_word(dsp, static_cast<uint16_t>(a + 2), static_cast<uint16_t>(w_r & ~1));
  }
  dsp->echoRemaining--;
  dsp->firIndex = (dsp->firIndex + 1) & 7;
  dsp->echoIndex++;
  // A new echo length takes effect here, when the current pass ends, and not at the moment
  // register 0x7D is written.
  if (dsp->echoRemaining == 0) {
    dsp->echoIndex = 0;
    dsp->echoRemaining = dsp->echoLength;
  }

  int out_l = 0, out_r = 0;
  if (!dsp->mute) {
    out_l = clamp16(main_l + (((fir_l & ~1) * dsp->echoVolumeL) >> 7));
    out_r = clamp16(main_r + (((fir_r & ~1) * dsp->echoVolumeR) >> 7));
  }

  if (dsp->noisePeriod != 0 && ++dsp->noiseCounter >= dsp->noisePeriod) {
    dsp->noiseCounter = 0;
    const int s = dsp->noiseSample;
    const int t = s >> 1;
    // A 15-bit shift register: the XOR of the two lowest bits enters at bit 14, which the next
    // line extends as the sign. From 1 the next value is -16384, and from -16384 it is 8192.
    // Voices have already run, so the new value is heard from the next cycle.
    const int v = (((s ^ t) & 1) << 14) | (t & 0x3FFF);
    dsp->noiseSample = static_cast<int16_t>(static_cast<int16_t>(v << 1) >> 1);
  }

  // A full ring drops the new frame and keeps the old ones. The unsigned difference stays right
  // when the counters wrap, and the index mask requires kDspRingFrames to be a power of two.
  const bool dropped = dsp->ringWrite - dsp->ringRead >= kDspRingFrames;
  if (!dropped) {
    int16_t* slot = dsp->ring[dsp->ringWrite & (kDspRingFrames - 1)];
    slot[0] = static_cast<int16_t>(out_l);
    slot[1] = static_cast<int16_t>(out_r);
    dsp->ringWrite++;
  }
  audio_trace_on_sample(static_cast<int16_t>(out_l), static_cast<int16_t>(out_r), dropped ? 1 : 0,
                        dsp->ringWrite - dsp->ringRead);
  dsp->oddSample ^= 1;
}

// Returns the last byte written, apart from ENVX, OUTX and 0x7C, which the emulation updates
// itself. Addresses from 0x80 up mirror the lower half.
uint8_t dsp_read(Dsp* dsp, uint8_t reg) { return dsp->registers[reg & 0x7F]; }

// The high digit of the register selects the voice or FIR tap and the low digit the function. The
// trace hook gets the number before masking.
void DorvakCoreDspWrite(Dsp* dsp, uint8_t reg, uint8_t value) {
  audio_trace_on_reg_write(reg, value);
  reg &= 0x7F;
  DspVoice& v = dsp->voice[reg >> 4];
  switch (reg & 0x0F) {
    case 0x0: v.volumeL = static_cast<int8_t>(value); break;
    case 0x1: v.volumeR = static_cast<int8_t>(value); break;
    case 0x2: v.pitch = static_cast<uint16_t>((v.pitch & 0x3F00) | value); break;
    case 0x3: v.pitch = static_cast<uint16_t>((v.pitch & 0x00FF) | (value & 0x3F) << 8); break;
    case 0x4: v.srcn = value; break;
    case 0x5: write_adsr1(v, value); break;
    case 0x6: write_adsr2(v, value); break;
    case 0x7: write_gain(v, value); break;
    case 0xF: dsp->firCoefficients[reg >> 4] = static_cast<int8_t>(value); break;
    case 0xC:
      switch (reg) {
        case 0x0C: dsp->mainVolumeL = static_cast<int8_t>(value); break;
        case 0x1C: dsp->mainVolumeR = static_cast<int8_t>(value); break;
        case 0x2C: dsp->echoVolumeL = static_cast<int8_t>(value); break;
        case 0x3C: dsp->echoVolumeR = static_cast<int8_t>(value); break;
        case 0x4C:
          // Each write replaces all eight pending flags, so a second write before the next poll
          // can cancel a key-on that was not yet taken.
          for (int i = 0; i < 8; i++) dsp->voice[i].keyOn = (value >> i) & 1;
          break;
        case 0x5C:
          for (int i = 0; i < 8; i++) dsp->voice[i].keyOff = (value >> i) & 1;
          break;
        case 0x6C:
          dsp->softReset = value >> 7;
          dsp->mute = (value >> 6) & 1;
          dsp->echoWrites = (value & 0x20) ? 0 : 1;
          dsp->noisePeriod = static_cast<uint16_t>(rateValues[value & 0x1F]);
          break;
        // Any write clears every end flag, whatever the value; the store at the bottom then
        // records 0.
        case 0x7C: value = 0; break;
        default: break;
      }
      break;
    case 0xD:
      switch (reg) {
        case 0x0D: dsp->echoFeedback = static_cast<int8_t>(value); break;
        case 0x2D:
          for (int i = 0; i < 8; i++) dsp->voice[i].pitchModulation = (value >> i) & 1;
          break;
        case 0x3D:
          for (int i = 0; i < 8; i++) dsp->voice[i].noise = (value >> i) & 1;
          break;
        case 0x4D:
          for (int i = 0; i < 8; i++) dsp->voice[i].echo = (value >> i) & 1;
          break;
        case 0x5D: dsp->dirPage = static_cast<uint16_t>(value << 8); break;
        case 0x6D: dsp->echoBase = static_cast<uint16_t>(value << 8); break;
        case 0x7D: {
          // Units of 512 frames, up to 15 * 512 = 7680 frames or 30,720 bytes. Length 0 still uses
          // one frame.
          const int length = (value & 0x0F) * 512;
          dsp->echoLength = static_cast<uint16_t>(length ? length : 1);
          break;
        }
        default: break;
      }
      break;
    default: break;
  }
  dsp->registers[reg] = value;
}

// Stays right across counter wrap: write 5 and read 0xFFFFFFFE give 7.
uint32_t dsp_available(const Dsp* dsp) { return dsp->ringWrite - dsp->ringRead; }

// Does not check offset, which must be below dsp_available; beyond that it returns stale frames.
void dsp_peek(const Dsp* dsp, uint32_t offset, int16_t* l, int16_t* r) {
  const int16_t* f = dsp->ring[(dsp->ringRead + offset) & (kDspRingFrames - 1)];
  *l = f[0];
  *r = f[1];
}

void dsp_advance(Dsp* dsp, uint32_t n) {
  ring_consumed(dsp, dsp->ringRead, std::min(n, dsp_available(dsp)));
}

// dst needs room for 2 * n values. On a shortfall the rest of dst is left untouched, and the
// caller has to fill it using the returned count.
int dsp_getSamples(Dsp* dsp, int16_t* dst, int n) {
  if (n <= 0) return 0;
  const uint32_t count = std::min(static_cast<uint32_t>(n), dsp_available(dsp));
  for (uint32_t i = 0; i < count; i++) {
    const int16_t* f = dsp->ring[(dsp->ringRead + i) & (kDspRingFrames - 1)];
    dst[2 * i] = f[0];
    dst[2 * i + 1] = f[1];
  }
  ring_consumed(dsp, dsp->ringRead, count);
  return static_cast<int>(count);
}

// Discards the oldest frames until n remain and returns how many went: 100 available with n = 30
// drops 70. The consume hook is not called for them.
uint32_t dsp_trimSamples(Dsp* dsp, uint32_t n) {
  const uint32_t avail = dsp_available(dsp);
  if (avail <= n) return 0;
  dsp->ringRead += avail - n;
  return avail - n;
}

uint32_t dsp_output_ring_write(const Dsp* dsp) { return dsp ? dsp->ringWrite : 0; }

void dsp_output_ring_set_write(Dsp* dsp, uint32_t count) {
  if (!dsp) return;
  // The signed difference detects a count behind the read position, even across wrap, and leaves
  // the ring empty in that case.
  dsp->ringWrite = static_cast<int32_t>(count - dsp->ringRead) < 0 ? dsp->ringRead : count;
}

// The buffer must hold the ring plus 8 bytes: frames, then the write counter, then the read
// counter, in host byte order.
void dsp_output_ring_save(const Dsp* dsp, uint8_t* buffer) {
  if (!dsp || !buffer) return;
  std::memcpy(buffer, dsp->ring, sizeof dsp->ring);
  std::memcpy(buffer + sizeof dsp->ring, &dsp->ringWrite, 4);
  std::memcpy(buffer + sizeof dsp->ring + 4, &dsp->ringRead, 4);
}

// Expects a buffer filled by dsp_output_ring_save, since both counters are taken exactly as
// stored.
void dsp_output_ring_restore(Dsp* dsp, const uint8_t* buffer) {
  if (!dsp || !buffer) return;
  std::memcpy(dsp->ring, buffer, sizeof dsp->ring);
  std::memcpy(&dsp->ringWrite, buffer + sizeof dsp->ring, 4);
  std::memcpy(&dsp->ringRead, buffer + sizeof dsp->ring + 4, 4);
}
