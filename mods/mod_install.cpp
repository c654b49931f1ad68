// The package installer: received bytes -> incoming file -> staging folder -> packages/<id>/<version>.
// Whatever fails, nothing it created is left in the mods root. A version that is already installed
// is first renamed aside and only deleted once the new one is published, so a failed publish puts
// the old one back instead of losing it.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "host/base/crc32.h"
#include "host/base/sha256.h"
#include "mods/mod_archive.h"
#include "mods/mod_validate.h"

namespace Corvane {
namespace fs = std::filesystem;

namespace {

void system_rename(const fs::path& from, const fs::path& to, std::error_code& ec) { fs::rename(from, to, ec); }

PublishRename& publish_rename() {
  static PublishRename rename = system_rename;
  return rename;
}

std::string clock_tag() {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

bool install_fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Errors of the place the files go, not of what the archive holds: a full disk or quota, a
// read-only or failing device, a folder the program may not write. Clashing or unusable entry
// names give other errors and stay the package's fault.
bool storage_error(const std::error_code& ec) {
#ifdef EDQUOT
  if (ec == std::error_code(EDQUOT, std::generic_category())) return true;
#endif
  return ec == std::errc::no_space_on_device || ec == std::errc::read_only_file_system ||
         ec == std::errc::io_error || ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

// A failure to write under the mods root. When it says nothing about the package, `storage` gets
// the system's reason (or the message when the system named none).
bool write_fail(std::string* error, std::string* storage, const std::string& message, const std::error_code& ec,
                bool any_error = false) {
  if (storage && (any_error || storage_error(ec))) *storage = ec ? ec.message() : message;
  return install_fail(error, message);
}

// `size` bytes into a new file at `path` (an empty file for none). The system's error when it fails.
std::error_code write_whole_file(const fs::path& path, const uint8_t* bytes, size_t size) {
  const auto failure = [](int why) { return std::error_code(why ? why : EIO, std::generic_category()); };
  errno = 0;
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return failure(errno);
  const bool written = (size == 0 || std::fwrite(bytes, 1, size, out) == size) && std::fflush(out) == 0;
  const int why = written ? 0 : errno;
  if (std::fclose(out) != 0 && written) return failure(errno);
  return written ? std::error_code() : failure(why);
}

// The manifest only asks for a non-empty version; the destination needs one plain folder name.
bool plain_folder_name(const std::string& text) {
  if (text.empty() || text == "." || text == "..") return false;
  for (char ch : text)
    if (ch == '/' || ch == '\\' || ch == '\0') return false;
  return true;
}

bool extract_entry(const std::vector<uint8_t>& zip, const ZipEntry& e, const fs::path& staging, std::string* error,
                   std::string* storage) {
  std::string relative;
  safe_archive_name(e.name, &relative);  // checked when the directory was read
  const fs::path dest = staging / path_from_utf8(relative);
  std::error_code ec;
  if (e.is_directory) {
    fs::create_directories(dest, ec);
    if (ec) return write_fail(error, storage, "cannot create archive directory: " + ec.message(), ec);
    return true;
  }
  const uint64_t size = zip.size();
  const uint64_t local = e.local_header_offset;
  if (local + 30 > size || std::memcmp(&zip[local], "PK\x03\x04", 4) != 0)
    return install_fail(error, "ZIP local entry is invalid");
  const uint64_t name_len = zip[local + 26] | zip[local + 27] << 8;
  const uint64_t extra_len = zip[local + 28] | zip[local + 29] << 8;
  const uint64_t data_at = local + 30 + name_len + extra_len;
  if (data_at + e.compressed_size > size) return install_fail(error, "ZIP entry payload is invalid");
  const uint8_t* payload = zip.data() + data_at;
  std::vector<uint8_t> inflated;
  const uint8_t* bytes = payload;
  if (e.method == 0) {
    if (e.compressed_size != e.uncompressed_size) return install_fail(error, "stored ZIP entry has inconsistent size");
  } else {
    if (!inflate_deflate(payload, e.compressed_size, e.uncompressed_size, &inflated))
      return install_fail(error, "cannot inflate ZIP entry: " + e.name);
    bytes = inflated.data();
  }
  if (crc32_compute(bytes, e.uncompressed_size) != e.crc32)
    return install_fail(error, "ZIP entry checksum failed: " + e.name);
  fs::create_directories(dest.parent_path(), ec);
  if (ec) return write_fail(error, storage, "cannot create archive parent directory: " + ec.message(), ec);
  ec = write_whole_file(dest, bytes, e.uncompressed_size);
  if (ec) return write_fail(error, storage, "cannot extract archive entry: " + e.name, ec);
  return true;
}

// Moves the staged folder to `dest`. An installed copy of that version goes aside first and is
// deleted only after the new one is in place; when publishing fails it is renamed back.
bool publish(const fs::path& root, const fs::path& staging, const fs::path& dest, std::string* error,
             std::string* storage) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(dest, ec);
  const bool present = !ec && fs::exists(st);
  if (ec && st.type() != fs::file_type::not_found)
    return write_fail(error, storage, "cannot replace the installed package: " + ec.message(), ec);
  fs::path aside;
  if (present) {
    aside = root / (".replaced-" + clock_tag());
    fs::rename(dest, aside, ec);
    if (ec) return write_fail(error, storage, "cannot replace the installed package: " + ec.message(), ec);
  }
  fs::create_directories(dest.parent_path(), ec);
  if (!ec) publish_rename()(staging, dest, ec);
  if (ec) {
    if (present) {
      std::error_code back;
      fs::rename(aside, dest, back);
    }
    return write_fail(error, storage, "cannot publish installed package: " + ec.message(), ec);
  }
  if (present) {
    std::error_code ignored;
    fs::remove_all(aside, ignored);
  }
  return true;
}

void copy_out(const std::string& text, char* out, uint32_t size) {
  if (!out || size == 0) return;
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

bool install_blob(const uint8_t* data, uint32_t size, const char* expected_sha256, std::string* id,
                  std::string* version, std::string* error, std::string* storage) {
  if (!data || size == 0) return install_fail(error, "nothing was received");
  if (!expected_sha256 || !*expected_sha256)
    return install_fail(error, "refusing to install without a digest to check against");
  Runtime& rt = state();
  if (!rt.initialized) return install_fail(error, "mod runtime is not initialized");
  uint8_t digest[32];
  sha256_compute(data, size, digest);
  std::string expected = expected_sha256;
  for (char& ch : expected)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (hex32(digest) != expected)
    return install_fail(error,
                        "the package that arrived is not the one the host sent (digest mismatch); nothing was installed");

  std::error_code ec;
  fs::create_directories(rt.root, ec);  // a failure shows in the open below
  const fs::path incoming = rt.root / (".incoming-" + clock_tag() + ".snesmod");
  // Nothing of the package is in this file's name: whatever stops the write is the root's.
  ec = write_whole_file(incoming, data, size);
  if (ec) {
    std::error_code ignored;
    fs::remove(incoming, ignored);
    return write_fail(error, storage, "cannot write the incoming package", ec, true);
  }
  std::string message;
  const bool installed = install_archive(rt, incoming, &message, id, version, storage);
  fs::remove(incoming, ec);
  if (!installed) return install_fail(error, message.empty() ? "the package could not be installed" : message);

  message.clear();
  if (!scan(rt, &message))
    return install_fail(error, message.empty() ? "installed, but the mod catalog could not be re-read" : message);
  rt.selections[*id].version = *version;
  refresh_validation();
  return true;
}

}  // namespace

void install_set_publish_rename(PublishRename rename) { publish_rename() = rename ? rename : system_rename; }

bool install_archive(Runtime& rt, const fs::path& path, std::string* error, std::string* id, std::string* version,
                     std::string* storage) {
  std::vector<uint8_t> zip;
  if (!read_file(path, &zip, error)) return false;
  std::vector<ZipEntry> entries;
  if (!read_zip_directory(zip, &entries, error)) return false;
  bool has_manifest = false;
  for (const ZipEntry& e : entries)
    if (!e.is_directory && e.name == "manifest.toml") has_manifest = true;
  if (!has_manifest) return install_fail(error, "archive has no root manifest.toml");

  std::error_code ec;
  const fs::path staging = rt.root / (".staging-" + clock_tag());
  fs::create_directories(staging, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return write_fail(error, storage, "cannot create staging directory: " + ec.message(), ec, true);
  }
  auto drop_staging = [&staging] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return false;
  };
  for (const ZipEntry& e : entries)
    if (!extract_entry(zip, e, staging, error, storage)) return drop_staging();

  Package pkg;
  if (!read_manifest(staging / "manifest.toml", &pkg, error)) return drop_staging();
  if (!plain_folder_name(pkg.version)) {
    install_fail(error, "manifest version is not a plain folder name");
    return drop_staging();
  }
  const fs::path dest = rt.root / "packages" / path_from_utf8(pkg.id) / path_from_utf8(pkg.version);
  if (!publish(rt.root, staging, dest, error, storage)) return drop_staging();
  if (id) *id = pkg.id;
  if (version) *version = pkg.version;
  return true;
}

bool install_package_blob(const uint8_t* data, uint32_t size, const char* expected_sha256, std::string* id,
                          std::string* version, std::string* error, std::string* storage) {
  std::string found_id, found_version, message, reason;
  bool ok = false;
  try {
    ok = install_blob(data, size, expected_sha256, &found_id, &found_version, &message, &reason);
  } catch (...) {
    ok = false;
    if (message.empty()) message = "the package could not be installed";
  }
  if (storage) *storage = ok ? std::string() : reason;
  if (error) *error = ok ? std::string() : message;
  if (id) *id = ok ? found_id : std::string();
  if (version) *version = ok ? found_version : std::string();
  return ok;
}

}  // namespace Corvane

extern "C" int snes_mod_runtime_install_blob_c(const unsigned char* data, uint32_t size, const char* expectedSha256,
                                               char* idOut, uint32_t idOutSize, char* versionOut,
                                               uint32_t versionOutSize, char* errorOut, uint32_t errorOutSize) {
  Corvane::copy_out("", idOut, idOutSize);
  Corvane::copy_out("", versionOut, versionOutSize);
  Corvane::copy_out("", errorOut, errorOutSize);
  std::string id, version, error;
  if (!Corvane::install_package_blob(data, size, expectedSha256, &id, &version, &error, nullptr)) {
    Corvane::copy_out(error, errorOut, errorOutSize);
    return 0;
  }
  Corvane::copy_out(id, idOut, idOutSize);
  Corvane::copy_out(version, versionOut, versionOutSize);
  return 1;
}
