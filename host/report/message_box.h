// Message boxes of the desktop host (SDL's). With no display to show them on, they fail at once
// and the caller's console text is all the user gets.
#pragma once

enum class HostBoxKind { Error, Warning, Information };

// True when a window can be shown: a video driver other than "offscreen"/"dummy" is running, or,
// before SDL's video starts, a display is named in the environment and no headless driver is asked for.
bool host_display_available();
// Modal box with one button; false when nothing was shown. With DORVAK_BOX_LOG set, each request's
// title is also appended to that file, shown or not.
bool host_message_box(HostBoxKind kind, const char* title, const char* text);
