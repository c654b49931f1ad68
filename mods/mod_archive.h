// The .snesmod package archive: a ZIP container read by hand (fixed fields, limits and messages;
// no ZIP64), entries inflated by zlib within their declared sizes, and the installer that
// publishes an archive as packages/<id>/<version>.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "mods/mod_state.h"

namespace Corvane {

// Largest file read whole, and largest sum of declared entry sizes: 256 MiB.
constexpr uint64_t kArchiveByteLimit = 268435456;
constexpr uint32_t kArchiveEntryLimit = 4096;
constexpr size_t kArchiveNameLimit = 512;

struct ZipEntry {
  std::string name;  // '\' made '/', one trailing '/' dropped
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_header_offset = 0;
  bool is_directory = false;
};

// Whole file into `out`. Messages: "cannot open <path>", "archive is too large", "cannot read <path>".
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>* out, std::string* error);

// True when an archive member name may be used below a folder. `normalized` (when given) gets
// the name with "." and "name/.." elements folded away, '/'-separated.
bool safe_archive_name(const std::string& name, std::string* normalized = nullptr);

// One raw deflate stream into exactly `uncompressed_size` bytes: never writes past it, fails
// when the input ends first or the stream ends short; bytes after the final block are ignored.
bool inflate_deflate(const uint8_t* data, size_t compressed_size, size_t uncompressed_size,
                     std::vector<uint8_t>* out);

// Reads the central directory of `zip` (the whole file). False with one message.
bool read_zip_directory(const std::vector<uint8_t>& zip, std::vector<ZipEntry>* entries, std::string* error);

// Extracts and publishes the archive file at `path` under rt.root. Fills `id` and `version`. A
// failure to write under the root that is not the package's doing puts the system's reason in
// `storage` (when given).
bool install_archive(Runtime& rt, const std::filesystem::path& path, std::string* error, std::string* id,
                     std::string* version, std::string* storage);

// The installer behind snes_mod_runtime_install_blob_c, with its texts whole. On failure `storage`
// (when given) holds the system's reason when the mods root could not be written (a full disk, a
// read-only device), and is empty when the failure was the package's or the caller's.
bool install_package_blob(const uint8_t* data, uint32_t size, const char* expected_sha256, std::string* id,
                          std::string* version, std::string* error, std::string* storage);

// Appends the canonical archive of the tree under `root` to `out`: stored entries in UTF-16 path
// order, no times, attributes or directories, so the same files always give the same bytes (and
// package digest). False with one message.
bool zip_store_tree(const std::filesystem::path& root, std::vector<uint8_t>* out, std::string* error);

// Lower-case hex SHA-256 of the canonical archive of an installed version, made once per
// "id@version" for the life of the runtime (a failure is remembered too).
bool package_digest(Runtime& rt, const std::string& id, const std::string& version, std::string* digest);

// The rename that publishes a staged package; tests put a failing one in its place.
using PublishRename = void (*)(const std::filesystem::path& from, const std::filesystem::path& to,
                               std::error_code& ec);
void install_set_publish_rename(PublishRename rename);

}  // namespace Corvane
