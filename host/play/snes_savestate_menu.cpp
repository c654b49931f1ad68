// The save-state browser (see the header): pad and keyboard handling, slot I/O with thumbnails, and
// the panel drawn with the overlay primitives.
#include "host/play/snes_savestate_menu.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/base/dorvak_log.h"
#include "host/config/kyr_config.h"
#include "host/input/keybinds.h"
#include "host/video/snes_osd.h"
#include "host/video/snes_overlay_draw.h"
#include "host/play/play_services.h"

namespace {

// Bits of the pad word in the order keybinds_read_player_runner produces.
constexpr uint32_t kPadB = 1u << 0, kPadSelect = 1u << 2, kPadUp = 1u << 4, kPadDown = 1u << 5, kPadA = 1u << 8,
                   kPadX = 1u << 9, kPadR = 1u << 11;
// A held direction moves at once, again after 350 ms, then every 90 ms.
constexpr int32_t kRepeatDelayMs = 350, kRepeatEveryMs = 90;
constexpr int kThumbPixels = kThumbWidth * kThumbHeight;

// All browser state between polls. live holds the last game picture seen while closed, thumbs one
// picture per slot, and panel the finished drawing. dirty asks for a redraw and scanned says that
// thumbs matches the files.
struct Browser {
  int open = 0;
  int selected = 0;
  // Pad word of the latest poll, from which new presses are found.
  uint32_t previous = 0;
  // Buttons held when the browser closed, hidden from the game until each is released.
  uint32_t guard = 0;
  int repeat_dir = 0;
  int32_t next_repeat = 0;
  char status[48] = {};
  int dirty = 1;
  std::vector<uint32_t> live = std::vector<uint32_t>(kThumbPixels);
  int have_live = 0;
  std::vector<uint32_t> thumbs = std::vector<uint32_t>(size_t(kSaveMenuSlots) * kThumbPixels);
  int have_thumb[kSaveMenuSlots] = {};
  int scanned = 0;
  std::vector<uint32_t> panel = std::vector<uint32_t>(size_t(kSaveMenuWidth) * kSaveMenuHeight);
};

// Built on first use, so the picture buffers are not allocated before something touches the
// browser.
Browser& B() {
  static Browser b;
  return b;
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
// The top byte is widened to unsigned before the shift, because shifting a set high bit into a
// signed int would overflow.
uint32_t get_le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

bool thumb_path(int index, char* buffer, size_t size) {
  char slot[kSaveMenuPathBuffer];
  if (!snes_savestate_menu_slot_path(index, slot, sizeof slot)) return false;
  // A name that would be cut is refused, since a shortened path could point at another file.
  const int n = std::snprintf(buffer, size, "%s.thumb", slot);
  if (n < 0 || size_t(n) >= size) {
    if (size) buffer[0] = 0;
    return false;
  }
  return true;
}

void scan_thumbs() {
  Browser& b = B();
  for (int i = 0; i < kSaveMenuSlots; ++i) {
    char path[kSaveMenuPathBuffer];
    // A refused thumbnail leaves the old pixels in place, so have_thumb must be checked before
    // they are used.
    b.have_thumb[i] = thumb_path(i, path, sizeof path) && snes_thumb_read(path, &b.thumbs[size_t(i) * kThumbPixels]);
  }
  b.scanned = 1;
}

// Size of the slot file, or -1 when it has no path or cannot be examined; mtime filled when >= 0.
long long slot_file_size(int index, time_t* mtime) {
  char path[kSaveMenuPathBuffer];
  if (!snes_savestate_menu_slot_path(index, path, sizeof path)) return -1;
  struct stat st;
  if (stat(path, &st) != 0) return -1;
  if (mtime) *mtime = st.st_mtime;
  return (long long)st.st_size;
}

// format must take exactly one int, the slot number as shown to the player, which is the index
// plus 1.
void set_status(const char* format, int slot) {
  Browser& b = B();
  std::snprintf(b.status, sizeof b.status, format, slot);
  b.dirty = 1;
}

// Clears the message, which belonged to the slot selected before. The index is not checked, so
// callers must keep it in range.
void select_slot(int index) {
  Browser& b = B();
  b.selected = index;
  b.status[0] = 0;
  b.dirty = 1;
}

void save_selected() {
  Browser& b = B();
  const int number = b.selected + 1;
  RtlEnsureSaveDir();
  char path[kSaveMenuPathBuffer];
  if (!snes_savestate_menu_slot_path(b.selected, path, sizeof path) || !RtlSaveSnapshot(path)) {
    set_status("SAVE FAILED: SLOT %02d", number);
    return;
  }
  char thumb[kSaveMenuPathBuffer];
  // The thumbnail is an extra: without a captured picture, or when writing it fails, the save
  // still counts as done.
  if (b.have_live && thumb_path(b.selected, thumb, sizeof thumb)) snes_thumb_write(thumb, b.live.data());
  scan_thumbs();
  set_status("SAVED SLOT %02d", number);
  snes_osd_push_slot_saved(number);
}

void load_selected() {
  Browser& b = B();
  const int number = b.selected + 1;
  RtlEnsureSaveDir();
  char path[kSaveMenuPathBuffer];
  // A missing file, a file of zero bytes and a slot without a path are all reported as empty.
  if (slot_file_size(b.selected, nullptr) <= 0 || !snes_savestate_menu_slot_path(b.selected, path, sizeof path)) {
    set_status("SLOT %02d IS EMPTY", number);
    snes_osd_push_slot_empty(number);
    return;
  }
  if (RtlLoadSnapshot(path)) {
    snes_osd_push_slot_loaded(number);
    // Closing also guards the buttons still held, so the A press that loaded the slot does not
    // reach the game. A failed load leaves the browser open with a message.
    snes_savestate_menu_close();
    return;
  }
  set_status("LOAD FAILED: SLOT %02d", number);
}

void draw_row(int r, int index) {
  Browser& b = B();
  uint32_t* px = b.panel.data();
  const int W = kSaveMenuWidth, H = kSaveMenuHeight;
  // Rows start at 52, 164 and 276 and are 106 high, so the last ends at 382, just above the footer
  // at 388.
  const int top = 52 + 112 * r;
  const bool sel = index == b.selected;
  snes_ovl_fill_rect(px, W, H, 20, top, 472, 106, sel ? 0xFF2B2830 : 0xFF191D27);
  snes_ovl_stroke_rect(px, W, H, 20, top, 472, 106, sel ? 0xFFFFD24D : 0xFF303746);
  char text[32];
  std::snprintf(text, sizeof text, "SLOT %02d", index + 1);
  snes_ovl_draw_text(px, W, H, 32, top + 14, text, sel ? 0xFFFFD24D : 0xFFE2E5EB, 1);
  time_t mtime = 0;
  // Examines the slot file on every redraw, so the date and saved mark are as fresh as the last
  // redraw.
  const bool saved = slot_file_size(index, &mtime) > 0;
  const int bx = 108, by = top + 3, bw = 116, bh = 100;
  if (b.have_thumb[index]) {
    // Scales by picking the nearest source pixel with integer division, which keeps both indexes
    // inside the thumbnail, and forces alpha to opaque.
    const uint32_t* t = &b.thumbs[size_t(index) * kThumbPixels];
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x)
        px[size_t(by + y) * W + bx + x] = t[(y * kThumbHeight / bh) * kThumbWidth + x * kThumbWidth / bw] | 0xFF000000u;
    snes_ovl_stroke_rect(px, W, H, bx, by, bw, bh, 0xFF3A4352);
  } else {
    snes_ovl_fill_rect(px, W, H, bx, by, bw, bh, 0xFF242A35);
    snes_ovl_stroke_rect(px, W, H, bx, by, bw, bh, 0xFF3A4352);
    snes_ovl_draw_text(px, W, H, 142, top + 46, saved ? "SAVED" : "NEW", saved ? 0xFF9AA3B2 : 0xFF707887, 1);
  }
  char date[32] = "NEW SLOT";
  if (saved) {
    struct tm local;
    if (localtime_r(&mtime, &local)) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
  }
  snes_ovl_draw_text(px, W, H, 242, top + 42, date, sel ? 0xFFFFFFFF : 0xFFB2B8C2, 1);
  if (sel) snes_ovl_draw_text(px, W, H, 420, top + 84, "SELECT", 0xFFFFD24D, 1);
}

// The key bound to pad 1's button (keybinds order), as the panel's font draws it; "" when none.
std::string key_name(int button) {
  // The range test is needed because keybinds_set_button stores any number.
  const uint32_t sc = keybinds_get_button(1, button);
  const char* name = sc != 0 && sc < SDL_SCANCODE_COUNT ? SDL_GetScancodeName(SDL_Scancode(sc)) : "";
  std::string text = name ? name : "";
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Repaints the whole panel from the background up, so nothing of the previous drawing has to be
// erased.
void draw_panel() {
  Browser& b = B();
  uint32_t* px = b.panel.data();
  const int W = kSaveMenuWidth, H = kSaveMenuHeight;
  snes_ovl_fill_rect(px, W, H, 0, 0, W, H, 0xFF0F1118);
  snes_ovl_fill_rect(px, W, H, 0, 0, 512, 40, 0xFF171B25);
  snes_ovl_draw_text(px, W, H, 20, 12, "SAVE STATES", 0xFFFFD24D, 2);
  snes_ovl_draw_text(px, W, H, 384, 16, "SELECT+R MENU", 0xFFB8BDC8, 1);
  // Thumbnails are read at the first drawing after opening, not on every redraw.
  if (!b.scanned) scan_thumbs();
  const int first = snes_savestate_menu_first_row(b.selected);
  char page[32];
  snes_savestate_menu_page_line(b.selected, page, sizeof page);
  snes_ovl_draw_text(px, W, H, 20, 42, page, 0xFF7F8796, 1);
  for (int r = 0; r < 3; ++r) draw_row(r, first + r);
  snes_ovl_fill_rect(px, W, H, 0, 388, 512, 60, 0xFF171B25);
  snes_ovl_draw_button(px, W, H, 20, 398, 'A', 0xFF6BE06B);
  snes_ovl_draw_button(px, W, H, 116, 398, 'X', 0xFF5FA8FF);
  snes_ovl_draw_button(px, W, H, 212, 398, 'B', 0xFFFF6B6B);
  snes_ovl_draw_text(px, W, H, 44, 402, "LOAD", 0xFFE2E5EB, 1);
  snes_ovl_draw_text(px, W, H, 140, 402, "SAVE", 0xFFE2E5EB, 1);
  snes_ovl_draw_text(px, W, H, 236, 402, "BACK", 0xFFE2E5EB, 1);
  snes_ovl_draw_text(px, W, H, 316, 402, "UP DOWN SLOT", 0xFF7F8796, 1);
  char keys[96];
  snes_savestate_menu_key_line(keys, sizeof keys);
  snes_ovl_draw_text(px, W, H, 20, 422, keys, 0xFFB8BDC8, 1);
  if (b.status[0]) snes_ovl_draw_text(px, W, H, 20, 436, b.status, 0xFFFFD24D, 1);
  b.dirty = 0;
}

}  // namespace

bool snes_savestate_menu_slot_path(int index, char* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  buffer[0] = 0;
  // Ask for the path in a generous buffer so a path longer than ours is seen whole and refused.
  char full[4096];
  full[0] = 0;
  RtlSaveSlotPath(index, full, sizeof full);
  full[sizeof full - 1] = 0;
  const size_t n = std::strlen(full);
  // Refuses an empty path, one that fills the large buffer and may itself have been cut, and one
  // that leaves no room for the terminator. The caller's buffer then holds an empty string.
  if (n == 0 || n + 1 >= sizeof full || n >= size) return false;
  std::memcpy(buffer, full, n + 1);
  return true;
}

// Writes a 12-byte header, the tag followed by width and height, then 4 bytes per pixel. Numbers
// are stored lowest byte first, so the file does not depend on the machine's byte order.
int snes_thumb_write(const char* path, const uint32_t* pixels) {
  if (!path || !*path || !pixels) return 0;
  std::vector<uint8_t> bytes(kThumbFileSize);
  std::memcpy(bytes.data(), "STHB", 4);
  put_le32(&bytes[4], kThumbWidth);
  put_le32(&bytes[8], kThumbHeight);
  for (int i = 0; i < kThumbPixels; ++i) put_le32(&bytes[12 + 4 * size_t(i)], pixels[i]);
  FILE* f = DorvakLogOpen(path, "wb");
  if (!f) return 0;
  const bool ok = DorvakLogWrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The close stands first in the test so that it also runs after a short write; its result counts
  // because buffered data may fail to reach the disk only then.
  return DorvakLogClose(f) == 0 && ok;
}

int snes_thumb_read(const char* path, uint32_t* pixels) {
  if (!path || !*path || !pixels) return 0;
  FILE* f = DorvakLogOpen(path, "rb");
  if (!f) return 0;
  std::vector<uint8_t> bytes(kThumbFileSize);
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  DorvakLogClose(f);
  // Everything is checked before the first pixel is stored, so a short or foreign file leaves the
  // caller's pixels untouched.
  if (got != bytes.size() || std::memcmp(bytes.data(), "STHB", 4) != 0 || get_le32(&bytes[4]) != kThumbWidth ||
      get_le32(&bytes[8]) != kThumbHeight)
    return 0;
  for (int i = 0; i < kThumbPixels; ++i) pixels[i] = get_le32(&bytes[12 + 4 * size_t(i)]);
  return 1;
}

// Keeps the selected slot in the middle of the three rows except at the ends: index 5 gives first
// row 4, index 0 gives 0, and the last index gives kSaveMenuSlots - 3.
int snes_savestate_menu_first_row(int selected) {
  const int first = selected - 1;
  return first < 0 ? 0 : first > kSaveMenuSlots - 3 ? kSaveMenuSlots - 3 : first;
}

void snes_savestate_menu_page_line(int selected, char* buffer, size_t size) {
  const int first = snes_savestate_menu_first_row(selected);
  // Index 5 gives first row 4 and so the text starts "05-07".
  std::snprintf(buffer, size, "%02d-%02d / %02d", first + 1, first + 3, kSaveMenuSlots);
}

void snes_savestate_menu_key_line(char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  // The keyboard drives the pad's buttons only while pad 1 plays from it; Escape, Backspace and
  // the digits always work.
  std::vector<std::string> parts;
  if (g_config.source[0] == 1) {
    constexpr int kA = 0, kX = 2, kUp = 8, kDown = 9;
    const std::string up = key_name(kUp), down = key_name(kDown), load = key_name(kA), save = key_name(kX);
    // Keys W and S give "W/S SLOT"; with only one of them bound, its name stands alone without the
    // slash.
    if (up == "UP" && down == "DOWN") parts.push_back("ARROWS SLOT");
    else if (!up.empty() || !down.empty()) parts.push_back(up + (up.empty() || down.empty() ? "" : "/") + down + " SLOT");
    if (!load.empty()) parts.push_back(load + " LOAD");
    if (!save.empty()) parts.push_back(save + " SAVE");
  }
  parts.push_back("ESC BACK");
  // Must stay the last part, because the shortest form of the line drops whatever was added last.
  parts.push_back("1-9 JUMP");
  // Two spaces between parts while the line fits the panel, else one, else without the digits (the
  // least needed); a line longer still is cut at the panel's edge.
  constexpr size_t kFits = (kSaveMenuWidth - 20) / 8;
  const auto joined = [&](const char* gap, size_t count) {
    std::string line = "KEYS:";
    for (size_t i = 0; i < count; ++i) line += (i ? gap : " ") + parts[i];
    return line;
  };
  std::string line = joined("  ", parts.size());
  if (line.size() > kFits) line = joined(" ", parts.size());
  if (line.size() > kFits) line = joined(" ", parts.size() - 1);
  std::snprintf(buffer, size, "%s", line.c_str());
}

int snes_savestate_menu_is_open() { return B().open; }
int snes_savestate_menu_selected() { return B().selected; }
const char* snes_savestate_menu_status() { return B().status; }

// Opens on the poll that completes Select+R, so holding the chord does not open the browser again.
// previous is shared with poll_nav and is updated here even while open; giving both the same pad
// word in one pass would leave poll_nav with no new presses.
int snes_savestate_menu_poll_open(uint32_t pad) {
  Browser& b = B();
  const uint32_t prev = b.previous;
  b.previous = pad;
  if (b.open) return 0;
  const uint32_t chord = kPadSelect | kPadR;
  if ((pad & chord) != chord || (prev & chord) == chord) return 0;
  b.open = 1;
  b.status[0] = 0;
  // Forces the thumbnails to be read again, as the files may have changed since the last opening.
  b.scanned = 0;
  b.repeat_dir = 0;
  b.dirty = 1;
  return 1;
}

void snes_savestate_menu_close() {
  Browser& b = B();
  b.open = 0;
  b.repeat_dir = 0;
  // Takes the pad word of the latest poll, which also covers a close from the keyboard.
  b.guard = b.previous;
  b.status[0] = 0;
  b.dirty = 1;
}

// Handles at most one action per poll, in the order close, load, save, move.
void snes_savestate_menu_poll_nav(uint32_t pad, int32_t now_ms) {
  Browser& b = B();
  const uint32_t fresh = pad & ~b.previous;
  b.previous = pad;
  if (!b.open) return;
  const uint32_t chord = kPadSelect | kPadR;
  // The chord counts when one of its buttons is newly pressed while both are down. The press that
  // opened the browser is already in previous, so it cannot close it again.
  if (((fresh & chord) && (pad & chord) == chord) || (fresh & kPadB)) {
    snes_savestate_menu_close();
    return;
  }
  if (fresh & kPadA) {
    load_selected();
    return;
  }
  if (fresh & kPadX) {
    save_selected();
    return;
  }
  // Down wins when both directions are held.
  const int dir = (pad & kPadDown) ? 1 : (pad & kPadUp) ? -1 : 0;
  if (dir == 0) {
    b.repeat_dir = 0;
    return;
  }
  if (dir != b.repeat_dir) {
    b.repeat_dir = dir;
    b.next_repeat = int32_t(uint32_t(now_ms) + kRepeatDelayMs);
  } else {
    // The wrapped difference stays right when the millisecond clock overflows. A press at 1000
    // sets 1350; a poll at 1349 gives -1 and waits, one at 1350 moves and sets 1440.
    if (int32_t(uint32_t(now_ms) - uint32_t(b.next_repeat)) < 0) return;
    b.next_repeat = int32_t(uint32_t(now_ms) + kRepeatEveryMs);
  }
  // Adding the slot count makes Up from the first slot wrap to the last.
  select_slot((b.selected + dir + kSaveMenuSlots) % kSaveMenuSlots);
}

void snes_savestate_menu_handle_key(int key, int repeat) {
  if (!B().open || repeat) return;
  // 8 is Backspace and 27 is Escape.
  if (key == 8 || key == 27) {
    snes_savestate_menu_close();
  } else if (key >= '1' && key <= '9') {
    select_slot(key - '1');
  } else if (key == '0') {
    select_slot(9);
  } else if (key == '-') {
    select_slot(10);
  } else if (key == '=') {
    select_slot(11);
  }
}

// Call it on every pass so that releases are seen. With A (0x100) guarded and pad 0x101, the game
// gets 0x001; once A is up its guard bit clears and the next press goes through.
uint32_t snes_savestate_menu_filter_guest_input(uint32_t pad) {
  Browser& b = B();
  const uint32_t out = pad & ~b.guard;
  b.guard &= pad;
  return out;
}

void snes_savestate_menu_note_frame(const uint32_t* pixels, int width, int height) {
  Browser& b = B();
  // Ignored while open, so a save made in the browser gets the picture from before it opened.
  if (b.open || !pixels || width < 1 || height < 1) return;
  for (int y = 0; y < kThumbHeight; ++y) {
    // Rows are taken to be exactly width pixels apart. Each thumbnail pixel copies one source
    // pixel.
    const uint32_t* row = pixels + size_t(y * height / kThumbHeight) * width;
    for (int x = 0; x < kThumbWidth; ++x) b.live[size_t(y) * kThumbWidth + x] = row[x * width / kThumbWidth] | 0xFF000000u;
  }
  b.have_live = 1;
}

int snes_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
  Browser& b = B();
  if (!b.open) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
  }
  if (b.dirty) draw_panel();
  // Lends the browser's own buffer; the pointer is good until snes_savestate_menu_reset, and a
  // later redraw changes its contents.
  if (pixels) *pixels = b.panel.data();
  if (width) *width = kSaveMenuWidth;
  if (height) *height = kSaveMenuHeight;
  return 1;
}

// Also drops the guard, the captured picture and the selected slot, and replaces every buffer.
void snes_savestate_menu_reset() { B() = Browser(); }
