// Records of one installed package version, read from its manifest.toml, and the id and digest
// syntax every part of the mod runtime shares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct Target {
  std::string game_id;
  std::string rom_sha256;
};

struct Choice {
  std::string value;
  std::string label;
};

enum OptionType : int { kOptionBoolean = 0, kOptionChoice = 1, kOptionInteger = 2 };

namespace Corvane {

struct Feature {
  std::string id;
  std::string name;
  std::string description;
  std::string group = "General";
  bool default_enabled = false;
  bool presentation_only = false;
  std::vector<std::string> plugins;  // plugin ids in record order; duplicates kept
};

struct Option {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string group;
  OptionType type = kOptionBoolean;
  std::string default_ = "false";
  int64_t min = 0;
  int64_t max = 1;
  int64_t step = 1;
  std::vector<Choice> choices;
};

struct Resource {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string format;
  std::string identity;
  std::string normalized_sha1;
  std::string file_patterns;
  std::string file_description;
  int64_t size = 0;  // 0: not stated
  bool required = true;
};

struct Package {
  int format_version = 0;
  std::string id;
  std::string version;
  std::string name;
  std::string author;
  std::string description;
  std::string license;
  std::filesystem::path directory;  // set by the catalogue scan
  std::vector<Target> targets;
  std::vector<Feature> features;
  std::vector<Option> options;
  std::vector<Resource> resources;
};

// 1..96 bytes of a-z 0-9 - . _, neither first nor last byte a dot.
bool valid_id(std::string_view id);
// Exactly 64 (40) lowercase hexadecimal digits.
bool valid_sha256(std::string_view text);
bool valid_sha1(std::string_view text);
// format "directory" or "folder".
bool resource_is_directory(const Resource& resource);
// True when `value` is acceptable for the option; otherwise `message` (when given) gets the label
// and the reason.
bool validate_option_value(const Option& option, std::string_view value, std::string* message);
// Reads a manifest into a freshly constructed package. On failure `error` (when given) holds the one
// message and the package is partly filled (callers discard it).
bool read_manifest(const std::filesystem::path& path, Package* package, std::string* error);

}  // namespace Corvane
