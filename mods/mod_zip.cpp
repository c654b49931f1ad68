// The ZIP container reader. Only the fields the package format fixes are read; every offset and
// size sum is 64-bit, so no 32-bit field can wrap a bound check.
#include <zlib.h>

#include <cstring>
#include <fstream>

#include "mods/mod_archive.h"

namespace Corvane {

namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSearch = 65535 + kEndSize;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool zip_fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no NUL.
bool plain_utf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return false;
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace

bool read_file(const std::filesystem::path& path, std::vector<uint8_t>* out, std::string* error) {
  out->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return zip_fail(error, "cannot open " + path_to_utf8(path));
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (!in || size < 0 || static_cast<uint64_t>(size) > kArchiveByteLimit)
    return zip_fail(error, "archive is too large");
  in.seekg(0, std::ios::beg);
  out->resize(static_cast<size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(out->data()), size)) {
    out->clear();
    return zip_fail(error, "cannot read " + path_to_utf8(path));
  }
  return true;
}

bool safe_archive_name(const std::string& name, std::string* normalized) {
  if (name.empty() || name.size() > kArchiveNameLimit) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  const unsigned char first = static_cast<unsigned char>(name[0]);
  if (name.size() >= 2 && name[1] == ':' && ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')))
    return false;
  if (!plain_utf8(name)) return false;
  // Lexical normalisation with both separators. A name whose last element is empty, "." or ".."
  // normalises with a trailing separator (or to "."), which is refused.
  std::vector<std::string> kept;
  std::string element, last;
  auto take = [&](const std::string& e) {
    last = e;
    if (e.empty() || e == ".") return;
    if (e == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
      return;
    }
    kept.push_back(e);
  };
  for (char ch : name) {
    if (ch == '/' || ch == '\\') {
      take(element);
      element.clear();
    } else {
      element += ch;
    }
  }
  take(element);
  if (kept.empty() || last.empty() || last == "." || last == "..") return false;
  for (const std::string& e : kept)
    if (e == "..") return false;
  if (normalized) {
    normalized->clear();
    for (size_t i = 0; i < kept.size(); ++i) {
      if (i) *normalized += '/';
      *normalized += kept[i];
    }
  }
  return true;
}

// zlib differs from a decoder written to the letter of RFC 1951 in what it refuses: dynamic
// blocks announcing more than 286 literal/length or 30 distance codes, incomplete codes (other
// than a single distance code) and code sets without an end-of-block code. It accepts the
// all-literal dynamic block the RFC allows.
bool inflate_deflate(const uint8_t* data, size_t compressed_size, size_t uncompressed_size,
                     std::vector<uint8_t>* out) {
  out->clear();
  out->resize(uncompressed_size);
  uint8_t spare = 0;  // zlib wants an output pointer even for an empty entry
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
  static const uint8_t kNoInput = 0;
  zs.next_in = const_cast<Bytef*>(compressed_size ? data : &kNoInput);
  zs.next_out = uncompressed_size ? out->data() : &spare;
  size_t in_left = compressed_size;
  size_t out_left = uncompressed_size;
  bool ended = false;
  for (;;) {
    // zlib counts in 32 bits; feed at most 1 GiB at a time.
    const uInt in_chunk = static_cast<uInt>(in_left < (1u << 30) ? in_left : (1u << 30));
    const uInt out_chunk = static_cast<uInt>(out_left < (1u << 30) ? out_left : (1u << 30));
    zs.avail_in = in_chunk;
    zs.avail_out = out_chunk;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    in_left -= in_chunk - zs.avail_in;
    out_left -= out_chunk - zs.avail_out;
    if (rc == Z_STREAM_END) {
      ended = true;
      break;
    }
    // Z_BUF_ERROR: no progress possible, so the input ran out or the output is full.
    if (rc != Z_OK) break;
  }
  inflateEnd(&zs);
  if (!ended || out_left != 0) {
    out->clear();
    return false;
  }
  return true;
}

bool read_zip_directory(const std::vector<uint8_t>& zip, std::vector<ZipEntry>* entries, std::string* error) {
  entries->clear();
  const uint64_t size = zip.size();
  if (size < kEndSize) return zip_fail(error, "not a ZIP archive");
  const uint64_t lowest = size > kEndSearch ? size - kEndSearch : 0;
  uint64_t end = 0;
  bool found = false;
  for (uint64_t at = size - kEndSize;; --at) {
    if (le32(&zip[at]) == kEndSignature) {
      end = at;
      found = true;
      break;
    }
    if (at == lowest) break;
  }
  if (!found) return zip_fail(error, "ZIP end record is missing");
  const uint32_t count = le16(&zip[end + 10]);
  const uint64_t dir_size = le32(&zip[end + 12]);
  const uint64_t dir_offset = le32(&zip[end + 16]);
  if (count > kArchiveEntryLimit || dir_offset + dir_size > size)
    return zip_fail(error, "ZIP central directory is invalid");

  uint64_t at = dir_offset;
  uint64_t expanded = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - at < kCentralSize || le32(&zip[at]) != kCentralSignature)
      return zip_fail(error, "ZIP entry record is invalid");
    const uint8_t* rec = &zip[at];
    const uint16_t flags = le16(rec + 8);
    ZipEntry e;
    e.method = le16(rec + 10);
    if (flags & 1) return zip_fail(error, "encrypted ZIP entries are not supported");
    if (e.method != 0 && e.method != 8) return zip_fail(error, "ZIP compression method is not supported");
    e.crc32 = le32(rec + 16);
    e.compressed_size = le32(rec + 20);
    e.uncompressed_size = le32(rec + 24);
    const uint64_t n = le16(rec + 28), x = le16(rec + 30), c = le16(rec + 32);
    e.local_header_offset = le32(rec + 42);
    const uint64_t next = at + kCentralSize + n + x + c;
    if (next > size) return zip_fail(error, "ZIP entry name is truncated");
    std::string name(reinterpret_cast<const char*>(rec + kCentralSize), static_cast<size_t>(n));
    for (char& ch : name)
      if (ch == '\\') ch = '/';
    const std::string shown = name;
    if (!name.empty() && name.back() == '/') {
      e.is_directory = true;
      name.pop_back();
    }
    if (!safe_archive_name(name)) return zip_fail(error, "unsafe ZIP path: " + shown);
    e.name = std::move(name);
    expanded += e.uncompressed_size;
    if (expanded > kArchiveByteLimit) return zip_fail(error, "expanded archive exceeds the size limit");
    entries->push_back(std::move(e));
    at = next;
  }
  return true;
}

}  // namespace Corvane
