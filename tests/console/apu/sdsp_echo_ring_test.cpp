// S-DSP echo, output ring and save piece, and the multi-voice scene's golden output.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/base/crc32.h"
#include "host/base/saveload_stream.h"
#include "sdsp_scene.h"

namespace {

uint16_t word(const DspScene& s, uint16_t adr) { return static_cast<uint16_t>(s.ram[adr] | s.ram[adr + 1] << 8); }

void put_word(DspScene& s, uint16_t adr, uint16_t v) {
  s.ram[adr] = static_cast<uint8_t>(v);
  s.ram[adr + 1] = static_cast<uint8_t>(v >> 8);
}

// Voice 0 holds still on a constant 8000 buffer at full direct GAIN: output 7940.
void constant_voice(DspScene& s) {
  for (int16_t& b : s.voice(0).decodeBuffer) b = 8000;
  s.w(0x05, 0x00);
  s.w(0x07, 0x7F);
}

TEST(SdspEcho, EdlZeroMakesAFourByteBuffer) {
  DspScene s;
  constant_voice(s);
  s.w(0x00, 64);
  s.w(0x01, 32);
  s.w(0x4D, 0x01);
  s.w(0x6D, 0x40);
  s.w(0x7D, 0x00);
  s.w(0x6C, 0x00);  // echo writes on
  s.run(2);
  // (64 x 7940) >> 6 and (32 x 7940) >> 6, even, at $4000 and $4002 only.
  EXPECT_EQ(word(s, 0x4000), 7940);
  EXPECT_EQ(word(s, 0x4002), 3970);
  for (int a = 0x4004; a < 0x4010; a++) EXPECT_EQ(s.ram[a], 0) << a;
  // The second sample read back what the first wrote.
  EXPECT_EQ(s.dsp->firHistoryL[1], 7940 >> 1);
  EXPECT_EQ(s.dsp->echoIndex, 0);
}

TEST(SdspEcho, FlgBit5ReadsTheBufferButNeverWritesIt) {
  DspScene s;  // FLG $20
  constant_voice(s);
  s.w(0x00, 64);
  s.w(0x4D, 0x01);
  s.w(0x6D, 0x40);
  s.w(0x7F, 64);  // C7: the newest sample at unit gain
  s.w(0x2C, 64);
  put_word(s, 0x4000, 8192);
  s.run(1);
  EXPECT_EQ(word(s, 0x4000), 8192);
  EXPECT_EQ(word(s, 0x4002), 0);
  // Main volume 0: the output is the echo alone, ((4096 & ~1) x 64) >> 7.
  EXPECT_EQ(s.left(0), 2048);
  EXPECT_EQ(s.right(0), 0);
}

struct FirCase {
  const char* name;
  int16_t h4;
  int8_t c0;
  int16_t expect_out;  // (FIR & ~1) x 64 >> 7
};

class SdspFir : public ::testing::TestWithParam<FirCase> {};

TEST_P(SdspFir, FiltersOldestFirstWrapsSevenTapsAndFeedsBack) {
  const FirCase& c = GetParam();
  DspScene s;
  const int16_t h[8] = {1000, 2000, 3000, 4000, c.h4, 6000, 7000, 8000};
  std::memcpy(s.dsp->firHistoryL, h, sizeof h);
  s.dsp->firIndex = 3;
  const int8_t coef[8] = {c.c0, 32, 16, 8, 4, 2, 1, 64};
  for (int i = 0; i < 8; i++) s.w(static_cast<uint8_t>(i << 4 | 0x0F), static_cast<uint8_t>(coef[i]));
  s.w(0x6D, 0x40);
  s.w(0x2C, 64);
  s.w(0x0D, 64);    // feedback one half
  s.w(0x6C, 0x00);  // echo writes on
  put_word(s, 0x4000, 18000);  // read as 9000 into slot 3
  s.run(1);
  EXPECT_EQ(s.left(0), c.expect_out);
  // Nothing feeds the echo, so the buffer gets the feedback alone: the same value, made even.
  EXPECT_EQ(static_cast<int16_t>(word(s, 0x4000)), c.expect_out & ~1);
  EXPECT_EQ(s.dsp->firIndex, 4);
}

// Taps: 5000 + 3000 + 1750 + 1000 + 62 + 62 + 46 = 10920, + 9000 = 19920 -> 9960.
// With h[4] 16000 and C0 127 the first tap is 31750 and the seven sum to 37670, which wraps
// to -27866 before the eighth: -18866 -> -9433.
INSTANTIATE_TEST_SUITE_P(Taps, SdspFir,
                         ::testing::Values(FirCase{"plain", 5000, 64, 9960}, FirCase{"wrap", 16000, 127, -9433}),
                         [](const auto& info) { return info.param.name; });

TEST(SdspEcho, EchoPositionWrapsAtTheDelayLengthAfterTheCurrentRun) {
  DspScene s;
  s.w(0x7D, 0x01);  // 512 frames; the reset run of 1 ends first
  s.run(1);
  EXPECT_EQ(s.dsp->echoIndex, 0);
  EXPECT_EQ(s.dsp->echoRemaining, 512);
  s.run(511);
  EXPECT_EQ(s.dsp->echoIndex, 511);
  s.run(1);
  EXPECT_EQ(s.dsp->echoIndex, 0);
}

// A scene whose frames all differ: a noise voice at full level.
void noisy(DspScene& s) {
  s.w(0x6C, 0x3F);
  s.w(0x3D, 0x01);
  s.w(0x05, 0x00);
  s.w(0x07, 0x7F);
  s.w(0x00, 0x7F);
  s.w(0x01, 0x40);
  s.w(0x0C, 0x7F);
  s.w(0x1C, 0x7F);
}

TEST(SdspRing, The8193rdUnreadFrameIsDropped) {
  DspScene s;
  noisy(s);
  s.run(8192);
  ASSERT_EQ(dsp_available(s.dsp), 8192u);
  std::vector<int16_t> before(&s.dsp->ring[0][0], &s.dsp->ring[0][0] + 2 * kDspRingFrames);
  s.run(1);
  EXPECT_EQ(dsp_available(s.dsp), 8192u);
  EXPECT_EQ(dsp_output_ring_write(s.dsp), 8192u);
  EXPECT_EQ(0, std::memcmp(before.data(), s.dsp->ring, sizeof s.dsp->ring)) << "the ring was overwritten";
  dsp_advance(s.dsp, 1);
  s.run(1);
  EXPECT_EQ(dsp_output_ring_write(s.dsp), 8193u);
  EXPECT_EQ(dsp_available(s.dsp), 8192u);
}

TEST(SdspRing, CursorOperations) {
  DspScene s;
  noisy(s);
  s.run(10);
  int16_t l, r;
  dsp_peek(s.dsp, 3, &l, &r);
  EXPECT_EQ(l, s.left(3));
  EXPECT_EQ(r, s.right(3));
  dsp_advance(s.dsp, 2);
  EXPECT_EQ(dsp_available(s.dsp), 8u);
  dsp_peek(s.dsp, 0, &l, &r);
  EXPECT_EQ(l, s.left(2));
  dsp_advance(s.dsp, 100);  // at most what is there
  EXPECT_EQ(dsp_available(s.dsp), 0u);

  s.run(6);
  int16_t out[8] = {};
  EXPECT_EQ(dsp_getSamples(s.dsp, out, 0), 0);
  EXPECT_EQ(dsp_getSamples(s.dsp, out, -1), 0);
  EXPECT_EQ(dsp_getSamples(s.dsp, out, 4), 4);
  EXPECT_EQ(out[0], s.left(10));
  EXPECT_EQ(out[7], s.right(13));
  EXPECT_EQ(dsp_available(s.dsp), 2u);

  s.run(8);
  EXPECT_EQ(dsp_trimSamples(s.dsp, 4), 6u);
  EXPECT_EQ(dsp_available(s.dsp), 4u);
  EXPECT_EQ(dsp_trimSamples(s.dsp, 10), 0u);

  // The write position moves, but never behind the read position.
  const uint32_t read = s.dsp->ringRead;
  dsp_output_ring_set_write(s.dsp, read + 1);
  EXPECT_EQ(dsp_available(s.dsp), 1u);
  dsp_output_ring_set_write(s.dsp, read - 5);
  EXPECT_EQ(dsp_output_ring_write(s.dsp), read);
  EXPECT_EQ(dsp_output_ring_write(nullptr), 0u);

  std::vector<uint8_t> saved(kDspRingSaveSize);
  s.run(3);
  dsp_output_ring_save(s.dsp, saved.data());
  const uint32_t w = dsp_output_ring_write(s.dsp);
  const int16_t first = s.left(w - 3);
  s.run(50);
  dsp_advance(s.dsp, 20);
  dsp_output_ring_restore(s.dsp, saved.data());
  EXPECT_EQ(dsp_output_ring_write(s.dsp), w);
  EXPECT_EQ(dsp_available(s.dsp), 3u);
  dsp_peek(s.dsp, 0, &l, &r);
  EXPECT_EQ(l, first);
  dsp_output_ring_save(nullptr, saved.data());
  dsp_output_ring_restore(s.dsp, nullptr);
  EXPECT_EQ(dsp_available(s.dsp), 3u);
}

std::vector<uint8_t> save_piece(Dsp* dsp) {
  std::vector<uint8_t> buf(kDspSaveSize + 16);
  SaveLoadMemStream st;
  saveload_mem_init(&st, buf.data(), buf.size(), true);
  dsp_saveload(dsp, &st.base);
  EXPECT_EQ(st.pos, kDspSaveSize);
  buf.resize(st.pos);
  return buf;
}

void load_piece(Dsp* dsp, std::vector<uint8_t> buf) {
  SaveLoadMemStream st;
  saveload_mem_init(&st, buf.data(), buf.size(), false);
  dsp_saveload(dsp, &st.base);
  EXPECT_FALSE(st.error);
}

std::vector<int16_t> take(DspScene& s, int frames) {
  std::vector<int16_t> out;
  for (int i = 0; i < frames; i++) {
    s.run(1);
    int16_t f[2];
    dsp_getSamples(s.dsp, f, 1);
    out.insert(out.end(), f, f + 2);
  }
  return out;
}

TEST(SdspSaveState, RoundTripReplaysTheSameFrames) {
  DspScene s;
  build_multivoice_echo_scene(s);
  s.run(3000);
  const std::vector<uint8_t> piece = save_piece(s.dsp);
  const std::vector<uint8_t> ram = s.ram;
  const std::vector<int16_t> first = take(s, 2000);
  load_piece(s.dsp, piece);
  s.ram = ram;
  EXPECT_EQ(take(s, 2000), first);
  EXPECT_EQ(piece[0x7C], s.dsp->registers[0x7C]);  // the piece starts with the registers
}

TEST(SdspSaveState, LoadTakesTheFirIndexModulo8) {
  DspScene s;
  build_multivoice_echo_scene(s);
  s.run(100);
  std::vector<uint8_t> piece = save_piece(s.dsp);
  piece[842] = 9;
  load_piece(s.dsp, piece);
  EXPECT_EQ(s.dsp->firIndex, 1);
  s.run(10);  // no out-of-range history access (sanitizers watch)
  EXPECT_EQ(s.dsp->firIndex, 3);
}

TEST(SdspSaveState, LoadEmptiesAnOverfullRing) {
  DspScene s;
  noisy(s);
  s.run(100);
  std::vector<uint8_t> piece = save_piece(s.dsp);
  const uint32_t read = 40, write = read + kDspRingFrames + 1;
  std::memcpy(&piece[33652], &write, 4);
  std::memcpy(&piece[33656], &read, 4);
  load_piece(s.dsp, piece);
  EXPECT_EQ(dsp_available(s.dsp), 0u);
  EXPECT_EQ(dsp_output_ring_write(s.dsp), write);
  s.run(1);  // new frames are stored again
  EXPECT_EQ(dsp_available(s.dsp), 1u);
  // A ring that is exactly full stays as it is.
  const uint32_t full = read + kDspRingFrames;
  std::memcpy(&piece[33652], &full, 4);
  load_piece(s.dsp, piece);
  EXPECT_EQ(dsp_available(s.dsp), kDspRingFrames);
}

TEST(SdspReset, StartsSilentWithEndxSetAndSoftResetHeld) {
  DspScene s;
  build_multivoice_echo_scene(s);
  s.run(500);
  dsp_reset(s.dsp);
  EXPECT_EQ(dsp_read(s.dsp, 0x7C), 0xFF);
  EXPECT_EQ(dsp_available(s.dsp), 0u);
  EXPECT_EQ(s.dsp->noiseSample, -16384);
  EXPECT_EQ(s.dsp->echoLength, 1);
  EXPECT_EQ(s.dsp->mute, 1);
  // Soft reset keeps every voice silent even when keyed on, until FLG releases it.
  s.w(0x4C, 0x0F);
  s.run(10);
  for (int v = 0; v < 8; v++) EXPECT_EQ(s.voice(v).level, 0);
  for (uint32_t i = 0; i < 10; i++) EXPECT_EQ(s.left(i), 0);
}

TEST(SdspGolden, MultiVoiceEchoSceneIsBitStableAudibleAndUnclipped) {
  DspScene s;
  build_multivoice_echo_scene(s);
  const std::vector<int16_t> pcm = take(s, 32040 * 2);
  int peak = 0, clipped = 0;
  for (int16_t x : pcm) {
    peak = std::max(peak, std::abs(static_cast<int>(x)));
    clipped += (x == 32767 || x == -32768);
  }
  EXPECT_GT(peak, 4000);
  EXPECT_EQ(clipped, 0);
  const uint32_t digest = crc32_compute(pcm.data(), pcm.size() * sizeof(int16_t));
  EXPECT_EQ(digest, 0x38513097u) << std::hex << "digest 0x" << digest;
}

}  // namespace
