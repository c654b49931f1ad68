// The menu's folders: every path is UTF-8 with a trailing '/', computed once and kept.
#pragma once

#include <cstddef>

// SDL's base path (the executable's folder), or "./" when SDL cannot tell it.
const char* RecompMenuWritableDirectory();
const char* RecompMenuAssetDirectory();
const char* RecompMenuFontDirectory();
const char* RecompMenuButtonDirectory();
bool RecompMenuPathsPrepare();
// The writable directory + "saves/" (never created here) and + "rom/" (created on every call).
const char* RecompMenuSaveDirectory();
const char* RecompMenuRomDirectory();
// A Flatpak-style configuration root: config home when absolute, else home/.var/app/<id>/config/.
// False with out empty when neither applies or the result does not fit.
bool RecompMenuResolveConfigRoot(const char* config_home, const char* home, const char* app_id, char* out,
                                 size_t size);

// Forgets the computed folders and takes the base path from `source` (null: SDL) from now on. The
// source returns null when it cannot tell.
void RecompMenuPathsReset(const char* (*source)());
