// The one place that knows config.ini as a file: which file is selected, how a line reads, how keys
// change in place without disturbing the rest, how the [ActiveMods] list is rewritten, how a menu
// commit replaces the file whole, and how old hotkey entries migrate. Every rewrite goes to a
// temporary file beside the target ("%s.tmp", the commit "%s.pending") that is renamed over it only
// when complete, so a failure always leaves the target as it was. Main thread only.
//
// The selected file may be edited while the game plays. Every write that replaces it first compares
// it with the bytes this run last read at selection or wrote: an edited file is left as it is when
// the write would change nothing of what the run knew, and otherwise is kept as "%s.kept-N" (a hard
// link, else the file itself moved there: no room taken; said through keep_notices.h and
// told to DorvakConfigOnKept) before the write goes on top of the edited text. An edit that can be kept
// nowhere is not written over: the write fails. A file deleted in play is left deleted the same way,
// and otherwise written from DorvakDefaultConfig.
#pragma once

#include <cstddef>

// One key change: a null value removes the key. Section and key compare without ASCII case.
struct ConfigUpdateEntry {
  const char* section;
  const char* key;
  const char* value;
};

// Per entry line, in file order. Section and key arrive trimmed (section without brackets), the
// value trimmed and without one pair of enclosing double quotes.
using DorvakIniCallback = void (*)(void* user, const char* section, const char* key, const char* value);

// The game's default config.ini text (defined by the game module), written when the selected file
// does not exist.
extern const char DorvakDefaultConfig[];

constexpr size_t kDorvakConfigPathMax = 4096;  // including the terminator

// The selected path ("config.ini" until another is selected); never null.
const char* DorvakConfigPath();
// Selects `path` (null: "config.ini"); a path longer than 4095 characters is refused and the
// selection stays. An existing path must be a regular file. A missing one is created from
// DorvakDefaultConfig, written whole to "%s.tmp" and renamed into place.
bool DorvakConfigSelect(const char* path);
// False when the file cannot be loaded; otherwise calls `cb` for every entry and returns true.
bool DorvakIniRead(const char* path, DorvakIniCallback cb, void* user);
// As DorvakIniRead, on the selected file's text as this run last read (at selection) or wrote it,
// whatever the file holds now; false when the run knows none.
bool DorvakConfigReadKnown(DorvakIniCallback cb, void* user);

// Apply the entries to the selected file. Keys and values holding CR or LF are refused (false, file
// untouched); a value holding "#" or ";" is written inside double quotes unless already quoted, and
// a value that would not read back whole that way (a"#"b) is refused as well. A key is replaced at
// its first line in every appearance of its section, so a repeated section cannot bring back an
// older value. An update that cannot be written is no failure when the reader would not see it
// (every key already holds its value, nothing to remove is there).
bool DorvakConfigUpdate(const ConfigUpdateEntry* entries, size_t count);
// As DorvakConfigUpdate, and drops every listed section (header and lines).
bool DorvakConfigUpdateRemoving(const ConfigUpdateEntry* entries, size_t count, const char* const* sections,
                                size_t section_count);
// Makes [ActiveMods] list exactly these names, in order, right after [Keyboard.Keybinds.Player1].
// An unchanged list is not rewritten.
bool DorvakConfigWriteActiveMods(const char* const* names, size_t count);
// Also false for a name the line reader would not give back as written (leading blank or BOM).
bool DorvakModFilenameValid(const char* name);
// Applies the entries and the mod list to a copy ("%s.pending") and replaces the selected file
// with it once, whole. A commit that cannot be written is no failure when the reader would see no
// change (the keys hold their values, the mod list is the same).
bool DorvakConfigCommitRuntime(const ConfigUpdateEntry* entries, size_t count, const char* const* names,
                               size_t name_count);
// Rewrites old [KeyMap] forms: Load/Save lists into LoadSlotN/SaveSlotN, F-key hotkeys onto the
// digit row, a missing Menu key. An already migrated file is not written.
bool DorvakConfigMigrateHotkeys();
// Called after the player's edit of the selected file was kept aside (the kept file's path), besides
// the keep's notice; null: nobody else is told.
void DorvakConfigOnKept(void (*notify)(const char* kept_path));
