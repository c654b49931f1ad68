// MSU-1 with files generated in a temporary directory: base selection, pack detection, status,
// the data port, track playback with and without header, volume and interpolation.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/apu/audio_render.h"
#include "console/apu/msu1.h"
#include "kit/temp_dir.h"

namespace {

// A track of `frames` frames with L = 100 x i + 1 and R = -L; with a header when loop >= 0.
std::string track(int frames, long long loop = -1) {
  std::string bytes;
  // The header is 8 bytes: the tag and a 32-bit loop frame, low byte first. A negative loop writes
  // samples only.
  if (loop >= 0) {
    bytes = "MSU1";
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((loop >> (8 * b)) & 0xFF));
  }
  for (int i = 0; i < frames; ++i) {
    // Left values fit 16 bits up to frame 327 (32,701); frame 328 wraps. The 400-frame
    // interpolation test stops reading near source frame 277, below that limit.
    const int16_t l = static_cast<int16_t>(100 * i + 1), r = static_cast<int16_t>(-l);
    for (int16_t v : {l, r}) {
      bytes.push_back(static_cast<char>(v & 0xFF));
      bytes.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
  }
  return bytes;
}

class Msu1 : public ::testing::Test {
 protected:
  void init(const std::string& value) {
    // The variable stays set after the test, so a test that wants it absent must unset it itself.
    setenv("CORVANE_MSU1", value.c_str(), 1);
    testing::internal::CaptureStdout();
    msu1_init();
    out_ = testing::internal::GetCapturedStdout();
  }
  void select(uint16_t number) {
    // The high byte at $2005 starts the track request, so the low byte has to be in place before
    // it.
    msu1_write(0x2004, static_cast<uint8_t>(number));
    msu1_write(0x2005, static_cast<uint8_t>(number >> 8));
  }
  // Left samples of `count` frames mixed onto silence.
  std::vector<int> mix_left(int count) {
    std::vector<int16_t> f(static_cast<size_t>(count) * 2, 0);
    // msu1_mix adds to what the buffer holds, hence the zeros, and goes on from where the last
    // call stopped.
    msu1_mix(f.data(), count);
    std::vector<int> left;
    for (int i = 0; i < count; ++i) left.push_back(f[2 * i]);
    return left;
  }
  static int sample(int i) { return 100 * i + 1; }
  kit::TempDir dir_;
  std::string out_;
};

TEST_F(Msu1, OffWithoutTheVariable) {
  unsetenv("CORVANE_MSU1");
  msu1_init();
  EXPECT_EQ(msu1_enabled(), 0);
  EXPECT_EQ(msu1_read(0x2002), 0);
}

TEST_F(Msu1, AutoWaitsForTheRomPathAndStripsItsExtension) {
  kit::WriteFile(dir_.file("game-1.pcm"), track(4));
  // The keyword matches in mixed case. Until a ROM path arrives there is no base, so the unit
  // stays off.
  init("AuTo");
  EXPECT_NE(out_.find("[MSU-1] enabled: base='(awaiting ROM path)'"), std::string::npos) << out_;
  EXPECT_EQ(msu1_enabled(), 0);
  msu1_set_rom_path(dir_.file("game.sfc").c_str());
  ASSERT_EQ(msu1_enabled(), 1);
  const std::string id = {char(msu1_read(0x2002)), char(msu1_read(0x2003)), char(msu1_read(0x2004)),
                          char(msu1_read(0x2005)), char(msu1_read(0x2006)), char(msu1_read(0x2007))};
  EXPECT_EQ(id, "S-MSU1");
  select(1);
  EXPECT_EQ(msu1_read(0x2000), 0x01);  // found: revision 1 only
  msu1_set_rom_path("elsewhere/other.sfc");  // the base is set once
  select(1);
  EXPECT_EQ(msu1_read(0x2000), 0x01);
}

TEST_F(Msu1, ADotInADirectoryNameIsNotAnExtension) {
  ASSERT_EQ(system(("mkdir -p '" + dir_.file("music.old") + "'").c_str()), 0);
  kit::WriteFile(dir_.file("music.old/game-1.pcm"), track(4));
  init("on");
  // Cutting at the last dot of the whole path would leave ".../music" and miss the file; only a
  // dot after the last slash counts.
  msu1_set_rom_path(dir_.file("music.old/game").c_str());
  select(1);
  EXPECT_EQ(msu1_read(0x2000), 0x01);
}

TEST_F(Msu1, APackDirectoryResolvesToItsLargestPrefix) {
  // Only "a" with two tracks and "b" with one count: "-1.pcm" has no prefix, "a1.pcm" no dash,
  // "a-x.pcm" no number and "c-1.txt" the wrong extension.
  for (const char* name : {"b-1.pcm", "a-1.pcm", "a-2.pcm", "-1.pcm", "a1.pcm", "a-x.pcm", "c-1.txt"})
    kit::WriteFile(dir_.file(name), track(2));
  init(dir_.path() + "//");
  EXPECT_NE(out_.find("[MSU-1] pack base auto-detected: " + dir_.path() + "/a (2 tracks)"), std::string::npos)
      << out_;
  EXPECT_EQ(msu1_enabled(), 1);
  select(2);
  EXPECT_EQ(msu1_read(0x2000), 0x01);
  select(3);
  EXPECT_EQ(msu1_read(0x2000), 0x09);
}

TEST_F(Msu1, AMissingTrackReadsStatus09AndCannotPlay) {
  init(dir_.file("none"));
  select(5);
  // $09 is revision 1 plus the missing-track bit, $08.
  EXPECT_EQ(msu1_read(0x2000), 0x09);
  msu1_write(0x2007, 0x03);
  EXPECT_EQ(msu1_read(0x2000), 0x29);  // repeat set, never playing
}

TEST_F(Msu1, TheDataPortReadsAndSeeks) {
  std::string data;
  for (int i = 0; i < 600; ++i) data.push_back(static_cast<char>(i * 7));
  kit::WriteFile(dir_.file("game.msu"), data);
  init(dir_.file("game"));
  EXPECT_EQ(msu1_read(0x2001), 0);
  EXPECT_EQ(msu1_read(0x2001), 7);
  msu1_write(0x2000, 0x56);
  msu1_write(0x2001, 0x02);
  msu1_write(0x2002, 0x00);
  msu1_write(0x2003, 0x00);  // seek to $256 = 598
  EXPECT_EQ(msu1_read(0x2001), static_cast<uint8_t>(598 * 7));
  EXPECT_EQ(msu1_read(0x2001), static_cast<uint8_t>(599 * 7));
  // The bytes repeat every 256, so 598 and 86 both hold 90, and 599 and 87 both hold 97. A seek
  // that dropped the $02 would show only here, where byte 88 holds 104 instead of 0.
  EXPECT_EQ(msu1_read(0x2001), 0);  // end of file
}

TEST_F(Msu1, WithoutADataFileThePortReadsZero) {
  init(dir_.file("game"));
  msu1_write(0x2003, 0);
  EXPECT_EQ(msu1_read(0x2001), 0);
}

TEST_F(Msu1, ATrackWithoutHeaderLoopsFromByteZero) {
  kit::WriteFile(dir_.file("game-7.pcm"), track(10));
  init(dir_.file("game"));
  // At 44,100 Hz one output frame is one track frame, so samples compare exactly.
  RtlSetAudioOutputRate(44100);
  select(7);
  msu1_write(0x2007, 0x03);
  // $31 is revision 1, playing ($10) and repeat ($20).
  EXPECT_EQ(msu1_read(0x2000), 0x31);
  std::vector<int> got;
  // Calls of 4 frames put the first wrap, at 10, inside a call and the second, at 20, between two
  // calls.
  for (int call = 0; call < 6; ++call)
    for (int v : mix_left(4)) got.push_back(v);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(got[i], sample(i % 10)) << i;
}

TEST_F(Msu1, AHeaderLoopPointIsHonoured) {
  kit::WriteFile(dir_.file("game-1.pcm"), track(20, 15));
  init(dir_.file("game"));
  RtlSetAudioOutputRate(44100);
  select(1);
  msu1_write(0x2007, 0x03);
  std::vector<int> got;
  for (int call = 0; call < 8; ++call)
    for (int v : mix_left(4)) got.push_back(v);
  // Frames 15 to 19 repeat: output 20 is frame 15, 24 is 19 and 25 is 15 again.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(got[i], sample(i < 20 ? i : 15 + (i - 20) % 5)) << i;
  EXPECT_EQ(msu1_read(0x2000), 0x31);
}

TEST_F(Msu1, ALoopPointPastTheTrackEndStopsPlayback) {
  // 8 + loop x 4 wraps in 32 bits to byte 12 (frame 1); in 64 bits it lies past the end.
  kit::WriteFile(dir_.file("game-1.pcm"), track(6, 0x40000001LL));
  init(dir_.file("game"));
  RtlSetAudioOutputRate(44100);
  select(1);
  msu1_write(0x2007, 0x03);
  std::vector<int> got;
  for (int call = 0; call < 3; ++call)
    for (int v : mix_left(4)) got.push_back(v);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], sample(i));
  // A loop to frame 1 would give 101 at output 6; silence here and a cleared playing bit mean
  // playback stopped although repeat was on.
  for (int i = 6; i < 12; ++i) EXPECT_EQ(got[i], 0) << i;
  EXPECT_EQ(msu1_read(0x2000) & 0x10, 0);
}

TEST_F(Msu1, WithoutRepeatTheTrackEndsAtItsEnd) {
  kit::WriteFile(dir_.file("game-1.pcm"), track(6));
  init(dir_.file("game"));
  RtlSetAudioOutputRate(44100);
  select(1);
  msu1_write(0x2007, 0x01);
  std::vector<int> got = mix_left(8);
  EXPECT_EQ(got[5], sample(5));
  EXPECT_EQ(got[6], 0);
  EXPECT_EQ(msu1_read(0x2000), 0x01);
}

TEST_F(Msu1, AtVolumeZeroTheTrackStillAdvances) {
  kit::WriteFile(dir_.file("game-1.pcm"), track(30));
  init(dir_.file("game"));
  RtlSetAudioOutputRate(44100);
  select(1);
  msu1_write(0x2006, 0);
  msu1_write(0x2007, 0x01);
  for (int v : mix_left(8)) EXPECT_EQ(v, 0);
  msu1_write(0x2006, 255);
  std::vector<int> got = mix_left(2);
  // The eight silent frames used up samples 0 to 7.
  EXPECT_EQ(got[0], sample(8));
  EXPECT_EQ(got[1], sample(9));
  msu1_write(0x2006, 128);  // 128 x s / 255, truncated
  got = mix_left(1);
  // sample(10) is 1001: 128,128 / 255 = 502.46, so 502.
  EXPECT_EQ(got[0], 128 * sample(10) / 255);
}

TEST_F(Msu1, InterpolationAt48000MatchesComputedValues) {
  kit::WriteFile(dir_.file("game-1.pcm"), track(400));
  init(dir_.file("game"));
  RtlSetAudioOutputRate(48000);
  select(1);
  msu1_write(0x2007, 0x01);
  // Source position of output frame i: i x 44,100 / 48,000 = 0.91875 i; the ramp interpolates to
  // 100 x position + 1, truncated.
  std::vector<int> got;
  // The fractional position must carry over from call to call: frame 99 sits at 90.956 and frame
  // 100 at 91.875. Starting each call on a whole frame would shift the later values.
  for (int call = 0; call < 3; ++call)
    for (int v : mix_left(100)) got.push_back(v);
  const struct {
    int frame, left;
  } expected[] = {{0, 1}, {1, 92}, {2, 184}, {8, 736}, {99, 9096}, {100, 9188}, {101, 9280}, {150, 13782},
                  {200, 18376}, {299, 27471}};
  for (auto e : expected) EXPECT_NEAR(got[e.frame], e.left, 1) << e.frame;
  // The right channel follows the same positions.
  std::vector<int16_t> f(4, 0);
  msu1_mix(f.data(), 2);
  // Output frame 300 follows straight on from the loop above and lies at 275.625, so the left is
  // 27,563.5 and the right its negative.
  EXPECT_NEAR(f[1], -(100 * (300 * 0.91875) + 1), 1);
}

}  // namespace
