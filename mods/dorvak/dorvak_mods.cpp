#include "mods/dorvak/dorvak_mods.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "console/apu/msu1.h"
#include "console/cart.h"
#include "console/snes.h"
#include "host/base/dorvak_log.h"
#include "host/base/sha256.h"
#include "host/game_services.h"
#include "host/recomp_menu_game.h"
#include "mods/mod_archive.h"
#include "mods/mod_runtime.h"
#include "mods/mod_state.h"
#include "mods/mod_validate.h"
#include "mods/xlate/text_xlate.h"
#include "runtime/frame_driver.h"

namespace {

constexpr uint64_t kMaxPackageBytes = 256u * 1024 * 1024;
constexpr size_t kMaxMsuPath = 1023;

bool s_english = false;
uint64_t s_generation = 0;
char s_msu_base[1024] = "";
uint64_t s_canonical_rom_size = 0;
std::string s_held_reason;     // why the last start held a chosen package back; empty: none was
std::string s_skipped_reason;  // why it switched the first chosen package off, and which; empty: none

// Before main: the runtime resolves the packages' plug-in ids against these.
[[maybe_unused]] const bool s_registered = [] {
  register_dorvak_translation();
  return true;
}();

std::string hex_digest(const uint8_t* data, size_t size) {
  char hex[65];
  return sha256_hex(data, size, hex);
}

bool ends_with_msu(const std::string& path) {
  if (path.size() < 5) return false;
  std::string tail = path.substr(path.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".msu";
}

bool regular_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The whole package file: a regular file of 1 byte up to 256 MiB that reads completely.
bool read_package(const std::string& path, std::vector<uint8_t>& data) {
  std::error_code ec;
  if (!regular_file(path)) return false;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size == 0 || size > kMaxPackageBytes) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  data.resize(static_cast<size_t>(size));
  file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size));
  return file.gcount() == static_cast<std::streamsize>(size) && file.peek() == std::char_traits<char>::eof();
}

// After a package of `id` was installed but could not be selected: the id's selection as it was
// before, so an earlier file of the same id stays in effect; when the id had none, or that one no
// longer validates (the install replaced the same version), every feature of `version` goes off,
// whatever its default.
void undo_selection(const char* id, const std::string& version,
                    const std::map<std::string, Corvane::PackageSelection>& before) {
  Corvane::Runtime& rt = Corvane::state();
  const auto prior = before.find(id);
  if (prior != before.end()) {
    rt.selections[id] = prior->second;
    Corvane::refresh_validation();
    if (rt.validation.valid) return;
  }
  snes_mod_runtime_select_package_c(id, version.c_str(), 0);
}

// Every active package a start turns off is said so on stderr.
void say_skipped(const char* name) {
  DorvakLogPrint(stderr, "[mods] Skipped unavailable or incompatible package: %s\n", name);
}

// The [ActiveMods] keys of the selected configuration, each once, in file order: also those that
// name no package file (a typo, a line cut short), which the list's save drops like a missing file.
// The reader hands over no blank line or comment; an entry without a key is no name either.
std::vector<std::string> chosen_names() {
  std::vector<std::string> names;
  DorvakIniRead(
      DorvakConfigPath(),
      [](void* user, const char* section, const char* key, const char*) {
        auto* out = static_cast<std::vector<std::string>*>(user);
        if (section && key && *key && strcasecmp(section, "ActiveMods") == 0 &&
            std::find(out->begin(), out->end(), key) == out->end())
          out->push_back(key);
      },
      &names);
  return names;
}

// Saves the menu's list. When it drops packages this start switched off (`said`), their lines go
// out first: a start killed right after the save must still have named them.
void save_list(bool said) {
  if (said) DorvakLogWriteNow();
  RecompMenuModsSave();
}

enum class PackageOutcome { kInPlay, kSkipped, kHeld };

// Whether the installed package names the runtime's target among its own, as validation asks.
bool made_for_target(const std::string& id, const std::string& version) {
  const Corvane::Runtime& rt = Corvane::state();
  const auto ids = rt.packages.find(id);
  if (ids == rt.packages.end()) return true;
  const auto found = ids->second.find(version);
  if (found == ids->second.end()) return true;
  for (const Target& t : found->second.targets)
    if (t.game_id == rt.target_game_id && t.rom_sha256 == rt.target_rom_sha256) return true;
  return false;
}

// Installs and selects one package file; unless it is in play, nothing of the package stays in
// effect. Skipped: the file is unreadable or the package unusable (the caller deactivates it);
// `reason` says which, reason first, as the player reads it on screen. Held: its files could not be
// written (a full disk), which says nothing about the package, so it stays the player's choice for
// a start with room; `reason` gets the system's text, then the file.
PackageOutcome install_package(const std::string& path, const char* name, std::string* reason) {
  const std::map<std::string, Corvane::PackageSelection> before = Corvane::state().selections;
  std::vector<uint8_t> data;
  std::string id, version, error, storage;
  bool installed = false;
  if (read_package(path, data)) {
    const std::string digest = hex_digest(data.data(), data.size());
    installed = Corvane::install_package_blob(data.data(), static_cast<uint32_t>(data.size()), digest.c_str(), &id,
                                              &version, &error, &storage);
  }
  if (installed && snes_mod_runtime_select_package_c(id.c_str(), version.c_str(), 1)) return PackageOutcome::kInPlay;
  if (installed) undo_selection(id.c_str(), version, before);
  if (!storage.empty()) {
    DorvakLogPrint(stderr, "[mods] Not applied this run, kept active: %s: %s\n", name, storage.c_str());
    *reason = storage + ": " + name;
    return PackageOutcome::kHeld;
  }
  say_skipped(name);
  const bool another_rom = installed && !made_for_target(id, version);
  *reason = std::string(another_rom ? "made for another ROM: " : "not a usable package: ") + name;
  return PackageOutcome::kSkipped;
}

// The digest of the translated image. Without a machine or a ROM buffer there is nothing to
// report; the length never runs past the buffer.
void report_rom_digest(const char* label) {
  if (!g_snes || !g_snes->cart || !g_snes->cart->rom) return;
  const Cart* cart = g_snes->cart;
  uint64_t length = s_canonical_rom_size ? s_canonical_rom_size : cart->romSize;
  length = std::min<uint64_t>(length, cart->romSize);
  const std::string digest = hex_digest(cart->rom, static_cast<size_t>(length));
  DorvakLogPrint(stderr, "[mods] %s translation applied: ROM SHA256=%s\n", label, digest.c_str());
  const char* trace = std::getenv("DORVAK_MODS_TRACE");
  if (!trace || !*trace) return;
  if (FILE* f = DorvakLogOpen(trace, "a")) {
    DorvakLogPrint(f, "%s ROM SHA256=%s\n", label, digest.c_str());
    DorvakLogClose(f);
  }
}

}  // namespace

void register_dorvak_translation() {
  snes_mod_register_reset_callback(reset_translation);
  snes_mod_register_activation_plugin("dorvak.translation.en", enable_translation);
  snes_mod_register_activation_plugin("dorvak.translation.ptbr", enable_ptbr);
  snes_mod_register_activation_plugin("dorvak.translation.generic", enable_generic);
}

void reset_translation() {
  s_english = false;
  snes_text_xlate_shutdown_c();
}

int enable_translation() {
  enable_translation_package("dorvak.translation.en", "English");
  return 1;
}

int enable_ptbr() {
  enable_translation_package("dorvak.translation.ptbr", "PT-BR");
  return 1;
}

int enable_generic() {
  enable_translation_package("dorvak.translation.generic", "Generic IPS");
  return 1;
}

// Every package loads as "en": converted tables keep their bytes under "en_hex" whatever language
// they translate into.
void enable_translation_package(const char* package_id, const char* label) {
  char root[4096];
  if (!snes_mod_runtime_package_root_c(package_id, nullptr, root, sizeof root)) return;
  const std::string path = std::string(root) + "/translation.toml";
  if (!snes_text_xlate_init_c(path.c_str(), "en")) {
    DorvakLogPrint(stderr, "[mods] %s translation table rejected: %s\n", label, snes_text_xlate_last_error_c());
    return;
  }
  s_english = true;
  s_generation = RtlStateGeneration();
  snes_text_xlate_on_frame_c();
  report_rom_digest(label);
}

void DorvakModsBeforeFrame() {
  if (!s_english) return;
  const uint64_t generation = RtlStateGeneration();
  if (generation != s_generation) {
    // A reset or a loaded state brought back untranslated ROM and VRAM bytes.
    s_generation = generation;
    snes_text_xlate_set_language_c("en");
  }
  snes_text_xlate_on_frame_c();
}

void DorvakModsRomLoaded(size_t size) { s_canonical_rom_size = (size & 0x7FFF) == 0x200 ? size - 512 : size; }

void DorvakModsShutdown() { reset_translation(); }

int DorvakModsInitialize(const char* /*suggested_root*/, const char* game_id, const char* rom_sha256) {
  s_msu_base[0] = '\0';
  s_held_reason.clear();
  s_skipped_reason.clear();
  const std::string mods_dir = RecompMenuModsDirectory();
  char root[4096];
  std::snprintf(root, sizeof root, "%spreloaded", mods_dir.c_str());
  // The menu's list holds only the files that are there: a chosen package that is gone, or a line
  // that names no package file, is said here as an unreadable package is, and turned off with the
  // list's save. A missing MSU-1 pack goes silently.
  const std::vector<std::string> chosen = chosen_names();
  RecompMenuModsLoad();
  bool gone = false;
  for (const std::string& name : chosen) {
    bool listed = false;
    for (int i = 0; i < RecompMenuModsCount() && !listed; ++i) listed = name == RecompMenuModName(i);
    if (listed || (ends_with_msu(name) && DorvakModFilenameValid(name.c_str()))) continue;
    say_skipped(name.c_str());
    gone = true;
    if (s_skipped_reason.empty()) s_skipped_reason = "not a usable package: " + name;
  }
  save_list(gone);
  if (!snes_mod_runtime_initialize_c(root, game_id, rom_sha256)) return 0;
  snes_mod_runtime_select_package_c(nullptr, nullptr, 0);
  bool skipped = false;
  for (int i = 0; i < RecompMenuModsCount(); ++i) {
    if (!RecompMenuModActive(i)) continue;
    const char* name = RecompMenuModName(i);
    const std::string path = mods_dir + name;
    if (ends_with_msu(path)) {
      if (!regular_file(path) || path.size() > kMaxMsuPath) {
        RecompMenuModSetActive(i, false);
      } else if (!s_msu_base[0]) {
        std::snprintf(s_msu_base, sizeof s_msu_base, "%s", path.substr(0, path.size() - 4).c_str());
        DorvakLogPrint(stderr, "[mods] MSU-1 source selected: %s\n", name);
      }
      continue;
    }
    std::string reason;
    switch (install_package(path, name, &reason)) {
      case PackageOutcome::kInPlay: break;
      case PackageOutcome::kSkipped:
        RecompMenuModSetActive(i, false);
        skipped = true;
        if (s_skipped_reason.empty()) s_skipped_reason = reason;
        break;
      case PackageOutcome::kHeld:
        // state.toml still holds the choice from the last start with room: the commit leaves it.
        Corvane::state().keep_state_file = true;
        if (s_held_reason.empty()) s_held_reason = reason;
        break;
    }
  }
  save_list(skipped);
  return 1;
}

const char* DorvakModsHeldReason() { return s_held_reason.c_str(); }
const char* DorvakModsSkippedReason() { return s_skipped_reason.c_str(); }

void DorvakMsuSetRomPath(const char* rom_path) {
  if (s_msu_base[0]) {
    if (setenv("CORVANE_MSU1", s_msu_base, 1) != 0) return;
    msu1_init();
  }
  msu1_set_rom_path(rom_path);
}
