// The program's scripted self-tests of the save-state browser and of rewind, run through the real
// dorvak program with SDL's headless drivers: the virtual self-test pad (OVERLAY_SELFTEST_PAD) and the
// direct browser drills (OVERLAY_SELFTEST with _SAVEONLY/_SAVELOAD, OVERLAY_SELFTEST_LOADAT).
// Frame delay is off in these runs, so every loop pass runs a frame and nothing depends on the clock.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../desktop_support.h"
#include "host/diag/host_selftest.h"
#include "host/input/hotkeys.h"
#include "host/config/kyr_config.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "menu/menu_devices.h"

namespace {

using desktop::run_program;

const std::string kProgram = DORVAK_PROGRAM;

// Software output, no frame pacing; `extra` is appended (e.g. a [GamepadMap] section).
std::string selftest_config(const std::string& extra = "") {
  return desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                       {"DisableFrameDelay = 0", "DisableFrameDelay = 1"}}) +
         extra;
}

// The pad's rewind gesture: R3 while Back (Select) is held.
const std::string kRewindChord = "\n[GamepadMap]\nRewind = Back+R3\n";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct ProgramRun {
  desktop::RunResult result;
  std::string report;  // last_run_report.json (breadcrumbs)
};

ProgramRun run_in(kit::TempDir& dir, const std::string& config, const std::vector<std::string>& env) {
  kit::WriteFile(dir.file("config.ini"), config);
  desktop::write_cart(dir.file("cart.sfc"));
  ProgramRun r{run_program(kProgram, dir.path(), "--config config.ini cart.sfc", env), ""};
  r.report = kit::ReadFile(dir.file("last_run_report.json"));
  return r;
}

TEST(DesktopSelftestPad, OpensAndClosesBrowserAndRewindFromThePad) {
  kit::TempDir dir("dorvak-pad");
  const ProgramRun r = run_in(dir, selftest_config(kRewindChord), {"CORVANE_OVERLAY_SELFTEST_PAD=30", "CORVANE_RUN_FRAMES=170"});
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  const std::string& out = r.result.out;
  EXPECT_TRUE(has(out, "[overlay_selftest_pad] virtual gamepad attached\n")) << out;
  // The pad is the only joystick and it is bound to player 1.
  EXPECT_TRUE(has(out, "[Gamepad] SDL reports 1 joystick(s) at startup.")) << out;
  EXPECT_TRUE(has(out, "[Gamepad]   #0 name=corvane self-test pad is_game_controller=1\n")) << out;
  EXPECT_TRUE(has(out, "[overlay_selftest_pad] frame 30: holding Select+R on the pad\n")) << out;
  EXPECT_TRUE(has(out, "[overlay_selftest_pad] frame 90: holding Select+R3 on the pad\n")) << out;
  EXPECT_TRUE(has(out, "[overlay_selftest_pad] ok: browser and rewind both opened and closed from the pad\n")) << out;
  EXPECT_FALSE(has(out, "FAIL")) << out;
  // The browser opened once and was closed from the pad (B held at pump 14, seen at pump 15) well before the 40-pump limit.
  EXPECT_EQ(count_of(r.report, "save-state browser OPEN"), 1u) << r.report;
  EXPECT_TRUE(has(r.report, "save-state browser CLOSED after 16 pumps - guest resuming")) << r.report;
  EXPECT_EQ(count_of(r.report, "hold rewind started"), 1u) << r.report;
  EXPECT_EQ(count_of(r.report, "hold rewind released"), 1u) << r.report;
  EXPECT_TRUE(has(r.report, "exit: RUN_FRAMES reached after 170 frames")) << r.report;
}

// Without a rewind binding for the pad's gesture the browser still opens, and the verdict says which
// part never opened.
TEST(DesktopSelftestPad, VerdictNamesWhatNeverOpened) {
  kit::TempDir dir("dorvak-pad-fail");
  const ProgramRun r = run_in(dir, selftest_config(), {"CORVANE_OVERLAY_SELFTEST_PAD=0x1e", "CORVANE_RUN_FRAMES=160"});
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  const std::string& out = r.result.out;
  EXPECT_TRUE(has(out, "[overlay_selftest_pad] frame 30: holding Select+R on the pad\n")) << out;
  EXPECT_TRUE(has(out, "[overlay_selftest_pad] FAIL: rewind never opened from the pad gesture\n")) << out;
  EXPECT_TRUE(has(out, "[overlay_selftest_pad] FAIL\n")) << out;
  EXPECT_FALSE(has(out, "ok: browser and rewind")) << out;
  EXPECT_EQ(count_of(r.report, "save-state browser OPEN"), 1u) << r.report;
  EXPECT_FALSE(has(r.report, "hold rewind started")) << r.report;
}

// With the pad's south button not bound to B, the browser cannot be closed from the pad: after 40 pumps
// the self-test closes it itself and the verdict fails; rewind still opens and closes.
TEST(DesktopSelftestPad, BrowserThatDoesNotCloseIsClosedAfterFortyPumps) {
  kit::TempDir dir("dorvak-pad-stuck");
  const std::string map =
      "\n[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, Guide, Y, X, Lb, Rb\n"
      "Rewind = Back+R3\n"
      // The SNES buttons come from the menu's bindings: B away from the south button.
      "\n[Controller.Keybinds.Player1]\nb = north\n";
  const ProgramRun r = run_in(dir, selftest_config(map), {"CORVANE_OVERLAY_SELFTEST_PAD=30", "CORVANE_RUN_FRAMES=160"});
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  const std::string& out = r.result.out;
  EXPECT_TRUE(has(out, "[overlay_selftest_pad] FAIL: save-state browser did not close from the pad within 40 pumps\n"))
      << out;
  EXPECT_FALSE(has(out, "never opened")) << out;
  EXPECT_TRUE(has(out, "[overlay_selftest_pad] FAIL\n")) << out;
  EXPECT_TRUE(has(r.report, "save-state browser CLOSED after 40 pumps - guest resuming")) << r.report;
  EXPECT_EQ(count_of(r.report, "hold rewind started"), 1u) << r.report;
  EXPECT_TRUE(has(r.report, "exit: RUN_FRAMES reached after 160 frames")) << r.report;
}

TEST(DesktopSelftestPad, NegativeFrameAttachesNothing) {
  kit::TempDir dir("dorvak-pad-off");
  const ProgramRun r = run_in(dir, selftest_config(kRewindChord), {"CORVANE_OVERLAY_SELFTEST_PAD=-1", "CORVANE_RUN_FRAMES=100"});
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  const std::string& out = r.result.out;
  EXPECT_FALSE(has(out, "overlay_selftest_pad")) << out;
  EXPECT_TRUE(has(out, "[Gamepad] SDL reports 0 joystick(s) at startup.")) << out;
  EXPECT_FALSE(has(r.report, "save-state browser OPEN")) << r.report;
}

// In-process: while the self-test pad exists, a second gamepad that reports ready is not bound, even
// though a slot is free; the pad itself is bound.
TEST(DesktopSelftestPadDevices, NoOtherJoystickIsBoundWhileThePadExists) {
  setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
  setenv("SDL_AUDIO_DRIVER", "dummy", 1);
  setenv("CORVANE_OVERLAY_SELFTEST_PAD", "5", 1);
  ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
  ASSERT_TRUE(RecompDevicesInit(nullptr));
  std::memset(&g_config, 0, sizeof g_config);
  g_config.enable_gamepad[0] = g_config.enable_gamepad[1] = true;
  GamepadSlotsReset();

  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.nbuttons = 15;
  desc.naxes = 6;
  desc.name = "another pad";
  const SDL_JoystickID other = SDL_AttachVirtualJoystick(&desc);
  ASSERT_NE(other, 0u) << SDL_GetError();
  SelftestPadSetup();
  ASSERT_TRUE(SelftestPadExists());
  SDL_JoystickID pad = 0;
  int count = 0;
  SDL_JoystickID* ids = SDL_GetJoysticks(&count);
  for (int i = 0; i < count; ++i)
    if (const char* name = SDL_GetJoystickNameForID(ids[i]); name && std::strcmp(name, "corvane self-test pad") == 0)
      pad = ids[i];
  SDL_free(ids);
  ASSERT_NE(pad, 0u);

  RecompDevicesRequest(other);
  RecompDevicesRequest(pad);
  // Devices open on the menu's worker thread; every event passes the menu first, as in the program.
  int32_t announced[4];
  SDL_Event ev;
  for (int i = 0; i < 400 && RecompDevicesJoysticks(announced, 4) < 2; ++i) {
    if (!SDL_WaitEventTimeout(&ev, 25)) continue;
    RecompMenuEvent(&ev);
    HandleDeviceEvent(&ev);
  }
  while (SDL_PollEvent(&ev)) {
    RecompMenuEvent(&ev);
    HandleDeviceEvent(&ev);
  }
  // The pad takes the slot its player index prefers; the other pad gets none.
  const int32_t slots[2] = {g_gamepad[0].joystick_id, g_gamepad[1].joystick_id};
  EXPECT_TRUE(slots[0] == static_cast<int32_t>(pad) || slots[1] == static_cast<int32_t>(pad));
  EXPECT_NE(slots[0], static_cast<int32_t>(other));
  EXPECT_NE(slots[1], static_cast<int32_t>(other));
  EXPECT_TRUE(slots[0] == -1 || slots[1] == -1);
  EXPECT_FALSE(SelftestPadAcceptsJoystick(static_cast<int32_t>(other)));

  SelftestPadShutdown();
  EXPECT_FALSE(SelftestPadExists());
  EXPECT_TRUE(SelftestPadAcceptsJoystick(static_cast<int32_t>(other)));
  RecompMenuShutdown();
  SDL_DetachVirtualJoystick(other);
  SDL_Quit();
}

// Battery RAM's first byte: the cartridge's frame count (it is part of every state, so a load takes it
// back too).
int srm_frames(kit::TempDir& dir) {
  const std::string srm = kit::ReadFile(dir.file("saves/save.srm"));
  return srm.empty() ? -1 : static_cast<uint8_t>(srm[0]);
}

TEST(DesktopSelftestBrowser, OpensPresentsAndClosesAtTheFrame) {
  kit::TempDir dir("dorvak-ovl");
  const ProgramRun r = run_in(dir, selftest_config(), {"CORVANE_OVERLAY_SELFTEST=20", "CORVANE_RUN_FRAMES=40"});
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  const std::string& out = r.result.out;
  EXPECT_TRUE(has(out, "[overlay_selftest] opening save-state browser at frame 20\n"
                       "[overlay_selftest] pumped 30 present passes, closed: ok\n")) << out;
  EXPECT_FALSE(has(out, "pad X")) << out;
  // Nothing was saved, and the program went on to its last frame.
  EXPECT_FALSE(kit::Exists(dir.file("saves/DVK1_save_01.sav")));
  EXPECT_TRUE(has(r.report, "exit: RUN_FRAMES reached after 40 frames")) << r.report;
}

// The drill's frozen presentations are what OVERLAY_DUMP writes: the browser composite, once.
TEST(DesktopSelftestBrowser, OverlayDumpWritesTheComposite) {
  kit::TempDir dir("dorvak-ovl-dump");
  // A 256-wide frame (no widescreen sides): the composite is twice its size.
  const ProgramRun r = run_in(dir, desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                                                 {"DisableFrameDelay = 0", "DisableFrameDelay = 1"},
                                                                 {"Widescreen = 1", "Widescreen = 0"}}),
                              {"CORVANE_OVERLAY_SELFTEST=20", "CORVANE_OVERLAY_DUMP=panel.ppm", "CORVANE_RUN_FRAMES=30"});
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  EXPECT_EQ(count_of(r.result.out, "[overlay_dump] wrote panel.ppm (512x448, save-state browser)\n"), 1u) << r.result.out;
  const std::string ppm = kit::ReadFile(dir.file("panel.ppm"));
  const std::string header = "P6\n512 448\n255\n";
  ASSERT_EQ(ppm.size(), header.size() + 512u * 448u * 3u);
  EXPECT_EQ(ppm.substr(0, header.size()), header);
  // The panel's header strip (0xFF171B25) covers the top left corner.
  EXPECT_EQ(ppm.substr(header.size(), 3), std::string("\x17\x1B\x25", 3));
}

TEST(DesktopSelftestBrowser, SaveOnlyWritesSlotOneWithItsThumbnail) {
  kit::TempDir dir("dorvak-ovl-save");
  const ProgramRun r = run_in(dir, selftest_config(),
                              {"CORVANE_OVERLAY_SELFTEST=20", "CORVANE_OVERLAY_SELFTEST_SAVEONLY=1", "CORVANE_RUN_FRAMES=40"});
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  const std::string& out = r.result.out;
  EXPECT_TRUE(has(out, "[overlay_selftest] opening save-state browser at frame 20\n"
                       "[overlay_selftest] pad X (save) only\n"
                       "[overlay_selftest] pumped 30 present passes, closed: ok\n")) << out;
  EXPECT_FALSE(kit::ReadFile(dir.file("saves/DVK1_save_01.sav")).empty());
  const std::string thumb = kit::ReadFile(dir.file("saves/DVK1_save_01.sav.thumb"));
  ASSERT_EQ(thumb.size(), 57356u);
  EXPECT_EQ(thumb.substr(0, 4), "STHB");
  // The thumbnail shows the blue backdrop of the frames before the browser opened.
  const uint32_t pixel = static_cast<uint8_t>(thumb[12]) | static_cast<uint8_t>(thumb[13]) << 8 |
                         static_cast<uint8_t>(thumb[14]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(thumb[15])) << 24;
  EXPECT_EQ(pixel & 0xFF000000u, 0xFF000000u);
  EXPECT_GT(pixel & 0xFFu, 0x80u);
  EXPECT_EQ(pixel & 0xFF0000u, 0u);
}

TEST(DesktopSelftestBrowser, SaveThenLoadClosesTheBrowser) {
  kit::TempDir dir("dorvak-ovl-load");
  const ProgramRun r = run_in(dir, selftest_config(),
                              {"CORVANE_OVERLAY_SELFTEST=20", "CORVANE_OVERLAY_SELFTEST_SAVELOAD=1", "CORVANE_RUN_FRAMES=40"});
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  EXPECT_TRUE(has(r.result.out, "[overlay_selftest] opening save-state browser at frame 20\n"
                                "[overlay_selftest] pad X (save)...\n"
                                "[overlay_selftest] pad A (load)...\n"
                                "[overlay_selftest] after load, menu is closed\n"
                                "[overlay_selftest] pumped 30 present passes, closed: ok\n")) << r.result.out;
  EXPECT_FALSE(kit::ReadFile(dir.file("saves/DVK1_save_01.sav")).empty());
}

// A state saved at frame 20 and loaded at frame 60 takes the cartridge's frame count back by 40.
TEST(DesktopSelftestBrowser, LoadAtRestoresTheStateSavedEarlier) {
  kit::TempDir plain("dorvak-loadat-ref");
  const ProgramRun ref = run_in(plain, selftest_config(), {"CORVANE_RUN_FRAMES=80"});
  ASSERT_EQ(ref.result.code, 0) << ref.result.err;

  kit::TempDir dir("dorvak-loadat");
  const ProgramRun r = run_in(dir, selftest_config(),
                              {"CORVANE_OVERLAY_SELFTEST=20", "CORVANE_OVERLAY_SELFTEST_SAVEONLY=1",
                               "CORVANE_OVERLAY_SELFTEST_LOADAT=60", "CORVANE_RUN_FRAMES=80"});
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  EXPECT_TRUE(has(r.result.out, "[overlay_selftest] loading the state saved earlier, at frame 60\n"
                                "[overlay_selftest] load issued\n")) << r.result.out;
  ASSERT_GT(srm_frames(plain), 40);
  EXPECT_EQ(srm_frames(dir), srm_frames(plain) - 40);
}

}  // namespace
