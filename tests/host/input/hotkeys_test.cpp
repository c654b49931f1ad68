// Hotkey commands and input devices: slot binding of a virtual gamepad, chords, triggers, the left
// stick's sectors, foreign devices, loads and resets, window scaling and the screenshot rate.
#include "host/input/hotkeys.h"
#include "menu/menu_devices.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/app/desktop_main.h"
#include "host/video/dorvak_capture.h"
#include "host/config/kyr_config.h"
#include "host/video/presentation.h"
#include "host/recomp_game_host.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "kit/temp_dir.h"

namespace {

// Drives the host's input handling through synthetic gamepad events, direct button and axis calls,
// and hotkey commands, then checks the global state they change. Events go through RecompMenuEvent
// and then HandleDeviceEvent, which updates the two gamepad slots and the pad word g_pad_buttons.
// The direct calls skip the event queue, so those tests need no device. The fixture selects SDL's
// headless drivers and resets the configuration, the gamepad map and the slots, but leaves
// SDL_Init to the tests that need it. Other globals, such as g_game and the hotkey clock, are set
// and put back by the tests themselves.
class Hotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument replaces a value already in the environment, so a developer's own driver
    // settings have no effect. This has to come before a test calls SDL_Init.
    setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    // Everything starts at zero; the fields below are the ones for which zero would disable or
    // distort the input under test.
    std::memset(&g_config, 0, sizeof g_config);
    g_config.enable_gamepad[0] = g_config.enable_gamepad[1] = true;
    g_config.gamepad_deadzone = kDefaultGamepadDeadzone;
    g_config.volume = 100;
    GamepadMapClear();
    GamepadSlotsReset();
    g_input_state = g_pad_buttons = 0;
  }
  void TearDown() override {
    RecompMenuShutdown();
    if (g_window) SDL_DestroyWindow(g_window);
    g_window = nullptr;
    SDL_Quit();
  }
};

// Pumps events through the device handler; returns how many it consumed.
// Every event passes the menu first, as in the program's loop.
int pump_devices() {
  int consumed = 0;
  SDL_Event ev;
  // Polling does not wait, so this handles only what is queued now. Work still running on another
  // thread needs wait_for_device.
  while (SDL_PollEvent(&ev)) {
    RecompMenuEvent(&ev);
    consumed += HandleDeviceEvent(&ev);
  }
  return consumed;
}

// Devices open on the menu's worker thread: handles events until `id` sits in a slot.
void wait_for_device(SDL_JoystickID id) {
  // Slots hold a signed id, with -1 for an empty one, while SDL's id is unsigned.
  const int32_t want = static_cast<int32_t>(id);
  // Gives up after 400 turns, at most about 10 s of 25 ms waits; events use up turns as well. A
  // timeout is not reported here, so the caller has to check the slot.
  for (int i = 0; i < 400 && g_gamepad[0].joystick_id != want && g_gamepad[1].joystick_id != want; ++i) {
    SDL_Event ev;
    if (!SDL_WaitEventTimeout(&ev, 25)) continue;
    RecompMenuEvent(&ev);
    HandleDeviceEvent(&ev);
  }
}

SDL_JoystickID attach_virtual_gamepad() {
  SDL_VirtualJoystickDesc desc;
  // Fills in the structure's size field and clears the rest, so it must come before the other
  // assignments.
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
  desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  desc.name = "dorvak virtual pad";
  return SDL_AttachVirtualJoystick(&desc);
}

TEST_F(Hotkeys, VirtualGamepadBindsToAFreeSlot) {
  ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD));
  ASSERT_TRUE(RecompDevicesInit(nullptr));
  const SDL_JoystickID id = attach_virtual_gamepad();
  ASSERT_NE(id, 0u) << SDL_GetError();
  pump_devices();  // the "added" events ask for the device, which then reports ready
  // Asks again for a device the events already asked for; slot 1 staying at -1 shows that it is
  // not bound twice.
  RecompDevicesRequest(id);
  wait_for_device(id);
  EXPECT_EQ(g_gamepad[0].joystick_id, static_cast<int32_t>(id));
  EXPECT_EQ(g_gamepad[0].plain, 0);
  EXPECT_EQ(g_gamepad[1].joystick_id, -1);

  // Its buttons drive the pad word through the default gamepad map (east is A).
  GamepadMapInstallDefaults();
  SDL_Gamepad* pad = SDL_GetGamepadFromID(id);
  ASSERT_NE(pad, nullptr);
  SDL_SetJoystickVirtualButton(SDL_GetGamepadJoystick(pad), SDL_GAMEPAD_BUTTON_EAST, true);
  // Setting the virtual button only stores its state; the update turns the change into an event.
  SDL_UpdateJoysticks();
  // The press reaches the queue once events are pumped again.
  SDL_Event ev;
  // Bit 8 (0x100) is A in the pad word. Other events may arrive first, so the loop runs until the
  // bit is set or the turns run out.
  for (int i = 0; i < 400 && !(g_pad_buttons & 0x100); ++i) {
    if (!SDL_WaitEventTimeout(&ev, 25)) continue;
    RecompMenuEvent(&ev);
    HandleDeviceEvent(&ev);
  }
  EXPECT_EQ(g_pad_buttons & 0x100, 0x100u);
}

TEST_F(Hotkeys, FullSlotsIgnoreANewDevice) {
  ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD));
  // Made-up ids are enough to make both slots count as taken. The new device's event must still be
  // consumed, but neither id may change.
  g_gamepad[0].joystick_id = 1001;
  g_gamepad[1].joystick_id = 1002;
  const SDL_JoystickID id = attach_virtual_gamepad();
  RecompDevicesRequest(id);
  EXPECT_GE(pump_devices(), 1);
  EXPECT_EQ(g_gamepad[0].joystick_id, 1001);
  EXPECT_EQ(g_gamepad[1].joystick_id, 1002);
}

TEST_F(Hotkeys, ADeviceInNeitherSlotIsConsumedWithoutEffect) {
  g_gamepad[0].joystick_id = 7;
  SDL_Event ev{};
  ev.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
  ev.gbutton.which = 99;
  ev.gbutton.button = SDL_GAMEPAD_BUTTON_EAST;
  // With the default map in place, an accepted press would show in the pad word, so the zero below
  // proves that the event was dropped.
  GamepadMapInstallDefaults();
  EXPECT_TRUE(HandleDeviceEvent(&ev));
  EXPECT_EQ(g_gamepad[0].buttons, 0u);
  EXPECT_EQ(g_pad_buttons, 0u);
  ev.type = SDL_EVENT_KEY_DOWN;
  EXPECT_FALSE(HandleDeviceEvent(&ev));
}

TEST_F(Hotkeys, ChordReleaseReturnsThePressedCommand) {
  // Button 0 alone is A; with button 9 held it is Turbo.
  GamepadMap_Add(0, 0, kCmdControls + 6);
  // The second argument is a mask of buttons that must be held: 1u << 9 stands for button 9.
  GamepadMap_Add(0, 1u << 9, kCmdTurbo);
  g_gamepad[0].joystick_id = 5;
  HandleGamepadInput(0, 9, true);
  HandleGamepadInput(0, 0, true);
  EXPECT_TRUE(g_turbo);
  // When button 0 goes up, the chord no longer matches. Looking the command up again would release
  // A and leave Turbo on, so the release has to use the command stored at the press.
  HandleGamepadInput(0, 9, false);  // the partner goes first
  HandleGamepadInput(0, 0, false);
  EXPECT_FALSE(g_turbo);
  EXPECT_EQ(g_pad_buttons, 0u);
  // A repeated state changes nothing.
  HandleGamepadInput(0, 0, false);
  EXPECT_EQ(g_pad_buttons, 0u);
}

TEST_F(Hotkeys, TriggersPressAtSixteenThousandAndReleaseBelowTwelve) {
  struct Step {
    int value;
    // The order matters because the result depends on the previous state: 13000 does not press
    // from rest, but keeps a trigger held after 20000. 11000 releases it, 15999 is still too
    // little and 16000 presses again.
    bool held;
  } const steps[] = {{13000, false}, {20000, true}, {13000, true}, {11000, false}, {15999, false}, {16000, true}};
  for (const Step& s : steps) {
    HandleGamepadAxisInput(0, 4, s.value);
    EXPECT_EQ((g_gamepad[0].buttons >> 15) & 1, s.held ? 1u : 0u) << s.value;
  }
  // Axis 4 reports in bit 15 of the buttons and axis 5 in bit 16.
  HandleGamepadAxisInput(0, 5, 20000);
  EXPECT_EQ((g_gamepad[0].buttons >> 16) & 1, 1u);
}

TEST_F(Hotkeys, StickSectors) {
  struct Case {
    int x, y;
    uint8_t stick;
  } const cases[] = {
      {3276, 0, 0},           {0, -32768, 0x10},     {32767, 0, 0x80},     {0, 32767, 0x20},
      {-32768, 0, 0x40},      {20000, -20000, 0x90}, {20000, 20000, 0xA0}, {-20000, 20000, 0x60},
      {-20000, -20000, 0x50}, {3277, 0, 0x80},
  };
  for (const Case& c : cases) {
    // After the first call the stick still has the previous case's y, so the sector is only
    // meaningful once both axes are set.
    HandleGamepadAxisInput(1, 0, c.x);
    HandleGamepadAxisInput(1, 1, c.y);
    EXPECT_EQ(g_gamepad[1].stick, c.stick) << c.x << "," << c.y;
  }
}

// The deadzone is squared where it cannot overflow: past 3,037,000,499 a signed 64-bit square wraps
// negative and a resting stick fell in the Right sector. 4,294,967,295 is "-1" as read.
TEST_F(Hotkeys, DeadzoneSquareNeverOverflows) {
  struct Case {
    uint32_t deadzone;
    int x, y;
    // A stick reaches at most about 46341 from the centre (32768 times the root of 2), so the two
    // huge deadzones must swallow every position. 3037000500 is the first value whose square
    // exceeds the signed 64-bit range.
    uint8_t stick;
  } const cases[] = {
      {0, 0, -32768, 0x10},         {0, 32767, 0, 0x80},          {0, -20000, -20000, 0x50},
      {3037000500u, 0, 0, 0},       {3037000500u, 32767, 0, 0},   {3037000500u, -32768, -32768, 0},
      {4294967295u, 0, 0, 0},       {4294967295u, 32767, 0, 0},   {4294967295u, -32768, -32768, 0},
  };
  for (const Case& c : cases) {
    g_config.gamepad_deadzone = c.deadzone;
    g_gamepad[1].stick = 0xFF;  // anything the input must overwrite
    HandleGamepadAxisInput(1, 0, c.x);
    HandleGamepadAxisInput(1, 1, c.y);
    EXPECT_EQ(g_gamepad[1].stick, c.stick) << c.deadzone << " at " << c.x << "," << c.y;
  }
}

// At namespace scope so that the callback below can count without capturing anything.
int g_after_state_changes = 0;

TEST_F(Hotkeys, LoadsAndResetRunAfterStateChangeEvenForHighSlots) {
  RecompGameHost game{};
  game.after_state_change = [] { ++g_after_state_changes; };
  g_game = &game;
  kit::TempDir dir("dorvak-hotkeys");
  std::filesystem::current_path(dir.path());
  // The first, eleventh and twentieth load commands. The directory is new and holds no saves, yet
  // each press must reset the clock and run the callback once, which gives the 3 checked below.
  for (int command : {int{kCmdLoad}, kCmdLoad + 10, kCmdLoad + 19}) {
    g_reset_clock = false;
    HandleCommand(command, true);
    EXPECT_TRUE(g_reset_clock);
  }
  HandleCommand(kCmdLoad, false);  // releases do nothing
  EXPECT_EQ(g_after_state_changes, 3);
  HandleCommand(kCmdSave + 15, true);  // slot 16: ignored, nothing written
  EXPECT_FALSE(std::filesystem::exists(dir.file("saves")));
  // The host object is local, so the global pointer must be cleared before the test returns.
  g_game = nullptr;
}

TEST_F(Hotkeys, WindowBiggerDoesNothingInFullscreen) {
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO));
  g_config.window_width = 896;
  g_config.window_height = 448;
  // Takes whatever is pending, so that the 0 checked later shows that the command itself raised no
  // setting.
  RecompMenuTakeSettings();
  g_window = SDL_CreateWindow("t", 896, 448, SDL_WINDOW_FULLSCREEN);
  ASSERT_NE(g_window, nullptr);
  // Window state changes can be asynchronous; without this wait the fullscreen flag might not be
  // set yet.
  SDL_SyncWindow(g_window);
  ASSERT_TRUE(SDL_GetWindowFlags(g_window) & SDL_WINDOW_FULLSCREEN);
  HandleCommand(kCmdWindowBigger, true);
  EXPECT_EQ(g_config.window_height, 448);
  EXPECT_EQ(RecompMenuTakeSettings(), 0u);
  SDL_SetWindowFullscreen(g_window, false);
  SDL_SyncWindow(g_window);
  HandleCommand(kCmdWindowBigger, true);
  // One step adds 224 to the height: 448 + 224 = 672.
  EXPECT_EQ(g_config.window_height, 672);
  EXPECT_EQ(RecompMenuTakeSettings(), kMenuSettingWindowSize);
}

TEST_F(Hotkeys, VolumeAndMute) {
  g_config.volume = 50;
  HandleCommand(kCmdVolumeDown, true);
  EXPECT_EQ(g_config.volume, 45);
  EXPECT_TRUE(g_volume_changed);
  // Cleared after the 5 point volume step, so that the last check speaks for mute alone: toggling
  // it must not report a volume change.
  g_volume_changed = false;
  HandleCommand(kCmdMute, true);
  EXPECT_TRUE(g_muted);
  HandleCommand(kCmdMute, true);
  EXPECT_FALSE(g_muted);
  EXPECT_FALSE(g_volume_changed);
}

double g_fake_seconds = 0;

TEST_F(Hotkeys, ScreenshotsWithinHalfASecondGiveOneRequest) {
  kit::TempDir dir("dorvak-shot-rate");
  std::filesystem::current_path(dir.path());
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO));
  g_config.output_method = 1;
  g_window = SDL_CreateWindow("t", 256, 224, 0);
  ASSERT_TRUE(g_renderer_funcs.Initialize(g_window));
  DorvakCaptureInit();
  // The lambda reads the variable at each call, so assigning g_fake_seconds moves the clock.
  HostSetHotkeyClock([] { return g_fake_seconds; });
  g_fake_seconds = 100.0;
  HandleCommand(kCmdScreenshot, true);
  DrawPpuFrameWithPerf();
  // Only 0.3 s after the first request, so this one must be dropped. A frame is drawn after each
  // command, so an accepted request would have its chance to produce a file.
  g_fake_seconds = 100.3;
  HandleCommand(kCmdScreenshot, true);
  DrawPpuFrameWithPerf();
  DorvakCaptureShutdown();
  g_renderer_funcs.Destroy();
  HostSetHotkeyClock(nullptr);
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.file("screenshots"))) ++files;
  EXPECT_EQ(files, 1);
}

}  // namespace
