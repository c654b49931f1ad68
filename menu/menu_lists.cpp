// The shader and mod lists. Both scans are bounded (depth, entries, path length) and never follow
// a symbolic link, so a link loop or a link out of the folder cannot make them wander.
#include "menu/menu_lists.h"

#include <SDL3/SDL.h>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/config/dorvak_config.h"
#include "host/config/kyr_config.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "host/recomp_menu_service_table.h"
#include "menu/menu_paths.h"

namespace {

// Keeps two sorted lists, shader paths and mod rows, filled by one recursive directory scan. A mod
// row sits in the available or the active list according to its flag, while both lists share one
// vector. The anchor and the selected row are indices into that vector, so code that sorts it has
// to find them again by name. Loading scans first and then marks rows from the configuration,
// saving writes the active names back, and a snapshot of the flags taken at opening tells whether
// anything changed since. Everything lives in file-level variables without locking.
constexpr int kDepthMax = 33;
constexpr size_t kEntriesMax = 4096;
constexpr size_t kRelativeMax = 1023;
constexpr size_t kPathMax = 4096;

// A row owns its metadata's strings, also in the list kept until the process ends.
struct ModRow {
  std::string name;
  bool active = false;
  // The flag's value at the last RecompMenuModsOpened, compared by RecompMenuModsChanged.
  bool active_at_open = false;
  RecompModMetadata metadata{};
  bool highlighted = false;

  ModRow() = default;
  ModRow(const ModRow&) = delete;
  ModRow& operator=(const ModRow&) = delete;
  // The default member initialisers run first, so the assignment clears an empty record and not
  // garbage.
  ModRow(ModRow&& other) noexcept { *this = std::move(other); }
  ModRow& operator=(ModRow&& other) noexcept {
    if (this != &other) {
      // The strings held so far are released before the other row's pointers replace them.
      RecompModMetadataClear(&metadata);
      name = std::move(other.name);
      active = other.active;
      active_at_open = other.active_at_open;
      highlighted = other.highlighted;
      metadata = other.metadata;
      // Emptying the source leaves one owner; otherwise both destructors would clear the same
      // strings.
      other.metadata = RecompModMetadata{};
    }
    return *this;
  }
  ~ModRow() { RecompModMetadataClear(&metadata); }
};

std::vector<std::string> shader_names;
std::vector<ModRow> menu_mods;
// Start of a shift range, as an index into menu_mods; -1 when there is none.
int mod_anchor = -1;
int mod_selected = -1;
bool mods_snapshot = false;
// The path getters return these buffers, so a later call of the same getter rewrites the text
// behind an earlier pointer.
char shader_dir[kPathMax];
char mods_dir[kPathMax];
char ips_path[kPathMax];
const RecompModMetadata kNoMetadata{};

const RecompMenuServiceTable& services() { return *RecompMenuServices(); }

bool less_ci(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; }

bool ends_with_ci(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

// Calls `found` for every entry of `base` + `rel` that is a real directory or regular file (no
// dot names, no links, relative paths within bounds), descending into directories. `full`
// reports when no more entries are wanted.
template <typename OnFile, typename Full>
void scan(const std::string& base, const std::string& rel, int depth, bool skip_preloaded, OnFile on_file, Full full) {
  // The top directory has depth 0, so levels 0 to 32 are opened. A parent's handle stays open
  // while its children are scanned, which means at most 33 handles at once.
  if (depth >= kDepthMax || full()) return;
  DIR* dir = opendir((base + rel).c_str());
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    // Tested again for each entry, since a nested scan may have filled the list.
    if (full()) break;
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    // Applies to the top level alone; a deeper entry with this name is listed.
    if (skip_preloaded && depth == 0 && strcasecmp(name.c_str(), "preloaded") == 0) continue;
    const std::string path = rel + name;
    if (path.size() > kRelativeMax) continue;
    struct stat st;
    // lstat looks at the link itself, where stat would report its target. An entry that vanished
    // since readdir is skipped too.
    if (lstat((base + path).c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      // A directory path of exactly 1023 bytes leaves no room for the separator. One of 1021 bytes
      // becomes 1022 with it, so a one-letter child still fits.
      if (path.size() != kRelativeMax) scan(base, path + "/", depth + 1, skip_preloaded, on_file, full);
    } else if (S_ISREG(st.st_mode)) {
      on_file(path, name);
    }
  }
  closedir(dir);
}

// Adds what is new and keeps existing rows, including those whose file is gone. The final sort
// moves rows, so callers must reset or look up the two indices.
void scan_mods() {
  const std::string base = RecompMenuModsDirectory();
  if (base.empty()) return;
  scan(
      base, "", 0, true,
      [&](const std::string& path, const std::string&) {
        if (!services().mod_filename_valid(path.c_str()) || menu_mods.size() >= kEntriesMax) return;
        // An exact name match keeps the old row with its flags, which is what makes a refresh
        // harmless to the selection.
        for (const ModRow& row : menu_mods)
          if (row.name == path) return;
        ModRow row;
        row.name = path;
        // The result is not checked: a file without readable metadata is still listed.
        RecompModMetadataRead((base + path).c_str(), &row.metadata);
        menu_mods.push_back(std::move(row));
      },
      [] { return menu_mods.size() >= kEntriesMax; });
  std::stable_sort(menu_mods.begin(), menu_mods.end(),
                   [](const ModRow& a, const ModRow& b) { return less_ci(a.name, b.name); });
}

void clear_mods() { menu_mods.clear(); }

bool in_range(int i) { return i >= 0 && i < static_cast<int>(menu_mods.size()); }

// Callback for the configuration reader: the key is the mod's path and the value is ignored, so a
// listed key counts as active whatever it is set to. Names without a row have no effect.
void mark_active(void* user, const char* section, const char* key, const char* /*value*/) {
  (void)user;
  if (!section || !key || strcasecmp(section, "ActiveMods") != 0 || !services().mod_filename_valid(key)) return;
  for (ModRow& row : menu_mods)
    if (row.name == key) row.active = true;
}

int index_of(const std::string& name) {
  // RecompMenuModsRefresh passes an empty name when there was no selection or anchor.
  if (name.empty()) return -1;
  for (size_t i = 0; i < menu_mods.size(); ++i)
    if (menu_mods[i].name == name) return static_cast<int>(i);
  return -1;
}

void toggle_highlighted() {
  for (ModRow& row : menu_mods)
    if (row.highlighted) {
      row.active = !row.active;
      row.highlighted = false;
    }
  // No row is highlighted any more, so neither index has anything to refer to.
  mod_anchor = mod_selected = -1;
}

}  // namespace

// ---- Shaders -------------------------------------------------------------------------------------

const char* RecompMenuShaderDirectory() {
  const int n = std::snprintf(shader_dir, sizeof shader_dir, "%sshaders/", RecompMenuAssetDirectory());
  // A truncated path would name some other directory, so it becomes empty and the refresh scans
  // nothing. The asset directory must bring its own trailing separator.
  if (n < 0 || static_cast<size_t>(n) >= sizeof shader_dir) shader_dir[0] = '\0';
  return shader_dir;
}

void RecompMenuShadersRefresh() {
  shader_names.clear();
  const std::string base = RecompMenuShaderDirectory();
  if (!base.empty())
    scan(
        base, "", 0, false,
        [](const std::string& path, const std::string& name) {
          // The last dot decides: "crt.v2.glslp" gives ".glslp" and is accepted.
          const size_t dot = name.rfind('.');
          if (dot == std::string::npos) return;
          const std::string ext = name.substr(dot);
          if (strcasecmp(ext.c_str(), ".glsl") == 0 || strcasecmp(ext.c_str(), ".glslp") == 0)
            shader_names.push_back(path);
        },
        [] { return shader_names.size() >= kEntriesMax; });
  std::stable_sort(shader_names.begin(), shader_names.end(), less_ci);

  if (!g_config.selected_shader[0]) return;
  for (const std::string& name : shader_names)
    if (name == g_config.selected_shader) return;
  // The selected preset is gone: forget it, in config.ini too.
  g_config.selected_shader[0] = '\0';
  const ConfigUpdateEntry entries[] = {{"Graphics", "EnableShaders", g_config.enable_shaders ? "1" : "0"},
                                       {"Graphics", "SelectedShader", ""}};
  // A failed write is only logged; the selection in memory stays cleared.
  if (!services().update_config(entries, 2)) SDL_Log("Unable to persist shader preferences");
}

// Swapping with a temporary frees the storage, which clear() would keep.
void RecompMenuShadersFree() { std::vector<std::string>().swap(shader_names); }

int RecompMenuShaderCount() { return static_cast<int>(shader_names.size()); }

const char* RecompMenuShaderName(int index) {
  return index >= 0 && index < RecompMenuShaderCount() ? shader_names[index].c_str() : "";
}

void RecompMenuSelectShader(int index) {
  const char* name = RecompMenuShaderName(index);
  // Choosing the current shader again switches it off, and an index out of range clears the
  // selection as well because its name is empty.
  if (!*name || std::strcmp(name, g_config.selected_shader) == 0) {
    g_config.selected_shader[0] = '\0';
    return;
  }
  std::snprintf(g_config.selected_shader, sizeof g_config.selected_shader, "%s", name);
}

// ---- Mods ----------------------------------------------------------------------------------------

const char* RecompMenuModsDirectory() {
  const char* writable = RecompMenuWritableDirectory();
  // A missing writable directory takes the same path as a failed or truncated print and yields an
  // empty string.
  const int n = writable && *writable ? std::snprintf(mods_dir, sizeof mods_dir, "%smods/", writable) : -1;
  if (n < 0 || static_cast<size_t>(n) >= sizeof mods_dir) mods_dir[0] = '\0';
  return mods_dir;
}

void RecompMenuModsLoad() {
  clear_mods();
  mod_anchor = mod_selected = -1;
  mods_snapshot = false;
  ips_path[0] = '\0';
  const char* dir = RecompMenuModsDirectory();
  if (*dir) SDL_CreateDirectory(dir);
  scan_mods();
  // Must follow the scan, because mark_active can only mark rows that exist.
  services().ini_read(services().config_path(), mark_active, nullptr);
}

bool RecompMenuModsInit() {
  RecompMenuModsLoad();
  return RecompMenuModsSave();
}

void RecompMenuModsRefresh() {
  // Remembered by name, since the scan may insert rows and sort: a row selected at index 2 can end
  // up at 3.
  const std::string selected = in_range(mod_selected) ? menu_mods[mod_selected].name : std::string();
  const std::string anchor = in_range(mod_anchor) ? menu_mods[mod_anchor].name : std::string();
  scan_mods();
  mod_selected = index_of(selected);
  mod_anchor = index_of(anchor);
  const std::string base = RecompMenuModsDirectory();
  // Existing rows are read again too, so edited metadata shows up.
  for (ModRow& row : menu_mods) RecompModMetadataRead((base + row.name).c_str(), &row.metadata);
}

bool RecompMenuModsSave() {
  // The pointers refer to the rows' own strings, so the rows must stay unchanged until the write
  // returns.
  std::vector<const char*> names;
  for (const ModRow& row : menu_mods)
    if (row.active && services().mod_filename_valid(row.name.c_str())) names.push_back(row.name.c_str());
  return services().write_active_mods(names.data(), names.size());
}

bool RecompMenuModsReadAsActive(bool known) {
  std::vector<std::string> listed;
  const auto collect = [](void* user, const char* section, const char* key, const char*) {
    if (section && key && strcasecmp(section, "ActiveMods") == 0 && services().mod_filename_valid(key))
      static_cast<std::vector<std::string>*>(user)->push_back(key);
  };
  const bool read = known ? DorvakConfigReadKnown(collect, &listed)
                          : services().ini_read(services().config_path(), collect, &listed);
  if (!read) return false;
  // Each row's presence in the file must equal its flag. With A active and B not, the keys A, A
  // and an unknown name match, while A and B do not. A failed read counts as no match.
  for (const ModRow& row : menu_mods)
    if ((std::find(listed.begin(), listed.end(), row.name) != listed.end()) != row.active) return false;
  return true;
}

void RecompMenuModsOpened() {
  for (ModRow& row : menu_mods) row.active_at_open = row.active;
  mods_snapshot = true;
}

bool RecompMenuModsChanged() {
  // Loading drops the snapshot, so nothing counts as changed until the menu is opened again.
  // Toggling a row twice also counts as unchanged.
  if (!mods_snapshot) return false;
  for (const ModRow& row : menu_mods)
    if (row.active != row.active_at_open) return true;
  return false;
}

int RecompMenuModsCount() { return static_cast<int>(menu_mods.size()); }
const char* RecompMenuModName(int index) { return in_range(index) ? menu_mods[index].name.c_str() : ""; }
const RecompModMetadata* RecompMenuModMetadata(int index) {
  return in_range(index) ? &menu_mods[index].metadata : &kNoMetadata;
}
bool RecompMenuModActive(int index) { return in_range(index) && menu_mods[index].active; }
bool RecompMenuModHighlighted(int index) { return in_range(index) && menu_mods[index].highlighted; }
int RecompMenuModSelected() { return mod_selected; }

void RecompMenuModSetActive(int index, bool active) {
  if (in_range(index)) menu_mods[index].active = active;
}

void RecompMenuModSelect(int index) {
  for (ModRow& row : menu_mods) row.highlighted = false;
  if (!in_range(index)) {
    mod_anchor = mod_selected = -1;
    return;
  }
  menu_mods[index].highlighted = true;
  mod_anchor = mod_selected = index;
}

void RecompMenuModClick(int row, bool ctrl, bool shift) {
  if (!in_range(row)) return;
  const bool list = menu_mods[row].active;
  for (ModRow& r : menu_mods)
    if (r.active != list) r.highlighted = false;
  // Shift needs an anchor in the clicked list; without one the click is handled as if shift were
  // not held. The anchor stays put, so further shift clicks stretch from the same row.
  if (shift && in_range(mod_anchor) && menu_mods[mod_anchor].active == list) {
    const int lo = std::min(mod_anchor, row), hi = std::max(mod_anchor, row);
    for (int i = 0; i < static_cast<int>(menu_mods.size()); ++i) {
      ModRow& r = menu_mods[i];
      // The range runs over the shared vector but skips the other list: with row 1 active and 0, 2
      // and 3 available, anchor 0 and a shift click on 3 highlight 0, 2 and 3.
      if (r.active != list) continue;
      const bool inside = i >= lo && i <= hi;
      // With ctrl the range is added to the highlights; without it, it replaces them.
      r.highlighted = ctrl ? r.highlighted || inside : inside;
    }
  } else {
    // The toggle goes from the row's state before the others clear: a plain click on the
    // highlighted row un-highlights it.
    const bool was = menu_mods[row].highlighted;
    if (!ctrl)
      for (ModRow& r : menu_mods) r.highlighted = false;
    mod_anchor = row;
    menu_mods[row].highlighted = !was;
  }
  // The selected row is the clicked one if it ended up highlighted, otherwise the last highlighted
  // row, otherwise none.
  mod_selected = -1;
  if (menu_mods[row].highlighted) {
    mod_selected = row;
  } else {
    for (int i = static_cast<int>(menu_mods.size()) - 1; i >= 0; --i)
      if (menu_mods[i].highlighted) {
        mod_selected = i;
        break;
      }
  }
}

void RecompMenuModActivate(int row) {
  if (!in_range(row)) return;
  const bool list = menu_mods[row].active;
  bool any = false;
  for (const ModRow& r : menu_mods) any = any || (r.highlighted && r.active == list);
  // Nothing may be highlighted here, since a second plain click on a row undoes the first one's
  // highlight. The row is then highlighted so that it alone changes lists.
  if (!any) {
    for (ModRow& r : menu_mods) r.highlighted = false;
    menu_mods[row].highlighted = true;
    mod_selected = row;
  }
  toggle_highlighted();
}

void RecompMenuModTransfer() { toggle_highlighted(); }

const char* RecompMenuIpsPath() { return ips_path; }

// Null is stored as an empty path, and a path over 4095 bytes is cut.
void RecompMenuSetIpsPath(const char* path) { std::snprintf(ips_path, sizeof ips_path, "%s", path ? path : ""); }
