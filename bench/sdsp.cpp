// S-DSP output samples per second with eight keyed voices and echo, one core.
// Usage: bench_sdsp [seconds of audio to produce, default 60]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console/apu/dsp.h"

// Builds a synthetic sound setup in a 64 KB audio RAM, programs the S-DSP registers directly, then
// times one dsp_cycle call per output sample. Sample data and directory are in place before the
// voices are keyed on. Output is drained in blocks inside the timed loop and summed into a
// checksum.
int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::atol(argv[1]) : 60;
  const long samples = (seconds > 0 ? seconds : 60) * 32040;
  std::vector<uint8_t> ram(0x10000, 0);
  Dsp* dsp = dsp_init(ram.data());
  if (!dsp) return 1;
  dsp_reset(dsp);
  auto w = [&](int reg, int v) { DorvakCoreDspWrite(dsp, static_cast<uint8_t>(reg), static_cast<uint8_t>(v)); };

  // Eight looping samples of four filtered blocks each, at $1000 + 64 x n.
  for (int n = 0; n < 8; n++) {
    const int start = 0x1000 + 64 * n;
    for (int b = 0; b < 4; b++) {
      uint8_t* blk = &ram[start + 9 * b];
      // BRR header: shift 8 in the high nibble, filter b in bits 2-3, and end plus loop flags on
      // the last block, so the four read 0x80, 0x84, 0x88, 0x8F.
      blk[0] = static_cast<uint8_t>(0x80 | (b & 3) << 2 | (b == 3 ? 3 : 0));
      for (int i = 1; i < 9; i++) blk[i] = static_cast<uint8_t>((i * 37 + n * 11 + b * 5) & 0xFF);
    }
    // Directory entry: start and loop address are equal, so the whole sample repeats. Voice 1 gets
    // 40 10 40 10, for $1040.
    ram[0x200 + 4 * n] = static_cast<uint8_t>(start);
    ram[0x201 + 4 * n] = static_cast<uint8_t>(start >> 8);
    ram[0x202 + 4 * n] = static_cast<uint8_t>(start);
    ram[0x203 + 4 * n] = static_cast<uint8_t>(start >> 8);
  }
  // The directory page: 0x02 places it at $0200, where the entries were written.
  w(0x5D, 0x02);
  for (int v = 0; v < 8; v++) {
    const int b = v << 4;
    w(b | 0, 0x30);
    w(b | 1, 0x28);
    w(b | 2, 0x40 * v);
    w(b | 3, 0x08 + v);
    w(b | 4, v);
    w(b | 5, 0x8F);
    // With ADSR on, sustain level 7 and sustain rate 0 hold the envelope up, so no voice fades
    // during the run.
    w(b | 6, 0xE0);
  }
  const int fir[8] = {0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  for (int i = 0; i < 8; i++) w(i << 4 | 0x0F, fir[i]);
  w(0x0C, 0x7F);
  w(0x1C, 0x7F);
  w(0x2C, 0x30);
  w(0x3C, 0x30);
  w(0x0D, 0x40);
  w(0x6D, 0x80);
  // Echo delay 4 takes 8 KB from $8000, clear of the samples and directory.
  w(0x7D, 0x04);
  w(0x2D, 0x20);
  w(0x4D, 0xFF);
  w(0x6C, 0x10);
  // Key on comes last, once every voice has its source, pitch and envelope.
  w(0x4C, 0xFF);

  int16_t drain[2 * 512];
  int64_t checksum = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < samples; i++) {
    dsp_cycle(dsp);
    // True after every 512th cycle; drain holds that many stereo pairs.
    if ((i & 511) == 511) {
      const int n = dsp_getSamples(dsp, drain, 512);
      for (int k = 0; k < 2 * n; k++) checksum += drain[k];
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double rate = samples / secs;
  std::printf("bench_sdsp: %ld samples in %.3f s: %.0f samples/s (%.1fx real time at 32,040 Hz)\n", samples,
              secs, rate, rate / 32040.0);
  std::printf("bench_sdsp: checksum %lld\n", static_cast<long long>(checksum));
  dsp_free(dsp);
  return 0;
}
