#include "host/config/dorvak_config.h"

#include <SDL3/SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/dorvak_log.h"
#include "host/base/keep_notices.h"
#include "host/base/platform.h"
#include "host/base/util.h"

namespace {

char s_path[kDorvakConfigPathMax] = "config.ini";

constexpr size_t kMaxSectionName = 127;

bool is_space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool eq_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

enum class LineKind { kNone, kHeader, kEntry };

// Reads one line (without its LF) by the file's line grammar. `section` is the current section on
// entry and the section after this line on return.
LineKind parse_line(std::string_view raw, std::string& section, std::string& key, std::string& value) {
  std::string_view s = trim(raw);
  if (s.substr(0, 3) == "\xEF\xBB\xBF") s = trim(s.substr(3));
  if (s.empty() || s.front() == '#' || s.front() == ';') return LineKind::kNone;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && (s[i] == '#' || s[i] == ';')) {
      s = trim(s.substr(0, i));
      break;
    }
  }
  if (s.front() == '[') {
    size_t close = s.find(']');
    if (close == std::string_view::npos) {
      section.clear();
    } else {
      section = std::string(trim(s.substr(1, close - 1)).substr(0, kMaxSectionName));
    }
    return LineKind::kHeader;
  }
  size_t eq = s.find('=');
  if (eq != std::string_view::npos) {
    key = std::string(trim(s.substr(0, eq)));
    std::string_view v = trim(s.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    value = std::string(v);
    return LineKind::kEntry;
  }
  if (eq_nocase(section, "ActiveMods")) {
    key = std::string(s);
    value.clear();
    return LineKind::kEntry;
  }
  return LineKind::kNone;
}

// Calls fn(raw line) for every LF-separated line; a final line without LF counts too.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      fn(text);
      return;
    }
    fn(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
}

struct FileText {
  uint8_t* data = nullptr;
  size_t size = 0;
  ~FileText() { free(data); }
  bool load(const char* path) {
    data = ReadWholeFile(path, &size);
    if (!data) SDL_SetError("cannot read %s", path);
    return data != nullptr;
  }
  std::string_view view() const { return {reinterpret_cast<const char*>(data), size}; }
};

bool make_path(char* out, size_t size, const char* path, const char* suffix) {
  int n = snprintf(out, size, "%s%s", path, suffix);
  if (n < 0 || size_t(n) >= size) {
    SDL_SetError("path too long: %s", path);
    return false;
  }
  return true;
}

// A file written beside its target and renamed over it only when every byte went out and the
// file closed cleanly. Anything else removes the partial file and leaves the target alone.
class ReplaceFile {
 public:
  ReplaceFile() = default;
  ReplaceFile(const ReplaceFile&) = delete;
  ReplaceFile& operator=(const ReplaceFile&) = delete;
  ~ReplaceFile() { abandon(); }

  bool open(const char* target, const char* suffix) {
    if (!make_path(temp_, sizeof temp_, target, suffix)) return false;
    file_ = DorvakLogOpen(temp_, "wb");
    if (!file_) {
      SDL_SetError("cannot write %s: %s", temp_, strerror(errno));
      return false;
    }
    created_ = true;
    return true;
  }
  void write(std::string_view s) {
    if (ok_ && !s.empty() && DorvakLogWrite(s.data(), 1, s.size(), file_) != s.size()) {
      SDL_SetError("write to %s failed: %s", temp_, strerror(errno));
      ok_ = false;
    }
    if (ok_) text_.append(s);
  }
  // Every byte written so far: the target's text once committed.
  const std::string& text() const { return text_; }
  // Closes and renames over `target`; false (and the partial file removed) on any failure.
  bool commit(const char* target) {
    return commit(target, [] { return true; });
  }
  // The same, with `before()` called once the file is whole and closed, right before the rename: false
  // from it stops the commit.
  template <typename Before>
  bool commit(const char* target, Before&& before) {
    FILE* f = file_;
    file_ = nullptr;
    if (DorvakLogClose(f) != 0 && ok_) {
      SDL_SetError("closing %s failed: %s", temp_, strerror(errno));
      ok_ = false;
    }
    if (ok_ && before() && SDL_RenamePath(temp_, target)) {
      created_ = false;
      return true;
    }
    abandon();
    return false;
  }

 private:
  void abandon() {
    if (file_) DorvakLogClose(file_);
    file_ = nullptr;
    // unlink, not remove: a directory squatting on the name is not ours to delete.
    if (created_) unlink(temp_);
    created_ = false;
  }

  char temp_[kDorvakConfigPathMax + 16] = {};
  std::string text_;
  FILE* file_ = nullptr;
  bool created_ = false;
  bool ok_ = true;
};

// The selected file's bytes as this run last read them (at selection) or wrote them. A file that
// no longer holds them was changed by someone else while the game played: the player's editor, a
// copy, a sync tool. Plain reads leave this alone: they only look.
std::string s_known;
bool s_known_set = false;
void (*s_on_kept)(const char* kept_path) = nullptr;

void remember(std::string_view text) {
  s_known.assign(text.data(), text.size());
  s_known_set = true;
}

void forget() {
  s_known.clear();
  s_known_set = false;
}

// The file as a write finds it. The selected file gone since the run knew it was deleted while the
// game played (the player going back to the defaults): the write goes on from the default text.
struct Found {
  FileText file;
  bool deleted = false;
  bool load(const char* path, bool selected) {
    if (file.load(path)) return true;
    struct stat st;
    deleted = selected && s_known_set && lstat(path, &st) != 0 && errno == ENOENT;
    return deleted;
  }
  std::string_view view() const { return deleted ? std::string_view(DorvakDefaultConfig) : file.view(); }
};

// Where the player's edit went before a write on top of it: a second name of the edited file (a hard
// link), or the file itself moved to that name, which leaves the selected name free until the written
// text's rename.
struct Kept {
  std::string name;  // empty: nowhere
  bool moved = false;
};

// The edited file under the first free "<selected>.kept-N": a hard link, else (a folder without
// links, a file this user may not link) the file itself moved there. Neither takes room a save
// needs, and a moved edit goes back where the write on top of it fails. Every writer replaces the
// selected file by a rename, so a link never shares the inode with the file written next.
Kept keep_aside() {
  int error = EEXIST;
  for (int n = 1; n < 1000; ++n) {
    char name[kDorvakConfigPathMax + 16];
    if (snprintf(name, sizeof name, "%s.kept-%d", s_path, n) >= int(sizeof name)) {
      error = ENAMETOOLONG;
      break;
    }
    struct stat st;
    if (lstat(name, &st) == 0) continue;
    if (link(s_path, name) == 0) return {name, false};
    if (errno == EEXIST) continue;
    if (platform_rename_noreplace(s_path, name)) return {name, true};
    if (errno == EEXIST) continue;
    error = errno;
    break;
  }
  SDL_SetError("cannot keep %s beside it: %s", s_path, strerror(error));
  return {};
}

// Stands before a write that replaces the selected file, whose bytes are `text`.
class EditGuard {
 public:
  enum Verdict { kWrite, kLeave };
  EditGuard() = default;
  EditGuard(const EditGuard&) = delete;
  EditGuard& operator=(const EditGuard&) = delete;
  ~EditGuard() { drop(); }

  // `changes(known)` tells whether the write would change what the remembered text reads as. A file
  // edited since is left alone when it would not (the run changed nothing this writer stores);
  // otherwise the edit is kept aside (by keep()) and the write goes on top of it. A file deleted since
  // (`deleted`: the player going back to the defaults) is left deleted the same way; otherwise the
  // write goes on from the default text, with nothing of the player's to keep.
  template <typename Changes>
  Verdict check(std::string_view text, bool deleted, Changes&& changes) {
    if (!s_known_set || (!deleted && text == s_known)) return kWrite;
    if (!changes(std::string_view(s_known))) return kLeave;
    keep_ = !deleted;
    return kWrite;
  }
  // Called once the new text is whole in its temporary, right before the rename over the selected
  // file: an edit moved aside (no link possible) leaves the folder without the file only between
  // these two renames. False, with the reason, when the edit can be kept nowhere.
  bool keep() {
    if (!keep_) return true;
    keep_ = false;
    kept_ = keep_aside();
    return !kept_.name.empty();
  }
  // After the write: `replaced` with the file now `written`, or not replaced at all, when the edit
  // is still the file and a kept name would only be its second name.
  void done(bool replaced, std::string_view written) {
    if (!replaced) {
      drop();
      return;
    }
    remember(written);
    say();
  }

 private:
  // Says where the edit is kept, once.
  void say() {
    if (kept_.name.empty()) return;
    const std::string kept = std::move(kept_.name);
    kept_ = {};
    const size_t slash = kept.find_last_of('/');
    KeepNoticeSay(std::string("[config] ") + s_path + " changed while the game played: it is kept as " + kept + ".",
                  "Settings edited in play kept as " + kept.substr(slash == std::string::npos ? 0 : slash + 1));
    if (s_on_kept) s_on_kept(kept.c_str());
  }
  void drop() {
    if (kept_.name.empty()) return;
    if (!kept_.moved) {
      unlink(kept_.name.c_str());
      kept_ = {};
      return;
    }
    // The edit goes back to its name; where a file came there meanwhile it stays kept, and is said.
    const int why = errno;
    if (platform_rename_noreplace(kept_.name.c_str(), s_path)) kept_ = {};
    say();
    errno = why;
  }
  bool keep_ = false;
  Kept kept_;
};

bool has_line_break(const char* s) { return s && strpbrk(s, "\r\n") != nullptr; }

// A value with a comment mark goes inside double quotes so it reads back whole.
std::string format_value(const char* value) {
  size_t n = strlen(value);
  bool quoted = n >= 2 && value[0] == '"' && value[n - 1] == '"';
  if (!quoted && strpbrk(value, "#;")) return std::string("\"") + value + "\"";
  return value;
}

// The value as the reader gives it back once written: trimmed, one pair of enclosing quotes gone.
std::string_view read_back_value(const char* value) {
  std::string_view want = trim(value);
  if (want.size() >= 2 && want.front() == '"' && want.back() == '"') want = want.substr(1, want.size() - 2);
  return want;
}

// Whether the line written for the entry reads back as its key and value. Blanks around the value
// are never kept, and a value the caller already put in quotes asks to be stored quoted, so both
// are compared the way the reader gives them back. Quotes inside a value can end the quoted text
// early (a"#"b would read back as a); such a value is not written.
bool entry_reads_back(const ConfigUpdateEntry& e) {
  if (!e.value) return true;
  std::string section, key, value;
  if (parse_line(std::string(e.key) + " = " + format_value(e.value), section, key, value) != LineKind::kEntry)
    return false;
  return key == trim(e.key) && value == read_back_value(e.value);
}

bool entries_writable(const ConfigUpdateEntry* entries, size_t count) {
  if (count && !entries) return false;
  for (size_t i = 0; i < count; ++i) {
    const ConfigUpdateEntry& e = entries[i];
    if (!e.section || !e.key || has_line_break(e.section) || has_line_break(e.key) || has_line_break(e.value)) {
      SDL_SetError("config entry holds a line break or is incomplete");
      return false;
    }
    if (!entry_reads_back(e)) {
      SDL_SetError("config value of %s would not read back whole", e.key);
      return false;
    }
  }
  return true;
}

void write_entry(ReplaceFile& out, const ConfigUpdateEntry& e) {
  out.write(e.key);
  out.write(" = ");
  out.write(format_value(e.value));
  out.write("\n");
}

// Whether the update would leave the file as the reader sees it: every key to set already holds its
// value wherever its section has it (and is there at least once), no key or section to remove has
// an entry, and the section of every key to remove is there (one that is not gets its empty header
// appended). Such an update that cannot be written (on a full disk, say) loses nothing.
bool reads_unchanged(std::string_view text, const ConfigUpdateEntry* entries, size_t count, const char* const* removed,
                     size_t removed_count) {
  std::vector<bool> found(count, false);
  bool same = true;
  std::string section, key, value;
  for_each_line(text, [&](std::string_view raw) {
    if (!same) return;
    const LineKind kind = parse_line(raw, section, key, value);
    if (kind == LineKind::kHeader)
      for (size_t i = 0; i < count; ++i)
        if (!entries[i].value && eq_nocase(entries[i].section, section)) found[i] = true;
    if (kind != LineKind::kEntry) return;
    for (size_t i = 0; i < removed_count; ++i)
      if (removed[i] && eq_nocase(section, removed[i])) same = false;
    for (size_t i = 0; same && i < count; ++i) {
      if (!eq_nocase(entries[i].section, section) || !eq_nocase(entries[i].key, key)) continue;
      found[i] = true;
      same = entries[i].value && value == read_back_value(entries[i].value);
    }
  });
  for (size_t i = 0; same && i < count; ++i) same = found[i];
  return same;
}

// `result` receives the new text once it has replaced the file; `guard` keeps an edit aside first.
bool write_update(const char* path, std::string_view text, const ConfigUpdateEntry* entries, size_t count,
                  const char* const* removed, size_t removed_count, std::string* result, EditGuard& guard) {
  std::vector<bool> written(count, false);
  ReplaceFile out;
  if (!out.open(path, ".tmp")) return false;

  auto is_removed = [&](std::string_view section) {
    for (size_t i = 0; i < removed_count; ++i)
      if (removed[i] && eq_nocase(section, removed[i])) return true;
    return false;
  };
  // Writes the pending entries of a section being left and marks all of its entries done.
  auto flush = [&](std::string_view section) {
    for (size_t i = 0; i < count; ++i) {
      if (!eq_nocase(entries[i].section, section)) continue;
      if (!written[i] && entries[i].value) write_entry(out, entries[i]);
      written[i] = true;
    }
  };

  // A section may appear more than once, and the reader takes a key's last occurrence. An updated
  // key is therefore written at its first occurrence in every appearance of its section; later
  // occurrences within one appearance are dropped. Otherwise a legacy spelling of the key in some
  // section between two appearances would win over the value just stored.
  std::vector<bool> in_this_header(count, false);
  std::string current, section, key, value;
  for_each_line(text, [&](std::string_view raw) {
    section = current;
    LineKind kind = parse_line(raw, section, key, value);
    if (kind == LineKind::kHeader) {
      if (!eq_nocase(section, current)) flush(current);
      in_this_header.assign(count, false);
    }
    current = section;
    if (kind == LineKind::kEntry) {
      for (size_t i = 0; i < count; ++i) {
        if (!eq_nocase(entries[i].section, section) || !eq_nocase(entries[i].key, key)) continue;
        if (!in_this_header[i] && entries[i].value) write_entry(out, entries[i]);
        written[i] = in_this_header[i] = true;
        return;  // the file's line is replaced or removed
      }
    }
    if (is_removed(section)) return;
    out.write(raw);
    out.write("\n");
  });
  flush(current);
  for (size_t i = 0; i < count; ++i) {
    if (written[i]) continue;
    out.write("\n[");
    out.write(entries[i].section);
    out.write("]\n");
    flush(entries[i].section);
  }
  if (!out.commit(path, [&] { return guard.keep(); })) return false;
  *result = out.text();
  return true;
}

// `selected`: the path is the selected file (not the commit's copy), whose edits in play are guarded.
// `now` (optional) receives the file's text after a success.
bool update_file(const char* path, bool selected, const ConfigUpdateEntry* entries, size_t count,
                 const char* const* removed, size_t removed_count, std::string* now = nullptr) {
  if (!entries_writable(entries, count)) return false;
  Found found;
  if (!found.load(path, selected)) return false;
  const std::string_view text = found.view();
  auto unchanged = [&](std::string_view t) { return reads_unchanged(t, entries, count, removed, removed_count); };
  EditGuard guard;
  const EditGuard::Verdict verdict =
      selected ? guard.check(text, found.deleted, [&](std::string_view known) { return !unchanged(known); })
               : EditGuard::kWrite;
  if (verdict == EditGuard::kLeave) return true;
  std::string written;
  const bool replaced =
      verdict == EditGuard::kWrite && write_update(path, text, entries, count, removed, removed_count, &written, guard);
  if (selected) guard.done(replaced, written);
  if (now) now->assign(replaced ? std::string_view(written) : text);
  return replaced || unchanged(text);
}

// Keys of every [ActiveMods] entry, in file order.
std::vector<std::string> active_mod_keys(std::string_view text) {
  std::vector<std::string> keys;
  std::string section, key, value;
  for_each_line(text, [&](std::string_view raw) {
    if (parse_line(raw, section, key, value) == LineKind::kEntry && eq_nocase(section, "ActiveMods"))
      keys.push_back(key);
  });
  return keys;
}

bool mod_names_valid(const char* const* names, size_t count) {
  if (count && !names) return false;
  for (size_t i = 0; i < count; ++i)
    if (!DorvakModFilenameValid(names[i])) {
      SDL_SetError("invalid mod file name");
      return false;
    }
  return true;
}

// The reader's list of mods is exactly these names, in this order.
bool same_mods(std::string_view text, const char* const* names, size_t count) {
  const std::vector<std::string> keys = active_mod_keys(text);
  bool same = keys.size() == count;
  for (size_t i = 0; same && i < count; ++i) same = keys[i] == names[i];
  return same;
}

// `selected` and `now` as for update_file.
bool write_active_mods_file(const char* path, bool selected, const char* const* names, size_t count,
                            std::string* now = nullptr) {
  if (!mod_names_valid(names, count)) return false;
  Found found;
  if (!found.load(path, selected)) return false;
  const std::string_view view = found.view();
  if (now) now->assign(view);

  // Up to date: the section sits right after the keyboard bindings (or they are absent) and lists
  // exactly these names.
  size_t mods_at = view.find("[ActiveMods]");
  if (mods_at != std::string_view::npos) {
    constexpr std::string_view kKeyboard = "[Keyboard.Keybinds.Player1]";
    size_t kb = view.find(kKeyboard);
    bool placed = kb == std::string_view::npos;
    if (!placed) {
      size_t next = view.find("\n[", kb + kKeyboard.size());
      placed = next != std::string_view::npos && mods_at == next + 1;
    }
    if (placed && same_mods(view, names, count)) return true;
  }

  EditGuard guard;
  if (selected) {
    const EditGuard::Verdict verdict =
        guard.check(view, found.deleted, [&](std::string_view known) { return !same_mods(known, names, count); });
    if (verdict == EditGuard::kLeave) return true;
  }
  ReplaceFile out;
  if (!out.open(path, ".tmp")) return false;
  bool block_written = false;
  auto write_block = [&] {
    out.write("\n[ActiveMods]\n");
    for (size_t i = 0; i < count; ++i) {
      out.write(names[i]);
      out.write("\n");
    }
    block_written = true;
  };
  std::string current, section, key, value;
  for_each_line(view, [&](std::string_view raw) {
    section = current;
    LineKind kind = parse_line(raw, section, key, value);
    if (kind == LineKind::kHeader && !block_written && eq_nocase(current, "Keyboard.Keybinds.Player1") &&
        !eq_nocase(section, current))
      write_block();
    current = section;
    if (eq_nocase(section, "ActiveMods")) return;
    out.write(raw);
    out.write("\n");
  });
  if (!block_written) write_block();
  const bool replaced = out.commit(path, [&] { return guard.keep(); });
  if (selected) guard.done(replaced, out.text());
  if (replaced && now) *now = out.text();
  return replaced;
}

bool path_fits(const char* path) { return strlen(path) < kDorvakConfigPathMax; }

bool create_from_default(const char* path) {
  const size_t size = strlen(DorvakDefaultConfig);
  ReplaceFile out;
  if (!out.open(path, ".tmp")) return false;
  out.write(std::string_view(DorvakDefaultConfig, size));
  if (!out.commit(path)) return false;
  remember(out.text());
  return true;
}

bool ends_with_nocase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && eq_nocase(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

const char* DorvakConfigPath() { return s_path; }

bool DorvakConfigSelect(const char* path) {
  if (!path) path = "config.ini";
  if (!path_fits(path)) {
    SDL_SetError("config path longer than %zu characters", kDorvakConfigPathMax - 1);
    return false;
  }
  memmove(s_path, path, strlen(path) + 1);
  forget();
  struct stat st;
  if (stat(s_path, &st) == 0) {
    if (S_ISREG(st.st_mode)) {
      FileText text;
      if (text.load(s_path)) remember(text.view());
      return true;
    }
    SDL_SetError("%s: not a regular file", s_path);
    return false;
  }
  if (errno != ENOENT) {
    SDL_SetError("cannot read %s: %s", s_path, strerror(errno));
    return false;
  }
  return create_from_default(s_path);
}

namespace {

void read_entries(std::string_view text, DorvakIniCallback cb, void* user) {
  std::string section, key, value;
  for_each_line(text, [&](std::string_view raw) {
    if (parse_line(raw, section, key, value) == LineKind::kEntry && cb)
      cb(user, section.c_str(), key.c_str(), value.c_str());
  });
}

}  // namespace

bool DorvakIniRead(const char* path, DorvakIniCallback cb, void* user) {
  if (!path) return false;
  FileText text;
  if (!text.load(path)) return false;
  read_entries(text.view(), cb, user);
  return true;
}

bool DorvakConfigReadKnown(DorvakIniCallback cb, void* user) {
  if (!s_known_set) return false;
  read_entries(s_known, cb, user);
  return true;
}

bool DorvakConfigUpdate(const ConfigUpdateEntry* entries, size_t count) {
  return update_file(s_path, true, entries, count, nullptr, 0);
}

bool DorvakConfigUpdateRemoving(const ConfigUpdateEntry* entries, size_t count, const char* const* sections,
                                size_t section_count) {
  if (section_count && !sections) return false;
  return update_file(s_path, true, entries, count, sections, section_count);
}

bool DorvakConfigWriteActiveMods(const char* const* names, size_t count) {
  return write_active_mods_file(s_path, true, names, count);
}

bool DorvakModFilenameValid(const char* name) {
  if (!name) return false;
  std::string_view s(name);
  if (s.size() < 5 || s.size() > 1023 || s.front() == '/') return false;
  if (!ends_with_nocase(s, ".msu") && !(s.size() > 8 && ends_with_nocase(s, ".snesmod"))) return false;
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || strchr("\\:=#;\"[]", c)) return false;
  // The list is read back line by line: a name the line reader would change (a leading blank or
  // byte-order mark is dropped) would select another mod at the next start.
  std::string section = "ActiveMods", key, value;
  if (parse_line(s, section, key, value) != LineKind::kEntry || key != s) return false;
  while (true) {
    size_t slash = s.find('/');
    std::string_view part = s.substr(0, slash);
    if (part.empty() || part.size() > 255 || part.front() == '.' || part.back() == ' ' || part.back() == '.')
      return false;
    if (slash == std::string_view::npos) return true;
    s.remove_prefix(slash + 1);
  }
}

bool DorvakConfigCommitRuntime(const ConfigUpdateEntry* entries, size_t count, const char* const* names,
                               size_t name_count) {
  char pending[kDorvakConfigPathMax + 16];
  if (!make_path(pending, sizeof pending, s_path, ".pending")) return false;
  if (!entries_writable(entries, count) || !mod_names_valid(names, name_count)) return false;
  Found found;
  if (!found.load(s_path, true)) return false;
  const std::string_view text = found.view();
  auto reads_as_known = [&](std::string_view t) {
    return reads_unchanged(t, entries, count, nullptr, 0) && same_mods(t, names, name_count);
  };
  EditGuard guard;
  const EditGuard::Verdict verdict =
      guard.check(text, found.deleted, [&](std::string_view known) { return !reads_as_known(known); });
  if (verdict == EditGuard::kLeave) return true;
  std::string written;
  auto commit = [&] {
    // The copy is written in place; it only becomes the configuration through the final rename.
    FILE* f = DorvakLogOpen(pending, "wb");
    if (!f) {
      SDL_SetError("cannot write %s: %s", pending, strerror(errno));
      return false;
    }
    bool ok = text.empty() || DorvakLogWrite(text.data(), 1, text.size(), f) == text.size();
    int why = ok ? 0 : errno;
    if (DorvakLogClose(f) != 0 && ok) {
      ok = false;
      why = errno;
    }
    if (!ok) {
      SDL_SetError("write to %s failed: %s", pending, strerror(why ? why : EIO));
      unlink(pending);
      return false;
    }
    if (update_file(pending, false, entries, count, nullptr, 0, &written) &&
        write_active_mods_file(pending, false, names, name_count, &written) && guard.keep() &&
        SDL_RenamePath(pending, s_path))
      return true;
    unlink(pending);
    return false;
  };
  const bool replaced = verdict == EditGuard::kWrite && commit();
  guard.done(replaced, written);
  if (replaced) return true;
  // A commit that cannot be written (on a full disk, say) loses nothing when the reader would see
  // no change: the keys hold their values and the mod list is the same.
  return reads_as_known(text);
}

bool DorvakConfigMigrateHotkeys() {
  constexpr size_t kMaxUpdates = 128;
  struct Update {
    char key[64];
    char value[128];
    bool has_value;
    bool conversion;
  };
  struct State {
    std::vector<Update> updates;
    bool menu = false;
    bool change = false;
    bool load_present[10] = {};
    bool save_present[10] = {};
    std::string load_list, save_list;
    void add(const char* key, const char* value, bool conversion) {
      if (updates.size() >= kMaxUpdates) return;
      Update u{};
      snprintf(u.key, sizeof u.key, "%s", key);
      if (value) snprintf(u.value, sizeof u.value, "%s", value);
      u.has_value = value != nullptr;
      u.conversion = conversion;
      updates.push_back(u);
    }
  } st;

  FileText text;
  if (!text.load(s_path)) return false;
  std::string section, key, value;
  for_each_line(text.view(), [&](std::string_view raw) {
    if (parse_line(raw, section, key, value) != LineKind::kEntry || !eq_nocase(section, "KeyMap")) return;
    const char* k = key.c_str();
    if (StringEqualsNoCase(k, "Menu")) st.menu = true;
    if (StringEqualsNoCase(k, "SaveStateMenu")) {
      st.change = true;
      st.add(k, nullptr, false);
      return;
    }
    if (StringEqualsNoCase(k, "Load") || StringEqualsNoCase(k, "Save")) {
      st.change = true;
      (StringEqualsNoCase(k, "Load") ? st.load_list : st.save_list) = value.substr(0, 1023);
      st.add(k, nullptr, false);
      return;
    }
    for (int i = 1; i <= 10; ++i) {
      char name[32];
      snprintf(name, sizeof name, "%sSlot%d", "Load", i);
      if (StringEqualsNoCase(k, name)) {
        st.load_present[i - 1] = true;
        return;
      }
      snprintf(name, sizeof name, "%sSlot%d", "Save", i);
      if (StringEqualsNoCase(k, name)) {
        st.save_present[i - 1] = true;
        return;
      }
    }
    // An F-key hotkey (alone or with Shift) moves to the digit row: the F keys are the slots now.
    const char* rest = value.c_str();
    bool shift = false, other = false;
    for (bool more = true; more;) {
      more = false;
      if (const char* r = StringStartsWithNoCase(rest, "Shift+")) shift = more = true, rest = r;
      if (const char* r = StringStartsWithNoCase(rest, "Ctrl+")) other = more = true, rest = r;
      if (const char* r = StringStartsWithNoCase(rest, "Alt+")) other = more = true, rest = r;
    }
    SDL_Keycode kc = SDL_GetKeyFromName(rest);
    if (!other && kc >= SDLK_F1 && kc <= SDLK_F10) {
      char moved[32];
      snprintf(moved, sizeof moved, "%s%d", shift ? "Shift+" : "", int((kc - SDLK_F1 + 1) % 10));
      st.add(k, moved, true);
    }
  });

  if (!st.menu) st.add("Menu", "None", false);
  bool all_slots = true;
  for (int i = 0; i < 10; ++i) all_slots = all_slots && st.load_present[i] && st.save_present[i];
  if (all_slots && !st.change) {
    std::erase_if(st.updates, [](const Update& u) { return u.conversion; });
  }
  auto add_slots = [&](const char* kind, bool* present, const std::string& list, const char* prefix) {
    std::string_view items(list);
    for (int i = 1; i <= 10; ++i) {
      std::string_view item;
      if (!items.empty()) {
        size_t comma = items.find(',');
        item = items.substr(0, comma);
        items = comma == std::string_view::npos ? std::string_view() : items.substr(comma + 1);
      }
      if (present[i - 1]) continue;
      char slot_key[32], slot_value[128];
      snprintf(slot_key, sizeof slot_key, "%sSlot%d", kind, i);
      if (!item.empty())
        snprintf(slot_value, sizeof slot_value, "%.*s", int(item.size()), item.data());
      else
        snprintf(slot_value, sizeof slot_value, "%sF%d", prefix, i);
      st.add(slot_key, slot_value, false);
    }
  };
  add_slots("Load", st.load_present, st.load_list, "");
  add_slots("Save", st.save_present, st.save_list, "Shift+");

  if (st.updates.empty()) return true;
  std::vector<ConfigUpdateEntry> entries;
  entries.reserve(st.updates.size());
  for (const Update& u : st.updates) entries.push_back({"KeyMap", u.key, u.has_value ? u.value : nullptr});
  return update_file(s_path, true, entries.data(), entries.size(), nullptr, 0);
}

void DorvakConfigOnKept(void (*notify)(const char* kept_path)) { s_on_kept = notify; }
