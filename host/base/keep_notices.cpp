#include "host/base/keep_notices.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "host/base/dorvak_log.h"
#include "host/base/host_clock.h"
#include "host/base/platform.h"

namespace {

struct KeepNotices {
  std::mutex lock;
  void (*show)(const char* text, int ms) = nullptr;
  // Screen texts not put up yet, oldest first.
  std::deque<std::string> waiting;
  // The one put up last, and when ("" when its time is over).
  std::string up;
  uint64_t up_since_ms = 0;
  // Lines for the log, said since it was last written.
  std::vector<std::string> unlogged;
};

KeepNotices& notices() {
  static KeepNotices n;
  return n;
}

uint64_t now_ms() { return snes_host_now_ns() / 1000000u; }

// Under the lock.
void retire_if_due(KeepNotices& n, uint64_t now) {
  if (!n.up.empty() && now - n.up_since_ms >= static_cast<uint64_t>(kKeepNoticeMs)) n.up.clear();
}

// What is at the log's name may be anything the player or a tool put there: a symlink is not
// followed out of the folder, a FIFO or a terminal never blocks the quit nor becomes its terminal.
constexpr int kLogFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

void say_now(const std::string& line) {
  DorvakLogPrint(stderr, "%s\n", line.c_str());
  DorvakLogWriteNow();
}

// The log for appending (and reading its last byte), -1 (errno set) when it cannot be opened;
// `created` when this call made it.
int open_log(const char* path, bool* created) {
  *created = false;
  for (int tries = 0; tries < 2; ++tries) {
    int fd = open(path, O_RDWR | O_APPEND | kLogFlags);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_EXCL | kLogFlags, 0644);
    if (fd >= 0) {
      *created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool write_all(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The bytes of the regular file at `path` (not followed where a symlink); false when there is none.
bool read_regular(const std::string& path, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | kLogFlags);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buffer[8192];
  while (ok) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    text->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

bool name_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'; }

// Whether `text` names the file `base`: whole, not inside a longer name ("kept-1" in "kept-12").
bool names(std::string_view text, std::string_view base) {
  for (size_t at = text.find(base); at != std::string_view::npos; at = text.find(base, at + 1)) {
    const size_t end = at + base.size();
    const bool starts = at == 0 || !name_char(text[at - 1]);
    if (starts && (end == text.size() || !isdigit(static_cast<unsigned char>(text[end])))) return true;
  }
  return false;
}

bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The file a kept name was kept from ("save.srm" for "save.srm.kept-2", "DVK1_autosave.sav" for
// "DVK1_autosave.kept-2.sav") and its number; "" for any other name.
std::string kept_from(std::string_view name, unsigned long* number) {
  std::string_view rest = name;
  std::string_view extension;
  if (rest.size() > 4 && rest.substr(rest.size() - 4) == ".sav") {
    extension = rest.substr(rest.size() - 4);
    rest.remove_suffix(4);
  }
  const size_t at = rest.rfind(".kept-");
  if (at == std::string_view::npos || at == 0 || !all_digits(rest.substr(at + 6))) return "";
  *number = std::stoul(std::string(rest.substr(at + 6)));
  return std::string(rest.substr(0, at)) + std::string(extension);
}

struct Unnamed {
  std::string path, base, from;
  unsigned long number = 0;
  bool settings = false;
};

// A folder's identity and a name in it: config.ini's folder may be the saves folder too.
using Entry = std::tuple<dev_t, ino_t, std::string>;

// Regular files of `dir` whose names `pick` takes (filling `from` and `number`), each entry once.
template <typename Pick>
void list_kept(const std::string& dir, const std::string& prefix, bool settings, Pick&& pick,
               std::vector<Entry>* seen, std::vector<Unnamed>* out) {
  struct stat folder {};
  if (stat(dir.c_str(), &folder) != 0) return;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = readdir(d)) {
    Unnamed u;
    u.base = e->d_name;
    u.from = pick(u.base, &u.number);
    if (u.from.empty()) continue;
    struct stat st {};
    if (lstat((dir + "/" + u.base).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    Entry id(folder.st_dev, folder.st_ino, u.base);
    if (std::find(seen->begin(), seen->end(), id) != seen->end()) continue;
    seen->push_back(std::move(id));
    u.path = prefix + u.base;
    u.settings = settings;
    out->push_back(std::move(u));
  }
  closedir(d);
}

}  // namespace

void KeepNoticeSay(const std::string& line, const std::string& screen) {
  if (!line.empty()) {
    DorvakLogPrint(stderr, "%s\n", line.c_str());
    // A quit may be killed right after: the line must be out.
    DorvakLogWriteNow();
  }
  KeepNotices& n = notices();
  const std::lock_guard<std::mutex> hold(n.lock);
  if (!line.empty()) n.unlogged.push_back(line);
  if (!screen.empty()) n.waiting.push_back(screen);
}

void KeepNoticeSetScreen(void (*show)(const char* text, int ms)) {
  KeepNotices& n = notices();
  const std::lock_guard<std::mutex> hold(n.lock);
  n.show = show;
}

void KeepNoticeShowNext() {
  KeepNotices& n = notices();
  void (*show)(const char*, int) = nullptr;
  std::string text;
  {
    const std::lock_guard<std::mutex> hold(n.lock);
    const uint64_t now = now_ms();
    retire_if_due(n, now);
    if (!n.show || !n.up.empty() || n.waiting.empty()) return;
    n.up = n.waiting.front();
    n.waiting.pop_front();
    n.up_since_ms = now;
    show = n.show;
    text = n.up;
  }
  show(text.c_str(), kKeepNoticeMs);
}

std::string KeepNoticeCarry() {
  KeepNotices& n = notices();
  const std::lock_guard<std::mutex> hold(n.lock);
  retire_if_due(n, now_ms());
  std::string texts = n.up;
  for (const std::string& text : n.waiting) texts += (texts.empty() ? "" : "\n") + text;
  return texts;
}

void KeepNoticeCarried(const char* texts) {
  if (!texts) return;
  std::vector<std::string> carried;
  for (const char* p = texts; *p;) {
    const char* end = p;
    while (*end && *end != '\n') ++end;
    if (end > p) carried.emplace_back(p, end);
    p = *end ? end + 1 : end;
  }
  KeepNotices& n = notices();
  const std::lock_guard<std::mutex> hold(n.lock);
  n.waiting.insert(n.waiting.begin(), carried.begin(), carried.end());
}

bool KeepNoticeLog(const char* path) {
  KeepNotices& n = notices();
  const std::lock_guard<std::mutex> hold(n.lock);
  if (n.unlogged.empty()) return true;
  if (!path || !*path) return false;
  bool created = false;
  const int fd = open_log(path, &created);
  struct stat before {};
  if (fd < 0 || fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
    const int why = errno;
    const bool not_a_file = fd >= 0 || why == ELOOP || why == ENXIO || why == EISDIR;
    if (fd >= 0) close(fd);
    say_now(std::string("[saves] ") + path +
            (not_a_file ? " is not a regular file" : std::string(" cannot be written (") + std::strerror(why) + ")") +
            ": the keeps said above are not logged there.");
    return false;
  }
  char stamp[64] = "";
  struct tm local {};
  if (platform_local_time(std::time(nullptr), &local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  // A last line left without its newline (an editor, a cut write) must not run into the time line.
  char last = '\n';
  if (before.st_size > 0 && pread(fd, &last, 1, before.st_size - 1) != 1) last = '\n';
  std::string text = last == '\n' ? "" : "\n";
  text += std::string("# ") + (stamp[0] ? stamp : "at a quit") + "\n";
  for (const std::string& line : n.unlogged) text += line + "\n";
  bool written = write_all(fd, text);
  int why = errno;
  // Half a block of lines would read as the whole: the file goes back to what it was.
  if (!written) {
    const int undone = ftruncate(fd, before.st_size);
    (void)undone;
  }
  if (close(fd) != 0 && written) {
    written = false;
    why = errno;
    const int again = open(path, O_WRONLY | kLogFlags);
    struct stat now {};
    if (again >= 0 && fstat(again, &now) == 0 && now.st_dev == before.st_dev && now.st_ino == before.st_ino) {
      const int undone = ftruncate(again, before.st_size);
      (void)undone;
    }
    if (again >= 0) close(again);
  }
  if (written) {
    n.unlogged.clear();
    return true;
  }
  if (created) unlink(path);
  say_now(std::string("[saves] ") + path + " cannot be written (" + std::strerror(why) +
          "): the keeps said above are not logged there.");
  return false;
}

void KeepNoticeNameUnlogged(const char* saves_dir, const char* config_path) {
  std::vector<Unnamed> found;
  std::vector<Entry> seen;
  const std::string saves = saves_dir && *saves_dir ? saves_dir : ".";
  if (config_path && *config_path) {
    const std::string config = config_path;
    const size_t slash = config.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : config.substr(0, slash);
    const std::string base = config.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string stem = base + ".kept-";
    list_kept(
        dir, config.substr(0, slash == std::string::npos ? 0 : slash + 1), true,
        [&](const std::string& name, unsigned long* number) {
          if (name.compare(0, stem.size(), stem) != 0 || !all_digits(std::string_view(name).substr(stem.size())))
            return std::string();
          *number = std::stoul(name.substr(stem.size()));
          return base;
        },
        &seen, &found);
  }
  list_kept(saves, saves + "/", false, kept_from, &seen, &found);
  if (found.empty()) return;

  std::string log;
  read_regular(saves + "/" + kKeepNoticeLogName, &log);
  {
    KeepNotices& n = notices();
    const std::lock_guard<std::mutex> hold(n.lock);
    for (const std::string& line : n.unlogged) log += line + "\n";
  }
  std::erase_if(found, [&](const Unnamed& u) { return names(log, u.base); });
  if (found.empty()) return;
  std::sort(found.begin(), found.end(), [](const Unnamed& a, const Unnamed& b) {
    return std::tie(a.settings, a.from, a.number) < std::tie(b.settings, b.from, b.number);
  });
  for (const Unnamed& u : found) {
    if (u.settings)
      KeepNoticeSay("[config] Found " + u.path +
                        ", earlier settings kept aside and not named before: to use them, close the game and copy "
                        "it over " + config_path + ".",
                    "");
    else
      KeepNoticeSay("[saves] Found " + u.path + ", an earlier " + u.from +
                        " kept aside and not named before; it stays until you remove it.",
                    "");
  }
  // One screen notice for them all: the screen takes 63 characters.
  std::string screen;
  if (found.size() == 1)
    screen = (found[0].settings ? std::string("Earlier settings") : "Earlier " + found[0].from) + " kept as " +
             found[0].base;
  if (screen.empty() || screen.size() > 63)
    screen = "Found " + std::to_string(found.size()) + (found.size() == 1 ? " kept file" : " kept files") +
             " not named before: see kept.log";
  KeepNoticeSay("", screen);
}

void KeepNoticeReset() {
  KeepNotices& n = notices();
  const std::lock_guard<std::mutex> hold(n.lock);
  n.show = nullptr;
  n.waiting.clear();
  n.up.clear();
  n.up_since_ms = 0;
  n.unlogged.clear();
}
