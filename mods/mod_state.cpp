/*
 * Holds the process-wide mod record and resolves the user's selections against the installed
 * packages. The lookups return pointers into the package data they are given, so these last only
 * until that data is rebuilt. feature_enabled goes through touch_feature_selection, so even a
 * query can add entries to selections. The helpers at the end turn digests into hex and paths to
 * and from UTF-8.
 */
#include "mods/mod_state.h"

namespace Corvane {

Runtime& state() {
  static Runtime runtime;
  return runtime;
}

const Package* selected_package(const Runtime& rt, const std::string& package_id) {
  auto it = rt.packages.find(package_id);
  if (it == rt.packages.end() || it->second.empty()) return nullptr;
  const auto& versions = it->second;
  auto sel = rt.selections.find(package_id);
  // A chosen version that is not installed falls through to the greatest one; the stored choice is
  // left unchanged.
  if (sel != rt.selections.end() && !sel->second.version.empty()) {
    auto v = versions.find(sel->second.version);
    if (v != versions.end()) return &v->second;
  }
  return &versions.rbegin()->second;
}

const Feature* find_feature(const Package& package, const std::string& feature_id) {
  for (const Feature& f : package.features)
    if (f.id == feature_id) return &f;
  return nullptr;
}

const Option* find_option(const Package& package, const std::string& feature_id, const std::string& option_id) {
  for (const Option& o : package.options)
    if (o.feature == feature_id && o.id == option_id) return &o;
  return nullptr;
}

FeatureSelection& touch_feature_selection(Runtime& rt, const Package& package, const Feature& feature) {
  PackageSelection& sel = rt.selections[package.id];
  if (sel.version.empty()) sel.version = package.version;
  return sel.features[feature.id];
}

bool feature_enabled(Runtime& rt, const Package& package, const Feature& feature) {
  FeatureSelection& fs = touch_feature_selection(rt, package, feature);
  // Until enabled_set is true, the manifest default is copied again on each call, so a changed
  // default takes effect.
  if (!fs.enabled_set) fs.enabled = feature.default_enabled;
  return fs.enabled;
}

std::string hex32(const unsigned char bytes[32]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(64, '0');
  for (int i = 0; i < 32; ++i) {
    // For example, byte 0xA7 gives index 10, 'a', then index 7, '7'.
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return text;
}

std::string path_to_utf8(const std::filesystem::path& path) {
  std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

std::filesystem::path path_from_utf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace Corvane
