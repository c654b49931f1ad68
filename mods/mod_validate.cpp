// The validation pass. Problems become diagnostics, never failures: the pass itself cannot fail,
// and every file-system query reports through an error_code.
#include "mods/mod_validate.h"

#include <system_error>

#include "mods/mod_plugins.h"

namespace Corvane {
namespace fs = std::filesystem;

namespace {

Diagnostic diagnostic(const Package& pkg, const Feature& feature, std::string key, std::string message,
                      std::string other_package = {}, std::string other_feature = {}) {
  return Diagnostic{pkg.id, feature.id, std::move(other_package), std::move(other_feature), std::move(key),
                    std::move(message)};
}

// Game id and ROM digest must match within the same target entry; a package without targets
// matches no ROM.
bool targets_rom(const Runtime& rt, const Package& pkg) {
  for (const Target& t : pkg.targets)
    if (t.game_id == rt.target_game_id && t.rom_sha256 == rt.target_rom_sha256) return true;
  return false;
}

// An empty result means nothing was chosen, which validate_resource_file reports as a missing
// selection when the resource is required.
std::string chosen_path(const FeatureSelection& fs, const std::string& resource_id) {
  auto it = fs.resources.find(resource_id);
  return it == fs.resources.end() ? std::string() : it->second;
}

}  // namespace

bool validate_resource_file(const Resource& resource, const std::string& path, std::string* status) {
  auto result = [status](bool ok, const char* text) {
    if (status) *status = text;
    return ok;
  };
  const bool directory = resource_is_directory(resource);
  if (path.empty()) {
    if (!resource.required) return result(true, "Not selected");
    return result(false, directory ? "Required: select a folder" : "Required: select a file");
  }
  const fs::path p = path_from_utf8(path);
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);  // follows symbolic links
  if (directory) {
    if (ec || !fs::is_directory(st)) return result(false, "Folder not found");
  } else {
    if (ec || !fs::is_regular_file(st)) return result(false, "File not found");
    // A size of 0 means the manifest gives no size to compare, so any regular file passes.
    if (resource.size != 0) {
      const std::uintmax_t size = fs::file_size(p, ec);
      if (ec || size != static_cast<std::uintmax_t>(resource.size)) return result(false, "File size does not match");
    }
  }
  // The digest is not computed here; its presence only changes the text, so a file of the right
  // size with other contents still passes this check.
  return result(true, resource.normalized_sha1.empty() ? "Selected" : "Selected; identity verified at launch");
}

// Walks the selected version of each package and checks its enabled features for ROM, required
// resources and plugins. Problems are collected rather than stopping the pass, so plugins can hold
// entries even when valid is false.
ValidationResult validate(Runtime& rt) {
  ValidationResult out;
  std::map<std::string, ResolvedPlugin> claims;
  const auto& registry = registered_plugins();
  for (const auto& [id, versions] : rt.packages) {
    const Package* pkg = selected_package(rt, id);
    if (!pkg) continue;
    for (const Feature& feature : pkg->features) {
      // Asking also creates selection entries for disabled features, with the manifest default
      // cached in them.
      if (!feature_enabled(rt, *pkg, feature)) continue;
      if (!targets_rom(rt, *pkg)) {
        out.valid = false;
        out.diagnostics.push_back(diagnostic(*pkg, feature, "target:" + rt.target_game_id,
                                             "This feature does not support the selected stock ROM."));
        // A feature for the wrong ROM gets this one diagnostic; its resources and plugins are not
        // examined, so it claims no plugin.
        continue;
      }
      const FeatureSelection& fs = touch_feature_selection(rt, *pkg, feature);
      for (const Resource& r : pkg->resources) {
        // Optional resources are not checked in this pass, so a chosen optional file that has gone
        // missing does not make the result invalid.
        if (r.feature != feature.id || !r.required) continue;
        std::string status;
        if (!validate_resource_file(r, chosen_path(fs, r.id), &status)) {
          out.valid = false;
          out.diagnostics.push_back(diagnostic(*pkg, feature, "resource:" + r.id, status));
        }
      }
      for (const std::string& plugin : feature.plugins) {
        auto reg = registry.find(plugin);
        if (reg == registry.end() || !reg->second.activate) {
          out.valid = false;
          out.diagnostics.push_back(diagnostic(*pkg, feature, "plugin:" + plugin,
                                               "The executable does not provide this trusted plugin."));
          continue;
        }
        auto claim = claims.find(plugin);
        // The first claimant keeps the plugin, and the conflict is reported from both sides. If
        // features A, B and C name the same plugin, A holds the claim and four diagnostics result:
        // B with A, A with B, C with A and A with C.
        if (claim != claims.end()) {
          out.valid = false;
          const ResolvedPlugin& first = claim->second;
          const char* text = "Two enabled features claim the same trusted plugin.";
          out.diagnostics.push_back(
              diagnostic(*pkg, feature, "plugin:" + plugin, text, first.package_id, first.feature_id));
          out.diagnostics.push_back(Diagnostic{first.package_id, first.feature_id, pkg->id, feature.id,
                                               "plugin:" + plugin, text});
          continue;
        }
        claims.emplace(plugin, ResolvedPlugin{plugin, pkg->id, feature.id, reg->second.activate});
      }
    }
  }
  // claims is keyed by plugin id, so the list comes out in id order, not in the order the features
  // were visited.
  for (auto& [id, plugin] : claims) out.plugins.push_back(std::move(plugin));
  return out;
}

// The stored result is a snapshot: a change to the selections does not show in it until this runs
// again. It leaves committed alone.
void refresh_validation() {
  Runtime& rt = state();
  rt.validation = validate(rt);
}

}  // namespace Corvane
