// Message boxes of the desktop host (SDL's). With no display to show them on, they fail at once
// and the caller's console text is all the user gets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum class HostBoxKind { Error, Warning, Information };

// True when a window can be shown: a video driver other than "offscreen"/"dummy" is running, or,
// before SDL's video starts, a display is named in the environment and no headless driver is asked for.
bool host_display_available();
// Modal box with one button; false when nothing was shown. With DORVAK_BOX_LOG set, each request's
// title is also appended to that file, shown or not.
// The text is shown wrapped (host_box_wrap), so that a box fits a small screen.
bool host_message_box(HostBoxKind kind, const char* title, const char* text);

// Characters a box line holds before it wraps: about 500 px in SDL's X11 box.
constexpr size_t kHostBoxLineChars = 70;
// `text` with each line longer than `width` characters (UTF-8 sequences count one) broken at spaces.
// Its own line breaks stay; a word longer than a line, such as a path, stays whole on a line of its own.
std::string host_box_wrap(std::string_view text, size_t width = kHostBoxLineChars);
