// The real program's sound output against its guest time, read through the per-frame sound traces:
// a cartridge that plays a voice and ones whose sound CPU waits in the boot ROM must all give the
// S-DSP's 32,040 Hz over 1,200 frames. The reference program's run writes all four traces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../host/desktop_support.h"
#include "sound_driver.h"

namespace {

constexpr int kFrames = 1200;
constexpr double kMasterHz = 21477272.0;
constexpr double kMasterPerFrame = 357368.0;

// The cartridge of tests/asm/<name>.s as a LoROM image at the one size the ROM guard lets through.
void write_asm_cart(const std::string& path, const std::string& name) {
  kit::CartImage cart(kit::CartMap::LoRom, desktop::kCartSize);
  cart.at(0x00, 0x8000, kit::load_asm(name));
  const std::vector<uint8_t> bytes = cart.build();
  kit::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

std::string unpaced_config() {
  return desktop::default_config_with(
      {{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"}, {"DisableFrameDelay = 0", "DisableFrameDelay = 1"}});
}

// Stereo frames the S-DSP made over a run of the program on the cartridge, per second of guest time.
double dsp_rate(const std::string& cart, double* frames_per_video_frame) {
  kit::TempDir dir("dorvak-dsp-rate");
  kit::WriteFile(dir.file("config.ini"), unpaced_config());
  write_asm_cart(dir.file("cart.sfc"), cart);
  // The dummy device drains in real time: an unpaced run that outruns it fills the ring, which then
  // drops frames, as one a busy machine leaves unscheduled does. The S-DSP makes them all the same.
  const auto r = desktop::run_program(DORVAK_PROGRAM, dir.path(),
                                      "--config config.ini cart.sfc " + std::string(desktop::kChildRole),
                                      {"CORVANE_RUN_FRAMES=" + std::to_string(kFrames), "CORVANE_DSPOUT=dsp.raw"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The trace's first frame only notes the ring's place: the samples span the later frames.
  const double samples = static_cast<double>(kit::ReadFile(dir.file("dsp.raw")).size()) / 4.0;
  const double seconds = (kFrames - 1) * kMasterPerFrame / kMasterHz;
  *frames_per_video_frame = samples / (kFrames - 1);
  return samples / seconds;
}

TEST(SoundTiming, DspOutputFollowsGuestTimeWhetherTheSoundCpuPlaysOrWaits) {
  // A voice keyed on; the sound CPU left in the boot ROM while the CPU sleeps in WAI; the same while
  // the CPU polls the vertical-blank flag.
  for (const char* cart : {"state_sound", "backdrop_pad", "vblank_poll"}) {
    SCOPED_TRACE(cart);
    double per_frame = 0;
    const double hz = dsp_rate(cart, &per_frame);
    EXPECT_NEAR(hz, 32040.0, 32040.0 * 0.005) << per_frame << " stereo frames per video frame";
  }
}

// Every (address, value) pair a JSON byte trace shows, and the number of lines of its first frame.
struct ByteTrace {
  std::map<unsigned, std::set<unsigned>> seen;
  size_t first_frame_lines = 0;
};
ByteTrace read_byte_trace(const std::string& text) {
  ByteTrace t;
  desktop::for_each_byte_trace_row(text, [&t](unsigned f, unsigned adr, unsigned, unsigned val) {
    t.seen[adr].insert(val);
    if (f == 1) ++t.first_frame_lines;
  });
  return t;
}

TEST(SoundTraces, ReferenceRunWritesAllFourAndTheAudioRamTraceShowsTheUpload) {
  constexpr int kRun = 120;
  kit::TempDir dir("dorvak-sound-traces");
  kit::WriteFile(dir.file("config.ini"), unpaced_config());
  kit::WriteFile(dir.file("reference.sfc"), kit::ReadFile(std::string(DORVAK_TEST_ASM_DIR) + "/asm_reference.bin"));
  const std::string program = desktop::program_copy(DORVAK_REFERENCE_PROGRAM, dir.path());
  const auto r = desktop::run_program(
      program, dir.path(), "--config config.ini reference.sfc " + std::string(desktop::kChildRole),
      {"CORVANE_RUN_FRAMES=" + std::to_string(kRun), "SDL_AUDIO_DUMMY_TIMESCALE=0", "CORVANE_WRAM_TRACE_FILE=wram.jsonl",
       "CORVANE_APURAM_TRACE_FILE=apuram.jsonl", "CORVANE_DSPREG_TRACE_FILE=dspreg.jsonl", "CORVANE_DSPOUT=dspout.raw"});
  ASSERT_EQ(r.code, 0) << r.err;

  const ByteTrace wram = read_byte_trace(kit::ReadFile(dir.file("wram.jsonl")));
  EXPECT_EQ(wram.first_frame_lines, 8192u);
  const ByteTrace dspreg = read_byte_trace(kit::ReadFile(dir.file("dspreg.jsonl")));
  EXPECT_EQ(dspreg.first_frame_lines, 128u);
  const ByteTrace apuram = read_byte_trace(kit::ReadFile(dir.file("apuram.jsonl")));
  EXPECT_EQ(apuram.first_frame_lines, 0x10000u);
  // Raw stereo pairs for the frames after the first, about 534 a frame.
  const size_t dspout = kit::ReadFile(dir.file("dspout.raw")).size();
  EXPECT_EQ(dspout % 4, 0u);
  EXPECT_NEAR(double(dspout) / 4 / (kRun - 1), 534.0, 2.0);

  // The sound program the start-up sends through the boot ROM: every byte of its blocks shows up.
  const sdrv::UploadStream& stream = sdrv::upload_stream();
  ASSERT_TRUE(stream.ended);
  ASSERT_FALSE(stream.blocks.empty());
  size_t missing = 0, checked = 0;
  for (const sdrv::StreamBlock& block : stream.blocks) {
    for (size_t i = 0; i < block.bytes.size(); ++i) {
      const unsigned adr = (block.dest + i) & 0xFFFF;
      ++checked;
      const auto at = apuram.seen.find(adr);
      if (at == apuram.seen.end() || !at->second.count(block.bytes[i])) ++missing;
    }
  }
  EXPECT_GT(checked, 0u);
  EXPECT_EQ(missing, 0u) << "of " << checked << " uploaded bytes";
}

}  // namespace
