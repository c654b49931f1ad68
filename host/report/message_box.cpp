/*
 * Shows a modal SDL message box when a display exists, and otherwise reports failure so that the
 * caller can fall back on other output. A request goes first to the optional log, then through the
 * display check, and only then is its text wrapped and handed to SDL. Wrapping works line by line
 * and counts characters instead of bytes, so accented text does not break early. No state is kept
 * between calls.
 */
#include "host/report/message_box.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool headless_driver(const char* name) {
  return name && (strcmp(name, "offscreen") == 0 || strcmp(name, "dummy") == 0);
}

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), so "é", two bytes
// long, counts as one.
size_t chars(std::string_view s) {
  size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// One line without its LF, broken at the spaces where the next word would run past `width`.
void wrap_line(std::string_view line, size_t width, std::string& out) {
  if (chars(line) <= width) {
    out += line;
    return;
  }
  size_t used = 0;     // characters on the line being written
  size_t pending = 0;  // spaces read and not written yet: a break takes them
  for (size_t at = 0;;) {
    const size_t space = line.find(' ', at);
    const std::string_view word = line.substr(at, space == std::string_view::npos ? space : space - at);
    const size_t n = chars(word);
    if (n > 0) {
      // Pending spaces count towards the width: with width 10, 6 used, 1 pending and a word of 4,
      // the sum of 11 breaks the line. Testing used > 0 keeps an overlong first word from leaving
      // an empty line before it.
      if (used > 0 && used + pending + n > width) {
        out += '\n';
        used = pending = 0;
      }
      out.append(pending, ' ');
      out += word;
      used += pending + n;
      pending = 0;
    }
    if (space == std::string_view::npos) break;
    ++pending;
    at = space + 1;
  }
  out.append(pending, ' ');
}

}  // namespace

std::string host_box_wrap(std::string_view text, size_t width) {
  std::string out;
  for (size_t start = 0;;) {
    const size_t lf = text.find('\n', start);
    // A length of npos takes the rest of the text. Empty text gives an empty string, and a final
    // LF is kept.
    wrap_line(text.substr(start, lf == std::string_view::npos ? lf : lf - start), width, out);
    if (lf == std::string_view::npos) return out;
    out += '\n';
    start = lf + 1;
  }
}

bool host_display_available() {
  // Once video runs, the driver in use decides and the environment is not consulted.
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && !headless_driver(driver);
  }
  const char* asked = getenv("SDL_VIDEO_DRIVER");
  if (asked && *asked && headless_driver(asked)) return false;
  const char* x11 = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

bool host_message_box(HostBoxKind kind, const char* title, const char* text) {
  // Tests read which boxes were asked for, also where no display can show them: one title a line.
  if (const char* log = getenv("DORVAK_BOX_LOG"); log && *log) {
    if (FILE* f = fopen(log, "ab")) {
      fprintf(f, "%s\n", title ? title : "");
      fclose(f);
    }
  }
  if (!host_display_available()) return false;
  SDL_MessageBoxFlags flags = kind == HostBoxKind::Error     ? SDL_MESSAGEBOX_ERROR
                              : kind == HostBoxKind::Warning ? SDL_MESSAGEBOX_WARNING
                                                             : SDL_MESSAGEBOX_INFORMATION;
  const std::string shown = host_box_wrap(text ? text : "");
  return SDL_ShowSimpleMessageBox(flags, title ? title : "", shown.c_str(), nullptr);
}
