// The save-state browser: thumbnail files, opening and closing, pad and key navigation with explicit
// times, slot saves and loads with their status lines and toasts, the input guard, and the panel.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/dorvak_capture.h"
#include "host/host_clock.h"
#include "host/snes_osd.h"
#include "host/snes_savestate_menu.h"
#include "host/play_services.h"
#include "kit/temp_dir.h"

// Slot services for these tests until the snapshot library is linked: slots 0-9 are files in a test
// folder (or one overlong path), and the "machine" is one word saved into them. Weak, so the real
// definitions take over once they are linked.
namespace {
// Drives the save-state browser through its own calls and checks what a player would notice:
// selection, status line, toast, panel pixels and the files left in a temporary folder. A press
// goes through the navigation call to a slot action, which gets a path from the slot functions
// below and then writes or reads `g_machine`, so a round trip shows up as one word coming back.
// The fixture resets these globals and the menu before a test and installs a clock that stands
// still until it is moved by hand. The menu reacts to changes of the pad state, so a test has to
// show it a release before a new press counts.
std::string g_slot_dir;
std::string g_long_path;  // when set, every slot has this path
uint32_t g_machine = 0;
}  // namespace

__attribute__((weak)) void RtlEnsureSaveDir() {}
// Gives an empty string for a slot outside 0 to 9, which is how the menu's slots 11 and 12 come to
// have no path. `snprintf` cuts a path that does not fit in `size` and still ends it with a zero
// byte, so telling a cut path from a whole one is left to the caller.
__attribute__((weak)) void RtlSaveSlotPath(int slot, char* buffer, size_t size) {
  std::string path;
  if (!g_long_path.empty()) path = g_long_path;
  else if (!g_slot_dir.empty() && slot >= 0 && slot <= 9) path = g_slot_dir + "/slot" + std::to_string(slot) + ".sst";
  std::snprintf(buffer, size, "%s", path.c_str());
}
// `fclose` stands first in the return so that the file is closed even after a short write, and its
// result counts because buffered bytes may reach the disk only then. An empty path makes `fopen`
// fail, so a slot without a path returns 0.
__attribute__((weak)) int RtlSaveSnapshot(const char* path) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return 0;
  const bool ok = std::fwrite(&g_machine, 4, 1, f) == 1;
  return std::fclose(f) == 0 && ok;
}
// A file with fewer than four bytes yields no complete item and counts as not loadable.
__attribute__((weak)) bool RtlLoadSnapshot(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  const bool ok = std::fread(&g_machine, 4, 1, f) == 1;
  std::fclose(f);
  return ok;
}

namespace {

// One bit per button in the order in which the SNES pad shifts them out, so the gaps at 1, 3, 6, 7
// and 10 are Y, Start, Left, Right and L.
constexpr uint32_t kB = 1u << 0, kSelect = 1u << 2, kUp = 1u << 4, kDown = 1u << 5, kA = 1u << 8, kX = 1u << 9,
                   kR = 1u << 11;
constexpr int kPixels = kThumbWidth * kThumbHeight;

// In nanoseconds, and not reset between tests: TearDown adds to it, so time runs forward for tests
// that share a process.
uint64_t g_now_ns = 1000000000ull;
uint64_t fake_now() { return g_now_ns; }

// GoogleTest builds a new fixture object for each test, so `dir_` is a folder of that test's own,
// and as a member it exists before SetUp reads its path.
class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    snes_host_set_time_source(fake_now);
    snes_savestate_menu_reset();
    g_slot_dir = dir_.path();
    g_long_path.clear();
    g_machine = 0;
  }
  // The order matters: the clock jumps ten seconds, the OSD is asked once so that it sees the
  // jump, and then the fake clock is taken away. With the clock restored first, the OSD would not
  // see the jump and a toast could last into the next test.
  void TearDown() override {
    g_now_ns += 10000000000ull;  // retire any toast
    snes_osd_image(nullptr, nullptr, nullptr);
    snes_host_set_time_source(nullptr);
  }
  // The poll with no buttons makes the chord that follows a new one. The first navigation poll
  // then shows the chord as still held from opening, since a new Select+R would close the menu,
  // and the second releases it. The ASSERT leaves this helper, not the calling test.
  static void open() {
    snes_savestate_menu_poll_open(0);
    ASSERT_EQ(snes_savestate_menu_poll_open(kSelect | kR), 1);
    snes_savestate_menu_poll_nav(kSelect | kR, 0);
    snes_savestate_menu_poll_nav(0, 0);
  }
  // A fresh press of `buttons` while open.
  static void press(uint32_t buttons, int32_t t = 0) {
    // The empty poll comes first because a button still down from an earlier call would not count
    // as pressed again. Both polls carry the same `t`, so no repeat time passes between them.
    snes_savestate_menu_poll_nav(0, t);
    snes_savestate_menu_poll_nav(buttons, t);
  }
  // Tests judge a toast by its image width: 16 pixels a character plus 8, so the twelve characters
  // of "Slot 3 empty" give 200. The result stays 0 if the OSD sets no width.
  static int toast_width() {
    int w = 0;
    snes_osd_image(nullptr, &w, nullptr);
    return w;
  }
  static std::vector<uint32_t> frame(uint32_t colour, int w = 256, int h = 224) {
    return std::vector<uint32_t>(size_t(w) * h, colour);
  }
  kit::TempDir dir_{"savestate_menu"};
};

TEST_F(Browser, ThumbnailFileRoundTripsAndRefusesBadHeadersAndShortFiles) {
  std::vector<uint32_t> px(kPixels);
  // The product wraps modulo 2^32 and the shift keeps its top 24 bits, so alpha stays 0xFF while
  // neighbouring pixels differ widely. Pixel 1 becomes 0xFF9E3779.
  for (int i = 0; i < kPixels; ++i) px[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  const std::string path = dir_.file("a.thumb");
  ASSERT_EQ(snes_thumb_write(path.c_str(), px.data()), 1);
  std::string bytes = kit::ReadFile(path);
  // A 12-byte header plus 128 * 112 pixels of 4 bytes: 12 + 57344.
  ASSERT_EQ(bytes.size(), 57356u);
  EXPECT_EQ(bytes.substr(0, 4), "STHB");
  // `char` may be signed, in which case 128 would compare as -128 without the cast.
  EXPECT_EQ(uint8_t(bytes[4]), 128);
  EXPECT_EQ(uint8_t(bytes[8]), 112);
  std::vector<uint32_t> back(kPixels);
  ASSERT_EQ(snes_thumb_read(path.c_str(), back.data()), 1);
  EXPECT_EQ(back, px);

  // Starts from the good file and spoils one thing at a time. Extra bytes at the end are accepted,
  // so the reader must not demand an exact file size.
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
    // Filled with 7, a value absent from `px`, so an accepted read that skips a pixel is caught.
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
  // Letting go of R alone arms the chord again; Select may stay down throughout.
  EXPECT_EQ(snes_savestate_menu_poll_open(kSelect), 0);
  EXPECT_EQ(snes_savestate_menu_poll_open(kR | kSelect), 1);
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  EXPECT_EQ(snes_savestate_menu_overlay_image(&px, &w, &h), 1);
  EXPECT_NE(px, nullptr);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 448);
  snes_savestate_menu_close();
  // `px` and `w` still hold the open panel's values, so the checks below show that the call clears
  // them when the menu is closed.
  EXPECT_EQ(snes_savestate_menu_overlay_image(&px, &w, &h), 0);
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
  // R joins a Select that is already down: the chord closes when it becomes complete, not just
  // when both buttons go down together.
  snes_savestate_menu_poll_nav(kSelect | kR, 0);
  EXPECT_FALSE(snes_savestate_menu_is_open());
}

TEST_F(Browser, PadStepsAtOnceAfter350MsThenEvery90MsAndWraps) {
  open();
  // Down at 1000 steps at once. 1349 is 349 ms later and too early, 1350 repeats, and from there
  // 90 ms must pass: 1439 is 89 ms on, 1440 steps. The release at 1700 ends the repeat, so Up at
  // 1710 steps at once and waits its own 350 ms, until 2060.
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
  // Back to index 0, so that the next Up has to wrap to 11, the last of the twelve slots.
  snes_savestate_menu_handle_key('1', 0);
  press(kUp, 5000);
  EXPECT_EQ(snes_savestate_menu_selected(), 11);
  press(kDown, 6000);
  EXPECT_EQ(snes_savestate_menu_selected(), 0);
  // Times wrap as signed 32-bit differences.
  press(0, INT32_MAX - 100);
  snes_savestate_menu_poll_nav(kDown, INT32_MAX - 100);
  EXPECT_EQ(snes_savestate_menu_selected(), 1);
  // INT32_MAX + 250 wraps to -2147483399, yet its difference from INT32_MAX - 100 is 350, just the
  // first repeat delay. The sum is done unsigned because signed overflow is undefined.
  snes_savestate_menu_poll_nav(kDown, int32_t(uint32_t(INT32_MAX) + 250u));
  EXPECT_EQ(snes_savestate_menu_selected(), 2);
}

TEST_F(Browser, KeysSelectSlotsAndCloseButIgnoreRepeats) {
  snes_savestate_menu_handle_key('5', 0);
  EXPECT_EQ(snes_savestate_menu_selected(), 0);  // closed: ignored
  open();
  struct Key {
    // The keys follow the number row: '1' to '9' give 0 to 8, '0' gives 9, '-' 10 and '=' 11. The
    // repeated '9' comes after '1', so acting on it would show as 8 instead of 0.
    int key, repeat, selected;
  } keys[] = {{'5', 0, 4}, {'0', 0, 9}, {'-', 0, 10}, {'=', 0, 11}, {'1', 0, 0}, {'9', 1, 0}, {'q', 0, 0}};
  for (const Key& k : keys) {
    snes_savestate_menu_handle_key(k.key, k.repeat);
    EXPECT_EQ(snes_savestate_menu_selected(), k.selected) << char(k.key);
  }
  // 27 is Escape and 8 further down is Backspace. A repeat of Escape must not close the menu.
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
  // B closes the menu while A is still down, so two buttons are held at that moment.
  snes_savestate_menu_poll_nav(kA | kB, 0);
  ASSERT_FALSE(snes_savestate_menu_is_open());
  // Up was not held at the close and passes. A and B stay blocked until each is seen released: the
  // next call lacks B, which frees B alone, and the call with 0 frees A.
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(kA | kB | kUp), kUp);
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(kA), 0u);  // B released
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(kA | kB), kB);
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(0), 0u);
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(kA), kA);
}

TEST_F(Browser, RowsAndPageLineFollowTheSelection) {
  char line[32];
  struct Case {
    // The selection sits in the middle of three rows except at the ends, where the window is
    // clamped to 0 and 9. Selection 5 gives first row 4, printed one-based as 05-07.
    int selected, first;
    const char* page;
  } cases[] = {{0, 0, "01-03 / 12"}, {1, 0, "01-03 / 12"}, {5, 4, "05-07 / 12"}, {11, 9, "10-12 / 12"}};
  for (const Case& c : cases) {
    EXPECT_EQ(snes_savestate_menu_first_row(c.selected), c.first);
    snes_savestate_menu_page_line(c.selected, line, sizeof line);
    EXPECT_STREQ(line, c.page);
  }
}

TEST_F(Browser, SaveAndLoadRoundTripWithStatusAndToasts) {
  open();
  // Key '3' is index 2, hence slot2.sst on disk, while the texts shown to the player count from
  // one.
  snes_savestate_menu_handle_key('3', 0);
  press(kA);
  EXPECT_STREQ(snes_savestate_menu_status(), "SLOT 03 IS EMPTY");
  EXPECT_EQ(toast_width(), 16 * 12 + 8);  // "Slot 3 empty"
  g_machine = 0x1234;
  press(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVED SLOT 03");
  // As wide as the "empty" toast before it, so it is the status line that tells the two results
  // apart.
  EXPECT_EQ(toast_width(), 16 * 12 + 8);  // "Slot 3 saved"
  EXPECT_TRUE(snes_savestate_menu_is_open());
  EXPECT_TRUE(kit::Exists(dir_.file("slot2.sst")));
  // Cleared so that 0x1234 can come back only from the file.
  g_machine = 0;
  press(kA);
  EXPECT_EQ(g_machine, 0x1234u);
  EXPECT_FALSE(snes_savestate_menu_is_open());
  EXPECT_EQ(toast_width(), 16 * 13 + 8);  // "Slot 3 loaded"
  EXPECT_STREQ(snes_savestate_menu_status(), "");
  // A file that does not load keeps the browser open.
  ASSERT_TRUE(kit::WriteFile(dir_.file("slot3.sst"), "x"));
  open();
  snes_savestate_menu_handle_key('4', 0);
  press(kA);
  EXPECT_STREQ(snes_savestate_menu_status(), "LOAD FAILED: SLOT 04");
  EXPECT_TRUE(snes_savestate_menu_is_open());
}

TEST_F(Browser, SlotsWithoutAPathFailWithTheirNumbers) {
  open();
  snes_savestate_menu_handle_key('-', 0);
  press(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVE FAILED: SLOT 11");
  // With no path there is nothing to find, so a load reports an empty slot and not a failed load.
  press(kA);
  EXPECT_STREQ(snes_savestate_menu_status(), "SLOT 11 IS EMPTY");
  EXPECT_EQ(toast_width(), 16 * 13 + 8);  // "Slot 11 empty"
  char path[kSaveMenuPathBuffer] = "junk";
  EXPECT_FALSE(snes_savestate_menu_slot_path(10, path, sizeof path));
  EXPECT_STREQ(path, "");
}

TEST_F(Browser, APathTooLongForItsBufferIsNoPathNeverACutOne) {
  // The cut path would lose the slot number and name another file.
  g_long_path = dir_.path() + "/" + std::string(300, 'd') + "/slot";
  // Starts as "junk" so that the check for an empty string proves the refusal cleared the buffer.
  char path[kSaveMenuPathBuffer] = "junk";
  EXPECT_FALSE(snes_savestate_menu_slot_path(0, path, sizeof path));
  EXPECT_STREQ(path, "");
  // 251 characters fit, but ".thumb" would bring them to 257. The subtraction is unsigned, so the
  // temporary folder's path must not exceed 250 characters.
  g_long_path = dir_.path() + "/" + std::string(250 - dir_.path().size(), 'p');  // 251: fits, not with ".thumb"
  EXPECT_TRUE(snes_savestate_menu_slot_path(0, path, sizeof path));
  g_long_path = dir_.path() + "/" + std::string(300, 'p');
  // Supplies a frame, so a thumbnail could be written too; the empty folder at the end then shows
  // that neither file was made under a cut name.
  snes_savestate_menu_note_frame(frame(0xFF00FF00).data(), 256, 224);
  open();
  press(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVE FAILED: SLOT 01");
  press(kA);
  EXPECT_STREQ(snes_savestate_menu_status(), "SLOT 01 IS EMPTY");
  g_long_path.clear();
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(Browser, ASaveBeforeAnySampledFrameWritesNoThumbnail) {
  open();
  press(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVED SLOT 01");
  EXPECT_TRUE(kit::Exists(dir_.file("slot0.sst")));
  EXPECT_FALSE(kit::Exists(dir_.file("slot0.sst.thumb")));
}

struct Probe {
  int x, y;
  uint32_t colour;
  const char* what;
};

// Indexes without a bounds check, so probes must lie inside the panel. EXPECT lets the remaining
// probes run after a miss.
void expect_pixels(const uint32_t* px, std::initializer_list<Probe> probes) {
  for (const Probe& p : probes) EXPECT_EQ(px[p.y * kSaveMenuWidth + p.x], p.colour) << p.what;
}

TEST_F(Browser, PanelShowsRowsThumbnailsAndStatusAndIsWrittenAsPng) {
  // Frames are sampled only while closed; the thumbnail is the last one before opening.
  std::vector<uint32_t> f = frame(0x00123456);
  // Colours just the even columns of the top row. A thumbnail has half the frame's width and
  // height, so taking each second pixel gives pure red at `t[0]`, while blending neighbours would
  // not.
  for (int x = 0; x < 128; ++x) f[x * 2] = 0xFFFF0000;  // a red top row
  snes_savestate_menu_note_frame(f.data(), 256, 224);
  open();
  // Black, and noted while the menu is open: if it were sampled, the thumbnail checks below would
  // read black.
  snes_savestate_menu_note_frame(frame(0xFF000000).data(), 256, 224);
  snes_savestate_menu_handle_key('2', 0);
  press(kX);
  const std::string thumb = dir_.file("slot1.sst.thumb");
  ASSERT_EQ(kit::ReadFile(thumb).size(), 57356u);
  std::vector<uint32_t> t(kPixels);
  ASSERT_EQ(snes_thumb_read(thumb.c_str(), t.data()), 1);
  EXPECT_EQ(t[0], 0xFFFF0000u);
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
  ASSERT_NE(s, nullptr) << SDL_GetError();
  EXPECT_TRUE(DorvakCaptureWritePng(s, "savestate_browser_panel.png"));
  // Frees the surface alone. SDL_CreateSurfaceFrom borrows `px` without copying, so the pixels
  // have to stay valid up to this call.
  SDL_DestroySurface(s);
  std::printf("panel written to savestate_browser_panel.png\n");
}

TEST_F(Browser, StatusLineIsDrawnAndSelectionMovesTheRows) {
  open();
  snes_savestate_menu_handle_key('=', 0);
  press(kX);  // no path for slot 12
  const uint32_t* px = nullptr;
  ASSERT_EQ(snes_savestate_menu_overlay_image(&px, nullptr, nullptr), 1);
  // Counts pixels of the status colour within a strip 180 wide and 8 high in the footer. The loose
  // threshold proves that text was drawn without fixing its glyph shapes.
  int status_ink = 0;
  for (int y = 436; y < 444; ++y)
    for (int x = 20; x < 200; ++x) status_ink += px[y * kSaveMenuWidth + x] == 0xFFFFD24D;
  EXPECT_GT(status_ink, 50);
  // Slot 12 is the third row.
  expect_pixels(px, {{20, 52 + 224, 0xFFFFD24D, "third row selected"}, {20, 52, 0xFF303746, "first row"}});
}

}  // namespace
