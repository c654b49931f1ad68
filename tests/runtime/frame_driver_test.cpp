// The frame driver: whole frames of a test cartridge through the slice protocol, pads and
// multitap, the frame-boundary audio sync, speculative frames, the watchdog's cut-off, traces,
// the machine reset and the state generation counter.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/apu/audio_unit.h"
#include "console/apu/apu_sync.h"
#include "console/apu/audio_trace.h"
#include "console/apu/dsp.h"
#include "console/joypad.h"
#include "console/snes.h"
#include "host/base/dorvak_log.h"
#include "host/base/host_services.h"
#include "kit/asm_program.h"
#include "kit/cart_image.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/dram_refresh.h"
#include "runtime/frame_driver.h"
#include "runtime/interp_bridge_state.h"
#include "runtime/lle_scheduler.h"
#include "runtime/recomp_stack.h"
#include "runtime/watchdog.h"
#include "testgame/frame_scheduler.h"
#include "stubs/test_game_info.h"

namespace {

// Pad bits of player 1.
constexpr int kUp = 1 << 4, kDown = 1 << 5, kLeft = 1 << 6, kRight = 1 << 7, kB = 1 << 0;

std::vector<uint8_t> frame_cart() {
  kit::CartImage cart(kit::CartMap::LoRom, 128 * 1024);
  cart.at(0x00, 0x8000, kit::load_asm("frame_sched"));
  return cart.build();
}

class FrameRun : public ::testing::Test {
 protected:
  void SetUp() override {
    RtlRegisterGame(&g_test_frame_game_info);
    image_ = frame_cart();
    ASSERT_NE(SnesInit(image_.data(), image_.size()), nullptr);
    g_test_sched.watch_lo = 0x008100;  // the busy loop
    g_test_sched.watch_hi = 0x0081FF;
  }
  std::vector<uint8_t> image_;
};

// What the program leaves in $0000-$03FF after `frames` frames, worked out from its text: every
// frame's NMI sets $10 and counts in $30, every frame's line-100 IRQ counts in $32, and the main
// loop consumes one NMI per frame after the first.
std::vector<uint8_t> expected_low_ram(int frames) {
  std::vector<uint8_t> ram(0x400, 0);
  uint16_t count = 0, sum = 0;
  uint8_t table = 0;
  for (int f = 2; f <= frames; ++f) {
    ++count;
    sum = static_cast<uint16_t>(sum + count);
    int idle = count & 3;
    if (idle != 1 && idle != 2) table = static_cast<uint8_t>(table + 4 * (count & 0xFF));
  }
  ram[0x10] = 1;
  ram[0x12] = 0;  // $7E:0012 is the same byte as $00:0012
  ram[0x20] = count & 0xFF;
  ram[0x21] = count >> 8;
  ram[0x22] = sum & 0xFF;
  ram[0x23] = sum >> 8;
  ram[0x30] = frames & 0xFF;
  ram[0x31] = (frames >> 8) & 0xFF;
  ram[0x32] = frames & 0xFF;
  ram[0x33] = (frames >> 8) & 0xFF;
  for (int k = 0; k < 64; ++k) ram[0x100 + k] = table;
  return ram;
}

uint32_t checksum(const uint8_t* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t k = 0; k < n; ++k) h = (h ^ p[k]) * 16777619u;
  return h;
}

TEST_F(FrameRun, HundredsOfFramesEndWithTheDerivedCountersAndWorkRam) {
  constexpr int kFrames = 300;
  for (int f = 0; f < kFrames; ++f) ASSERT_EQ(RtlRunFrame(0), 0);
  ASSERT_EQ(g_test_sched.failure, nullptr) << g_test_sched.failure;

  EXPECT_EQ(snes_frame_counter, kFrames);
  EXPECT_EQ(g_test_sched.nmis, kFrames);
  EXPECT_EQ(g_test_sched.irqs, kFrames);

  std::vector<uint8_t> want = expected_low_ram(kFrames);
  // The wake byte is set by every NMI.
  want[0x12] = 1;
  for (int a = 0; a < 0x400; ++a) ASSERT_EQ(g_ram[a], want[a]) << "work RAM $" << std::hex << a;
  EXPECT_EQ(checksum(g_ram, 0x400), checksum(want.data(), want.size()));

  // Every way a slice ends was taken.
  int wai_frames = 0;
  for (int c = 1; c < kFrames; ++c) wai_frames += (c & 3) == 1;
  EXPECT_EQ(g_test_sched.wai_stops, wai_frames);
  EXPECT_GT(g_test_sched.quiescent_stops, 0);
  EXPECT_GT(g_test_sched.irq_stops, 0);
  EXPECT_GT(g_test_sched.deadline_stops, 0);
  // Deadline stops inside the busy loop resumed there.
  EXPECT_GT(g_test_sched.watched_resumes, 0);
  // The bridge is idle between frames.
  EXPECT_EQ(s_interp_bridge_depth, 0);
  EXPECT_EQ(s_lle_sched_depth, 0);
  EXPECT_EQ(s_lle_master_deadline, 0u);
}

// A cartridge that keeps NMI off and polls the $4210 flag still sees every vertical blank.
TEST(FrameRunWithoutNmi, PollingTheVblankFlagSeesEveryFrame) {
  RtlRegisterGame(&g_test_frame_game_info);
  kit::CartImage cart(kit::CartMap::LoRom, 128 * 1024);
  cart.at(0x00, 0x8000,
          {0x78, 0x18, 0xFB, 0xE2, 0x30,  // SEI; CLC; XCE; SEP #$30
           0x9C, 0x00, 0x42,              // STZ $4200: NMI off
           0xAD, 0x10, 0x42,              // $8008: LDA $4210
           0x10, 0xFB,                    // BPL $8008
           0xEE, 0x40, 0x00,              // INC $0040
           0x80, 0xF6})                   // BRA $8008
      .set_vector(kit::Vector::Reset, 0x8000);
  std::vector<uint8_t> image = cart.build();
  ASSERT_NE(SnesInit(image.data(), image.size()), nullptr);
  constexpr int kFrames = 5;
  for (int f = 0; f < kFrames; ++f) ASSERT_EQ(RtlRunFrame(0), 0);
  ASSERT_EQ(g_test_sched.failure, nullptr) << g_test_sched.failure;
  EXPECT_EQ(g_test_sched.nmis, 0);
  // Each edge but the last has been seen by the loop.
  EXPECT_EQ(g_ram[0x40], kFrames - 1);
}

// A cartridge that waits with NMI off spends every slice in WAI, so its frames end with the beam
// exactly at line 225. The next frame starts there and still runs up to the next line 225.
TEST(FrameRunWithoutNmi, FrameBegunAtLine225LastsAWholeFrame) {
  RtlRegisterGame(&g_test_frame_game_info);
  kit::CartImage cart(kit::CartMap::LoRom, 128 * 1024);
  cart.at(0x00, 0x8000,
          {0x78, 0x18, 0xFB, 0xE2, 0x30,  // SEI; CLC; XCE; SEP #$30
           0x9C, 0x00, 0x42,              // STZ $4200: NMI off
           0xEE, 0x40, 0x00,              // $8008: INC $0040
           0xCB,                          // WAI
           0x80, 0xFA})                   // BRA $8008
      .set_vector(kit::Vector::Reset, 0x8000);
  std::vector<uint8_t> image = cart.build();
  ASSERT_NE(SnesInit(image.data(), image.size()), nullptr);
  RtlRunFrame(0);
  ASSERT_EQ(g_snes->vPos, 225);
  ASSERT_EQ(g_snes->hPos, 0);
  for (int f = 2; f <= 4; ++f) {
    SCOPED_TRACE(f);
    const uint64_t before = g_cpu.master_cycles;
    const uint8_t count = g_ram[0x40];
    RtlRunFrame(0);
    ASSERT_EQ(g_test_sched.failure, nullptr) << g_test_sched.failure;
    EXPECT_EQ(g_cpu.master_cycles - before, 357368u);
    EXPECT_EQ(g_snes->vPos, 225);
    EXPECT_EQ(g_snes->hPos, 0);
    EXPECT_GT(g_ram[0x40], count);  // the guest ran in it
  }
}

TEST_F(FrameRun, EveryFrameAdvancesTheMasterClockByAboutAFrame) {
  for (int f = 0; f < 3; ++f) RtlRunFrame(0);
  uint64_t before = g_cpu.master_cycles;
  RtlRunFrame(0);
  // From one vertical-blank edge to the next, plus what the last instructions and the NMI cost.
  EXPECT_GE(g_cpu.master_cycles - before, 357368u - 2000);
  EXPECT_LE(g_cpu.master_cycles - before, 357368u + 2000);
  EXPECT_EQ(g_snes->vPos, 225);
}

// ---- Frames of a game whose frame callback only moves the clock ----

uint64_t g_frame_clocks = 357368;
int g_frames_run = 0;
void clock_frame() {
  ++g_frames_run;
  g_cpu.master_cycles += g_frame_clocks;
}

// Syncs only run the audio unit once a stamped port write has set its guest-clock base; a write
// stamped at guest time 0 maps stamps one to one onto APU cycles.
void give_audio_clock_base() { ASSERT_EQ(apu_schedulePortWrite(g_snes->apu, 0, 0, 0), 1); }

class FrameDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    info_ = g_test_game_info;
    info_.run_one_frame = clock_frame;
    RtlRegisterGame(&info_);
    kit::CartImage cart(kit::CartMap::LoRom, 128 * 1024);
    cart.chipset(0x02).ram_size_code(1);  // 2 KiB of battery RAM
    std::vector<uint8_t> image = cart.build();
    ASSERT_NE(SnesInit(image.data(), image.size()), nullptr);
    give_audio_clock_base();
  }
  RtlGameInfo info_;
};

TEST_F(FrameDriver, OppositeDirectionsCancelPerPlayer) {
  RtlRunFrame(kUp | kDown | kLeft | (kLeft | kRight | kB) << 12);
  EXPECT_EQ(joypad_get_pad(0), kLeft);
  EXPECT_EQ(g_snes->padWord[0], kLeft);
  EXPECT_EQ(joypad_get_pad(1), kB);
  EXPECT_EQ(g_snes->padWord[1], kB);

  RtlSetPadState(1, kUp | kDown | kRight);
  EXPECT_EQ(RtlGetPadState(1), kRight);
  EXPECT_EQ(g_snes->padWord[1], kRight);
}

TEST_F(FrameDriver, MultitapFromTheEnvironmentOnTheFirstFrameOnly) {
  setenv("SNES_MULTITAP", "both", 1);
  testing::internal::CaptureStderr();
  RtlRunFrame(0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(RtlGetMultitap(0), 1);
  EXPECT_EQ(RtlGetMultitap(1), 1);
  EXPECT_NE(err.find("corvane: multitap port1=1 port2=1 ("), std::string::npos) << err;

  setenv("SNES_MULTITAP", "off", 1);
  RtlRunFrame(0);
  EXPECT_EQ(RtlGetMultitap(0), 1);
  EXPECT_EQ(RtlGetMultitap(1), 1);
}

TEST_F(FrameDriver, UnknownMultitapWordIsRefused) {
  setenv("SNES_MULTITAP", "port3", 1);
  testing::internal::CaptureStderr();
  RtlRunFrame(0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SNES_MULTITAP=port3 not understood (expected port1, port2, both, or off)"),
            std::string::npos)
      << err;
  EXPECT_EQ(RtlGetMultitap(0), 0);
  EXPECT_EQ(RtlGetMultitap(1), 0);
}

TEST_F(FrameDriver, StandardTimingRunsTheAudioUnitToFrameNumberTimesATick) {
  for (int f = 0; f < 3; ++f) RtlRunFrame(0);
  EXPECT_EQ(snes_frame_counter, 3);
  EXPECT_EQ(g_snes->apu->cycles, 3u * 17088);
  EXPECT_EQ(g_apu_frame_time_valid, 1);
}

TEST_F(FrameDriver, FrameStartMarksTheTimelineAtTheCurrentMasterClock) {
  static uint64_t start_seen = 0, clock_seen = 0;
  info_.run_one_frame = [] {
    start_seen = g_apu_frame_start_master;
    clock_seen = g_apu_frame_clock[0];
    g_cpu.master_cycles += 357368;
  };
  g_cpu.master_cycles = 123456;
  RtlRunFrame(0);
  EXPECT_EQ(start_seen, 123456u);
  EXPECT_EQ(clock_seen, 123456u);
  RtlRunFrame(0);
  EXPECT_EQ(start_seen, 123456u + 357368);
  EXPECT_EQ(clock_seen, 123456u + 357368);
}

TEST_F(FrameDriver, PhaseTimingCountsBoundarySyncsOnlyWhenSwitchedOn) {
  uint64_t calls = 9;
  RtlRunFrame(0);
  rtl_frame_boundary_totals(nullptr, &calls);
  EXPECT_EQ(calls, 0u);
  setenv("CORVANE_PHASE_MS", "1", 1);  // looked up every frame
  RtlRunFrame(0);
  RtlRunFrame(0);
  rtl_frame_boundary_totals(nullptr, &calls);
  EXPECT_EQ(calls, 2u);
  RtlSetSpeculativeFrame(1);
  RtlRunFrame(0);
  RtlSetSpeculativeFrame(0);
  rtl_frame_boundary_totals(nullptr, &calls);
  EXPECT_EQ(calls, 2u);
}

TEST_F(FrameDriver, SpeculativeFrameCountsButLeavesTheAudioUnit) {
  RtlRunFrame(0);
  RtlSetSpeculativeFrame(1);
  RtlRunFrame(0);
  RtlSetSpeculativeFrame(0);
  EXPECT_EQ(snes_frame_counter, 2);
  EXPECT_EQ(g_frames_run, 2);
  EXPECT_EQ(g_snes->apu->cycles, 17088u);
}

struct ExtendedCase {
  uint64_t clocks;    // master clocks the frame ran
  uint64_t expected;  // audio ticks the boundary sync runs
};

class ExtendedTiming : public FrameDriver, public ::testing::WithParamInterface<ExtendedCase> {};

TEST_P(ExtendedTiming, BoundaryTargetFollowsTheElapsedClock) {
  g_extended_frame_timing = 1;
  g_frame_clocks = 357368;
  RtlRunFrame(0);  // first frame: start at 0, target 17,088
  ASSERT_EQ(g_snes->apu->cycles, 17088u);
  g_frame_clocks = GetParam().clocks;
  RtlRunFrame(0);
  EXPECT_EQ(g_snes->apu->cycles - 17088, GetParam().expected);
  EXPECT_EQ(g_apu_frame_clock[1], 17088u);
  EXPECT_EQ(g_apu_frame_clock[2], 17088u + GetParam().expected);
  EXPECT_EQ(g_apu_frame_clock[3], GetParam().expected);
  g_extended_frame_timing = 0;
  g_frame_clocks = 357368;
}

INSTANTIATE_TEST_SUITE_P(Frames, ExtendedTiming,
                         ::testing::Values(ExtendedCase{100000, 17088},      // short: at least a frame
                                           ExtendedCase{357368, 17088},      // exact
                                           ExtendedCase{714736, 34176},      // two frames
                                           ExtendedCase{400000, 19126}));    // 400000*17088/357368, floored

TEST_F(FrameDriver, FrameDumpSeesTheFrameCounterBeforeItAdvances) {
  static uint32_t seen_frame = 99;
  static const uint8_t* seen_ram = nullptr;
  g_framedump_callback = [](uint32_t frame, const uint8_t* ram) {
    seen_frame = frame;
    seen_ram = ram;
  };
  RtlRunFrame(0);
  RtlRunFrame(0);
  EXPECT_EQ(seen_frame, 1u);
  EXPECT_EQ(seen_ram, g_ram);
  g_framedump_callback = nullptr;
}

TEST_F(FrameDriver, WorkRamTraceWritesEveryByteOnceThenOnlyChanges) {
  std::string path = testing::TempDir() + "/wram_trace_" + std::to_string(getpid()) + ".jsonl";
  std::remove(path.c_str());
  setenv("CORVANE_WRAM_TRACE_FILE", path.c_str(), 1);
  g_ram[5] = 0x11;
  RtlRunFrame(0);
  g_ram[5] = 0x22;
  g_ram[0x2000] = 0x33;  // beyond the traced 8 KiB
  for (int f = 0; f < 29; ++f) RtlRunFrame(0);  // the 30th trace frame flushes

  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 8192u + 1);
  EXPECT_EQ(lines[5], "{\"f\":1,\"adr\":\"0x00005\",\"old\":\"0x00\",\"val\":\"0x11\"}");
  EXPECT_EQ(lines[8192], "{\"f\":2,\"adr\":\"0x00005\",\"old\":\"0x11\",\"val\":\"0x22\"}");
  std::remove(path.c_str());
}

// The raw output trace: nothing on its first frame, then every frame the S-DSP made, in order: also
// those its ring dropped when full, as a ring no one drains is here. A record that lapped between two
// frames gives its last 65,536 frames.
TEST_F(FrameDriver, DspOutputTraceAppendsEveryFrameTheDspMade) {
  std::string path = testing::TempDir() + "/dspout_" + std::to_string(getpid()) + ".raw";
  std::remove(path.c_str());
  setenv("CORVANE_DSPOUT", path.c_str(), 1);
  const Dsp* dsp = g_snes->apu->dsp;
  uint64_t first = 0, made = 0;
  audio_trace_pcm(&first);
  for (int f = 1; f <= 19; ++f) RtlRunFrame(0);  // the first notes the place; their syncs make frames
  const AudioTracePcmFrame* pcm = audio_trace_pcm(&made);
  ASSERT_GT(made - first, uint64_t{kDspRingFrames}) << "more than the ring holds";
  ASSERT_EQ(dsp_available(dsp), kDspRingFrames) << "the ring is full and drops";
  std::vector<int16_t> want;
  for (uint64_t n = first; n != made; ++n) {
    const int16_t* frame = pcm[n % kAudioTracePcmFrames];
    want.insert(want.end(), {frame[0], frame[1]});
  }
  RtlRunFrame(0);  // appends them
  const uint64_t lapped = 70000;
  RtlApuLock();
  for (uint64_t i = 0; i < lapped; ++i)
    audio_trace_on_sample(static_cast<int16_t>(i), static_cast<int16_t>(~i), 1, kDspRingFrames);
  RtlApuUnlock();
  for (int f = 21; f <= 30; ++f) RtlRunFrame(0);  // the 21st appends the lap; the 30th flushes
  DorvakLogWaitIdle();

  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), (want.size() / 2 + kAudioTracePcmFrames) * 4);
  EXPECT_EQ(std::vector<int16_t>(reinterpret_cast<const int16_t*>(bytes.data()),
                                 reinterpret_cast<const int16_t*>(bytes.data()) + want.size()),
            want);
  const int16_t* lap = reinterpret_cast<const int16_t*>(bytes.data()) + want.size();
  for (uint64_t k = 0; k < kAudioTracePcmFrames; ++k) {
    const uint64_t i = lapped - kAudioTracePcmFrames + k;  // oldest of the last 65,536 first
    ASSERT_EQ(lap[2 * k], static_cast<int16_t>(i)) << k;
    ASSERT_EQ(lap[2 * k + 1], static_cast<int16_t>(~i)) << k;
  }
  std::remove(path.c_str());
}

TEST_F(FrameDriver, ResetKeepsOrClearsBatteryRamAndBumpsTheGenerationOnce) {
  ASSERT_NE(g_sram, nullptr);
  ASSERT_GE(g_sram_size, 2048u);
  RtlRunFrame(0);
  RtlRunFrame(0);
  const uint64_t gen = RtlStateGeneration();
  g_sram[7] = 0x5A;

  RtlReset(kRtlResetKeepSram);
  EXPECT_EQ(RtlStateGeneration(), gen + 1);
  EXPECT_EQ(g_sram[7], 0x5A);
  EXPECT_EQ(snes_frame_counter, 0);

  RtlReset(0);
  EXPECT_EQ(RtlStateGeneration(), gen + 2);
  EXPECT_EQ(g_sram[7], 0);
}

TEST_F(FrameDriver, ResetPutsMachineAndPacingBackToAFreshStart) {
  RtlRunFrame(0);
  RtlRunFrame(0);
  g_snes_cpu->e = 1;
  g_snes_cpu->mf = 1;
  g_apu_last_sync_cycles = 5;
  g_apu_pace_cycles_estimate = 9;

  RtlReset(0);
  EXPECT_EQ(g_snes->masterClock, g_cpu.master_cycles);
  EXPECT_EQ(g_snes_cpu->e, 0);
  EXPECT_EQ(g_snes_cpu->mf, 0);
  EXPECT_EQ(g_snes_cpu->sp, 0x01FF);
  EXPECT_EQ(g_snes_cpu->i, 1);
  EXPECT_EQ(g_apu_frame_time_valid, 0);
  for (uint64_t v : g_apu_frame_clock) EXPECT_EQ(v, 0u);
  EXPECT_EQ(g_apu_frame_start_master, g_cpu.master_cycles);
  EXPECT_EQ(g_apu_last_sync_master, g_cpu.master_cycles);
  EXPECT_EQ(g_apu_pace_cycles_estimate, 0u);
  EXPECT_EQ(g_apu_last_sync_cycles, 0u);
  uint64_t phase = 1, charged = 0;
  snes_refresh_state_get(&phase, &charged);
  EXPECT_EQ(phase, 0u);
  EXPECT_EQ(charged, g_cpu.master_cycles);

  // The pacing reset alone leaves the generation and the machine alone.
  const uint64_t gen = RtlStateGeneration();
  RtlRunFrame(0);
  rtl_reset_host_pacing();
  EXPECT_EQ(RtlStateGeneration(), gen);
  EXPECT_EQ(snes_frame_counter, 0);
}

// ---- The watchdog cutting a frame off inside a bridge run ----

uint64_t g_fake_ms = 0;
uint64_t fake_clock() { return g_fake_ms; }
bool g_hang = true;

// A translated routine that never returns while g_hang is set: the clock runs on with every check.
int hanging_routine(CpuState* s) {
  while (g_hang) {
    g_fake_ms += 1;
    WatchdogCheck();
  }
  s->S = static_cast<uint16_t>(s->S + 2);
  return 0;
}

const RecompDispatchEntry kHangRows[] = {
    {0x009000, {hanging_routine, hanging_routine, hanging_routine, hanging_routine}, 0},
};
const RecompRamRoutineGuard kNoGuards[] = {{0xFFFFFFFF, 0, 0}};

int g_hang_results = 0;
void hanging_frame() {
  // One slice of the bridge_calls program: JSR $9000 bounces into the hanging routine.
  g_cpu.flag_e = 0;
  g_cpu.flag_m = 1;
  g_cpu.flag_x = 1;
  g_cpu.S = 0x01FF;
  interp_bridge_set_master_deadline(g_cpu.master_cycles + 1364);
  interp_bridge_run_until_quiescent(&g_cpu, 0x008000);
  interp_bridge_set_master_deadline(0);
  ++g_hang_results;
}

TEST(FrameWatchdog, CutOffFrameCompletesAndLeavesTheBridgeIdle) {
  RtlGameInfo info = g_test_game_info;
  info.run_one_frame = hanging_frame;
  RtlRegisterGame(&info);
  kit::CartImage cart(kit::CartMap::LoRom, 128 * 1024);
  cart.at(0x00, 0x8000, kit::load_asm("bridge_calls"));
  std::vector<uint8_t> image = cart.build();
  ASSERT_NE(SnesInit(image.data(), image.size()), nullptr);
  give_audio_clock_base();
  cpu_select_program(kHangRows, std::size(kHangRows), kNoGuards, std::size(kNoGuards));
  watchdog_set_clock(fake_clock);
  snes_frame_counter = 1;  // frame 0 is never watched

  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlRunFrame(0), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("=== WATCHDOG: Frame 1 exceeded"), std::string::npos) << err;
  EXPECT_EQ(g_hang_results, 0);  // the callback never returned
  EXPECT_EQ(snes_frame_counter, 2);
  EXPECT_EQ(g_snes->apu->cycles, 2u * 17088);  // the frame's boundary work still ran

  EXPECT_EQ(s_interp_bridge_depth, 0);
  EXPECT_EQ(s_interp_owner_exit_valid, 0);
  EXPECT_EQ(s_interp_bounce_owner_depth, 0);
  EXPECT_EQ(s_interp_bounce_recomp_base, -1);
  EXPECT_EQ(s_lle_sched_depth, 0);
  EXPECT_EQ(s_lle_unwind_active, 0);
  EXPECT_EQ(s_lle_master_deadline, 0u);
  EXPECT_EQ(interp_bridge_in_lle_scheduler(), 0);

  // The next frame runs clean.
  g_hang = false;
  EXPECT_EQ(RtlRunFrame(0), 0);
  EXPECT_EQ(g_hang_results, 1);
  EXPECT_EQ(g_recomp_stack_top, 0);
  EXPECT_EQ(s_interp_bridge_depth, 0);
  watchdog_set_clock(nullptr);
}

}  // namespace
