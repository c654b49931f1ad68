// The read-only C queries of the mod runtime. Every entry catches everything: nothing may unwind
// into a C caller.
#include <cstdlib>
#include <cstring>

#include "mods/mod_runtime.h"
#include "mods/mod_state.h"

static_assert(sizeof(InstalledRow) == 384, "InstalledRow is a fixed 384-byte C record");

namespace {

// Copies at most size - 1 bytes and then terminates, so "abcdef" into a 4-byte buffer gives "abc".
// A null or zero-sized buffer is skipped, which lets have_package pass its optional name buffer
// straight through.
void copy_truncating(const std::string& text, char* out, size_t size) {
  if (!out || size == 0) return;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// All or nothing, because a path cut short would name a different place. The terminator counts: a
// 10-byte text needs size 11. On false the buffer is untouched.
bool copy_whole(const std::string& text, char* out, size_t size) {
  if (text.size() + 1 > size) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

// Three answers: -1 when the id is null or not installed, 0 when the package is installed but not
// in the version asked for, 1 when it is, or when no version was given. The name is emptied first,
// so it stays empty on -1, and on 0 it is still filled in.
int have_package(const char* package_id, const char* version, char* name, size_t name_size) {
  if (name && name_size) name[0] = '\0';
  if (!package_id) return -1;
  const Corvane::Runtime& rt = Corvane::state();
  auto it = rt.packages.find(package_id);
  if (it == rt.packages.end() || it->second.empty()) return -1;
  // The name comes from the first version held, even when the caller asks about another one; the
  // test above guarantees there is one.
  const Corvane::Package& lowest = it->second.begin()->second;
  copy_truncating(lowest.name.empty() ? it->first : lowest.name, name, name_size);
  if (!version || !*version) return 1;
  return it->second.count(version) ? 1 : 0;
}

// An explicit version only has to be installed, not selected; a null or empty one means the
// currently selected package. Since out is emptied before the lookups and copy_whole writes
// nothing when the path does not fit, a 0 for a usable buffer comes with an empty string.
int package_root(const char* package_id, const char* version, char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = '\0';
  if (!package_id) return 0;
  const Corvane::Runtime& rt = Corvane::state();
  if (!rt.initialized) return 0;
  const Corvane::Package* pkg = nullptr;
  if (version && *version) {
    auto it = rt.packages.find(package_id);
    if (it == rt.packages.end()) return 0;
    auto v = it->second.find(version);
    if (v == it->second.end()) return 0;
    pkg = &v->second;
  } else {
    pkg = Corvane::selected_package(rt, package_id);
  }
  if (!pkg) return 0;
  return copy_whole(Corvane::path_to_utf8(pkg->directory), out, out_size) ? 1 : 0;
}

// Returns the number of rows filled, one per installed version. Versions beyond capacity are
// dropped, so a result equal to capacity does not tell whether more exist.
int installed_rows(InstalledRow* rows, int capacity) {
  if (!rows || capacity <= 0) return 0;
  const Corvane::Runtime& rt = Corvane::state();
  if (!rt.initialized) return 0;
  int written = 0;
  for (const auto& [id, versions] : rt.packages) {
    // The field must also hold the terminator, so an id of exactly the field's size is already too
    // long. Such packages are left out whole, since a shortened id would not find the package in a
    // later query.
    if (id.size() >= sizeof(InstalledRow::id)) continue;
    for (const auto& [version, pkg] : versions) {
      if (written >= capacity) return written;
      if (version.size() >= sizeof(InstalledRow::version)) continue;
      InstalledRow& row = rows[written];
      // Zeroing the whole row supplies the terminators for the memcpy calls below and clears
      // whatever the caller's buffer held.
      std::memset(&row, 0, sizeof row);
      std::memcpy(row.id, id.data(), id.size());
      std::memcpy(row.version, version.data(), version.size());
      const std::string& name = pkg.name.empty() ? id : pkg.name;
      // A name that does not fit is left empty rather than cut, and the row still counts: id and
      // version are enough to identify it.
      if (name.size() < sizeof row.name) std::memcpy(row.name, name.data(), name.size());
      ++written;
    }
  }
  return written;
}

// Answers for the selected version only. Unknown package, unknown feature and feature switched off
// all give 0.
int feature_enabled(const char* package_id, const char* feature_id) {
  if (!package_id || !feature_id) return 0;
  Corvane::Runtime& rt = Corvane::state();
  if (!rt.initialized) return 0;
  const Corvane::Package* pkg = Corvane::selected_package(rt, package_id);
  if (!pkg) return 0;
  const Corvane::Feature* feature = Corvane::find_feature(*pkg, feature_id);
  if (!feature) return 0;
  return Corvane::feature_enabled(rt, *pkg, *feature) ? 1 : 0;
}

// On 0 the buffer is left as it was, so the result must be checked before out is read. A value too
// long for the buffer is cut and still reported as 1.
int option_value(const char* package_id, const char* feature_id, const char* option_id, char* out, size_t size) {
  if (!package_id || !feature_id || !option_id || !out || size == 0) return 0;
  Corvane::Runtime& rt = Corvane::state();
  if (!rt.initialized) return 0;
  const Corvane::Package* pkg = Corvane::selected_package(rt, package_id);
  if (!pkg) return 0;
  const Corvane::Feature* feature = Corvane::find_feature(*pkg, feature_id);
  if (!feature) return 0;
  const Corvane::Option* option = Corvane::find_option(*pkg, feature_id, option_id);
  if (!option) return 0;
  const Corvane::FeatureSelection& fs = Corvane::touch_feature_selection(rt, *pkg, *feature);
  auto v = fs.values.find(option_id);
  // A stored value wins even when it is empty; the manifest's default applies only when nothing is
  // stored under this option.
  copy_truncating(v != fs.values.end() ? v->second : option->default_, out, size);
  return 1;
}

}  // namespace

extern "C" {

int snes_mod_runtime_have_package_c(const char* packageId, const char* version, char* name, size_t nameSize) {
  try {
    return have_package(packageId, version, name, nameSize);
  } catch (...) {
    return -1;
  }
}

int snes_mod_runtime_package_root_c(const char* packageId, const char* version, char* out, size_t outSize) {
  try {
    return package_root(packageId, version, out, outSize);
  } catch (...) {
    if (out && outSize) out[0] = '\0';
    return 0;
  }
}

int snes_mod_runtime_installed_rows_c(InstalledRow* rows, int capacity) {
  try {
    return installed_rows(rows, capacity);
  } catch (...) {
    // Rows filled before the exception are disowned; the returned count is the only valid extent
    // of the array.
    return 0;
  }
}

int snes_mod_runtime_feature_enabled_c(const char* packageId, const char* featureId) {
  try {
    return feature_enabled(packageId, featureId);
  } catch (...) {
    return 0;
  }
}

int snes_mod_runtime_feature_option_value_c(const char* packageId, const char* featureId, const char* optionId,
                                            char* out, size_t outSize) {
  try {
    return option_value(packageId, featureId, optionId, out, outSize);
  } catch (...) {
    return 0;
  }
}

// The block must come from the malloc family; null is accepted.
void snes_mod_runtime_free_blob_c(void* block) { std::free(block); }

void* snes_mod_runtime_launcher_provider_c() { return nullptr; }
}
