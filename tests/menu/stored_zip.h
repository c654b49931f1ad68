// A small ZIP writer for the menu's tests: every entry stored (the bytes as they are), with the
// flaws a reader must catch on request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/base/crc32.h"

namespace menu_test {

struct ZipEntry {
  std::string name, data;
  uint16_t method = 0;        // 8 claims deflate (the bytes stay as they are)
  bool wrong_local_crc = false;  // the local header's CRC differs from the directory's
  bool wrong_crc = false;        // both headers carry a CRC the bytes do not have
};

struct ZipLayout {
  std::string comment;   // the end record's comment
  std::string gap;       // bytes between the central directory and the end record
  std::string trailing;  // bytes after the comment, which the comment length does not count
};

inline void put16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>(v >> 8 & 0xFF));
}
inline void put32(std::string* s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

inline std::string zip(const std::vector<ZipEntry>& entries, const ZipLayout& layout = {}) {
  std::string out, dir;
  for (const ZipEntry& e : entries) {
    const uint32_t crc = crc32_compute(e.data.data(), e.data.size()) ^ (e.wrong_crc ? 0x100u : 0u);
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t size = static_cast<uint32_t>(e.data.size());
    put32(&out, 0x04034b50);
    put16(&out, 20);
    put16(&out, 0);
    put16(&out, e.method);
    put32(&out, 0);
    put32(&out, e.wrong_local_crc ? crc ^ 1 : crc);
    put32(&out, size);
    put32(&out, size);
    put16(&out, static_cast<uint32_t>(e.name.size()));
    put16(&out, 0);
    out += e.name + e.data;

    put32(&dir, 0x02014b50);
    put16(&dir, 20);
    put16(&dir, 20);
    put16(&dir, 0);
    put16(&dir, e.method);
    put32(&dir, 0);
    put32(&dir, crc);
    put32(&dir, size);
    put32(&dir, size);
    put16(&dir, static_cast<uint32_t>(e.name.size()));
    put16(&dir, 0);
    put16(&dir, 0);
    put16(&dir, 0);
    put16(&dir, 0);
    put32(&dir, 0);
    put32(&dir, offset);
    dir += e.name;
  }
  const uint32_t dir_at = static_cast<uint32_t>(out.size());
  out += dir + layout.gap;
  put32(&out, 0x06054b50);
  put16(&out, 0);
  put16(&out, 0);
  put16(&out, static_cast<uint32_t>(entries.size()));
  put16(&out, static_cast<uint32_t>(entries.size()));
  put32(&out, static_cast<uint32_t>(dir.size()));
  put32(&out, dir_at);
  put16(&out, static_cast<uint32_t>(layout.comment.size()));
  return out + layout.comment + layout.trailing;
}

}  // namespace menu_test
