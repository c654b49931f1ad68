// The mod runtime's one record: where packages live, what is installed, what the user chose, and
// the outcomes of validation and commit. Used from the main thread only.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_package.h"

namespace Corvane {

struct Diagnostic {
  std::string package_id;
  std::string feature_id;
  std::string other_package_id;
  std::string other_feature_id;
  std::string key;
  std::string message;
};

struct ResolvedPlugin {
  std::string plugin_id;
  std::string package_id;
  std::string feature_id;
  int (*activate)() = nullptr;  // owned by the plugin registry
};

struct FeatureSelection {
  bool enabled = false;
  bool enabled_set = false;  // false: `enabled` only caches the manifest default
  std::map<std::string, std::string> values;     // option id -> value
  std::map<std::string, std::string> resources;  // resource id -> path (UTF-8)
};

struct PackageSelection {
  std::string version;  // empty: not chosen yet
  std::map<std::string, FeatureSelection> features;
};

}  // namespace Corvane

struct ValidationResult {
  bool valid = true;
  std::vector<Corvane::Diagnostic> diagnostics;
  std::vector<Corvane::ResolvedPlugin> plugins;
};

namespace Corvane {

struct Runtime {
  std::filesystem::path root;
  std::string target_game_id;
  std::string target_rom_sha256;
  // Both levels in byte-wise order: of 10.0 and 9.0, 9.0 is the greater.
  std::map<std::string, std::map<std::string, Package>> packages;
  std::map<std::string, PackageSelection> selections;  // may name packages not installed
  ValidationResult validation;
  ValidationResult committed;
  std::string last_error;
  bool initialized = false;
  std::string cosmetic_allow;
  std::map<std::string, std::string> digest_cache;  // "id@version" -> lowercase hex
  std::map<std::string, bool> claim_cache;          // "id@version"
  // Set at start-up when a package the player chose could not be put in place for want of room
  // (or another write error): the selections in play are then not the player's whole choice, so
  // the commit leaves state.toml as it is.
  bool keep_state_file = false;
};

// The process's runtime, built on first use.
Runtime& state();

// The selected installed version: the chosen one when installed, else the greatest installed.
const Package* selected_package(const Runtime& rt, const std::string& package_id);
const Feature* find_feature(const Package& package, const std::string& feature_id);
const Option* find_option(const Package& package, const std::string& feature_id, const std::string& option_id);
// The effective enabled state; asking creates the package's and feature's selection entries.
bool feature_enabled(Runtime& rt, const Package& package, const Feature& feature);
// The feature selection of (package, feature), created when missing, the version filled in.
FeatureSelection& touch_feature_selection(Runtime& rt, const Package& package, const Feature& feature);
// 64 lowercase hex digits, high nibble first.
std::string hex32(const unsigned char bytes[32]);

// UTF-8 text <-> file-system path.
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(const std::string& text);

// Rebuilds `packages` from <root>/packages. False with one message in `error`.
bool scan(Runtime& rt, std::string* error);
// Replaces <root>/state.toml with `selections` through "state.toml.tmp"; a file that already holds
// them is left untouched. False with one message ending in the system's reason, when it gives one;
// a temporary file that could not be written whole is removed.
bool save_state(Runtime& rt, std::string* error);
// Reads <root>/state.toml into `selections` (a missing file reads as nothing); false with
// "cannot read mod state" in `last_error` when the file exists but cannot be opened.
bool read_state(Runtime& rt);

}  // namespace Corvane
