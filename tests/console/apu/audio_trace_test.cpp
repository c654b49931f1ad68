// The audio trace: the port handshake as events and counters, drop runs and overwrites, the
// once-a-second statistics line, WAV dumps and their failures. The trace is process-wide and never
// reset, so every test starts from zero in its own process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "console/apu/audio_unit.h"
#include "../console_fixture.h"
#include "host/base/host_clock.h"
#include "kit/temp_dir.h"

namespace {

std::vector<uint64_t> stats() {
  std::vector<uint64_t> w(kAudioTraceStatWords);
  audio_trace_get_stats(w.data());
  return w;
}

std::vector<AudioTraceEvent> events() {
  std::vector<AudioTraceEvent> ev(kAudioTraceEvents);
  uint64_t oldest = 99;
  const int n = audio_trace_copy_events(0, static_cast<int>(ev.size()), ev.data(), &oldest);
  EXPECT_EQ(oldest, 0u);
  ev.resize(static_cast<size_t>(n));
  return ev;
}

// A settable wall clock for the once-a-second snapshot.
uint64_t g_now_ms = 0;
uint64_t fake_now_ns() { return g_now_ms * 1000000u; }

// A fresh folder per call, removed when the test program ends.
std::string temp_dir() {
  static std::vector<std::unique_ptr<kit::TempDir>> dirs;
  dirs.push_back(std::make_unique<kit::TempDir>("audio_trace"));
  return dirs.back()->path();
}

class AudioHandshake : public MachineTest {};

TEST_F(AudioHandshake, ScriptedHandshakeGivesEachEventOnce) {
  // A still wall clock: with nothing draining the ring, elapsed wall time would run the boot ROM,
  // whose own port writes would join the trace on a slow machine.
  snes_host_set_time_source([] { return uint64_t{0}; });
  audio_trace_set_frame_source([] { return 42u; });
  Apu* apu = snes->apu;
  w(0x2141, 0x5A);                            // CPU writes port 1: event 4, applied at once: event 8
  EXPECT_EQ(apu_cpuRead(apu, 0xF5), 0x5A);    // SPC700 reads it: event 5
  EXPECT_EQ(apu_cpuRead(apu, 0xF5), 0x5A);    // the same value again: counted, not logged
  DorvakCoreApuWrite(apu, 0xF5, 0xA5);        // SPC700 answers: event 6
  EXPECT_EQ(r(0x2141), 0xA5);                 // CPU reads the answer: event 7
  EXPECT_EQ(r(0x2141), 0xA5);                 // and again: not logged
  audio_trace_set_frame_source(nullptr);
  snes_host_set_time_source(nullptr);

  const std::vector<AudioTraceEvent> ev = events();
  ASSERT_EQ(ev.size(), 5u);
  const uint8_t kinds[] = {4, 8, 5, 6, 7};
  const uint8_t values[] = {0x5A, 0x5A, 0x5A, 0xA5, 0xA5};
  for (size_t i = 0; i < ev.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ev[i].kind, kinds[i]);
    EXPECT_EQ(ev[i].a, 1);
    EXPECT_EQ(ev[i].b, values[i]);
    EXPECT_EQ(ev[i].arg, 42u);
  }
  const std::vector<uint64_t> w = stats();
  EXPECT_EQ(w[21], 1u);  // CPU port writes
  EXPECT_EQ(w[22], 2u);  // SPC700 port reads
  EXPECT_EQ(w[23], 1u);  // ... logged
  EXPECT_EQ(w[24], 1u);  // SPC700 port writes
  EXPECT_EQ(w[25], 1u);  // CPU port reads logged
  EXPECT_EQ(w[14], 5u);  // events recorded
}

TEST(AudioTrace, DropRunIsOneEventAndARegisterWriteStartsANewOne) {
  snes_host_set_time_source([] { return uint64_t{0}; });
  for (int i = 0; i < 3; ++i) audio_trace_on_sample(1000, 0, 1, 8192);
  audio_trace_on_reg_write(0x4C, 0x01);
  audio_trace_on_sample(10, -10, 1, 8192);
  audio_trace_on_sample(10, -10, 0, 100);  // a kept frame closes the run
  audio_trace_on_sample(-300, 0, 1, 8192);
  snes_host_set_time_source(nullptr);

  const std::vector<AudioTraceEvent> ev = events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].kind, kAudioEvDropRun);
  EXPECT_EQ(ev[0].arg, 3u);
  EXPECT_EQ(ev[1].kind, kAudioEvRegWrite);
  EXPECT_EQ(ev[2].kind, kAudioEvDropRun);
  EXPECT_EQ(ev[2].arg, 1u);
  EXPECT_EQ(ev[2].clock, 3u);  // frames produced when it was recorded
  EXPECT_EQ(ev[3].kind, kAudioEvDropRun);
  const std::vector<uint64_t> w = stats();
  EXPECT_EQ(w[0], 6u);   // produced
  EXPECT_EQ(w[3], 5u);   // dropped
  EXPECT_EQ(w[4], 3u);   // drop runs
  EXPECT_EQ(w[5], 4u);   // audible drops: beyond +-256
  EXPECT_EQ(w[11], 1u);  // register writes
  EXPECT_EQ(w[12], 1u);  // non-zero KON writes
  EXPECT_EQ(w[13] & 0xFFFFFFFF, 8192u);  // high-water
  EXPECT_EQ(w[13] >> 32, 8192u);         // last occupancy
}

TEST(AudioTrace, OverwrittenPortValueCountsOnce) {
  audio_trace_on_cpu_port_apply(0, 0x05);
  audio_trace_on_cpu_port_apply(0, 0x06);  // overwrote 5 before the SPC700 read it
  audio_trace_on_spc_port_read(0, 0x06);
  audio_trace_on_cpu_port_apply(0, 0x00);
  audio_trace_on_cpu_port_apply(0, 0x07);  // overwrote a zero: not counted
  audio_trace_on_cpu_port_apply(5, 0x01);  // port 5 is port 1
  const std::vector<uint64_t> w = stats();
  EXPECT_EQ(w[26], 1u);
  EXPECT_EQ(w[27], 0u);
  const std::vector<AudioTraceEvent> ev = events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back().a, 1);
}

TEST(AudioTrace, ConsumeAndPacingCounters) {
  audio_trace_on_consume(100, 534, 300);
  audio_trace_on_consume(700, 600, 200);
  audio_trace_on_output_underflow(10, 90);
  audio_trace_on_fast_forward_discard(50, 5);
  audio_trace_on_pace(1, 0);
  audio_trace_on_pace(0, 1024);
  audio_trace_on_guest_sync(1, 17088);
  audio_trace_on_guest_sync(0, 40);
  const std::vector<uint64_t> w = stats();
  EXPECT_EQ(w[6], 1134u);
  EXPECT_EQ(w[10], 2u);
  EXPECT_EQ(w[8], 1u);
  EXPECT_EQ(w[9], 90u);
  EXPECT_EQ(w[7], 50u);
  EXPECT_EQ(w[13] >> 32, 5u);
  EXPECT_EQ(w[16], 1024u);
  EXPECT_EQ(w[17], 2u);
  EXPECT_EQ(w[18], 0u);
  EXPECT_EQ(w[19], 17088u);
  EXPECT_EQ(w[20], 40u);
  EXPECT_EQ(audio_trace_consume_quantum(), 600u);
  uint64_t produced = 9, consumed = 0;
  audio_trace_sample_clocks(&produced, &consumed);
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(consumed, 1134u);
}

// --- Statistics line ---------------------------------------------------------------------------

constexpr const char kHeader[] =
    "# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy hiwater "
    "prod_cpu prod_audio missing_frames\n";

// Three samples at 1.0 s, 1.5 s and 2.0 s: two statistics lines.
void three_timed_samples() {
  snes_host_set_time_source(fake_now_ns);
  audio_trace_set_producer(1);
  g_now_ms = 1000;
  audio_trace_on_sample(1, 1, 0, 10);
  g_now_ms = 1500;
  audio_trace_on_sample(1, 1, 0, 20);
  g_now_ms = 2000;
  audio_trace_on_sample(1, 1, 0, 5);
  audio_trace_set_producer(0);
  snes_host_set_time_source(nullptr);
}

TEST(AudioStats, OneWritesAHeaderAndALinePerSecondOnStderr) {
  setenv("CORVANE_AUDIO_STATS", "1", 1);
  testing::internal::CaptureStderr();
  three_timed_samples();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string(kHeader) + "1000 1 0 0 0 0 0 0 10 10 1 0 0\n2000 3 0 0 0 0 0 0 5 20 3 0 0\n");
  AudioTraceSnap snaps[4];
  uint64_t oldest = 9;
  ASSERT_EQ(audio_trace_copy_snaps(0, 4, snaps, &oldest), 2);
  EXPECT_EQ(oldest, 0u);
  EXPECT_EQ(snaps[1].ms, 2000u);
  EXPECT_EQ(snaps[1].produced, 3u);
  EXPECT_EQ(snaps[1].occupancy, 5u);
}

TEST(AudioStats, ZeroPrintsNothing) {
  setenv("CORVANE_AUDIO_STATS", "0", 1);
  testing::internal::CaptureStderr();
  three_timed_samples();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  AudioTraceSnap snaps[4];
  EXPECT_EQ(audio_trace_copy_snaps(0, 4, snaps, nullptr), 2);  // snapshots are kept regardless
}

// Runs three_timed_samples in a child process with the statistics switch naming a file.
void run_child_with_stats_path(const std::string& path) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("CORVANE_AUDIO_STATS", path.c_str(), 1);
    three_timed_samples();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(AudioStats, PathAppendsWithTheHeaderInEachProcess) {
  const std::string path = temp_dir() + "/stats.txt";
  run_child_with_stats_path(path);
  run_child_with_stats_path(path);
  const std::string lines = "1000 1 0 0 0 0 0 0 10 10 1 0 0\n2000 3 0 0 0 0 0 0 5 20 3 0 0\n";
  EXPECT_EQ(kit::ReadFile(path), kHeader + lines + kHeader + lines);
}

// --- WAV dumps ---------------------------------------------------------------------------------

void produce(int frames) {
  snes_host_set_time_source([] { return uint64_t{0}; });
  for (int i = 0; i < frames; ++i)
    audio_trace_on_sample(static_cast<int16_t>(i), static_cast<int16_t>(-i), 0, 0);
  snes_host_set_time_source(nullptr);
}

TEST(AudioWav, HeaderAndFramesAreByteExact) {
  produce(3);
  const std::string path = temp_dir() + "/out.wav";
  uint64_t start = 9, count = 9;
  ASSERT_EQ(audio_trace_dump_wav(path.c_str(), 1, 0, &start, &count), 0);
  EXPECT_EQ(start, 1u);
  EXPECT_EQ(count, 2u);
  const uint8_t want[] = {
      'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',  //
      16, 0, 0, 0, 1, 0, 2, 0, 0x28, 0x7D, 0, 0, 0xA0, 0xF4, 0x01, 0,         // 32,040 Hz, 128,160 B/s
      4, 0, 16, 0, 'd', 'a', 't', 'a', 8, 0, 0, 0,                             //
      1, 0, 0xFF, 0xFF, 2, 0, 0xFE, 0xFF,                                      // frames 1 and 2
  };
  EXPECT_EQ(kit::ReadFile(path), std::string(reinterpret_cast<const char*>(want), sizeof want));
}

TEST(AudioWav, FrameCountRules) {
  produce(10);
  struct {
    int64_t start, frames;
    uint64_t want_start, want_count;
  } cases[] = {
      {-1, 0, 0, 10},      // 0 frames: everything held
      {3, 4, 3, 4},        //
      {3, 100, 3, 7},      // more than held: what is held
      {20, 5, 10, 0},      // a start past the newest frame gives an empty file
      {0, 70000, 0, 10},   // above 65,536: the last 65,536
  };
  const std::string dir = temp_dir();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "," << c.frames);
    const std::string path = dir + "/f.wav";
    uint64_t start = 9, count = 9;
    ASSERT_EQ(audio_trace_dump_wav(path.c_str(), c.start, c.frames, &start, &count), 0);
    EXPECT_EQ(start, c.want_start);
    EXPECT_EQ(count, c.want_count);
    EXPECT_EQ(kit::ReadFile(path).size(), 44 + 4 * c.want_count);
  }
}

TEST(AudioWav, OnlyTheLast65536FramesAreHeld) {
  produce(70000);
  const std::string path = temp_dir() + "/f.wav";
  uint64_t start = 0, count = 0;
  ASSERT_EQ(audio_trace_dump_wav(path.c_str(), 0, 0, &start, &count), 0);
  EXPECT_EQ(start, 70000u - 65536u);
  EXPECT_EQ(count, 65536u);
  const std::string data = kit::ReadFile(path);
  ASSERT_EQ(data.size(), 44u + 4 * 65536);
  EXPECT_EQ(static_cast<uint8_t>(data[44]), (70000 - 65536) & 0xFF);  // frame 4,464's left sample
}

TEST(AudioWav, FailuresReturnMinusOneAndLeaveNoFile) {
  produce(4);
  uint64_t start = 9, count = 9;
  EXPECT_EQ(audio_trace_dump_wav(nullptr, 0, 0, &start, &count), -1);
  EXPECT_EQ(start + count, 0u);
  EXPECT_EQ(audio_trace_dump_wav("", 0, 0, &start, &count), -1);
  const std::string missing = temp_dir() + "/no/such/dir/f.wav";
  testing::internal::CaptureStderr();
  EXPECT_EQ(audio_trace_dump_wav(missing.c_str(), 0, 0, &start, &count), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("audio_trace_dump_wav: cannot open " + missing),
            std::string::npos);
  EXPECT_FALSE(kit::Exists(missing));
}

TEST(AudioWav, DumpCutShortByAFileSizeLimitLeavesNoFile) {
  const std::string path = temp_dir() + "/cut.wav";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    produce(20000);  // 80,044 bytes to write
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
    uint64_t start = 9, count = 9;
    const int r = audio_trace_dump_wav(path.c_str(), 0, 0, &start, &count);
    _exit(r == -1 && start == 0 && count == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(kit::Exists(path));
}

TEST(PpuDmaTrace, DumpWritesTheDisabledMembers) {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  ASSERT_NE(f, nullptr);
  ppudma_record_dma(0, 0, 0x7E, 0x1000, 0x18, 100);
  ppudma_frame_snapshot();
  ppudma_dump_json(f);
  fclose(f);
  EXPECT_EQ(std::string(text, size),
            "  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n"
            "  \"wram_probes\": {\"disabled\":true},\n"
            "  \"dma_events\": {\"disabled\":true,\"events\":[]},\n");
  free(text);
}

}  // namespace
