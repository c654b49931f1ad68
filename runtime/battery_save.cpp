#include "runtime/battery_save.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/base/dorvak_log.h"
#include "host/base/host_services.h"
#include "runtime/common_rtl.h"
#include "runtime/snapshot.h"

namespace {

constexpr size_t kRootMax = 95;
constexpr size_t kLegacyPathMax = 63;
char s_root[kRootMax + 1] = "saves";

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

// Closes a written file and reports whether every byte reached it.
bool finish_write(FILE* f, bool ok) {
  if (std::fflush(f) != 0) ok = false;
  if (DorvakLogClose(f) != 0) ok = false;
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

void RtlReadSram() {
  if (!g_sram || g_sram_size == 0) return;
  if (g_rtl_game_info) RtlMigrateLegacySram(g_rtl_game_info->title);
  const std::string path = sram_path();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return;
  if (std::fread(g_sram, 1, g_sram_size, f) != g_sram_size)
    DorvakLogPrint(stderr, "Error reading %s\n", path.c_str());
  std::fclose(f);
}

void RtlWriteSram() {
  if (!g_sram || g_sram_size == 0) return;
  RtlEnsureSaveDir();
  const std::string path = sram_path();
  const std::string tmp = path + ".tmp";
  const std::string bak = path + ".bak";
  FILE* f = DorvakLogOpen(tmp.c_str(), "wb");
  bool ok = f && finish_write(f, DorvakLogWrite(g_sram, 1, g_sram_size, f) == g_sram_size);
  if (ok) {
    // Only a complete new file replaces the old one, which becomes the backup.
    const bool had_old = file_exists(path);
    if (had_old && std::rename(path.c_str(), bak.c_str()) != 0) {
      ok = false;
    } else if (std::rename(tmp.c_str(), path.c_str()) != 0) {
      ok = false;
      if (had_old) std::rename(bak.c_str(), path.c_str());
    }
  }
  if (!ok) {
    DorvakLogPrint(stderr, "Unable to write %s\n", path.c_str());
    std::remove(tmp.c_str());
  }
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
