// The save-state browser: thumbnail files, opening and closing, pad and key navigation with explicit
// times, slot saves and loads with their status lines and toasts, the input guard, and the panel.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/video/dorvak_capture.h"
#include "host/base/host_clock.h"
#include "host/config/dorvak_config.h"
#include "host/config/kyr_config.h"
#include "host/input/keybinds.h"
#include "host/video/snes_overlay_draw.h"
#include "host/video/snes_osd.h"
#include "host/play/snes_savestate_menu.h"
#include "host/play/play_services.h"
#include "runtime/cpu_state.h"
#include "tests/runtime/state_fixture.h"
#include "kit/temp_dir.h"

// The stand-in menu's slot paths ("DVK1_save_NN.sav" in this folder; slots 11 and 12 have none).
extern const char* g_test_save_directory;

namespace {

// Drives the save-state browser as a host would, feeding it pad states, key codes and explicit
// times, then checks the selection, status line, toasts, slot files and drawn pixels. A running
// cartridge supplies real state to save, and a temporary folder receives the slots. The browser
// remembers the previous pad state, so a press counts only after a release; the fixture's helpers
// put that release in. Toasts run on a fake clock that moves only when a test moves it. The
// browser, the clock source and the save folder are process-wide, so setup resets the browser and
// teardown withdraws the other two.
constexpr uint32_t kB = 1u << 0, kSelect = 1u << 2, kUp = 1u << 4, kDown = 1u << 5, kA = 1u << 8, kX = 1u << 9,
                   kR = 1u << 11;
// 128 * 112 = 14336 pixels, which at four bytes each make the 57344 bytes that follow a thumbnail
// file's header.
constexpr int kPixels = kThumbWidth * kThumbHeight;

// Nanoseconds, starting at one second.
uint64_t g_now_ns = 1000000000ull;
uint64_t fake_now() { return g_now_ns; }

class Browser : public statekit::RunningCart {
 protected:
  void SetUp() override {
    statekit::RunningCart::SetUp();
    snes_host_set_time_source(fake_now);
    snes_savestate_menu_reset();
    // The trailing slash is needed because the slot's file name is appended directly to this text.
    // The string is a member, since the global below keeps a pointer into it.
    slot_dir_ = dir_.path() + "/";
    g_test_save_directory = slot_dir_.c_str();
    RtlSetSaveRoot(dir_.path().c_str());
    // Some frames are played first, so that the saved state is that of a running game.
    run(3);
  }
  // Numbers count from 1 as on screen: slot 2 with the suffix .thumb is DVK1_save_02.sav.thumb.
  std::string slot_file(int number, const char* suffix = "") const {
    char name[64];
    std::snprintf(name, sizeof name, "DVK1_save_%02d.sav%s", number, suffix);
    return dir_.file(name);
  }
  void TearDown() override {
    g_now_ns += 10000000000ull;  // retire any toast
    // Asked for while the fake clock is still installed, so the OSD sees the ten-second jump and
    // the toast cannot reach the next test.
    snes_osd_image(nullptr, nullptr, nullptr);
    snes_host_set_time_source(nullptr);
    // The pointer leads into a member that is about to be destroyed.
    g_test_save_directory = nullptr;
  }
  static void open() {
    // A poll with nothing held comes first, so the chord counts as new even if it was down before.
    snes_savestate_menu_poll_open(0);
    ASSERT_EQ(snes_savestate_menu_poll_open(kSelect | kR), 1);
    // The opening chord is shown to the navigation as still held and then released. Otherwise a
    // later Select plus R, which closes the browser, could not be told from the one that opened
    // it.
    snes_savestate_menu_poll_nav(kSelect | kR, 0);
    snes_savestate_menu_poll_nav(0, 0);
  }
  // A fresh press of `buttons` while open.
  static void press(uint32_t buttons, int32_t t = 0) {
    // The release makes the buttons a fresh press, whatever the call before left held.
    snes_savestate_menu_poll_nav(0, t);
    snes_savestate_menu_poll_nav(buttons, t);
  }
  // A toast is 16 pixels per character plus 8, so the width gives the length of its text but does
  // not tell two texts of equal length apart. It stays 0 when there is no toast.
  static int toast_width() {
    int w = 0;
    snes_osd_image(nullptr, &w, nullptr);
    return w;
  }
  static std::vector<uint32_t> frame(uint32_t colour, int w = 256, int h = 224) {
    return std::vector<uint32_t>(size_t(w) * h, colour);
  }
  kit::TempDir dir_{"savestate_menu"};
  std::string slot_dir_;
};

TEST_F(Browser, ThumbnailFileRoundTripsAndRefusesBadHeadersAndShortFiles) {
  std::vector<uint32_t> px(kPixels);
  // The product wraps at 32 bits and the shift leaves 24 of them, so the alpha byte stays 0xFF.
  // Pixel 1 becomes 0xFF9E3779, and neighbours differ enough to show swapped or shifted pixels.
  for (int i = 0; i < kPixels; ++i) px[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  const std::string path = dir_.file("a.thumb");
  ASSERT_EQ(snes_thumb_write(path.c_str(), px.data()), 1);
  std::string bytes = kit::ReadFile(path);
  // 12 bytes of header and 128 * 112 * 4 = 57344 bytes of pixels.
  ASSERT_EQ(bytes.size(), 57356u);
  EXPECT_EQ(bytes.substr(0, 4), "STHB");
  // The width begins at byte 4 and the height at byte 8, low byte first; both fit in that byte.
  EXPECT_EQ(uint8_t(bytes[4]), 128);
  EXPECT_EQ(uint8_t(bytes[8]), 112);
  std::vector<uint32_t> back(kPixels);
  ASSERT_EQ(snes_thumb_read(path.c_str(), back.data()), 1);
  EXPECT_EQ(back, px);

  // Most rows damage one thing in a copy of the good file. Longer files are accepted, because the
  // reader takes just the bytes it needs.
  struct Case {
    const char* name;
    std::string bytes;
    int accepted;
  } cases[] = {
      {"height 113", [&] { std::string b = bytes; b[8] = 113; return b; }(), 0},
      {"width 127", [&] { std::string b = bytes; b[4] = 127; return b; }(), 0},
      {"magic", [&] { std::string b = bytes; b[0] = 'X'; return b; }(), 0},
      {"one byte short", bytes.substr(0, bytes.size() - 1), 0},
      {"header only", bytes.substr(0, 12), 0},
      {"trailing bytes", bytes + "extra", 1},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(kit::WriteFile(dir_.file("c.thumb"), c.bytes));
    // Filled with 7, so an accepted file has to have written the pixels compared below.
    std::vector<uint32_t> got(kPixels, 7);
    EXPECT_EQ(snes_thumb_read(dir_.file("c.thumb").c_str(), got.data()), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(got, px) << c.name;
    }
  }
  EXPECT_EQ(snes_thumb_read(dir_.file("missing.thumb").c_str(), back.data()), 0);
}

TEST_F(Browser, OpensOnlyOnANewSelectPlusR) {
  EXPECT_EQ(snes_savestate_menu_poll_open(kR), 0);
  EXPECT_EQ(snes_savestate_menu_poll_open(kR | kSelect), 1);  // R held, then Select
  EXPECT_TRUE(snes_savestate_menu_is_open());
  EXPECT_EQ(snes_savestate_menu_poll_open(kR | kSelect), 0);  // already open
  snes_savestate_menu_close();
  EXPECT_EQ(snes_savestate_menu_poll_open(kR | kSelect), 0);  // held across the close
  // Letting go of R alone is enough to arm the chord again; Select may stay down.
  EXPECT_EQ(snes_savestate_menu_poll_open(kSelect), 0);
  EXPECT_EQ(snes_savestate_menu_poll_open(kR | kSelect), 1);
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  EXPECT_EQ(snes_savestate_menu_overlay_image(&px, &w, &h), 1);
  EXPECT_NE(px, nullptr);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 448);
  snes_savestate_menu_close();
  EXPECT_EQ(snes_savestate_menu_overlay_image(&px, &w, &h), 0);
  // A closed browser clears the outputs, so a caller cannot go on showing the old panel.
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
}

TEST_F(Browser, BOrSelectPlusRCloses) {
  open();
  press(kB);
  EXPECT_FALSE(snes_savestate_menu_is_open());
  open();
  press(kSelect);
  EXPECT_TRUE(snes_savestate_menu_is_open());  // Select alone
  // Select is still held from the press above and R joins it, which completes the chord and
  // closes.
  snes_savestate_menu_poll_nav(kSelect | kR, 0);
  EXPECT_FALSE(snes_savestate_menu_is_open());
}

TEST_F(Browser, PadStepsAtOnceAfter350MsThenEvery90MsAndWraps) {
  open();
  // The first step comes with the press at 1000, the second 350 ms later at 1350, then one follows
  // each 90 ms: 1440, 1530, 1620. The rows at 1349 and 1439 sit one millisecond early. A release
  // restarts the long delay, so Up pressed at 1710 repeats at 2060.
  struct Step {
    uint32_t pad;
    int32_t t;
    int selected;
  } steps[] = {
      {kDown, 1000, 1}, {kDown, 1349, 1}, {kDown, 1350, 2},      {kDown, 1439, 2},
      {kDown, 1440, 3}, {kDown, 1530, 4}, {kDown | kUp, 1620, 5},  // Down wins over Up
      {0, 1700, 5},     {kUp, 1710, 4},   {kUp, 2059, 4},        {kUp, 2060, 3},
  };
  for (const Step& s : steps) {
    snes_savestate_menu_poll_nav(s.pad, s.t);
    EXPECT_EQ(snes_savestate_menu_selected(), s.selected) << "t=" << s.t;
  }
  snes_savestate_menu_handle_key('1', 0);
  press(kUp, 5000);
  // Up from the first slot wraps to index 11, which is slot 12.
  EXPECT_EQ(snes_savestate_menu_selected(), 11);
  press(kDown, 6000);
  EXPECT_EQ(snes_savestate_menu_selected(), 0);
  // Times wrap as signed 32-bit differences.
  press(0, INT32_MAX - 100);
  snes_savestate_menu_poll_nav(kDown, INT32_MAX - 100);
  EXPECT_EQ(snes_savestate_menu_selected(), 1);
  // This time is 350 ms after the press but has wrapped to a negative number. The sum is formed
  // unsigned, because signed overflow is undefined in C++.
  snes_savestate_menu_poll_nav(kDown, int32_t(uint32_t(INT32_MAX) + 250u));
  EXPECT_EQ(snes_savestate_menu_selected(), 2);
}

TEST_F(Browser, KeysSelectSlotsAndCloseButIgnoreRepeats) {
  snes_savestate_menu_handle_key('5', 0);
  EXPECT_EQ(snes_savestate_menu_selected(), 0);  // closed: ignored
  open();
  struct Key {
    // Digits 1 to 9 select indexes 0 to 8, and 0, minus and equals continue with 9, 10 and 11. A
    // repeated key and an unassigned one leave the selection alone.
    int key, repeat, selected;
  } keys[] = {{'5', 0, 4}, {'0', 0, 9}, {'-', 0, 10}, {'=', 0, 11}, {'1', 0, 0}, {'9', 1, 0}, {'q', 0, 0}};
  for (const Key& k : keys) {
    snes_savestate_menu_handle_key(k.key, k.repeat);
    EXPECT_EQ(snes_savestate_menu_selected(), k.selected) << char(k.key);
  }
  // 27 is Escape and 8, further down, is Backspace. A repeat is ignored, so holding the key does
  // not close a browser that has just opened.
  snes_savestate_menu_handle_key(27, 1);
  EXPECT_TRUE(snes_savestate_menu_is_open());
  snes_savestate_menu_handle_key(27, 0);
  EXPECT_FALSE(snes_savestate_menu_is_open());
  open();
  snes_savestate_menu_handle_key(8, 0);
  EXPECT_FALSE(snes_savestate_menu_is_open());
}

TEST_F(Browser, ButtonsHeldWhileClosingReachTheGameOnlyAfterRelease) {
  open();
  snes_savestate_menu_poll_nav(kA, 0);  // A on an empty slot: stays open
  snes_savestate_menu_poll_nav(kA | kB, 0);
  ASSERT_FALSE(snes_savestate_menu_is_open());
  // A and B were down when the browser closed and are withheld, while Up, pressed since, passes at
  // once.
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(kA | kB | kUp), kUp);
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(kA), 0u);  // B released
  // Buttons are freed one by one: B was seen released and counts again, but A has been down
  // throughout.
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(kA | kB), kB);
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(0), 0u);
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(kA), kA);
}

TEST_F(Browser, RowsAndPageLineFollowTheSelection) {
  char line[32];
  struct Case {
    int selected, first;
    const char* page;
  } cases[] = {{0, 0, "01-03 / 12"}, {1, 0, "01-03 / 12"}, {5, 4, "05-07 / 12"}, {11, 9, "10-12 / 12"}};
  for (const Case& c : cases) {
    // Three rows are shown with the selection in the middle where possible, so the first row is
    // selected - 1 held to 0..9. Index 5 starts at row 4, printed from 1 as 05-07.
    EXPECT_EQ(snes_savestate_menu_first_row(c.selected), c.first);
    snes_savestate_menu_page_line(c.selected, line, sizeof line);
    EXPECT_STREQ(line, c.page);
  }
}

TEST_F(Browser, SaveAndLoadRoundTripWithStatusAndToasts) {
  open();
  snes_savestate_menu_handle_key('3', 0);
  press(kA);
  EXPECT_STREQ(snes_savestate_menu_status(), "SLOT 03 IS EMPTY");
  EXPECT_EQ(toast_width(), 16 * 12 + 8);  // "Slot 3 empty"
  // Work RAM at the moment of saving, to be compared after the load.
  const std::vector<uint8_t> saved(g_ram, g_ram + kWorkRamSize);
  press(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVED SLOT 03");
  EXPECT_EQ(toast_width(), 16 * 12 + 8);  // "Slot 3 saved"
  EXPECT_TRUE(snes_savestate_menu_is_open());
  EXPECT_TRUE(kit::Exists(slot_file(3)));
  run(10);
  // Ten frames must have changed the memory, or the comparison after the load would prove nothing.
  ASSERT_NE(std::vector<uint8_t>(g_ram, g_ram + kWorkRamSize), saved);
  press(kA);
  EXPECT_EQ(std::vector<uint8_t>(g_ram, g_ram + kWorkRamSize), saved);
  // A successful load closes the browser, unlike a save, which leaves it open.
  EXPECT_FALSE(snes_savestate_menu_is_open());
  EXPECT_EQ(toast_width(), 16 * 13 + 8);  // "Slot 3 loaded"
  EXPECT_STREQ(snes_savestate_menu_status(), "");
  // A file that does not load keeps the browser open.
  ASSERT_TRUE(kit::WriteFile(slot_file(4), "x"));
  open();
  snes_savestate_menu_handle_key('4', 0);
  press(kA);
  // The file exists, so the slot does not count as empty and the failure comes from the load
  // itself.
  EXPECT_STREQ(snes_savestate_menu_status(), "LOAD FAILED: SLOT 04");
  EXPECT_TRUE(snes_savestate_menu_is_open());
}

TEST_F(Browser, SlotsWithoutAPathFailWithTheirNumbers) {
  open();
  snes_savestate_menu_handle_key('-', 0);
  press(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVE FAILED: SLOT 11");
  press(kA);
  EXPECT_STREQ(snes_savestate_menu_status(), "SLOT 11 IS EMPTY");
  EXPECT_EQ(toast_width(), 16 * 13 + 8);  // "Slot 11 empty"
  // The buffer starts with text in it, to show that a refused path leaves an empty string. The
  // function takes an index, so 10 is slot 11.
  char path[kSaveMenuPathBuffer] = "junk";
  EXPECT_FALSE(snes_savestate_menu_slot_path(10, path, sizeof path));
  EXPECT_STREQ(path, "");
}

TEST_F(Browser, APathTooLongForItsBufferIsNoPathNeverACutOne) {
  // Cut at 255 characters, the path would lose its slot number and every slot would name one file.
  std::string dir = dir_.path() + "/" + std::string(250 - dir_.path().size(), 'd') + "/";
  // The folder text is 252 characters long and a slot name adds 16, giving 268, more than the path
  // buffer takes.
  g_test_save_directory = dir.c_str();
  char path[kSaveMenuPathBuffer] = "junk";
  EXPECT_FALSE(snes_savestate_menu_slot_path(0, path, sizeof path));
  EXPECT_STREQ(path, "");
  // A picture is supplied, so a missing thumbnail cannot be put down to having had none to write.
  snes_savestate_menu_note_frame(frame(0xFF00FF00).data(), 256, 224);
  open();
  press(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVE FAILED: SLOT 01");
  press(kA);
  EXPECT_STREQ(snes_savestate_menu_status(), "SLOT 01 IS EMPTY");
  // Neither the failed save nor the failed load may have created a file under a shortened name.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  // A directory that leaves room for the slot file but not for ".thumb": the state is saved, the
  // thumbnail is skipped.
  dir = dir_.path() + "/" + std::string(250 - dir_.path().size() - 16, 'e') + "/";
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  // Pointed at the string again, because assigning the new text may have moved its storage.
  g_test_save_directory = dir.c_str();
  ASSERT_TRUE(snes_savestate_menu_slot_path(0, path, sizeof path));
  // Here the folder is 236 characters and the slot path 252, which fits. Adding the six of .thumb
  // gives 258, which does not; 249 is the longest path that still leaves room for the suffix.
  EXPECT_GT(std::strlen(path), 249u);
  press(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVED SLOT 01");
  EXPECT_TRUE(kit::Exists(path));
  EXPECT_FALSE(kit::Exists(std::string(path) + ".thumb"));
}

TEST_F(Browser, ASaveBeforeAnySampledFrameWritesNoThumbnail) {
  open();
  // Nothing was passed to note_frame in this test, so there is no picture to store, and the save
  // succeeds without one.
  press(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVED SLOT 01");
  EXPECT_TRUE(kit::Exists(slot_file(1)));
  EXPECT_FALSE(kit::Exists(slot_file(1, ".thumb")));
}

struct Probe {
  int x, y;
  uint32_t colour;
  const char* what;
};

void expect_pixels(const uint32_t* px, std::initializer_list<Probe> probes) {
  // The panel is one block of rows kSaveMenuWidth pixels wide, with no padding between them.
  for (const Probe& p : probes) EXPECT_EQ(px[p.y * kSaveMenuWidth + p.x], p.colour) << p.what;
}

TEST_F(Browser, PanelShowsRowsThumbnailsAndStatusAndIsWrittenAsPng) {
  // Frames are sampled only while closed; the thumbnail is the last one before opening.
  std::vector<uint32_t> f = frame(0x00123456);
  // Just the even columns are red. Halving 256 to 128 takes every second pixel without blending,
  // so the thumbnail's top row comes out pure red.
  for (int x = 0; x < 128; ++x) f[x * 2] = 0xFFFF0000;  // a red top row
  snes_savestate_menu_note_frame(f.data(), 256, 224);
  open();
  // A black picture offered while the browser is open; were it sampled, the thumbnail colours
  // below would be lost.
  snes_savestate_menu_note_frame(frame(0xFF000000).data(), 256, 224);
  snes_savestate_menu_handle_key('2', 0);
  press(kX);
  const std::string thumb = slot_file(2, ".thumb");
  ASSERT_EQ(kit::ReadFile(thumb).size(), 57356u);
  std::vector<uint32_t> t(kPixels);
  ASSERT_EQ(snes_thumb_read(thumb.c_str(), t.data()), 1);
  EXPECT_EQ(t[0], 0xFFFF0000u);
  // The source pixels had alpha 0, and the thumbnail stores them as opaque.
  EXPECT_EQ(t[kThumbWidth * 50 + 3], 0xFF123456u);

  const uint32_t* px = nullptr;
  ASSERT_EQ(snes_savestate_menu_overlay_image(&px, nullptr, nullptr), 1);
  // selected 1: rows are slots 1..3, the middle one selected (top 164).
  expect_pixels(px, {
                        {0, 0, 0xFF171B25, "header"},
                        {5, 45, 0xFF0F1118, "background"},
                        {20, 52, 0xFF303746, "row 1 stroke"},
                        {25, 60, 0xFF191D27, "row 1 fill"},
                        {150, 65, 0xFF242A35, "row 1 empty thumbnail box"},
                        {108, 55, 0xFF3A4352, "row 1 box stroke"},
                        {20, 164, 0xFFFFD24D, "row 2 stroke (selected)"},
                        {25, 170, 0xFF2B2830, "row 2 fill (selected)"},
                        {108, 167, 0xFF3A4352, "row 2 thumbnail stroke"},
                        {110, 168, 0xFF123456, "row 2 thumbnail corner"},
                        {160, 217, 0xFF123456, "row 2 thumbnail"},
                        {5, 390, 0xFF171B25, "footer"},
                    });
  // The panel as a picture for a person to look at (in the test's working folder).
  SDL_Surface* s = SDL_CreateSurfaceFrom(kSaveMenuWidth, kSaveMenuHeight, SDL_PIXELFORMAT_ARGB8888,
                                         const_cast<uint32_t*>(px), kSaveMenuWidth * 4);
  // The surface borrows the panel's pixels and does not copy them, so it is written out and
  // destroyed before anything draws the panel again.
  ASSERT_NE(s, nullptr) << SDL_GetError();
  EXPECT_TRUE(DorvakCaptureWritePng(s, "savestate_browser_panel.png"));
  SDL_DestroySurface(s);
  std::printf("panel written to savestate_browser_panel.png\n");
}

TEST_F(Browser, StatusLineIsDrawnAndSelectionMovesTheRows) {
  open();
  // Equals selects slot 12. The last page shows slots 10 to 12, so the selected frame moves to the
  // third row, 2 * 112 pixels below the first.
  snes_savestate_menu_handle_key('=', 0);
  press(kX);  // no path for slot 12
  const uint32_t* px = nullptr;
  ASSERT_EQ(snes_savestate_menu_overlay_image(&px, nullptr, nullptr), 1);
  int status_ink = 0;
  // The band is the eight pixel rows of the status text. Its ink is counted, not compared, so the
  // check needs a fair amount of accent colour and no particular letter shapes.
  for (int y = 436; y < 444; ++y)
    for (int x = 20; x < 200; ++x) status_ink += px[y * kSaveMenuWidth + x] == 0xFFFFD24D;
  EXPECT_GT(status_ink, 50);
  // Slot 12 is the third row.
  expect_pixels(px, {{20, 52 + 224, 0xFFFFD24D, "third row selected"}, {20, 52, 0xFF303746, "first row"}});
}

// The key line names the keys bound to pad 1 in config.ini, as they are when the browser opens: a
// remapped key is the one named, an unbound one is left out, and with pad 1 on a gamepad only the
// fixed keys are. Long names close up the line, then leave out the digits, to keep it on the panel.
TEST_F(Browser, TheKeyLineNamesTheKeysBoundToThePad) {
  const std::string config = dir_.file("config.ini");
  // An edit replaces the first match in the default config text. The line break is part of the
  // search text, so an edit covers the line to its end.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;  // of the default text
    const char* line;
  } cases[] = {
      {"the default keys", {}, "KEYS: ARROWS SLOT  X LOAD  S SAVE  ESC BACK  1-9 JUMP"},
      {"load remapped to J", {{"a = X\n", "a = J\n"}}, "KEYS: ARROWS SLOT  J LOAD  S SAVE  ESC BACK  1-9 JUMP"},
      {"down remapped", {{"down = Down\n", "down = K\n"}}, "KEYS: UP/K SLOT  X LOAD  S SAVE  ESC BACK  1-9 JUMP"},
      {"save unbound, slots on W and the keypad",
       {{"x = S\n", "x = None\n"}, {"up = Up\n", "up = W\n"}, {"down = Down\n", "down = Keypad 2\n"}},
       "KEYS: W/KEYPAD 2 SLOT  X LOAD  ESC BACK  1-9 JUMP"},
      {"no key for the slots", {{"up = Up\n", "up = None\n"}, {"down = Down\n", "down = None\n"}},
       "KEYS: X LOAD  S SAVE  ESC BACK  1-9 JUMP"},
      {"long names",
       {{"up = Up\n", "up = Keypad 8\n"}, {"down = Down\n", "down = Keypad 2\n"}, {"a = X\n", "a = Right Shift\n"}},
       "KEYS: KEYPAD 8/KEYPAD 2 SLOT RIGHT SHIFT LOAD S SAVE ESC BACK"},
      {"pad 1 on a gamepad",
       {{"[Keyboard.Keybinds.Player1]\n", "[Keyboard.Keybinds.Player1]\nSource = 0\n"}, {"a = X\n", "a = J\n"}},
       "KEYS: ESC BACK  1-9 JUMP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so the edits of one do not carry over into the next.
    std::string text = DorvakDefaultConfig;
    for (const auto& [from, to] : c.edits) {
      const size_t at = text.find(from);
      // An edit that finds nothing would leave the default binding in place and the case would be
      // testing something else.
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    }
    ASSERT_TRUE(kit::WriteFile(config, text));
    // The order matters: the file is written, selected and parsed, the key bindings are rebuilt
    // from it, and then the browser is reset and opened, which is when it takes up the names.
    ASSERT_TRUE(DorvakConfigSelect(config.c_str()));
    ParseConfigFile(config.c_str());
    keybinds_init();
    snes_savestate_menu_reset();
    open();
    char line[96];
    snes_savestate_menu_key_line(line, sizeof line);
    EXPECT_EQ(std::string(line), c.line);
    // Characters are 8 pixels wide and the text starts 20 pixels in, so 61 characters are the most
    // that fit in 512. The long-names line has exactly 61: 61 * 8 + 20 = 508.
    EXPECT_LE(std::strlen(line) * 8 + 20, size_t(kSaveMenuWidth));
    // The panel draws that line: its rows are those of the text drawn alone on the footer.
    std::vector<uint32_t> want(size_t(kSaveMenuWidth) * kSaveMenuHeight, 0xFF171B25);
    snes_ovl_draw_text(want.data(), kSaveMenuWidth, kSaveMenuHeight, 20, 422, c.line, 0xFFB8BDC8, 1);
    const uint32_t* px = nullptr;
    ASSERT_EQ(snes_savestate_menu_overlay_image(&px, nullptr, nullptr), 1);
    // Rows 422 to 429 are the eight rows of the glyphs. They are compared over the full panel
    // width, so stray ink beside the text fails as well.
    const size_t from = size_t(422) * kSaveMenuWidth, to = size_t(430) * kSaveMenuWidth;
    EXPECT_TRUE(std::equal(px + from, px + to, want.begin() + from)) << "the panel's key line is another";
    // Closed here so that the next case opens it anew with its own bindings.
    snes_savestate_menu_close();
  }
}

}  // namespace
