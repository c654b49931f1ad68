#include "runtime/battery_save.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/base/dorvak_log.h"
#include "host/base/host_services.h"
#include "host/base/keep_notices.h"
#include "runtime/common_rtl.h"
#include "runtime/save_order.h"
#include "runtime/snapshot.h"

namespace {

constexpr size_t kRootMax = 95;
constexpr size_t kLegacyPathMax = 63;
char s_root[kRootMax + 1] = "saves";
// The start found save.srm damaged and could not move it aside: the next write replaces it without
// rotating it into the backup.
bool s_damaged_in_place = false;
// The start's battery RAM came from save.srm or its backup, not from nothing.
bool s_played_file = false;
RtlSaveOrder s_played_order;
bool s_played_order_known = false;
// save.srm as this run last read or wrote it ("" when there was none): a quit that finds other bytes
// there (copied in while the game played, by the player or a sync tool) keeps them before it writes.
std::string s_known_digest;
// The same of the backup, which a quit's rotation replaces.
std::string s_known_backup_digest;

std::string sram_path() { return std::string(s_root) + "/save.srm"; }

void make_dir(const char* path) {
  std::error_code ec;
  std::filesystem::create_directory(path, ec);  // existing folders and failures are ignored
}

bool file_exists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// All g_sram_size bytes of `path` into `out`; false when the file is missing or shorter.
bool read_whole(const std::string& path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.assign(g_sram_size, 0);
  const bool whole = std::fread(out.data(), 1, out.size(), f) == out.size();
  std::fclose(f);
  return whole;
}

// The digest of the whole file's bytes, "" when it cannot be read.
std::string file_digest(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "";
  std::string bytes;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return "";
  return RtlSaveOrderDigest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// A name of its own for a file of the player's: "<path>.kept-N", never one in use ("<path>.bak"
// when all are: the backup then takes it, as before).
std::string kept_name(const std::string& path) {
  for (int n = 1; n < 1000; ++n) {
    const std::string name = path + ".kept-" + std::to_string(n);
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
  }
  return path + ".bak";
}

// A file of the player's that changed while the game played, kept under a name of its own.
void say_kept(const std::string& path, const std::string& kept) {
  const auto base = [](const std::string& p) { return p.substr(p.find_last_of("/\\") + 1); };
  KeepNoticeSay("[saves] " + path + " changed while the game played: it is kept as " + kept + ".",
                base(path) + " changed in play. Kept as " + base(kept));
}

// The same bytes copied in again: the kept file holds them already, so nothing more is kept.
void say_already_kept(const std::string& path, const std::string& kept) {
  KeepNoticeSay("[saves] " + path + " changed while the game played: it is already kept as " + kept + ".", "");
}

// A kept file of `path` ("<path>.kept-N", not a second name of `path` itself) that already holds the
// bytes `path` holds, whose digest is `digest`; "" when none does.
std::string kept_already(const std::string& path, const std::string& digest) {
  struct stat own {};
  if (digest.empty() || stat(path.c_str(), &own) != 0) return "";
  for (int n = 1; n < 1000; ++n) {
    const std::string name = path + ".kept-" + std::to_string(n);
    struct stat st {};
    if (lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != own.st_size ||
        (st.st_dev == own.st_dev && st.st_ino == own.st_ino))
      continue;
    if (file_digest(name) == digest) return name;
  }
  return "";
}

// Closes a written file and reports whether every byte reached it; `why` gets the system's error of
// the first failure (when one is given).
bool finish_write(FILE* f, bool ok, int* why = nullptr) {
  if (!ok && why) *why = errno;
  if (std::fflush(f) != 0 && ok) {
    ok = false;
    if (why) *why = errno;
  }
  if (DorvakLogClose(f) != 0 && ok) {
    ok = false;
    if (why) *why = errno;
  }
  return ok;
}

}  // namespace

void RtlEnsureSaveDir() {
  if (std::strncmp(s_root, "saves/", 6) == 0 || std::strncmp(s_root, "saves\\", 6) == 0)
    make_dir("saves");
  make_dir(s_root);
}

void RtlSetSaveRoot(const char* path) {
  if (!path || !*path) {
    std::snprintf(s_root, sizeof s_root, "%s", "saves");
    return;
  }
  std::snprintf(s_root, sizeof s_root, "%s", path);
  size_t n = std::strlen(s_root);
  while (n > 1 && (s_root[n - 1] == '/' || s_root[n - 1] == '\\')) s_root[--n] = '\0';
}

const char* RtlSaveRoot() { return s_root; }

void RtlSramFilePath(char* buffer, size_t size) {
  if (buffer && size) std::snprintf(buffer, size, "%s/save.srm", s_root);
}

bool RtlSramPlayedFile() { return s_played_file; }

bool RtlSramPlayedOrder(RtlSaveOrder* out) {
  if (!s_played_order_known || !out) return false;
  *out = s_played_order;
  return true;
}

void RtlMigrateLegacySram(const char* title) {
  if (!title || !*title || std::strcmp(s_root, "saves") != 0) return;
  const std::string target = sram_path();
  if (file_exists(target)) return;
  char legacy[kLegacyPathMax + 1];
  std::snprintf(legacy, sizeof legacy, "saves/%s.srm", title);
  if (target == legacy) return;
  FILE* in = std::fopen(legacy, "rb");
  if (!in) return;
  RtlEnsureSaveDir();
  // Copied through a temporary so a failed copy leaves no partial save.srm and is retried later.
  const std::string tmp = target + ".tmp";
  FILE* out = DorvakLogOpen(tmp.c_str(), "wb");
  if (!out) {
    std::fclose(in);
    return;
  }
  bool ok = true;
  char chunk[4096];
  size_t n;
  while (ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
    ok = DorvakLogWrite(chunk, 1, n, out) == n;
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  ok = finish_write(out, ok);
  if (!ok || std::rename(tmp.c_str(), target.c_str()) != 0) {
    std::remove(tmp.c_str());
    return;
  }
  DorvakLogPrint(stderr, "[saves] migrated legacy %s -> %s\n", legacy, target.c_str());
}

namespace {

void read_sram() {
  s_damaged_in_place = false;
  s_played_file = false;
  s_played_order_known = false;
  const std::string path = sram_path();
  if (!file_exists(path)) return;
  std::vector<uint8_t> bytes;
  if (read_whole(path, bytes)) {
    std::memcpy(g_sram, bytes.data(), g_sram_size);
    s_played_file = true;
    s_played_order_known = RtlSaveOrderRead(path.c_str(), &s_played_order);
    return;
  }
  DorvakLogPrint(stderr, "Error reading %s\n", path.c_str());
  // The damaged file must never be rotated into the backup, which may hold the player's last good
  // save: it is set aside, and the backup is played when it is whole.
  const std::string bad = path + ".bad";
  if (std::rename(path.c_str(), bad.c_str()) == 0) {
    RtlSaveOrderMove(path.c_str(), bad.c_str());
    DorvakLogPrint(stderr, "[saves] set the damaged %s aside as %s\n", path.c_str(), bad.c_str());
  } else {
    s_damaged_in_place = true;
    DorvakLogPrint(stderr, "[saves] unable to set the damaged %s aside\n", path.c_str());
  }
  const std::string bak = path + ".bak";
  if (read_whole(bak, bytes)) {
    std::memcpy(g_sram, bytes.data(), g_sram_size);
    s_played_file = true;
    s_played_order_known = RtlSaveOrderRead(bak.c_str(), &s_played_order);
    DorvakLogPrint(stderr, "[saves] loaded the backup %s instead\n", bak.c_str());
    // The backup played is the save from now on: a run that ends before it writes one (killed, or
    // no room at quit) must not leave the next start without it. A rename needs no room.
    if (!s_damaged_in_place) {
      if (std::rename(bak.c_str(), path.c_str()) == 0) {
        RtlSaveOrderMove(bak.c_str(), path.c_str());
        DorvakLogPrint(stderr, "[saves] the backup %s is now %s\n", bak.c_str(), path.c_str());
      } else
        DorvakLogPrint(stderr, "[saves] unable to put the backup %s in place of %s: %s\n", bak.c_str(), path.c_str(),
                       std::strerror(errno));
    }
  } else {
    std::memset(g_sram, 0, g_sram_size);
    DorvakLogPrint(stderr, "[saves] no whole backup in %s: starting with empty battery RAM\n", bak.c_str());
  }
}

}  // namespace

void RtlReadSram() {
  if (!g_sram || g_sram_size == 0) return;
  if (g_rtl_game_info) RtlMigrateLegacySram(g_rtl_game_info->title);
  read_sram();
  s_known_digest = file_digest(sram_path());
  s_known_backup_digest = file_digest(sram_path() + ".bak");
  // The play goes on from the line the played save's record names, where that record speaks for it.
  if (s_played_file && s_played_order_known && s_played_order.digest == RtlSaveOrderDigest(g_sram, g_sram_size))
    RtlSaveOrderFollow(s_played_order);
  else
    RtlSaveOrderClearLine();
}

bool RtlWriteSram(std::string* error) {
  if (!g_sram || g_sram_size == 0) return true;
  RtlEnsureSaveDir();
  const std::string path = sram_path();
  const std::string tmp = path + ".tmp";
  const std::string bak = path + ".bak";
  const RtlSaveOrderPending order = RtlSaveOrderPrepare(path.c_str(), g_sram, g_sram_size);
  errno = 0;
  FILE* f = DorvakLogOpen(tmp.c_str(), "wb");
  int why = f ? 0 : errno;
  bool ok = f && finish_write(f, DorvakLogWrite(g_sram, 1, g_sram_size, f) == g_sram_size, &why);
  if (ok) {
    // Only a complete new file replaces the old one, which becomes the backup; a save.srm this run
    // never read nor wrote (copied in while the game played, by the player or a sync) is the
    // player's, and is kept under a name of its own instead.
    const bool exists = file_exists(path);
    const std::string on_disk = exists ? file_digest(path) : std::string();
    // A damaged save.srm that could not be set aside is written over, unless other bytes were put
    // there since: those are the player's.
    const bool had_old = exists && (!s_damaged_in_place || (!on_disk.empty() && on_disk != s_known_digest));
    const bool changed = had_old && !on_disk.empty() && on_disk != s_known_digest;
    // Bytes a kept file holds already are kept once: the run's save simply replaces them.
    const std::string kept_before = changed ? kept_already(path, on_disk) : std::string();
    // Where the old save.srm goes ("" where it is not moved).
    std::string aside;
    if (had_old && kept_before.empty()) aside = changed ? kept_name(path) : bak;
    // A backup this run never knew is kept the same way: before the rotation replaces it, and also
    // where no rotation comes (a sync brought it with save.srm), since the next start would take it
    // for its own and a later quit rotate it away unsaid.
    {
      const std::string backup = file_digest(bak);
      if (!backup.empty() && backup != s_known_backup_digest) {
        const std::string kept_backup = kept_already(bak, backup);
        if (!kept_backup.empty()) {
          say_already_kept(bak, kept_backup);
          // Kept already: the rotation may replace it, and no later write keeps it again.
          s_known_backup_digest = backup;
        } else {
          const std::string kept = kept_name(bak);
          if (std::rename(bak.c_str(), kept.c_str()) == 0) {
            RtlSaveOrderMove(bak.c_str(), kept.c_str());
            say_kept(bak, kept);
            s_known_backup_digest.clear();
          }
        }
      }
    }
    if (!aside.empty() && std::rename(path.c_str(), aside.c_str()) != 0) {
      ok = false;
      why = errno;
    } else {
      if (!aside.empty()) RtlSaveOrderMove(path.c_str(), aside.c_str());
      if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        why = errno;
        if (!aside.empty() && std::rename(aside.c_str(), path.c_str()) == 0) RtlSaveOrderMove(aside.c_str(), path.c_str());
      } else if (!kept_before.empty()) {
        say_already_kept(path, kept_before);
      } else if (changed && aside != bak) {
        say_kept(path, aside);
      } else if (had_old) {
        s_known_backup_digest = on_disk;
      }
    }
  }
  if (!ok) {
    std::string line = "Unable to write " + path;
    if (why) line += std::string(": ") + std::strerror(why);
    DorvakLogPrint(stderr, "%s\n", line.c_str());
    std::remove(tmp.c_str());
    RtlSaveOrderFinish(order, false);
    if (error) *error = line;
    return false;
  }
  RtlSaveOrderFinish(order, true);
  s_damaged_in_place = false;
  s_known_digest = RtlSaveOrderDigest(g_sram, g_sram_size);
  return true;
}

void DorvakCoreSaveSlotPath(int slot, char* buffer, size_t size) {
  if (!buffer || !size) return;
  const RtlGameInfo* g = g_rtl_game_info;
  if (g && g->save_prefix)
    std::snprintf(buffer, size, "%s/%s%d.sav", s_root, g->save_prefix, slot);
  else if (g && g->title)
    std::snprintf(buffer, size, "%s/%s_save%d.sav", s_root, g->title, slot);
  else
    std::snprintf(buffer, size, "%s/save%d.sav", s_root, slot);
}

int DorvakCoreSaveLoad(int mode, int slot) {
  RtlEnsureSaveDir();
  char path[128];
  RtlSaveSlotPath(slot, path, sizeof path);
  const bool save = mode == 1;
  DorvakLogPrintf("*** %s slot %d: %s\n", save ? "Saving" : "Loading", slot, path);
  host_report_breadcrumb("savestate %s: %s", save ? "save" : "load", path);
  return save ? RtlSaveSnapshot(path) : (RtlLoadSnapshot(path) ? 1 : 0);
}
