// Builds mods roots on disk for the mod runtime's tests: manifests under packages/<id>/<version>.
#pragma once

#include <filesystem>
#include <string>

#include "kit/temp_dir.h"

namespace modtest {

// A valid manifest of (id, version) with one target and the features/options/resources in `extra`.
inline std::string Manifest(const std::string& id, const std::string& version, const std::string& name = "Pack",
                            const std::string& extra = "[[feature]]\nid = \"main\"\nname = \"Main\"\n") {
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + name +
         "\"\n[[target]]\ngame_id = \"dorvak\"\nrom_sha256 = \"" + std::string(64, '0') + "\"\n" + extra;
}

// Writes <root>/packages/<dir_id>/<dir_version>/manifest.toml.
inline void Install(const std::string& root, const std::string& dir_id, const std::string& dir_version,
                    const std::string& text) {
  std::filesystem::path dir = std::filesystem::path(root) / "packages" / dir_id / dir_version;
  std::filesystem::create_directories(dir);
  kit::WriteFile((dir / "manifest.toml").string(), text);
}

}  // namespace modtest
