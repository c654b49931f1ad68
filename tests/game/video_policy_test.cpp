// The widescreen scene policy over the real PPU drawing into an output buffer: the scene table,
// the side areas shown or blackened, the layer flags of each code and their restore, the latch that
// keeps a scene's layout until a black frame, the log line and the two traces.
#include "game/video_policy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/ppu/ppu.h"
#include "console/ppu/ppu_widescreen.h"
#include "game/frame_scheduler.h"
#include "game/game_flow.h"
#include "game/game_info.h"
#include "game/menu_register.h"
#include "game/video_geometry.h"
#include "game/video_state.h"
#include "host/base/dorvak_log.h"
#include "host/recomp_game_host.h"
#include "host/recomp_menu.h"
#include "kit/cart_image.h"
#include "kit/temp_dir.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"

namespace {

// Stores the low byte first, as the guest's 65816 does. The address is not checked and the byte
// after it is overwritten too.
void put_word(uint32_t address, uint16_t value) {
  g_ram[address] = uint8_t(value);
  g_ram[address + 1] = uint8_t(value >> 8);
}

// Writes all the guest RAM fields the scene table is tested on, so nothing from an earlier row
// survives in them. Selector 0x2D00 puts 00 at $0400 and 2D at $0401, which is how the log line
// shows it.
void scene(uint16_t selector, uint16_t script, uint16_t position = 0, uint16_t stride = 0, uint8_t mode = 0) {
  put_word(0x0400, selector);
  put_word(0x1126, script);
  put_word(0x1124, position);
  put_word(0x040C, stride);
  g_ram[0x0274] = mode;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  return lines;
}

// Starts a machine with widescreen on and a visible picture, then lets a test choose a scene in
// guest RAM, draw a frame and look at the pixels or PPU flags. start() is separate from SetUp so
// that a derived fixture can prepare the environment before the machine comes up.
class Policy : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void start() {
    image_ = kit::CartImage(kit::CartMap::LoRom, 128 * 1024).build();
    RtlRegisterGame(&kGameInfo);
    ASSERT_NE(SnesInit(image_.data(), image_.size()), nullptr);
    ASSERT_NE(g_ppu, nullptr);
    DorvakVideoSetWidescreen(1);
    visible(true);
  }
  // A visible picture: full brightness over a grey backdrop.
  void visible(bool on) {
    // 0x80 is the forced blank bit. The backdrop colour has 16 in each of its three 5-bit
    // channels, so a visible frame has no black of its own and black side columns must have been
    // blackened.
    g_ppu->inidisp = on ? 0x0F : 0x80;
    g_ppu->cgram[0] = 0x4210;
  }
  // One drawn frame as the host has it drawn: prepare, bind the output, draw with the hooks.
  void frame(int window_width = 1920, int window_height = 1080) {
    // DorvakPrepareFrame comes first because it sets the width that sizes the buffer and the
    // g_ws_extra handed to the PPU. The buffer is filled with a colour other than black, so pixels
    // nobody drew are not mistaken for blackened ones.
    int w = 256, h = 224;
    DorvakPrepareFrame(window_width, window_height, &w, &h);
    width_ = w;
    pixels_.assign(size_t(w) * 224, 0xFF123456u);
    PpuBeginDrawing(g_ppu, pixels_.data(), size_t(w) * 4, 1);
    PpuSetExtraSpace(g_ppu, g_ws_extra);
    GameDrawPpuFrame();
  }
  uint32_t at(int x, int y) const { return pixels_[size_t(y) * width_ + x]; }
  // Counts of rows whose left and right side areas are entirely black.
  void black_sides(int* left_rows, int* right_rows, int* centre_black) const {
    const int extra = (width_ - 256) / 2;
    *left_rows = *right_rows = *centre_black = 0;
    for (int y = 0; y < 224; ++y) {
      // A row counts as black until a lit pixel is found. With a 256-wide frame there are no side
      // columns to look at, so both counts come out as 224 and only the centre count means
      // anything.
      bool l = true, r = true;
      for (int x = 0; x < extra; ++x) {
        l = l && (at(x, y) & 0xFFFFFF) == 0;
        r = r && (at(width_ - 1 - x, y) & 0xFFFFFF) == 0;
      }
      *left_rows += l;
      *right_rows += r;
      // The centre is counted in pixels, not rows, so a single black pixel inside the game's own
      // 256 columns is noticed.
      for (int x = extra; x < extra + 256; ++x) *centre_black += (at(x, y) & 0xFFFFFF) == 0;
    }
  }
  std::vector<uint8_t> image_;
  std::vector<uint32_t> pixels_;
  int width_ = 0;
};

// The script alone does not decide: 0xABD9 gives 0 under selector 0x0600 but 1 under 0x1100.
// Script 0x9447 changes from 1 to 0 between positions 0x37 and 0x38, and 0xFFFF gives 0, so the
// position compares as unsigned. Selectors 0x0001 and 0x1101 give -1, which shows that the low
// byte counts as well.
TEST_F(Policy, SceneTableRowsInOrder) {
  const struct {
    uint16_t selector, script, position, stride;
    uint8_t mode;
    int code;
  } rows[] = {
      {0x0600, 0xABD9, 0, 0, 0, 0},       {0x1100, 0xA964, 0, 0, 0, 0},      {0x2800, 0xA1D9, 0, 0, 0, 0},
      {0x0300, 0xA34D, 0, 0, 0, 3},       {0x2D00, 0xA34D, 0, 0, 0, 3},      {0x0000, 0xA34D, 0, 0x800, 0, 3},
      {0x2D00, 0x9F08, 0, 0, 0, 5},       {0x2D00, 0xAC82, 0, 0, 0, 5},      {0x2D00, 0xB523, 0, 0, 0x79, 7},
      {0x2D00, 0xB523, 0, 0, 0x39, 6},    {0x2D00, 0x9D0D, 0, 0, 0, 8},      {0x2D00, 0x9A4A, 0, 0, 0, 4},
      {0x2D00, 0x9AB9, 0, 0, 0, 4},       {0x2D00, 0x9AF0, 0, 0, 0, 4},      {0x2D00, 0x9B2F, 0, 0, 0, 4},
      {0x2D00, 0x9BDC, 0, 0, 0, 4},       {0x2D00, 0x9BE4, 0, 0, 0, 4},      {0x1200, 0xBDA0, 0, 0, 0, 1},
      {0x2D00, 0x9578, 0, 0, 0, 1},       {0x0000, 0x9447, 0x0000, 0, 0, 1}, {0x0000, 0x9447, 0x0037, 0, 0, 1},
      {0x0000, 0x9447, 0x0038, 0, 0, 0},  {0x0000, 0x9447, 0xFFFF, 0, 0, 0}, {0x0000, 0xBB63, 0, 0, 0, 1},
      {0x0000, 0xA483, 0, 0x0800, 0, -1}, {0x0000, 0xA483, 0, 0, 0, 0},      {0x1100, 0xAA11, 0, 0, 0, 0},
      {0x2D00, 0x98B4, 0, 0, 0, 1},       {0x2500, 0xA56E, 0, 0, 0, 2},      {0x0700, 0xA1D9, 0, 0, 0, 1},
      {0x0700, 0xA62D, 0, 0, 0, 1},       {0x0700, 0xA7C4, 0, 0, 0, 1},      {0x0600, 0xA964, 0, 0, 0, 1},
      {0x1100, 0xABD9, 0, 0, 0, 1},       {0x0000, 0x1234, 0, 0, 0, -1},     {0x0001, 0x9447, 0, 0, 0, -1},
      {0x0100, 0xBB63, 0, 0, 0, -1},      {0x2500, 0xA56F, 0, 0, 0, -1},     {0x2C00, 0x9D0D, 0, 0, 0, -1},
      {0x1101, 0xAA11, 0, 0, 0, -1},
  };
  for (const auto& r : rows) {
    scene(r.selector, r.script, r.position, r.stride, r.mode);
    // The policy is asked directly, with no frame drawn between rows, so each answer depends on
    // the current RAM and not on a layout held from the row before.
    EXPECT_EQ(DorvakVideoScenePolicy(), r.code)
        << std::hex << r.selector << " " << r.script << " position " << r.position << " stride " << r.stride;
  }
}

TEST_F(Policy, SidesShownOrBlackenedByTheCode) {
  const struct {
    uint16_t selector, script;
    bool black;
  } cases[] = {{0x0600, 0xABD9, true}, {0x2D00, 0x98B4, false}, {0x2500, 0xA56E, false}};
  for (const auto& c : cases) {
    scene(c.selector, c.script);
    DorvakFlowVideoEndpoint(true);  // a new scene takes effect
    frame();
    // The side loops take their width from the frame, so a wrong size stops the test before the
    // counts are read.
    ASSERT_EQ(width_, 342);
    int left, right, centre;
    black_sides(&left, &right, &centre);
    EXPECT_EQ(left, c.black ? 224 : 0) << std::hex << c.script;
    EXPECT_EQ(right, c.black ? 224 : 0) << std::hex << c.script;
    EXPECT_EQ(centre, 0) << std::hex << c.script;
  }
}

TEST_F(Policy, WidescreenOffDrawsTheNarrowFrameAndBlackensNothing) {
  DorvakVideoSetWidescreen(0);
  // This scene blackens its sides when widescreen is on, as the test above shows, so it is the one
  // that would reveal blackening that ignores the setting.
  scene(0x0600, 0xABD9);
  frame();
  EXPECT_EQ(width_, 256);
  EXPECT_EQ(g_ppu->extraSpace, 0);
  int left, right, centre;
  black_sides(&left, &right, &centre);
  EXPECT_EQ(centre, 0);
}

// The variable must be in place before SnesInit, which prints the enabled=0 line while it starts
// up; the Policy fixture would already have started the machine. The window is 16:9, so 256
// columns mean that the switch held.
TEST(PolicySwitch, TheProgramSwitchWinsOverTheMenu) {
  setenv("DORVAK_WIDE_EXPERIMENTAL", "0", 1);
  std::vector<uint8_t> image = kit::CartImage(kit::CartMap::LoRom, 128 * 1024).build();
  RtlRegisterGame(&kGameInfo);
  testing::internal::CaptureStderr();
  ASSERT_NE(SnesInit(image.data(), image.size()), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[dorvak-video] enabled=0 force=1 (debug viewport)\n"),
            std::string::npos);
  DorvakVideoSetWidescreen(1);  // the menu switches it on
  int w = 0, h = 0;
  DorvakPrepareFrame(1920, 1080, &w, &h);
  EXPECT_EQ(w, 256);
  EXPECT_FALSE(DorvakVideoActive());
}

// The menu entries are registered before the setting is changed through the menu. Trying off and
// then on means that an answer stuck at either value fails.
TEST(PolicyToggle, TheWidescreenSettingReachesThePictureThroughTheMenu) {
  ASSERT_TRUE(DorvakMenuRegister());
  DorvakVideoInstall();
  RecompMenuSetWidescreen(0);  // the hotkey and the menu's checkbox
  EXPECT_FALSE(DorvakVideoActive());
  RecompMenuSetWidescreen(1);
  EXPECT_TRUE(DorvakVideoActive());
}

// The hooks are called by hand instead of through frame(), so the flags can be read between
// DorvakVideoBegin and DorvakVideoEnd, while they are in force. Script 0xB523 needs mode 0x79 for
// code 7; mode 0 gives code 6, the one case with a repeat band, from 64 to 144.
TEST_F(Policy, LayerFlagsOfEachCodeHoldForTheFrameOnly) {
  const struct {
    uint16_t selector, script;
    uint8_t mode;
    uint8_t clamp, repeat;
    bool band;
  } cases[] = {
      {0x2500, 0xA56E, 0, 0x04 | 0x08, 0x00, false},  // 2: BG3 only
      {0x0300, 0xA34D, 0, 0x15 | 0x08, 0x02, false},  // 3
      {0x2D00, 0x9A4A, 0, 0x05 | 0x08, 0x00, false},  // 4
      {0x2D00, 0x9F08, 0, 0x14 | 0x08, 0x03, false},  // 5
      {0x2D00, 0xB523, 0, 0x17 | 0x08, 0x00, true},   // 6
      {0x2D00, 0xB523, 0x79, 0x14 | 0x08, 0x03, false},  // 7
      {0x2D00, 0x9D0D, 0, 0x15 | 0x08, 0x00, false},  // 8
      {0x2D00, 0x98B4, 0, 0x08, 0x00, false},         // 1: nothing
  };
  for (const auto& c : cases) {
    scene(c.selector, c.script, 0, 0, c.mode);
    DorvakFlowVideoEndpoint(true);
    int w = 256, h = 224;
    DorvakPrepareFrame(1920, 1080, &w, &h);
    pixels_.assign(size_t(w) * 224, 0);
    PpuBeginDrawing(g_ppu, pixels_.data(), size_t(w) * 4, 1);
    PpuSetExtraSpace(g_ppu, g_ws_extra);
    // Set after DorvakPrepareFrame, which clears these bits. The scene's own bits are added to it,
    // so code 2 gives 0x04 | 0x08 = 0x0C, and the end of the frame has to bring back 0x08 rather
    // than zero.
    g_ppu->clampBits = 0x08;  // held before the frame
    DorvakVideoBegin();
    EXPECT_EQ(g_ppu->clampBits, c.clamp) << std::hex << c.script;
    EXPECT_EQ(g_ppu->repeatBits, c.repeat) << std::hex << c.script;
    EXPECT_EQ(g_ppu->repeatBand[0].start, c.band ? 64 : 0) << std::hex << c.script;
    EXPECT_EQ(g_ppu->repeatBand[0].end, c.band ? 144 : 0) << std::hex << c.script;
    EXPECT_EQ(g_ppu->extraLeftCur, 43);
    EXPECT_EQ(g_ppu->extraRightCur, 43);
    DorvakVideoEnd();
    EXPECT_EQ(g_ppu->clampBits, 0x08) << std::hex << c.script;
  }
}

TEST_F(Policy, ASceneKeepsItsLayoutUntilABlackFrame) {
  scene(0x0600, 0xABD9);  // 0: sides black
  frame();
  scene(0x2D00, 0x98B4);  // 1: sides shown, but no black frame yet
  int left, right, centre;
  // Three frames show that the old layout is held and not merely one frame late.
  for (int i = 0; i < 3; ++i) {
    frame();
    black_sides(&left, &right, &centre);
    EXPECT_EQ(left, 224) << "frame " << i;
    EXPECT_EQ(right, 224) << "frame " << i;
  }
  // The blank frame releases the held layout, and the visible frame after it is the first one
  // checked with the new scene.
  visible(false);  // forced blank: the whole frame is black
  frame();
  visible(true);
  frame();
  black_sides(&left, &right, &centre);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 0);
  EXPECT_EQ(centre, 0);
}

// Only three lines are expected from 110 frames. Frames 30 and 90 add none, because the camera
// still moves along the axis last logged. The turn at frame 31 waits for frame 60, while the mode
// change at frame 100 is logged at once.
TEST_F(Policy, TheLogLineComesFirstThenOnKeyChangesAndEveryThirtyFramesForTheCamera) {
  scene(0x2D00, 0x98B4);
  testing::internal::CaptureStderr();
  for (int f = 0; f < 110; ++f) {
    // The camera moves across for 31 frames, then down.
    if (f < 31)
      put_word(0x0402, uint16_t(0x200 + f));
    else
      put_word(0x0406, uint16_t(0x200 + f));
    if (f == 100) g_ram[0x0274] = 0x09;
    DorvakVideoBegin();
    DorvakVideoEnd();
  }
  // Other messages may share the error output, so only lines with the frame prefix are kept and
  // counted.
  std::vector<std::string> logged;
  for (const std::string& line : lines_of(testing::internal::GetCapturedStderr()))
    if (line.rfind("[dorvak-video] frame=", 0) == 0) logged.push_back(line);
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0],
            "[dorvak-video] frame=0 stage=unmapped selector0400=00 selector0401=2D mode=00 stride=0000 axes=1 fill=0 "
            "BG1=0000,0000 BG2=0000,0000 BG3=0000,0000 camera=0200,0000");
  EXPECT_EQ(logged[1].substr(0, 27), "[dorvak-video] frame=60 sta");
  EXPECT_NE(logged[1].find(" axes=2 "), std::string::npos);
  EXPECT_EQ(logged[2].substr(0, 28), "[dorvak-video] frame=100 sta");
  EXPECT_NE(logged[2].find(" mode=09 "), std::string::npos);
}

class PolicyTraces : public Policy {
 protected:
  void SetUp() override {
    // Both paths are set before start(), because the variables are read while the video code is
    // installed. This SetUp replaces the one in Policy, so the machine is started once.
    setenv("DORVAK_VIDEO_TRACE", dir_.file("layout.csv").c_str(), 1);
    setenv("DORVAK_FADE_TRACE", dir_.file("fade.csv").c_str(), 1);
    start();
  }
  kit::TempDir dir_;
};

TEST_F(PolicyTraces, BothTracesGetTheirHeadersAndOneRowPerFrame) {
  // The RAM values are mostly different from one another, so swapped columns would show. The
  // layout trace writes them in hex, mode 0x39 as 39, while the fade trace writes brightness 0x0F
  // as 15.
  scene(0x2500, 0xA56E, 0x0012, 0x0000, 0x39);
  g_ram[0x0276] = 0x50;
  g_ram[0x0277] = 0x54;
  g_ram[0x0278] = 0x58;
  put_word(0x0402, 0x0345);
  put_word(0x0406, 0x0123);
  put_word(0x0416, 0x0200);
  put_word(0x041A, 0x0010);
  g_ram[0x0270] = 7;
  frame();
  frame();
  // Only the layout trace is flushed here; the fade rows must already be in their file when the
  // frame is done.
  DorvakLogFlush(g_dorvak_video.layout_trace);
  const auto layout = lines_of(kit::ReadFile(dir_.file("layout.csv")));
  ASSERT_EQ(layout.size(), 3u);
  EXPECT_EQ(layout[0], "frame,mode,bg1sc,bg2sc,bg3sc,stride,camera_x,camera_y,origin_x,origin_y,mapped,scene_script");
  EXPECT_EQ(layout[1], "1,39,50,54,58,0000,0345,0123,0200,0010,0,A56E");
  EXPECT_EQ(layout[2], "2,39,50,54,58,0000,0345,0123,0200,0010,0,A56E");
  const auto fade = lines_of(kit::ReadFile(dir_.file("fade.csv")));
  ASSERT_EQ(fade.size(), 3u);
  EXPECT_EQ(fade[0], "frame,selector,script,position,ram_0270,inidisp,policy,effective_policy,left,right,black");
  EXPECT_EQ(fade[1], "1,2500,A56E,0012,7,15,2,2,43,43,0");
  EXPECT_EQ(fade[2], "2,2500,A56E,0012,7,15,2,2,43,43,0");
}

// The exit comes from the install itself, before any frame is drawn, and the message has to
// contain the path that could not be opened.
TEST(PolicyTraceFailure, AnUnopenableTraceEndsTheProcess) {
  kit::TempDir dir;
  const std::string path = dir.file("missing/fade.csv");
  setenv("DORVAK_FADE_TRACE", path.c_str(), 1);
  EXPECT_EXIT(DorvakVideoInstall(), ::testing::ExitedWithCode(1), "missing/fade.csv");
}

// Needs a process in which no machine has been started, and the assertion stops the test
// otherwise. The hooks pass by returning with g_ppu null, and the frame width still comes out as
// 342 because it follows from the window's shape.
TEST(PolicyNoMachine, HooksTouchNothingWithoutAPpu) {
  ASSERT_EQ(g_ppu, nullptr);
  DorvakVideoInstall();
  DorvakVideoSetWidescreen(1);
  for (uint16_t script : {0xA56E, 0xA34D, 0x1234}) {
    scene(0x2500, script, 0, 0x800, 0x39);
    DorvakVideoBegin();
    DorvakVideoScanlineBegin(5);
    DorvakVideoScanlineEnd();
    DorvakVideoEnd();
  }
  int w = 0, h = 0;
  DorvakPrepareFrame(1920, 1080, &w, &h);
  EXPECT_EQ(w, 342);
}

}  // namespace
