// STAND-IN for the mod runtime's start-up, selection, installer and plugin registry, the least the
// game's mod glue needs: the runtime starts over the catalogue and state.toml without validation,
// a selection only records the version and the features' state, the installer refuses every
// archive ("package installer not built"), and activation runs the reset callbacks and then the
// committed plugins. The mod runtime's own start-up, installer and registries replace this file.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_runtime.h"
#include "mods/mod_startup.h"
#include "mods/mod_state.h"

namespace {

// The registry lives outside Runtime, so a restart keeps the registered plugins. The
// function-local static is built on the first call, so static initialisers may register in any
// order.
std::map<std::string, int (*)()>& plugins() {
  static std::map<std::string, int (*)()> registry;
  return registry;
}

std::vector<void (*)()>& reset_callbacks() {
  static std::vector<void (*)()> list;
  return list;
}

void write_text(char* out, uint32_t size, const char* text) {
  if (out && size) std::snprintf(out, size, "%s", text);
}

}  // namespace

extern "C" {

int snes_mod_runtime_initialize_c(const char* root, const char* gameId, const char* romSha256) {
  Corvane::Runtime& rt = Corvane::state();
  rt = Corvane::Runtime{};
  rt.root = Corvane::path_from_utf8(root ? root : "mods");
  rt.target_game_id = gameId ? gameId : "";
  rt.target_rom_sha256 = romSha256 ? romSha256 : "";
  // A refused identity returns with last_error empty, because the fresh record holds no message
  // and scan has not run yet.
  if (rt.target_game_id.empty() || !Corvane::valid_sha256(rt.target_rom_sha256)) return 0;
  if (!Corvane::scan(rt, &rt.last_error)) return 0;
  rt.selections.clear();
  if (!Corvane::read_state(rt)) return 0;
  // Set last: after a failed scan or read it stays false, so selection and activation keep
  // refusing.
  rt.initialized = true;
  rt.last_error.clear();
  return 1;
}

int snes_mod_runtime_select_package_c(const char* packageId, const char* version, int enabled) {
  Corvane::Runtime& rt = Corvane::state();
  if (!rt.initialized) return 0;
  // Only the selected version's features are switched off; touching them also records that version
  // when none was chosen yet.
  if (!packageId) {
    for (const auto& entry : rt.packages) {
      const Corvane::Package* package = Corvane::selected_package(rt, entry.first);
      if (!package) continue;
      for (const Corvane::Feature& feature : package->features) {
        Corvane::FeatureSelection& choice = Corvane::touch_feature_selection(rt, *package, feature);
        choice.enabled = false;
        choice.enabled_set = true;
      }
    }
    return 1;
  }
  auto versions = rt.packages.find(packageId);
  if (versions == rt.packages.end()) return 0;
  // An exact lookup with no fallback to another version; both refusals come before selections is
  // changed.
  auto found = versions->second.find(version ? version : "");
  if (found == versions->second.end()) return 0;
  // Must be written here: touch_feature_selection fills in only an empty version, so it would
  // leave an earlier choice standing. The values and resources stored per feature stay as they
  // were.
  rt.selections[packageId].version = found->first;
  for (const Corvane::Feature& feature : found->second.features) {
    Corvane::FeatureSelection& choice = Corvane::touch_feature_selection(rt, found->second, feature);
    choice.enabled = enabled != 0;
    choice.enabled_set = true;
  }
  return 1;
}

int snes_mod_runtime_install_blob_c(const uint8_t*, uint32_t, const char*, char* idOut, uint32_t idOutSize,
                                    char* versionOut, uint32_t versionOutSize, char* errorOut, uint32_t errorOutSize) {
  write_text(idOut, idOutSize, "");
  write_text(versionOut, versionOutSize, "");
  write_text(errorOut, errorOutSize, "package installer not built");
  return 0;
}

int snes_mod_register_activation_plugin(const char* pluginId, int (*activate)()) {
  if (!pluginId || !activate || !Corvane::valid_id(pluginId)) return 0;
  // emplace keeps an existing entry, so registering an id again with another function returns 0
  // and the first function stays.
  auto [it, added] = plugins().emplace(pluginId, activate);
  return added || it->second == activate ? 1 : 0;
}

int snes_mod_register_reset_callback(void (*callback)()) {
  if (!callback) return 0;
  // A callback registered twice is kept once, so it runs once per activation, in the order of
  // first registration.
  for (auto* known : reset_callbacks())
    if (known == callback) return 1;
  reset_callbacks().push_back(callback);
  return 1;
}

void snes_mod_runtime_activate_plugins_c() {
  Corvane::Runtime& rt = Corvane::state();
  if (!rt.initialized) return;
  for (auto* callback : reset_callbacks()) callback();
  for (const Corvane::ResolvedPlugin& plugin : rt.committed.plugins) {
    int (*activate)() = plugin.activate;
    // An entry without a function is looked up by id in the registry; if that fails too, it is
    // skipped without a report.
    if (!activate) {
      auto it = plugins().find(plugin.plugin_id);
      if (it != plugins().end()) activate = it->second;
    }
    if (activate) activate();
  }
}
}
