// Builds ZIP archives byte by byte for the installer's tests, with every field the reader uses
// open to override, so hostile and broken archives are one field away from a good one.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ziptest {

// Raw deflate (no wrapper) of `data`.
inline std::string Deflate(const std::string& data, int level = 9, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&zs, data.size()) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

struct Entry {
  std::string name;
  std::string data;                     // the uncompressed content
  uint16_t method = 0;                  // 0 stored; 8 deflated with Deflate(); other values as they are
  std::optional<std::string> payload;   // bytes written in place of the stored/deflated data
  uint16_t flags = 0;
  std::optional<uint32_t> crc, csize, usize, local_offset;
  std::optional<uint16_t> comment_length;  // of the central record, without writing a comment
  uint32_t external = 0;
  int share_local = -1;  // index of an earlier entry whose local header this record points to
};

struct Archive {
  std::vector<Entry> entries;
  std::string comment;
  std::optional<uint16_t> count;
  std::optional<uint32_t> directory_offset, directory_size;
  std::string after_end;  // bytes after the end record and its comment
};

inline void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

inline std::string Build(const Archive& a) {
  std::string out;
  std::vector<uint32_t> local_at;
  std::vector<std::string> payloads;
  for (const Entry& e : a.entries) {
    std::string payload = e.payload ? *e.payload : e.method == 8 ? Deflate(e.data) : e.data;
    payloads.push_back(payload);
    if (e.share_local >= 0) {
      local_at.push_back(local_at[e.share_local]);
      continue;
    }
    local_at.push_back(static_cast<uint32_t>(out.size()));
    out += "PK\x03\x04";
    Put16(out, 20);
    Put16(out, e.flags);
    Put16(out, e.method);
    Put32(out, 0);  // time and date
    const bool descriptor = e.flags & 8;
    Put32(out, descriptor ? 0 : static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                            static_cast<uInt>(e.data.size()))));
    Put32(out, descriptor ? 0 : static_cast<uint32_t>(payload.size()));
    Put32(out, descriptor ? 0 : static_cast<uint32_t>(e.data.size()));
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, 0);
    out += e.name;
    out += payload;
  }
  const uint32_t directory_at = static_cast<uint32_t>(out.size());
  for (size_t i = 0; i < a.entries.size(); ++i) {
    const Entry& e = a.entries[i];
    out += "PK\x01\x02";
    Put16(out, 0x031E);
    Put16(out, 20);
    Put16(out, e.flags);
    Put16(out, e.method);
    Put32(out, 0);
    Put32(out, e.crc ? *e.crc
                     : static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                   static_cast<uInt>(e.data.size()))));
    Put32(out, e.csize ? *e.csize : static_cast<uint32_t>(payloads[i].size()));
    Put32(out, e.usize ? *e.usize : static_cast<uint32_t>(e.data.size()));
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, 0);
    Put16(out, e.comment_length ? *e.comment_length : 0);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, e.external);
    Put32(out, e.local_offset ? *e.local_offset : local_at[i]);
    out += e.name;
  }
  const uint32_t directory_size = static_cast<uint32_t>(out.size()) - directory_at;
  out += "PK\x05\x06";
  Put16(out, 0);
  Put16(out, 0);
  const uint32_t count = a.count ? *a.count : static_cast<uint32_t>(a.entries.size());
  Put16(out, count);
  Put16(out, count);
  Put32(out, a.directory_size ? *a.directory_size : directory_size);
  Put32(out, a.directory_offset ? *a.directory_offset : directory_at);
  Put16(out, static_cast<uint32_t>(a.comment.size()));
  out += a.comment;
  out += a.after_end;
  return out;
}

}  // namespace ziptest
