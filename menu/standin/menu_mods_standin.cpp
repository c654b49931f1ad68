// STAND-IN for the menu's mod list, the least the game's mod start-up needs: the mods directory is
// "mods/" in the working folder (the host anchors it beside the executable), the list is every mod
// file under it in byte order (none under "preloaded", where installed packages live), without
// metadata, highlights or refresh; [ActiveMods] marks rows active. The menu replaces this file.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/config/dorvak_config.h"
#include "host/recomp_menu_game.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMaxDepth = 32;
constexpr size_t kMaxRows = 4096;

struct ModRow {
  std::string name;
  bool active = false;
};

std::vector<ModRow> s_rows;

bool is_preloaded(const std::string& name) {
  static const char kName[] = "preloaded";
  if (name.size() != sizeof kName - 1) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != kName[i]) return false;
  return true;
}

void scan(const fs::path& dir, const std::string& relative, int depth) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.' || (depth == 0 && is_preloaded(name))) continue;
    const std::string rel = relative + name;
    if (rel.size() > 1023 || s_rows.size() >= kMaxRows) continue;
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) {
      if (depth + 1 <= kMaxDepth) scan(it->path(), rel + "/", depth + 1);
    } else if (it->is_regular_file(type_ec) && DorvakModFilenameValid(rel.c_str())) {
      s_rows.push_back({rel, false});
    }
  }
}

void mark_active(void*, const char* section, const char* key, const char* /*value*/) {
  std::string s = section ? section : "";
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (s != "activemods" || !key || !DorvakModFilenameValid(key)) return;
  for (ModRow& row : s_rows)
    if (row.name == key) row.active = true;
}

}  // namespace

const char* RecompMenuModsDirectory() { return "mods/"; }

bool RecompMenuModsInit() {
  s_rows.clear();
  std::error_code ec;
  fs::create_directories(RecompMenuModsDirectory(), ec);
  scan(RecompMenuModsDirectory(), "", 0);
  std::sort(s_rows.begin(), s_rows.end(), [](const ModRow& a, const ModRow& b) { return a.name < b.name; });
  DorvakIniRead(DorvakConfigPath(), mark_active, nullptr);
  return RecompMenuModsSave();
}

bool RecompMenuModsSave() {
  std::vector<const char*> names;
  for (const ModRow& row : s_rows)
    if (row.active && DorvakModFilenameValid(row.name.c_str())) names.push_back(row.name.c_str());
  return DorvakConfigWriteActiveMods(names.data(), names.size());
}

int RecompMenuModsCount() { return static_cast<int>(s_rows.size()); }

const char* RecompMenuModName(int index) {
  return index >= 0 && index < RecompMenuModsCount() ? s_rows[static_cast<size_t>(index)].name.c_str() : "";
}

bool RecompMenuModActive(int index) {
  return index >= 0 && index < RecompMenuModsCount() && s_rows[static_cast<size_t>(index)].active;
}

void RecompMenuModSetActive(int index, bool active) {
  if (index >= 0 && index < RecompMenuModsCount()) s_rows[static_cast<size_t>(index)].active = active;
}
