// Frame copy, BMP dumps (single file and numbered series) and the --framedump work-RAM dumps.
// Each test runs in its own process, so the environment read once by the dumper is the test's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/base/crc32.h"
#include "host/video/framedump.h"
#include "host/video/widescreen.h"
#include "kit/temp_dir.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"
#include "../sdl_headless.h"

namespace {

// Checks the frame copy, the BMP dumps and the work-RAM dumps through the files they leave.
// `Frame` sets the global frame counter and then calls the present function, which copies the
// picture and decides from that counter whether a dump is due. The environment variables choose
// between periodic, one-time and series dumps, so a test sets them before its first present. The
// RAM dumps take another path: an init call installs a callback, which the last test calls itself.
// Header fields are read back low byte first, as BMP stores them.
uint32_t le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

// The destination is 300 pixels wide for a 256-pixel frame, so mixing up pitch and width shows.
// Each source pixel carries its own index, which makes a misplaced one visible, and 0xDEADBEEF
// marks destination pixels that were not written.
struct Frame {
  std::vector<uint32_t> src = std::vector<uint32_t>(256 * 224);
  std::vector<uint32_t> dst = std::vector<uint32_t>(300 * 224, 0xDEADBEEF);
  Frame() {
    for (size_t i = 0; i < src.size(); ++i) src[i] = 0xFF000000u | uint32_t(i);
  }
  void present(int32_t frame_counter) {
    snes_frame_counter = frame_counter;
    // The pitch is in bytes, 1200 for 300 pixels, while the frame's size is in pixels.
    RtlWidescreenPresent(dst.data(), 300 * 4, src.data(), 256, 224);
  }
};

TEST(FrameCopy, CopiesRowsWithTheDestinationPitch) {
  Frame f;
  f.present(0);
  EXPECT_EQ(f.dst[0], f.src[0]);
  // The last pixel of the second row: index 555 in the destination, 511 in the source.
  EXPECT_EQ(f.dst[300 + 255], f.src[256 + 255]);
  EXPECT_EQ(f.dst[300 + 256], 0xDEADBEEFu);  // beyond the frame's width
  EXPECT_EQ(f.dst[223 * 300 + 10], f.src[223 * 256 + 10]);
}

TEST(FrameBmp, LayoutOfA256x224Frame) {
  kit::TempDir dir("bmp");
  Frame f;
  const std::string path = dir.file("f.bmp");
  ASSERT_TRUE(WriteFrameBmp(path.c_str(), f.src.data(), 256, 224));
  const std::string b = kit::ReadFile(path);
  // 14 bytes of file header, 40 of info header and 256 * 224 * 4 of pixels: 54 + 229376.
  ASSERT_EQ(b.size(), 229430u);
  EXPECT_EQ(b.substr(0, 2), "BM");
  EXPECT_EQ(le32(b, 2), 229430u);
  EXPECT_EQ(le32(b, 10), 54u);
  EXPECT_EQ(le32(b, 14), 40u);
  EXPECT_EQ(le32(b, 18), 256u);
  // A negative height marks a BMP whose rows run from top to bottom, which matches the pixel
  // checks below.
  EXPECT_EQ(int32_t(le32(b, 22)), -224);
  EXPECT_EQ(uint8_t(b[26]), 1);
  EXPECT_EQ(uint8_t(b[28]), 32);
  EXPECT_EQ(le32(b, 30), 0u);
  EXPECT_EQ(le32(b, 34), 256u * 224 * 4);
  EXPECT_EQ(le32(b, 54), f.src[0]);                  // top row first, words as stored
  EXPECT_EQ(le32(b, 54 + 4 * 256 * 223), f.src[256 * 223]);
  // The writer does not create missing folders; it reports failure.
  EXPECT_FALSE(WriteFrameBmp(dir.file("no/such/dir.bmp").c_str(), f.src.data(), 256, 224));
}

TEST(FrameBmp, PeriodicDumpEverySixtiethFrame) {
  kit::TempDir dir("bmp");
  const std::string path = dir.file("live.bmp");
  setenv("CORVANE_FRAME_BMP", path.c_str(), 1);
  Frame f;
  for (int i = 1; i < 60; ++i) f.present(i);
  EXPECT_FALSE(kit::Exists(path));
  f.present(60);
  EXPECT_TRUE(kit::Exists(path));
  // Removing the file makes the next write visible, so 61 to 119 are shown to write nothing and
  // 120 to write again.
  std::remove(path.c_str());
  for (int i = 61; i < 120; ++i) f.present(i);
  EXPECT_FALSE(kit::Exists(path));
  f.present(120);
  EXPECT_TRUE(kit::Exists(path));
}

TEST(FrameBmp, OneTimeDumpAtTheFirstFrameAtOrPastTheTarget) {
  kit::TempDir dir("bmp");
  const std::string path = dir.file("once.bmp");
  setenv("CORVANE_FRAME_BMP", path.c_str(), 1);
  setenv("CORVANE_FRAME_BMP_FRAME", "100", 1);
  Frame f;
  f.present(50);
  f.present(99);
  EXPECT_FALSE(kit::Exists(path));
  f.present(103);  // a jump past 100 still fires
  EXPECT_TRUE(kit::Exists(path));
  std::remove(path.c_str());
  // The range passes 120, 180 and 240, so a target frame must also switch off the periodic dump.
  for (int i = 104; i < 300; ++i) f.present(i);
  EXPECT_FALSE(kit::Exists(path));
}

TEST(FrameBmp, SeriesUsesScheduledNumbers) {
  kit::TempDir dir("bmp");
  setenv("CORVANE_FRAME_BMP_DIR", dir.path().c_str(), 1);
  setenv("CORVANE_FRAME_BMP_STEP", "0", 1);  // counts as 60
  Frame f;
  f.present(0);
  f.present(59);
  EXPECT_EQ(headless::ListFiles(dir.path(), ".bmp"), std::vector<std::string>{"frame_000000.bmp"});
  // Files carry the number they were due at, not 130, so a jump leaves no gap in the names. The
  // next one would be 180.
  f.present(130);  // passes 60 and 120 in one call
  EXPECT_EQ(headless::ListFiles(dir.path(), ".bmp"),
            (std::vector<std::string>{"frame_000000.bmp", "frame_000060.bmp", "frame_000120.bmp"}));
}

TEST(FrameBmp, SeriesStopsAtItsEndWithoutWrapping) {
  kit::TempDir dir("bmp");
  setenv("CORVANE_FRAME_BMP_DIR", dir.path().c_str(), 1);
  setenv("CORVANE_FRAME_BMP_START", "2147483000", 1);
  setenv("CORVANE_FRAME_BMP_STEP", "1000", 1);
  Frame f;
  // 2147483000 + 1000 is 353 past the largest 32-bit signed value. Wrapped, the next due number
  // would be negative and the second call would write again.
  f.present(2147483647);  // next passes the 32-bit range after this file
  f.present(2147483647);
  EXPECT_EQ(headless::ListFiles(dir.path(), ".bmp"), std::vector<std::string>{"frame_2147483000.bmp"});
}

TEST(FrameBmp, SeriesRangeAndStep) {
  kit::TempDir dir("bmp");
  setenv("CORVANE_FRAME_BMP_DIR", dir.path().c_str(), 1);
  setenv("CORVANE_FRAME_BMP_START", "10", 1);
  // The end is inclusive: 30 is written, while 40, 50 and 60 are not, though the loop reaches
  // them.
  setenv("CORVANE_FRAME_BMP_END", "30", 1);
  setenv("CORVANE_FRAME_BMP_STEP", "10", 1);
  Frame f;
  for (int i = 0; i <= 60; ++i) f.present(i);
  EXPECT_EQ(headless::ListFiles(dir.path(), ".bmp"),
            (std::vector<std::string>{"frame_000010.bmp", "frame_000020.bmp", "frame_000030.bmp"}));
}

TEST(FrameDumpRam, JsonHoldsTheCrcOfTheBinAndTheRangeHonoursHex) {
  kit::TempDir dir("framedump");
  const std::string out = dir.file("dumps");
  // The start is given in hex and the end in decimal, so the log line must read 16..18.
  setenv("CORVANE_FRAMEDUMP_START", "0x10", 1);
  setenv("CORVANE_FRAMEDUMP_END", "18", 1);
  testing::internal::CaptureStderr();
  // Nothing in the test creates `out`, so the dumper has to. The variables must be set before this
  // call.
  FrameDump_Init(out.c_str());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("framedump: writing to '" + out + "' frames 16..18"), std::string::npos) << log;
  ASSERT_EQ(g_framedump_callback, &FrameDump_Frame);

  std::vector<uint8_t> ram(kWorkRamSize);
  // `i * 31` alone repeats every 256 bytes; adding the number of the 512-byte block makes a dump
  // with swapped blocks differ.
  for (size_t i = 0; i < ram.size(); ++i) ram[i] = uint8_t(i * 31 + (i >> 9));
  for (uint32_t frame = 14; frame <= 20; ++frame) g_framedump_callback(frame, ram.data());
  // Frame 17 is in range, but there is no RAM to dump, so the call has to return without touching
  // the pointer.
  g_framedump_callback(17, nullptr);
  EXPECT_EQ(headless::ListFiles(out, ".json"),
            (std::vector<std::string>{"frame_000016.json", "frame_000017.json", "frame_000018.json"}));
  const std::string bin = kit::ReadFile(out + "/frame_000016_wram.bin");
  ASSERT_EQ(bin.size(), kWorkRamSize);
  EXPECT_EQ(bin, std::string(ram.begin(), ram.end()));
  char want[160];
  // The CRC is computed from the file read back, which ties the JSON to the bytes on disk. The
  // whole text is compared, so spacing and the eight upper-case hex digits count too.
  std::snprintf(want, sizeof want, "{\n  \"frame\": 16,\n  \"wram_size\": 131072,\n  \"crc32_wram\": \"0x%08X\"\n}\n",
                crc32_compute(bin.data(), bin.size()));
  EXPECT_EQ(kit::ReadFile(out + "/frame_000016.json"), want);
}

}  // namespace
