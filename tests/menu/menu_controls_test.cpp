// The SNES controls unit: what configuration values read as (joystick numbers only 0..255), the
// first start's defaults and shoulder-key migration, captures as event sequences from SDL's virtual
// gamepad and plain joystick, the drain after a gamepad capture, failed writes, labels, conflict
// lists with the hotkey table, and the pad bits read for the host.
#include "menu/menu_controls.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/config/kyr_config.h"
#include "host/input/keybinds.h"
#include "host/recomp_menu.h"
#include "menu/menu_hotkeys.h"
#include "menu_input_services.h"

namespace {

// These positions follow the order of the fixture's config lines (up, down, left, right, a, b, x,
// y, l, r, select, start), so a bare 2 below is Left, 7 is Y and 12 is one past the end.
constexpr int kUp = 0, kDown = 1, kA = 4, kB = 5, kX = 6, kL = 8;

// Returns the stored config spelling of a binding rather than its display label, so "a" here is
// SDL's south button and not SNES A.
std::string raw(bool pad, int button) {
  char text[64];
  RecompControlsRaw(pad, button, text, sizeof text);
  return text;
}

// Filled by the log callback and shared by the tests, so SetUp has to empty it before the callback
// is installed; otherwise lines from an earlier test would fail the exact comparison in the
// failed-write test.
std::vector<std::string> logged;
void keep_log(void*, int, SDL_LogPriority, const char* message) { logged.emplace_back(message); }

// The plain stick has the one hat and the 8 buttons that the hat and legacy tests rely on, while
// the gamepad reports its d-pad as buttons and has no hat. SDL returns 0 on failure, which SetUp
// checks for the two fixture devices.
SDL_JoystickID attach(bool gamepad) {
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = static_cast<Uint16>(gamepad ? SDL_JOYSTICK_TYPE_GAMEPAD : SDL_JOYSTICK_TYPE_UNKNOWN);
  desc.naxes = gamepad ? SDL_GAMEPAD_AXIS_COUNT : 2;
  desc.nbuttons = gamepad ? SDL_GAMEPAD_BUTTON_COUNT : 8;
  desc.nhats = gamepad ? 0 : 1;
  desc.name = gamepad ? "controls pad" : "controls stick";
  return SDL_AttachVirtualJoystick(&desc);
}

// Builds only the event; the state SDL holds for the device does not change. A test that also
// depends on polled state must set the virtual button itself and call SDL_UpdateJoysticks.
SDL_Event pad_button(SDL_JoystickID which, int button, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
  e.gbutton.which = which;
  e.gbutton.button = static_cast<Uint8>(button);
  e.gbutton.down = down;
  return e;
}

SDL_Event pad_axis(SDL_JoystickID which, int axis, int value) {
  SDL_Event e{};
  e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
  e.gaxis.which = which;
  e.gaxis.axis = static_cast<Uint8>(axis);
  e.gaxis.value = static_cast<Sint16>(value);
  return e;
}

// The value is SDL's direction mask: up 1, right 2, down 4, left 8. Diagonals are sums, so right
// and up together give 3.
SDL_Event hat(SDL_JoystickID which, int value) {
  SDL_Event e{};
  e.type = SDL_EVENT_JOYSTICK_HAT_MOTION;
  e.jhat.which = which;
  e.jhat.hat = 0;
  e.jhat.value = static_cast<Uint8>(value);
  return e;
}

// Fills in both the scancode and the unmodified keycode, so the event is usable whichever of the
// two its reader looks at. The modifier field stays zero.
SDL_Event key(SDL_Scancode code, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
  e.key.scancode = code;
  e.key.key = SDL_GetKeyFromScancode(code, SDL_KMOD_NONE, false);
  e.key.down = down;
  return e;
}

class Controls : public ::testing::Test {
 protected:
  // The text is handed to services_ during construction, before SetUp runs, so RecompControlsInit
  // already finds it. Derived fixtures only swap this text. In the default, SNES A sits on SDL's
  // "b" and SNES B on "a", because SDL names the buttons by the other layout.
  explicit Controls(const std::string& text = "[Controller.Keybinds.Player1]\n"
                                              "up = dpup\ndown = dpdown\nleft = dpleft\nright = dpright\n"
                                              "a = b\nb = a\nx = y\ny = x\nl = leftshoulder\nr = rightshoulder\n"
                                              "select = back\nstart = start\n")
      : services_(text) {}
  void SetUp() override {
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    logged.clear();
    SDL_SetLogOutputFunction(keep_log, nullptr);
    // g_config is global and PadBitsForTheHost changes both of these values, so they are set again
    // for each test.
    g_config.enable_gamepad[0] = true;
    g_config.gamepad_deadzone = 3277;
    RecompControlsInit();
    RecompHotkeysInit();
    pad_ = attach(true);
    stick_ = attach(false);
    ASSERT_NE(pad_, 0u);
    ASSERT_NE(stick_, 0u);
    SDL_Event e;
    // Attaching the devices queues SDL events of its own. They are thrown away here so that each
    // test starts with an empty queue.
    while (SDL_PollEvent(&e)) {
    }
  }
  // A test may stop in the middle of a capture, so any capture is cancelled while SDL is still
  // running. The log callback is put back before SDL_Quit.
  void TearDown() override {
    RecompControlsCancel();
    SDL_SetLogOutputFunction(SDL_GetDefaultLogOutputFunction(), nullptr);
    SDL_Quit();
  }
  // Hands the events over; returns how many were consumed.
  int feed(const std::vector<SDL_Event>& events) {
    // The handler's result is added up as 0 or 1 per event, so the sum is the number of events the
    // capture kept from the rest of the program.
    int consumed = 0;
    for (const SDL_Event& e : events) consumed += RecompControlsEvent(&e);
    return consumed;
  }
  // Press and release of one gamepad button.
  void tap(SDL_JoystickID which, int button) { feed({pad_button(which, button, true), pad_button(which, button, false)}); }

  menutest::InputServices services_;
  // 0 is never a valid SDL joystick ID, so it stands for "not attached" until SetUp has run.
  SDL_JoystickID pad_ = 0, stick_ = 0;
};

// Needs neither SDL nor a config file, since parsing and formatting work on text alone.
TEST(PadValues, ReadForms) {
  struct Case {
    const char* text;
    bool accepted;
    RecompPadBinding want;
  };
  // The expected triple is kind, index, value. Kind 0 is a gamepad button, 1 a gamepad axis, 2 a
  // joystick button, 3 a joystick axis, 4 a joystick hat and 5 unbound. The value is the sign for
  // an axis and the direction mask for a hat, so "Joystick Hat 0 3" is refused as a diagonal (1 +
  // 2).
  const Case cases[] = {
      {"", true, {5, 0, 0}},
      {"NONE", true, {5, 0, 0}},
      {"dpup", true, {0, 11, 0}},
      {"South", true, {0, 0, 0}},
      {"north", true, {0, 3, 0}},
      {"Axis leftx -", true, {1, 0, -1}},
      {"Axis righttrigger +", true, {1, 5, 1}},
      {"Axis leftx *", false, {}},
      {"Axis nothing +", false, {}},
      {"Joystick Button 0", true, {2, 0, 0}},
      {"Joystick Button 255", true, {2, 255, 0}},
      {"Joystick Button 256", false, {}},
      {"Joystick Button -5", false, {}},
      {"Joystick Axis 3 -", true, {3, 3, -1}},
      {"Joystick Axis -1 +", false, {}},
      {"Joystick Axis 2 x", false, {}},
      {"Joystick Hat 0 1", true, {4, 0, 1}},
      {"Joystick Hat 1 8", true, {4, 1, 8}},
      {"Joystick Hat 0 3", false, {}},
      {"Joystick Hat -2 4", false, {}},
      {"garbage", false, {}},
  };
  for (const Case& c : cases) {
    // Starts from values that no row expects, so a field the parser forgot to write shows up as 9.
    RecompPadBinding b{9, 9, 9};
    EXPECT_EQ(RecompControlsParsePad(c.text, &b), c.accepted) << c.text;
    if (!c.accepted) continue;
    EXPECT_EQ(b.kind, c.want.kind) << c.text;
    EXPECT_EQ(b.index, c.want.index) << c.text;
    EXPECT_EQ(b.value, c.want.value) << c.text;
    char back[64];
    RecompControlsFormatPad(b, back, sizeof back);
    // Only kinds 1 to 4 must come back letter for letter. Gamepad buttons have several spellings
    // ("South" in the table) and unbound has both "" and "NONE", so their output can differ from
    // the input.
    if (b.kind >= 1 && b.kind != 5) {
      EXPECT_STREQ(back, c.text);
    }
  }
}

// Recognised names match without regard to case and with or without the "gamepad " prefix. Text
// with no label comes back unchanged, such as "Axis lefttrigger -", a direction that has no label,
// or a button number out of range.
TEST(PadValues, Labels) {
  const char* cases[][2] = {
      {"", ""},
      {"Gamepad None", ""},
      {"south", "A"},
      {"gamepad EAST", "B"},
      {"a", "A"},
      {"back", "Back / Select"},
      {"dpleft", "Dpad LEFT"},
      {"guide", "guide"},
      {"touchpad", "touchpad"},
      {"Axis leftx +", "Left analog RIGHT"},
      {"Axis lefty -", "Left analog UP"},
      {"Axis lefttrigger +", "LT / L2"},
      {"Axis lefttrigger -", "Axis lefttrigger -"},
      {"Axis sideways +", "Axis sideways +"},
      {"Joystick Hat 0 4", "Joystick Hat 0 4"},
      {"Joystick Hat 0 5", "Joystick Hat 0 5"},
      {"Joystick Button 300", "Joystick Button 300"},
  };
  for (const auto& c : cases) {
    char out[64];
    RecompGamepadLabel(c[0], out, sizeof out);
    EXPECT_STREQ(out, c[1]) << c[0];
  }
  // With size 0 not even a terminator may be written, so the old contents must survive. With size
  // 4 there is room for three characters and the terminator, which cuts "Back / Select" to "Bac".
  char small[4] = "xyz";
  RecompGamepadLabel("back", small, 0);
  EXPECT_STREQ(small, "xyz");
  RecompGamepadLabel("back", small, sizeof small);
  EXPECT_STREQ(small, "Bac");
}

class ControlsFirstStart : public Controls {
 protected:
  // The controller section is present twice but empty, which still has to count as a first start.
  // The keyboard section carries the old shoulder name q.
  ControlsFirstStart()
      : Controls("[Keyboard.Keybinds.Player1]\nq = Q\n[Controller.Keybinds.Player1]\n"
                 "[Controller.Keybinds.Player1]\n") {}
};

class ControlsLegacy : public Controls {
 protected:
  // Both old shoulder names are present, but r already has a value of its own, so only q has a
  // free place to move to.
  ControlsLegacy()
      : Controls("[Controller.Keybinds.Player1]\nq = Joystick Button 4\nw = Joystick Button 5\nr = rightstick\n"
                 "a = Joystick Button -5\n") {}
};

TEST_F(ControlsFirstStart, DefaultsAreWrittenAndQBecomesL) {
  // SetUp has already run RecompControlsInit, so this is the file after the defaults and the
  // migration were written.
  const std::string text = services_.text();
  for (const char* line : {"up = dpup\n", "b = a\n", "a = b\n", "select = back\n", "start = start\n", "l = Q\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(text.find("q ="), std::string::npos) << text;
  EXPECT_EQ(raw(true, kB), "a");
  EXPECT_EQ(raw(false, kL), "Q");
}

TEST_F(ControlsLegacy, ShoulderKeysMigrateAndBadNumbersKeepTheOldBinding) {
  const std::string text = services_.text();
  // q moves to l. The value of w is dropped because the existing r wins, which is why "Joystick
  // Button 5" must be gone from the whole file.
  EXPECT_NE(text.find("l = Joystick Button 4"), std::string::npos) << text;
  EXPECT_NE(text.find("r = rightstick"), std::string::npos) << text;
  EXPECT_EQ(text.find("Joystick Button 5"), std::string::npos) << text;
  EXPECT_EQ(text.find("q ="), std::string::npos) << text;
  EXPECT_EQ(raw(true, kL), "Joystick Button 4");
  // "-5" is ignored: A keeps its default, and reading a plain joystick stays inside its buttons.
  EXPECT_EQ(raw(true, kA), "b");
  // The virtual state needs an open joystick and takes effect only at the next
  // SDL_UpdateJoysticks. Button 4 is what l was migrated to, so exactly the L bit is expected.
  SDL_SetJoystickVirtualButton(SDL_OpenJoystick(stick_), 4, true);
  SDL_UpdateJoysticks();
  EXPECT_EQ(RecompControlsReadGamepad(static_cast<int32_t>(stick_)), 1u << RecompSnesRunnerBits[kL]);
}

TEST_F(Controls, DiagonalStickBindsTheFirstAxisAndWaitsForIt) {
  RecompControlsBegin(true);
  EXPECT_TRUE(RecompControlsWizard());
  // X passes the press threshold first and is bound to Up. Y arrives while X is still out, so it
  // must not be taken for Down, and the prompt moves on by one step only.
  feed({pad_axis(pad_, SDL_GAMEPAD_AXIS_LEFTX, 20000), pad_axis(pad_, SDL_GAMEPAD_AXIS_LEFTY, 20000),
        pad_axis(pad_, SDL_GAMEPAD_AXIS_LEFTY, 0)});
  EXPECT_STREQ(RecompControlsPrompt(), "DOWN");
  feed({pad_axis(pad_, SDL_GAMEPAD_AXIS_LEFTY, 20000)});  // X still held
  // 7999 counts as X let go, which ends the wait, so the Y movement that follows in the same batch
  // is bound to Down.
  feed({pad_axis(pad_, SDL_GAMEPAD_AXIS_LEFTX, 7999), pad_axis(pad_, SDL_GAMEPAD_AXIS_LEFTY, -20000)});
  EXPECT_STREQ(RecompControlsPrompt(), "LEFT");
  // Ten buttons remain, Left to Start. Y is still out at -20000 from binding Down, so it has to be
  // centred before the first tap can count. Left then gets SDL button 0, which is stored as "a".
  for (int b = 0; b < 10; ++b) {
    if (b == 0) feed({pad_axis(pad_, SDL_GAMEPAD_AXIS_LEFTY, 0)});
    tap(pad_, b);
  }
  EXPECT_FALSE(RecompControlsActive());
  EXPECT_EQ(raw(true, kUp), "Axis leftx +");
  EXPECT_EQ(raw(true, kDown), "Axis lefty -");
  EXPECT_EQ(raw(true, 2), "a");
  EXPECT_NE(services_.text().find("up = Axis leftx +"), std::string::npos);
}

TEST_F(Controls, AHatBindsOneDirectionOnly) {
  RecompControlsBeginSingle(true, kUp);
  EXPECT_TRUE(RecompControlsCapturing(true, kUp));
  // The diagonal is consumed, so it does not leak to the rest of the menu, but it binds nothing
  // and the capture stays open. A plain stick is accepted here because pad captures take joystick
  // input too.
  EXPECT_EQ(feed({hat(stick_, SDL_HAT_RIGHTUP)}), 1);
  EXPECT_TRUE(RecompControlsActive());
  feed({hat(stick_, SDL_HAT_CENTERED), hat(stick_, SDL_HAT_UP)});
  EXPECT_FALSE(RecompControlsActive());
  EXPECT_EQ(raw(true, kUp), "Joystick Hat 0 1");
  EXPECT_NE(services_.text().find("up = Joystick Hat 0 1"), std::string::npos);
}

TEST_F(Controls, ASecondPadIsIgnoredInTheWizard) {
  const SDL_JoystickID other = attach(true);
  RecompControlsBegin(true);
  // The first press ties the wizard to this pad, and from then on another device's buttons do not
  // count.
  tap(pad_, SDL_GAMEPAD_BUTTON_SOUTH);
  // Eleven buttons remain after Up. The d-pad directions repeat through i % 4, so the wizard must
  // accept the same input for several buttons; the last round uses Start.
  for (int i = 0; i < 11; ++i) {
    tap(other, SDL_GAMEPAD_BUTTON_NORTH);  // ignored
    EXPECT_EQ(RecompControlsActive(), true);
    tap(pad_, i < 10 ? SDL_GAMEPAD_BUTTON_DPAD_UP + (i % 4) : SDL_GAMEPAD_BUTTON_START);
  }
  EXPECT_FALSE(RecompControlsActive());
  EXPECT_EQ(raw(true, kUp), "a");
  // "y" is the stored name of the north button, which only the other pad pressed, so finding it
  // anywhere would mean that pad got through.
  for (int b = 0; b < kSnesButtons; ++b) EXPECT_NE(raw(true, b), "y") << b;
}

TEST_F(Controls, TheDrainHoldsInputUntilTheButtonIsLetGo) {
  // Open as a gamepad, as the device worker does.
  SDL_Gamepad* gamepad = SDL_OpenGamepad(pad_);
  SDL_Joystick* stick = SDL_GetGamepadJoystick(gamepad);
  RecompControlsBeginSingle(true, kX);
  // The press is given twice on purpose: as device state, which the drain checks, and as an event,
  // which the capture binds.
  SDL_SetJoystickVirtualButton(stick, SDL_GAMEPAD_BUTTON_WEST, true);
  SDL_UpdateJoysticks();
  feed({pad_button(pad_, SDL_GAMEPAD_BUTTON_WEST, true)});
  EXPECT_FALSE(RecompControlsActive());
  EXPECT_EQ(raw(true, kX), "x");
  EXPECT_TRUE(RecompControlsInputBlocked());
  // Not the captured button, yet it is consumed too: while the drain lasts, pad input is held back
  // as a whole.
  SDL_Event other = pad_button(pad_, SDL_GAMEPAD_BUTTON_SOUTH, true);
  EXPECT_TRUE(RecompControlsEvent(&other));
  // No release event is fed, so the block can end only because RecompControlsInputBlocked looks at
  // the device state. After that the very same event passes through.
  SDL_SetJoystickVirtualButton(stick, SDL_GAMEPAD_BUTTON_WEST, false);
  SDL_UpdateJoysticks();
  EXPECT_FALSE(RecompControlsInputBlocked());
  EXPECT_FALSE(RecompControlsEvent(&other));
  SDL_CloseGamepad(gamepad);
}

TEST_F(Controls, DeleteAndEscapeInASingleCapture) {
  const std::string before = services_.text();
  // Escape leaves both the file and the binding alone. "Z" is the built-in key for B, as this
  // fixture has no keyboard section.
  RecompControlsBeginSingle(false, kB);
  feed({key(SDL_SCANCODE_ESCAPE, true)});
  EXPECT_FALSE(RecompControlsActive());
  EXPECT_EQ(services_.text(), before);
  EXPECT_EQ(raw(false, kB), "Z");

  RecompControlsBeginSingle(false, kB);
  feed({key(SDL_SCANCODE_DELETE, true)});
  EXPECT_FALSE(RecompControlsActive());
  // The clear is stored as an empty value and creates the missing section. It also reaches the
  // keybinds table, which then reads 0 for the button.
  EXPECT_NE(services_.text().find("[Keyboard.Keybinds.Player1]\nb = \n"), std::string::npos) << services_.text();
  EXPECT_EQ(keybinds_get_button(1, 1), 0u);
  EXPECT_EQ(raw(false, kB), "");

  // Delete on the keyboard also clears a binding during a gamepad capture, which leaves it as kind
  // 5, unbound.
  RecompControlsBeginSingle(true, kB);
  feed({key(SDL_SCANCODE_DELETE, true)});
  EXPECT_EQ(raw(true, kB), "");
  EXPECT_EQ(RecompControlsBinding(kB).kind, 5);
}

TEST_F(Controls, TheKeyboardWizardCapturesDelete) {
  RecompControlsBegin(false);
  // Unlike in a single capture, Delete is an ordinary key here and is bound to Up. Its release is
  // needed before the next key counts.
  feed({key(SDL_SCANCODE_DELETE, true), key(SDL_SCANCODE_DELETE, false)});
  EXPECT_STREQ(RecompControlsPrompt(), "DOWN");
  // A key held from the previous button does not count twice; Escape always cancels.
  feed({key(SDL_SCANCODE_J, true), key(SDL_SCANCODE_K, true), key(SDL_SCANCODE_J, false)});
  // J was bound to Down, and K came while J was still held, so only one step was made.
  EXPECT_STREQ(RecompControlsPrompt(), "LEFT");
  feed({key(SDL_SCANCODE_ESCAPE, true)});
  EXPECT_FALSE(RecompControlsActive());
  EXPECT_EQ(raw(false, kUp), "Up");  // the cancelled wizard changed nothing

  RecompControlsBegin(false);
  feed({key(SDL_SCANCODE_DELETE, true), key(SDL_SCANCODE_DELETE, false)});
  // The keys run from B (A + 1) for Down to L (A + 11) for Start, so no two buttons share a key
  // and a shifted assignment would be noticed.
  for (int i = 1; i < kSnesButtons; ++i) {
    const SDL_Scancode code = static_cast<SDL_Scancode>(SDL_SCANCODE_A + i);
    feed({key(code, true), key(code, false)});
  }
  EXPECT_FALSE(RecompControlsActive());
  EXPECT_EQ(raw(false, kUp), "Delete");
  EXPECT_EQ(raw(false, kDown), "B");
  EXPECT_NE(services_.text().find("[Keyboard.Keybinds.Player1]\nup = Delete\n"), std::string::npos)
      << services_.text();
}

// Every capture or clear that cannot be written keeps the mapping and says why, on stderr and for
// the page, until the next capture.
TEST_F(Controls, AFailedWriteSaysWhyAndKeepsTheMapping) {
  // Makes config updates fail, so each attempt below has to keep the old mapping both in memory
  // and for the page.
  menutest::g_fail_updates = true;
  const std::string fixed = "[controls] Mapping not applied: unable to persist config.ini";
  const std::string why = "[controls] " + services_.path() + ": No space left on device";
  RecompControlsBeginSingle(true, kA);
  tap(pad_, SDL_GAMEPAD_BUTTON_NORTH);
  EXPECT_FALSE(RecompControlsActive());
  EXPECT_EQ(raw(true, kA), "b");
  // Copied into a string because later calls to RecompControlsWriteError are compared with it
  // after the message has been cleared and set again.
  const std::string shown = RecompControlsWriteError();
  EXPECT_EQ(shown.rfind("Mapping not applied: ", 0), 0u) << shown;
  // Only the start and the end of the message are compared, which leaves the part of the path
  // before config.ini open.
  EXPECT_EQ(shown.substr(shown.size() - std::string("config.ini: No space left on device").size()),
            "config.ini: No space left on device");
  RecompControlsBegin(false);
  EXPECT_STREQ(RecompControlsWriteError(), "") << "a new capture";
  // The wizard writes once, after the last of the twelve buttons, so this whole run adds a single
  // pair of log lines.
  for (int i = 0; i < kSnesButtons; ++i) {
    const SDL_Scancode code = static_cast<SDL_Scancode>(SDL_SCANCODE_A + i);
    feed({key(code, true), key(code, false)});
  }
  EXPECT_EQ(raw(false, kA), "X");
  EXPECT_EQ(std::string(RecompControlsWriteError()), shown);
  EXPECT_FALSE(RecompControlsClear(true, kA));
  EXPECT_EQ(raw(true, kA), "b");
  EXPECT_EQ(std::string(RecompControlsWriteError()), shown);
  // Three failed writes, one each for the single capture, the wizard and the clear, and each logs
  // the fixed line followed by the reason.
  EXPECT_EQ(logged, (std::vector<std::string>{fixed, why, fixed, why, fixed, why}));
}

TEST_F(Controls, PadBitsForTheHost) {
  SDL_Gamepad* gamepad = SDL_OpenGamepad(pad_);
  SDL_Joystick* stick = SDL_GetGamepadJoystick(gamepad);
  SDL_SetJoystickVirtualButton(stick, SDL_GAMEPAD_BUTTON_SOUTH, true);  // SNES B
  SDL_SetJoystickVirtualAxis(stick, SDL_GAMEPAD_AXIS_LEFTY, -20000);    // d-pad up from the stick
  SDL_UpdateJoysticks();
  // Up is bound to dpup, yet the left stick pushed up sets it as well. RecompSnesRunnerBits turns
  // the button's position into the bit the host expects.
  const uint16_t want = (1u << RecompSnesRunnerBits[kB]) | (1u << RecompSnesRunnerBits[kUp]);
  EXPECT_EQ(RecompControlsReadGamepad(static_cast<int32_t>(pad_)), want);
  EXPECT_EQ(RecompControlsReadGamepad(-1), 0u);
  // The stick is out by 20000, which is now inside the deadzone, so its direction drops out while
  // the held button stays.
  g_config.gamepad_deadzone = 25000;
  EXPECT_EQ(RecompControlsReadGamepad(static_cast<int32_t>(pad_)), 1u << RecompSnesRunnerBits[kB]);
  // A deadzone past INT_MAX ("-1" as read) is a huge one: a resting stick presses no direction.
  SDL_SetJoystickVirtualAxis(stick, SDL_GAMEPAD_AXIS_LEFTY, 0);
  SDL_UpdateJoysticks();
  // Read as a signed int these would be negative, and even a stick at 0 would then lie beyond the
  // deadzone.
  for (uint32_t deadzone : {2147483648u, 4294967295u}) {
    g_config.gamepad_deadzone = deadzone;
    EXPECT_EQ(RecompControlsReadGamepad(static_cast<int32_t>(pad_)), 1u << RecompSnesRunnerBits[kB]) << deadzone;
  }
  // The south button is still held, so the zeroes come from the disabled gamepad setting alone.
  g_config.enable_gamepad[0] = false;
  EXPECT_EQ(RecompControlsReadGamepad(static_cast<int32_t>(pad_)), 0u);
  EXPECT_EQ(RecompControlsReadDevices(), 0u);
  SDL_CloseGamepad(gamepad);
}

class ControlsConflicts : public Controls {
 protected:
  // X and Y share the stick's up direction with each other and, through the d-pad rule, with Up.
  // Pause uses the d-pad itself and Reset the stick, which tells the two hotkey cases apart.
  ControlsConflicts()
      : Controls("[Controller.Keybinds.Player1]\nup = dpup\nx = Axis lefty -\ny = Axis lefty -\nl = none\n"
                 "[Keyboard.Keybinds.Player1]\na = X\nb = X\n"
                 "[KeyMap]\nPause = Gamepad dpup\nMute = X\nReset = Gamepad Axis lefty -\n") {}
};

TEST_F(ControlsConflicts, KindsAndTheDpadMatchingTheStick) {
  RecompConflict list[8];
  // X and Y count because the stick's up direction also acts as d-pad up. Reset on that same axis
  // is not listed, as hotkeys are matched on the exact input. Kind 2 is a SNES button on the
  // gamepad, 1 one on the keyboard and 0 a hotkey.
  ASSERT_EQ(RecompControlsConflicts(true, kUp, list, 8), 3u);
  EXPECT_STREQ(list[0].name, "X");
  EXPECT_EQ(list[0].kind, 2);
  EXPECT_STREQ(list[1].name, "Y");
  EXPECT_STREQ(list[2].name, "Pause");
  EXPECT_EQ(list[2].kind, 0);
  // The result is the number of entries stored, not the number of conflicts found, so it never
  // exceeds the room given.
  EXPECT_EQ(RecompControlsConflicts(true, kUp, list, 1), 1u);
  char text[128];
  // The stick rule works in both directions: X on the stick reports Up on the d-pad. Here Reset is
  // the exact match, and Pause on dpup is left out.
  RecompControlsConflict(true, kX, text, sizeof text);
  EXPECT_STREQ(text, "Up, Y, Reset");
  RecompControlsConflict(false, kA, text, sizeof text);
  EXPECT_STREQ(text, "B, Mute");
  RecompControlsConflict(true, kL, text, sizeof text);  // unbound: nothing at all
  EXPECT_STREQ(text, "");
  // One past the last button gives an empty list.
  EXPECT_EQ(RecompControlsConflicts(true, 12, list, 8), 0u);

  // The hotkey rows see the SNES buttons with the same input.
  ASSERT_EQ(RecompHotkeysConflicts(6, list, 8), 2u);  // Mute
  EXPECT_STREQ(list[0].name, "A");
  EXPECT_EQ(list[0].kind, 1);
  EXPECT_STREQ(list[1].name, "B");
  // X and Y are absent although they clash with Up, again because a hotkey is matched on the exact
  // input.
  ASSERT_EQ(RecompHotkeysConflicts(7, list, 8), 1u);  // Pause
  EXPECT_STREQ(list[0].name, "Up");
  EXPECT_EQ(list[0].kind, 2);
  char label[64];
  RecompHotkeysLabel(7, label, sizeof label);
  EXPECT_STREQ(label, "Dpad UP");
}

// Tab, R and F12 act before [KeyMap] (turbo, rewind, screenshot), so a pad key put on one of them
// is reported as taken by that fixed key, whatever [KeyMap] binds.
class ControlsOnFixedKeys : public Controls {
 protected:
  // Letter case must not matter: a = R has to meet ToggleRenderer = r. Screenshot is unbound, so
  // the F12 conflict can come only from the fixed key.
  ControlsOnFixedKeys()
      : Controls("[Keyboard.Keybinds.Player1]\na = R\nb = F12\nx = Tab\ny = T\nl = V\nr = V\n"
                 "[KeyMap]\nToggleRenderer = r\nReset = Ctrl+r\nTurbo = Tab\nScreenshot = None\nMute = v\n") {}
};

TEST_F(ControlsOnFixedKeys, ThePageNamesTheFixedKey) {
  const struct {
    int button;
    const char* conflict;
  } cases[] = {
      {kA, "Rewind (fixed key), Toggle renderer"},  // Ctrl+R is another key
      {kB, "Screenshot (fixed key)"},               // no [KeyMap] line needed
      {kX, "Turbo (fixed key)"},                    // the Turbo row on Tab is that same function
      {7, ""},                                      // Y on T: free
      {kL, "R, Mute"},                              // an ordinary key as before
  };
  for (const auto& c : cases) {
    char text[256];
    RecompControlsConflict(false, c.button, text, sizeof text);
    EXPECT_STREQ(text, c.conflict) << RecompControlsName(c.button);
  }
  // The fixed key comes first and is a hotkey, so a short list still carries it.
  RecompConflict list[1];
  ASSERT_EQ(RecompControlsConflicts(false, kA, list, 1), 1u);
  EXPECT_STREQ(list[0].name, "Rewind (fixed key)");
  EXPECT_EQ(list[0].kind, 0);
  char text[256];
  // Gives only the hotkey side of a button's conflicts, without other SNES buttons.
  RecompHotkeysGameplayConflict(false, kB, text, sizeof text);
  EXPECT_STREQ(text, "Screenshot (fixed key)");
  // The gamepad side has no fixed keys.
  RecompControlsConflict(true, kA, text, sizeof text);
  EXPECT_STREQ(text, "");
}

// The Hotkeys page reads the same fixed keys: a row on one never runs, the fixed key's function does.
class HotkeysOnFixedKeys : public Controls {
 protected:
  // Each fixed key has its own function's row on it plus at least one foreign row, to separate
  // harmless repeats from real conflicts. The Ctrl and Shift rows check that a modifier makes it a
  // different key.
  HotkeysOnFixedKeys()
      : Controls("[Keyboard.Keybinds.Player1]\na = R\n"
                 "[KeyMap]\nMute = R\nToggleFPS = r\nRewind = R\nReset = Ctrl+r\nPause = F12\nScreenshot = F12\n"
                 "Fullscreen = Tab\nTurbo = Tab\nVolumeUp = Shift+F12\n") {}
};

TEST_F(HotkeysOnFixedKeys, ThePageNamesTheFixedKey) {
  // A row whose function matches the fixed key gets no "(fixed key)" entry but still lists the
  // others on that key. For example, Turbo on Tab reports only Fullscreen, while Fullscreen
  // reports the fixed Turbo once and not the Turbo row again.
  const struct {
    int row;
    const char* conflict;
  } cases[] = {
      {6, "Rewind (fixed key), Show FPS, A"},  // Mute: the Rewind row on R only repeats the name
      {11, "Rewind (fixed key), Mute, A"},     // Show FPS
      {9, "Mute, Show FPS, A"},                // Rewind on R is what R does anyway
      {8, ""},                                 // Reset on Ctrl+R is another key
      {7, "Screenshot (fixed key)"},           // Pause
      {10, "Pause"},                           // Screenshot
      {3, "Turbo (fixed key)"},                // Fullscreen
      {12, "Fullscreen"},                      // Turbo
      {1, ""},                                 // Volume up on Shift+F12
  };
  for (const auto& c : cases) {
    char text[256];
    RecompHotkeysConflict(c.row, text, sizeof text);
    EXPECT_STREQ(text, c.conflict) << RecompHotkeysName(c.row);
  }
  // The fixed key comes first, so a short list still carries it.
  RecompConflict list[1];
  ASSERT_EQ(RecompHotkeysConflicts(6, list, 1), 1u);
  EXPECT_STREQ(list[0].name, "Rewind (fixed key)");
  EXPECT_EQ(list[0].kind, 0);
}

}  // namespace
