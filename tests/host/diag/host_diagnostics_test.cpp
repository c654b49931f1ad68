// Developer switches: PPM pictures, the key-map dump, the debug-port check, trace lines, profiling
// windows and reports, the present log's range and lines, the one-time screenshot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/base/crc32.h"
#include "host/diag/host_diagnostics.h"
#include "host/config/kyr_config.h"
#include "kit/temp_dir.h"
#include "runtime/cpu_state.h"

namespace {

using ::testing::HasSubstr;

// Checks the text and files that the host's developer diagnostics produce, by calling them
// directly. Tests capture stderr or stdout around a call, or write into a temporary directory and
// read the result back. Pixels are 32-bit words with red in bits 16 to 23 and blue in the low
// byte, and pitches are given in bytes. Switches are armed first and then fed frame numbers, so
// what matters is which frames have an effect. The key map, CPU registers, work RAM and overlay
// dump are program-wide state that outlives a single test.
std::vector<uint32_t> picture(int w, int h) {
  std::vector<uint32_t> px(size_t(w) * h);
  for (int i = 0; i < w * h; ++i) px[i] = 0xFF000000u | uint32_t(i * 0x010203);
  return px;
}

TEST(Diagnostics, PpmHoldsHeaderAndRgbRowsAndAnnounces) {
  kit::TempDir dir("diag");
  std::vector<uint32_t> px = picture(3, 2);
  px.insert(px.begin() + 3, 0xDEADBEEF);  // pitch of 4 pixels: a padding pixel per row
  px.push_back(0xDEADBEEF);
  testing::internal::CaptureStderr();
  ASSERT_EQ(WritePpm(dir.file("a.ppm").c_str(), px.data(), 16, 3, 2, 7, 1), 1);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("screenshot: wrote " + dir.file("a.ppm") + " (3x2) at frame 7"));
  const std::string bytes = kit::ReadFile(dir.file("a.ppm"));
  // The header takes 11 bytes and the pixels 3 * 2 * 3 = 18; writing the padding pixels too would
  // give 24.
  ASSERT_EQ(bytes.size(), std::strlen("P6\n3 2\n255\n") + 18);
  EXPECT_EQ(bytes.substr(0, 11), "P6\n3 2\n255\n");
  // With one padding word after the first row, index 5 holds source pixel 4, 0xFF04080C. In the
  // file it starts at (1 * 3 + 1) * 3 = 12 bytes past the header, so 4, 8 and 12 are expected
  // there.
  const uint32_t p = px[5];  // row 1, column 1
  EXPECT_EQ(uint8_t(bytes[11 + 12]), uint8_t(p >> 16));
  EXPECT_EQ(uint8_t(bytes[11 + 13]), uint8_t(p >> 8));
  EXPECT_EQ(uint8_t(bytes[11 + 14]), uint8_t(p));
  testing::internal::CaptureStderr();
  // The parent directory does not exist, so opening fails and the result is 0 instead of 1.
  EXPECT_EQ(WritePpm(dir.file("no/such/dir.ppm").c_str(), px.data(), 16, 3, 2, 7, 1), 0);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("screenshot: cannot open"));
}

TEST(Diagnostics, KeymapDumpNamesTheBoundKeys) {
  // Key codes are cut to their low nine bits before a modifier flag is OR'ed in.
  ASSERT_TRUE(KeyMapHash_Add(SDLK_F & 0x1FF, kCmdDisplayPerf));
  ASSERT_TRUE(KeyMapHash_Add((SDLK_EQUALS & 0x1FF) | kKeyShift, kCmdVolumeUp));
  testing::internal::CaptureStdout();
  DiagKeymapDump();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("[keymap] VolumeUp = Shift+=\n"));
  EXPECT_THAT(out, HasSubstr("[keymap] DisplayPerf = F\n"));
  // Holds as long as nothing in this process has bound Pause, since the key map is global and is
  // not cleared here.
  EXPECT_THAT(out, HasSubstr("[keymap] Pause = (unbound among the probed keys)\n"));
  // Just the prefix is checked, so the line must exist whether or not Rewind is bound.
  EXPECT_THAT(out, HasSubstr("[keymap] Rewind = "));
}

TEST(Diagnostics, DebugPortMustBeAWholeNumberInRange) {
  struct Case {
    const char* value;
    // Unset and empty are accepted silently, and hexadecimal is allowed. The upper limit lies
    // between 65535 and 70000; zero, negatives, trailing characters and plain words are refused.
    bool ok;
  } cases[] = {{nullptr, true}, {"", true}, {"0x50", true}, {"65535", true}, {"070", true},
               {"70000", false}, {"80x", false}, {"0", false}, {"-1", false}, {"abc", false}};
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(DiagCheckDebugPort(c.value), c.ok) << (c.value ? c.value : "(unset)");
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.ok) {
      EXPECT_EQ(err, "");
    } else {
      // Building the string from c.value is fine because the null case has ok set and never gets
      // here.
      EXPECT_EQ(err, std::string("[main] Ignoring invalid CORVANE_DEBUG_PORT='") + c.value + "'\n");
    }
  }
}

TEST(Diagnostics, TraceLinesCarryTheWorkRamCrcAndRegisters) {
  // The CRC covers the whole work RAM, so it is cleared first and one byte is then set to make the
  // contents known.
  std::memset(g_ram, 0, kWorkRamSize);
  g_ram[5] = 9;
  g_cpu.A = 0x1234;
  g_cpu.X = 0xAB;
  g_cpu.Y = 0;
  g_cpu.S = 0x1FF;
  g_cpu.D = 0x300;
  g_cpu.DB = 0x7E;
  g_cpu.PB = 0x80;
  g_cpu.P = 0x34;
  // Larger than 32 bits can hold, so a truncated cycle count would show in the rewind trace.
  g_cpu.master_cycles = 123456789012ull;
  const uint32_t crc = crc32_compute(g_ram, kWorkRamSize);
  char line[128], want[128];
  DiagStateTraceLine(42, line, sizeof line);
  // The order is frame, CRC, A, X, Y, S, D, DB, PB, P. The frame is decimal and the rest
  // zero-padded hex, so X = 0xAB prints as 00ab.
  std::snprintf(want, sizeof want, "42,%08x,1234,00ab,0000,01ff,0300,7e,80,34\n", crc);
  EXPECT_STREQ(line, want);
  kit::TempDir dir("diag");
  DiagRewindTraceAppend(dir.file("rw.txt").c_str(), 10);
  // A second call with a lower frame number must add a line after the first, not replace or
  // reorder it.
  DiagRewindTraceAppend(dir.file("rw.txt").c_str(), 6);
  std::snprintf(want, sizeof want, "10,123456789012,%08x\n6,123456789012,%08x\n", crc, crc);
  EXPECT_EQ(kit::ReadFile(dir.file("rw.txt")), want);
}

TEST(Diagnostics, ProfilingStartsAtItsFrameAndReports) {
  DiagProfile p;
  DiagProfileArm(&p, "1", "0");
  EXPECT_EQ(p.start_frame, 1u);  // 0 counts as 1
  // The switch is "0", so even frame 9, past the start frame 5, must not activate profiling.
  DiagProfileArm(&p, "0", "5");
  DiagProfileBeginFrame(&p, 9, 1.0);
  EXPECT_FALSE(p.active);
  DiagProfileArm(&p, "1", "3");
  // Frames 1 and 2 come before the start, so their times are dropped. Frames 3, 4 and 5 add 3 + 4
  // + 5 = 12 ms, a mean of 4 ms and a maximum of 5 ms at frame 5.
  for (uint32_t f = 1; f <= 5; ++f) {
    DiagProfileBeginFrame(&p, f, 10.0 + f);
    DiagProfileAdd(&p, kStageGuest, 0.001 * f);
    DiagProfileAdd(&p, kStageUploadPresent, 0.002);
  }
  EXPECT_EQ(p.stages[kStageGuest].count, 3u);
  EXPECT_EQ(p.stages[kStageGuest].max_frame, 5u);
  testing::internal::CaptureStderr();
  // The window opened at time 13.0, when frame 3 began, so reporting at 15.5 gives 2.5 seconds.
  DiagProfileReport(&p, 15.5);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, HasSubstr("video profile window: first=3 last=5 seconds=2.500000 presentations=3"));
  EXPECT_THAT(out, HasSubstr("video profile: stage=guest count=3 total_ms=12.000 mean_ms=4.000 max_ms=5.000 max_frame=5"));
  // A stage with no samples still gets a line, with a mean of zero despite the zero count.
  EXPECT_THAT(out, HasSubstr("video profile: stage=deadline-wait count=0 total_ms=0.000 mean_ms=0.000 max_ms=0.000 max_frame=0"));
}

TEST(Diagnostics, PresentLogWritesHeaderAndLinesInRangeOnly) {
  kit::TempDir dir("diag");
  // The channels are 48, 96 and 144, whose mean (48 + 96 + 144) / 3 gives the expected luma of
  // 96.000.
  std::vector<uint32_t> px(4, 0xFF306090);
  DiagPresentLog log;
  ASSERT_TRUE(DiagPresentLogOpen(&log, dir.path().c_str(), "", "2", "3"));
  for (uint32_t f = 1; f <= 4; ++f) DiagPresentLogNote(&log, px.data(), 8, 2, 2, f, 0.5);
  DiagPresentLogClose(&log);
  // The CRC runs on from row to row over 8 bytes each, two pixels with their alpha bytes.
  uint32_t crc = crc32_update(0, px.data(), 8);
  crc = crc32_update(crc, px.data() + 2, 8);
  char want[256];
  // Presents are numbered from 0 among the logged ones, so frame 2 is present 0; the picture names
  // use the same number.
  std::snprintf(want, sizeof want, "present,frame,alpha,crc32,luma\n0,2,0.5000,%08x,96.000\n1,3,0.5000,%08x,96.000\n", crc,
                crc);
  EXPECT_EQ(kit::ReadFile(dir.file("presents.csv")), want);
  EXPECT_TRUE(kit::Exists(dir.file("present_000000.ppm")));
  EXPECT_TRUE(kit::Exists(dir.file("present_000001.ppm")));
  EXPECT_FALSE(kit::Exists(dir.file("present_000002.ppm")));

  // The range 100 to 99 is empty: opening succeeds, yet 200 notes leave no file behind.
  ASSERT_TRUE(DiagPresentLogOpen(&log, "", dir.file("empty.csv").c_str(), "100", "99"));
  for (uint32_t f = 0; f < 200; ++f) DiagPresentLogNote(&log, px.data(), 8, 2, 2, f, 0.0);
  DiagPresentLogClose(&log);
  EXPECT_FALSE(kit::Exists(dir.file("empty.csv")));
  // With neither a directory nor a file there is nothing to log to, so opening reports false;
  // overlong paths are refused the same way.
  EXPECT_FALSE(DiagPresentLogOpen(&log, "", "", nullptr, nullptr));
  EXPECT_FALSE(DiagPresentLogOpen(&log, std::string(600, 'd').c_str(), "", nullptr, nullptr));
  EXPECT_FALSE(DiagPresentLogOpen(&log, "", std::string(1100, 'p').c_str(), nullptr, nullptr));
}

TEST(Diagnostics, ScreenshotIsWrittenOnceAtItsFrame) {
  kit::TempDir dir("diag");
  std::vector<uint32_t> px = picture(2, 2);
  DiagScreenshot s;
  ASSERT_TRUE(DiagScreenshotArm(&s, dir.file("shot.ppm").c_str(), nullptr));
  EXPECT_EQ(s.frame, 1u);
  testing::internal::CaptureStderr();
  DiagScreenshotNote(&s, px.data(), 8, 2, 2, 1);
  // The shot was already taken at frame 1, so this call must write and announce nothing.
  DiagScreenshotNote(&s, px.data(), 8, 2, 2, 2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("at frame 1"));
  EXPECT_EQ(err.find("at frame 2"), std::string::npos);
  EXPECT_TRUE(kit::Exists(dir.file("shot.ppm")));
  // "0x10" is frame 16. Frame 15 is too early, and frame 17 still triggers the shot although 16
  // was never noted, so the test is "at or after".
  ASSERT_TRUE(DiagScreenshotArm(&s, dir.file("late.ppm").c_str(), "0x10"));
  DiagScreenshotNote(&s, px.data(), 8, 2, 2, 15);
  EXPECT_FALSE(kit::Exists(dir.file("late.ppm")));
  DiagScreenshotNote(&s, px.data(), 8, 2, 2, 17);
  EXPECT_TRUE(kit::Exists(dir.file("late.ppm")));
  EXPECT_FALSE(DiagScreenshotArm(&s, "", nullptr));
}

// The overlay dump is written once; a path too long for its buffer is refused, never cut.
TEST(Diagnostics, OverlayDumpOnceAndNeverToACutPath) {
  kit::TempDir dir("diag");
  std::vector<uint32_t> px = picture(2, 2);
  const std::string path = dir.file("panel.ppm");
  DiagArmPresentation(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, path.c_str());
  testing::internal::CaptureStdout();
  DiagNoteOverlayComposite(px.data(), 8, 2, 2, 3);
  // The exact comparison of stdout below fails if this second call announces another dump.
  DiagNoteOverlayComposite(px.data(), 8, 2, 2, 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[overlay_dump] wrote " + path + " (2x2, save-state browser)\n");
  EXPECT_EQ(kit::ReadFile(path).size(), std::string("P6\n2 2\n255\n").size() + 12);

  // The file name alone fills the buffer, so the full path cannot fit; cut is the prefix a
  // truncating copy would have kept.
  const std::string long_path = dir.file(std::string(sizeof(DiagProgram::overlay_dump), 'x') + ".ppm");
  const std::string cut = long_path.substr(0, sizeof(DiagProgram::overlay_dump) - 1);
  DiagArmPresentation(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, long_path.c_str());
  testing::internal::CaptureStdout();
  DiagNoteOverlayComposite(px.data(), 8, 2, 2, 5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(kit::Exists(cut));
  // Disarms the program-wide switch so that nothing noted later in this process can trigger a
  // dump.
  DiagArmPresentation(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
