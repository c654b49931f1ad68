// Catalogue scan: <root>/packages/<id>/<version>/manifest.toml. Every file-system call reports
// through an error_code, so a vanished or unreadable entry becomes a message, never an exception.
#include <system_error>

#include "mods/mod_state.h"

namespace Corvane {
namespace fs = std::filesystem;

namespace {

// A failed status call yields a type that is not a directory, so an unreadable entry is simply
// skipped. Links are followed.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::status(p, ec));
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(p, ec));
}

bool scan_fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

}  // namespace

// Rebuilds the catalogue from nothing, so pointers to earlier packages die here. The first bad
// package ends the whole scan with false, leaving in rt.packages those read before it.
bool scan(Runtime& rt, std::string* error) {
  rt.packages.clear();
  const fs::path packages = rt.root / "packages";
  std::error_code ec;
  // An existing folder is no error, and a fresh root scans to an empty catalogue.
  fs::create_directories(packages, ec);
  if (ec) return scan_fail(error, "cannot create mods directory: " + ec.message());

  fs::directory_iterator ids(packages, ec);
  if (ec) return scan_fail(error, "cannot scan mods directory: " + ec.message());
  for (; ids != fs::directory_iterator(); ids.increment(ec)) {
    if (ec) break;
    const fs::path id_dir = ids->path();
    if (!is_dir(id_dir)) continue;
    fs::directory_iterator versions(id_dir, ec);
    if (ec) return scan_fail(error, "cannot scan mods directory: " + ec.message());
    for (; versions != fs::directory_iterator(); versions.increment(ec)) {
      if (ec) break;
      const fs::path version_dir = versions->path();
      if (!is_dir(version_dir)) continue;
      const fs::path manifest = version_dir / "manifest.toml";
      // A version folder without a manifest is passed over, not reported.
      if (!is_file(manifest)) continue;
      Package pkg;
      std::string message;
      if (!read_manifest(manifest, &pkg, &message)) return scan_fail(error, message);
      const fs::path id_name = id_dir.filename();
      const fs::path version_name = version_dir.filename();
      // Folder names must equal the manifest's id and version: a manifest saying 1.1 under
      // <id>/1.0 fails the scan.
      if (path_to_utf8(id_name) != pkg.id || path_to_utf8(version_name) != pkg.version)
        return scan_fail(error, "package directory does not match manifest: " + path_to_utf8(manifest));
      pkg.directory = packages / id_name / version_name;
      auto& slot = rt.packages[pkg.id];
      // The key needs its own string, because pkg is moved into the map by the same call.
      std::string version = pkg.version;
      slot.insert_or_assign(std::move(version), std::move(pkg));
    }
    if (ec) return scan_fail(error, "cannot scan mods directory: " + ec.message());
  }
  // A failed increment can leave the iterator at the end, finishing the loop without reaching the
  // break, so ec is tested again here.
  if (ec) return scan_fail(error, "cannot scan mods directory: " + ec.message());
  return true;
}

}  // namespace Corvane
