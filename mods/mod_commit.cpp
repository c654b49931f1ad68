// Selection changes and the commit before play. Every selection change is validated at once and a
// change that would not play is rolled back whole; the commit checks the chosen ROM, validates,
// writes state.toml, records the plan whose plugins activation runs, and publishes the MSU-1 pack.
#include <cstdlib>

#include "host/base/sha256.h"
#include "mods/mod_archive.h"
#include "mods/mod_lifecycle.h"
#include "mods/mod_runtime.h"
#include "mods/mod_validate.h"

namespace Corvane {
namespace {

constexpr const char* kMsuVariable = "CORVANE_MSU1";
constexpr const char* kMsuIdentity = "snes.msu1.pack";

int select_package(const char* package_id, const char* version_text, int enabled) {
  Runtime& rt = state();
  if (!rt.initialized) return 0;
  const std::map<std::string, PackageSelection> before = rt.selections;
  if (!package_id) {
    // Everything explicitly off; the lowest installed version is the one recorded.
    rt.selections.clear();
    for (const auto& [id, versions] : rt.packages) {
      for (const auto& [version, pkg] : versions) {
        PackageSelection& sel = rt.selections[id];
        if (sel.version.empty()) sel.version = pkg.version;
        for (const Feature& f : pkg.features) {
          FeatureSelection& fs = sel.features[f.id];
          fs.enabled = false;
          fs.enabled_set = true;
        }
      }
    }
  } else {
    auto it = rt.packages.find(package_id);
    if (it == rt.packages.end()) return 0;
    const std::string version = version_text ? version_text : "";
    auto v = it->second.find(version);
    if (v == it->second.end()) return 0;
    PackageSelection& sel = rt.selections[package_id];
    sel.version = version;
    for (const Feature& f : v->second.features) {
      FeatureSelection& fs = sel.features[f.id];
      fs.enabled_set = true;
      fs.enabled = enabled != 0;
    }
  }
  rt.validation = validate(rt);
  if (rt.validation.valid) {
    rt.last_error.clear();
    return 1;
  }
  rt.selections = before;
  rt.validation = validate(rt);
  rt.last_error = "Package cannot be activated by this build.";
  return 0;
}

bool rom_matches_target(Runtime& rt, const std::filesystem::path& rom_path) {
  std::string digest;
  if (!rom_file_sha256(rom_path, &digest, &rt.last_error)) return false;
  if (digest != rt.target_rom_sha256) {
    rt.last_error = "The selected ROM does not match this mod catalog target.";
    return false;
  }
  return true;
}

// The first chosen pack of an enabled feature (package id, then manifest order). False with the
// resource check's text when an enabled pack resource fails its check.
bool find_msu_pack(Runtime& rt, std::string* pack) {
  pack->clear();
  for (const auto& [id, versions] : rt.packages) {
    const Package* pkg = selected_package(rt, id);
    if (!pkg) continue;
    for (const Feature& feature : pkg->features) {
      if (!feature_enabled(rt, *pkg, feature)) continue;
      for (const Resource& r : pkg->resources) {
        if (r.feature != feature.id || r.identity != kMsuIdentity) continue;
        const FeatureSelection& fs = touch_feature_selection(rt, *pkg, feature);
        auto chosen = fs.resources.find(r.id);
        const std::string path = chosen == fs.resources.end() ? std::string() : chosen->second;
        std::string status;
        if (!validate_resource_file(r, path, &status)) {
          rt.last_error = status;
          return false;
        }
        if (pack->empty()) *pack = path;
      }
    }
  }
  return true;
}

// A package is in play when any feature of a selected version is on.
bool any_feature_enabled(Runtime& rt) {
  for (const auto& [id, versions] : rt.packages) {
    const Package* pkg = selected_package(rt, id);
    if (!pkg) continue;
    for (const Feature& feature : pkg->features)
      if (feature_enabled(rt, *pkg, feature)) return true;
  }
  return false;
}

}  // namespace

bool rom_file_sha256(const std::filesystem::path& rom_path, std::string* hex, std::string* error) {
  std::vector<uint8_t> rom;
  std::string why;
  if (!read_file(rom_path, &rom, &why)) {
    if (error) *error = why;
    return false;
  }
  size_t skip = 0;
  if (rom.size() >= 512 && rom.size() % 32768 == 512) skip = 512;  // copier header
  uint8_t digest[32];
  sha256_compute(rom.data() + skip, rom.size() - skip, digest);
  *hex = hex32(digest);
  return true;
}

bool mod_runtime_commit(const std::filesystem::path& rom_path, std::string* error) {
  Runtime& rt = state();
  auto fail = [&] {
    if (error) *error = rt.last_error;
    return false;
  };
  if (!rt.initialized) return true;
  if (!rom_path.empty() && !rom_matches_target(rt, rom_path)) return fail();
  rt.validation = validate(rt);
  if (!rt.validation.valid) {
    rt.last_error = "Resolve the highlighted mod conflicts before Play.";
    return fail();
  }
  // Choices that turn nothing on are not needed to play: when they cannot be saved the plan still
  // goes ahead, and the reason stays in last_error for the caller to report.
  std::string unsaved;
  if (!rt.keep_state_file && !save_state(rt, &rt.last_error)) {
    if (any_feature_enabled(rt)) return fail();
    unsaved = rt.last_error;
  }
  rt.committed = rt.validation;
  std::string pack;
  if (!find_msu_pack(rt, &pack)) return fail();
  // An empty value would read as "no pack" too, but an absent variable says it plainly.
  if (!pack.empty()) {
    if (setenv(kMsuVariable, pack.c_str(), 1) != 0) {
      rt.last_error = "cannot set MSU-1 resource environment";
      return fail();
    }
  } else if (unsetenv(kMsuVariable) != 0) {
    rt.last_error = "cannot clear MSU-1 resource environment";
    return fail();
  }
  rt.last_error = unsaved;
  return true;
}

int provider_feature_enable(const char* package_id, const char* feature_id, bool enabled) {
  if (!package_id || !feature_id) return 0;
  Runtime& rt = state();
  const Package* pkg = selected_package(rt, package_id);
  if (!pkg) return 0;
  const Feature* feature = find_feature(*pkg, feature_id);
  if (!feature) return 0;
  FeatureSelection& fs = touch_feature_selection(rt, *pkg, *feature);
  fs.enabled_set = true;
  fs.enabled = enabled;
  refresh_validation();
  rt.last_error.clear();
  return 1;
}

}  // namespace Corvane

extern "C" {

int snes_mod_runtime_select_package_c(const char* packageId, const char* version, int enabled) {
  try {
    return Corvane::select_package(packageId, version, enabled);
  } catch (...) {
    return 0;
  }
}

int snes_mod_runtime_commit_c(const char* romPath) {
  try {
    std::string ignored;
    const std::filesystem::path path = romPath ? Corvane::path_from_utf8(romPath) : std::filesystem::path();
    return Corvane::mod_runtime_commit(path, &ignored) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

const char* snes_mod_runtime_last_error_c() { return Corvane::state().last_error.c_str(); }

}  // extern "C"
