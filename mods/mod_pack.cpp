// The canonical package archive, the package digest made from it, and the export. The bytes are
// written by hand: peers compare the SHA-256 of this archive, so nothing in it may depend on the
// file system's order, times or modes, or on a ZIP library's choices.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/base/crc32.h"
#include "host/base/sha256.h"
#include "mods/mod_archive.h"
#include "mods/mod_runtime.h"
#include "mods/stored_zip_writer.h"

namespace Corvane {
namespace fs = std::filesystem;

namespace {

// Counts regular files, since walk_tree() skips directories. 4096 also fits the 16-bit entry count
// of a plain ZIP end record.
constexpr size_t kStoreFileLimit = 4096;
// 256 MiB. Staying this far below 2 GiB keeps the uint32_t casts of sizes and offsets, and the
// int32_t size given by the export, free of overflow.
constexpr uint64_t kStoreByteLimit = 268435456;

bool pack_fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// One path element as UTF-16 code units. A byte that does not start a valid sequence becomes a
// lone low surrogate, so every name still has one place in the order (such names are refused
// later anyway).
std::u16string utf16_units(const std::string& text) {
  // The units serve for ordering. UTF-16 order differs from byte order above U+FFFF: U+1F600
  // starts with unit D83D and so sorts before U+FF01, while its UTF-8 bytes would sort after it.
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    size_t len = 0;
    uint32_t cp = 0;
    // Lead bytes 80..C1 and F5..FF leave `len` at 0 and count as invalid. C0 and C1 could only
    // start overlong two-byte forms, which is why length 2 needs no check further down.
    if (c < 0x80) len = 1, cp = c;
    else if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    // The length test comes before the loop, so a sequence cut off by the end of the text is
    // refused without reading past it.
    bool ok = len != 0 && i + len <= n;
    // Each continuation byte adds six bits: C3 A9 starts as 3, then 3 << 6 | 0x29 gives E9.
    for (size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    // Refuses overlong three- and four-byte forms, values past U+10FFFF and encoded surrogates, so
    // two different byte sequences cannot decode to the same code point.
    if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (!ok) {
      // One byte is consumed, not the whole broken sequence, so the bytes after it are tried again
      // as possible lead bytes. A stray FF becomes DCFF.
      out += static_cast<char16_t>(0xDC00 | c);
      ++i;
      continue;
    }
    // Splits into a surrogate pair: 1F600 - 10000 = F600, whose top ten bits 3D give D83D and low
    // ten bits 200 give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 | (cp >> 10));
      out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

// `full` is what gets read from disk, `name` is what goes into the archive, and `key` decides the
// order and is not written anywhere.
struct TreeFile {
  fs::path full;
  std::string name;  // elements joined by '/', empty when the relative path was not available
  std::vector<std::u16string> key;
};

// Element by element, each element by UTF-16 code units; a prefix sorts first at both levels.
bool tree_order(const TreeFile& a, const TreeFile& b) {
  // Comparing elements instead of joined names matters: "a/b" sorts before "a.txt" because element
  // "a" is a prefix of "a.txt", while as plain strings '.' would sort before '/'.
  return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(), b.key.end());
}

// Collects regular files in whatever order the file system gives; the caller sorts. Empty
// directories leave no trace, so they do not change the digest. Links to directories are not
// entered, but a link to a regular file counts as that file.
bool walk_tree(const fs::path& root, std::vector<TreeFile>* files, std::string* error) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return pack_fail(error, "cannot walk the package: " + ec.message());
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return pack_fail(error, "cannot walk the package: " + ec.message());
    const bool regular = it->is_regular_file(ec);
    if (ec) return pack_fail(error, "cannot walk the package: " + ec.message());
    if (!regular) continue;
    TreeFile file;
    file.full = it->path();
    // Purely textual, with no disk access. It works because the iterator builds its paths by
    // appending to `root`.
    const fs::path relative = file.full.lexically_relative(root);
    for (const fs::path& element : relative) {
      const std::string text = element.native();
      if (!file.name.empty()) file.name += '/';
      file.name += text;
      file.key.push_back(utf16_units(text));
    }
    // An empty name marks the failure, and zip_store_tree() turns it into an error that names the
    // full path.
    if (relative.empty() || relative.native() == ".") file.name.clear();
    files->push_back(std::move(file));
  }
  // A failed increment can leave the iterator equal to `end`, which ends the loop before the check
  // at its top runs. Without this test a partly walked tree would pass for a complete package.
  if (ec) return pack_fail(error, "cannot walk the package: " + ec.message());
  return true;
}

}  // namespace

// Appends to `out`, so callers pass an empty vector. On failure `out` may hold part of an archive
// and must be ignored.
bool zip_store_tree(const fs::path& root, std::vector<uint8_t>* out, std::string* error) {
  std::vector<TreeFile> files;
  if (!walk_tree(root, &files, error)) return false;
  if (files.empty()) return pack_fail(error, "package directory is empty");
  // This sort is what makes the archive independent of directory order. Changing tree_order()
  // changes the digest of packages whose files it reorders, and peers would no longer agree.
  std::sort(files.begin(), files.end(), tree_order);
  if (files.size() > kStoreFileLimit) return pack_fail(error, "package has too many files");

  // One record per file, in the order of `files`.
  std::vector<StoredZipFields> stored;
  stored.reserve(files.size());
  std::vector<uint8_t> bytes;
  for (const TreeFile& file : files) {
    if (file.name.empty()) return pack_fail(error, "cannot relativize " + path_to_utf8(file.full));
    // The reader takes "\" for a separator, so such a name would not come back as it went in.
    if (file.name.find('\\') != std::string::npos || !safe_archive_name(file.name))
      return pack_fail(error, "unsafe path in package: " + file.name);
    if (!read_file(file.full, &bytes, error)) return false;
    // Checked before the casts below. It counts contents and local headers so far but not the
    // central directory, so the finished archive can be somewhat larger than the limit.
    if (out->size() + bytes.size() > kStoreByteLimit) return pack_fail(error, "package exceeds the archive size limit");
    StoredZipFields entry;
    entry.crc32 = crc32_compute(bytes.data(), bytes.size());
    entry.size = static_cast<uint32_t>(bytes.size());
    entry.name_length = static_cast<uint32_t>(file.name.size());
    // Taken before the header is appended, because the central directory must point at the
    // header's first byte.
    entry.local_header_offset = static_cast<uint32_t>(out->size());
    uint8_t header[kStoredZipLocalHeaderSize];
    // The call fills `header` and returns the end of what it wrote. Arguments are evaluated before
    // insert() runs, so the bytes are in place when they are copied.
    out->insert(out->end(), header, stored_zip_local_header(header, entry));
    out->insert(out->end(), file.name.begin(), file.name.end());
    out->insert(out->end(), bytes.begin(), bytes.end());
    stored.push_back(entry);
  }

  const uint32_t directory_at = static_cast<uint32_t>(out->size());
  // stored[i] belongs to files[i], because the loop above pushed one record per file without
  // skipping; a `continue` added there would break the pairing.
  for (size_t i = 0; i < stored.size(); ++i) {
    uint8_t header[kStoredZipCentralHeaderSize];
    out->insert(out->end(), header, stored_zip_central_header(header, stored[i]));
    out->insert(out->end(), files[i].name.begin(), files[i].name.end());
  }
  // Must be measured before the end record is appended, since that record is not part of the
  // directory size.
  const uint32_t directory_size = static_cast<uint32_t>(out->size()) - directory_at;
  uint8_t end[kStoredZipEndRecordSize];
  out->insert(out->end(), end,
              stored_zip_end_record(end, static_cast<uint32_t>(stored.size()), directory_size, directory_at));
  return true;
}

// Results are kept in `digest_cache` under "id@version", with an empty string standing for a
// failed attempt. A cached digest is not compared with the folder again, so whoever changes a
// package's files has to drop its entry.
bool package_digest(Runtime& rt, const std::string& id, const std::string& version, std::string* digest) {
  const std::string key = id + "@" + version;
  auto cached = rt.digest_cache.find(key);
  if (cached != rt.digest_cache.end()) {
    *digest = cached->second;
    return !cached->second.empty();
  }
  // Marked failed first: whatever happens below, this key is tried only once.
  rt.digest_cache[key].clear();
  auto pkg = rt.packages.find(id);
  if (pkg == rt.packages.end()) return false;
  auto v = pkg->second.find(version);
  if (v == pkg->second.end()) return false;
  std::vector<uint8_t> archive;
  // The reason for a failure is discarded here; callers learn just that there is no digest.
  if (!zip_store_tree(v->second.directory, &archive, nullptr)) return false;
  uint8_t sha[32];
  sha256_compute(archive.data(), archive.size(), sha);
  *digest = hex32(sha);
  rt.digest_cache[key] = *digest;
  return true;
}

}  // namespace Corvane

namespace {

// Cuts to what fits and terminates: "abcdef" into 4 bytes gives "abc". With an empty text it
// serves to clear a buffer, and a null or zero-sized one is left alone.
void copy_truncating(const std::string& text, char* out, uint32_t size) {
  if (!out || size == 0) return;
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Packs the folder afresh and hashes those very bytes, without the digest cache, so the digest
// matches the data handed out. The output pointer and size are set last, once nothing can fail any
// more.
bool export_package(const char* id, const char* version, unsigned char** out_data, int32_t* out_size,
                    char* digest_out, uint32_t digest_size, std::string* error) {
  if (!id || !version || !out_data || !out_size) return Corvane::pack_fail(error, "bad arguments");
  Corvane::Runtime& rt = Corvane::state();
  if (!rt.initialized) return Corvane::pack_fail(error, "mod runtime is not initialized");
  auto pkg = rt.packages.find(id);
  if (pkg == rt.packages.end() || pkg->second.empty()) return Corvane::pack_fail(error, std::string("not installed: ") + id);
  auto v = pkg->second.find(version);
  if (v == pkg->second.end())
    return Corvane::pack_fail(error, std::string(id) + " is not installed at version " + version);
  std::vector<uint8_t> archive;
  std::string message;
  if (!Corvane::zip_store_tree(v->second.directory, &archive, &message))
    return Corvane::pack_fail(error, message.empty() ? "could not pack the package" : message);
  uint8_t sha[32];
  sha256_compute(archive.data(), archive.size(), sha);
  const std::string digest = Corvane::hex32(sha);
  if (digest_out) {
    // A digest is refused rather than shortened, since a cut one would match nothing: 64 hex
    // digits and the terminator need 65 bytes.
    if (digest_size < digest.size() + 1) return Corvane::pack_fail(error, "digest buffer too small");
    std::memcpy(digest_out, digest.c_str(), digest.size() + 1);
  }
  // Allocated with malloc because ownership passes to a C caller, to be released with free().
  // Asking for at least one byte keeps a null result meaning out of memory.
  auto* block = static_cast<unsigned char*>(std::malloc(archive.empty() ? 1 : archive.size()));
  if (!block) {
    if (digest_out && digest_size) digest_out[0] = '\0';
    return Corvane::pack_fail(error, "out of memory packing the package");
  }
  std::memcpy(block, archive.data(), archive.size());
  *out_data = block;
  *out_size = static_cast<int32_t>(archive.size());
  return true;
}

// A null or empty `version` means the selected one. Returns 1 when the digest exists, even with no
// buffer to put it in, and 0 for any failure, including a buffer that is too small.
int package_digest_query(const char* id, const char* version, char* digest_out, uint32_t digest_size) {
  if (digest_out && digest_size) digest_out[0] = '\0';
  Corvane::Runtime& rt = Corvane::state();
  if (!id || !rt.initialized) return 0;
  std::string chosen;
  if (version && *version) {
    chosen = version;
  } else {
    const Corvane::Package* pkg = Corvane::selected_package(rt, id);
    if (!pkg) return 0;
    chosen = pkg->version;
  }
  std::string digest;
  if (!Corvane::package_digest(rt, id, chosen, &digest)) return 0;
  if (!digest_out || digest_size == 0) return 1;
  if (digest_size < digest.size() + 1) return 0;
  std::memcpy(digest_out, digest.c_str(), digest.size() + 1);
  return 1;
}

}  // namespace

extern "C" {

int snes_mod_runtime_export_package_c(const char* id, const char* version, unsigned char** outData, int32_t* outSize,
                                      char* digestOut, uint32_t digestOutSize, char* errorOut,
                                      uint32_t errorOutSize) {
  // Outputs are reset before anything can fail, so a caller that ignores the result finds null, 0
  // and empty strings instead of stale values.
  if (outData) *outData = nullptr;
  if (outSize) *outSize = 0;
  copy_truncating("", digestOut, digestOutSize);
  copy_truncating("", errorOut, errorOutSize);
  std::string error;
  bool ok = false;
  // No exception may cross into C code. Building the archive grows vectors, which can throw when
  // memory runs out.
  try {
    ok = export_package(id, version, outData, outSize, digestOut, digestOutSize, &error);
  } catch (...) {
    ok = false;
    if (error.empty()) error = "out of memory packing the package";
  }
  if (ok) return 1;
  if (outData && *outData) {
    std::free(*outData);
    *outData = nullptr;
  }
  if (outSize) *outSize = 0;
  // The digest may already have been written when a later step failed, so it is cleared again
  // along with the data.
  copy_truncating("", digestOut, digestOutSize);
  copy_truncating(error, errorOut, errorOutSize);
  return 0;
}

int snes_mod_runtime_package_digest_c(const char* id, const char* version, char* digestOut, uint32_t digestOutSize) {
  try {
    return package_digest_query(id, version, digestOut, digestOutSize);
  } catch (...) {
    if (digestOut && digestOutSize) digestOut[0] = '\0';
    return 0;
  }
}
}
