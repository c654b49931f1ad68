#include "runtime/save_order.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/dorvak_log.h"
#include "host/base/sha256.h"
#include "runtime/battery_save.h"

namespace {

constexpr size_t kDigestHex = 64;
constexpr size_t kTokenHex = 16;

std::vector<std::string> s_tracked;

std::string record_path(const std::string& file) { return file + ".order"; }
std::string temporary_path(const std::string& file) { return record_path(file) + ".tmp"; }

std::string battery_save_path() {
  char path[256];
  RtlSramFilePath(path, sizeof path);
  return path;
}

bool lower_hex(std::string_view text, size_t length) {
  if (text.size() != length) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Plain decimal digits that fit: a sign, a space or a number past 2^64 - 1 is no number.
bool read_sequence(std::string_view text, uint64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

std::string new_token() {
  std::random_device random;
  const uint64_t value = (static_cast<uint64_t>(random()) << 32) ^ random();
  char hex[kTokenHex + 1];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(value));
  return hex;
}

// The highest record of the files that share the numbering, whether or not it still speaks for its
// file, so that numbers only grow; false when there is none.
bool top_record(RtlSaveOrder* top) {
  bool found = false;
  RtlSaveOrder order;
  auto consider = [&](const std::string& file) {
    if (!RtlSaveOrderRead(file.c_str(), &order) || (found && order.sequence <= top->sequence)) return;
    *top = order;
    found = true;
  };
  consider(battery_save_path());
  consider(battery_save_path() + ".bak");
  for (const std::string& file : s_tracked) consider(file);
  return found;
}

}  // namespace

std::string RtlSaveOrderDigest(const uint8_t* battery, size_t size) {
  char hex[65];
  sha256_hex(battery, size, hex);
  return hex;
}

bool RtlSaveOrderRead(const char* file, RtlSaveOrder* out) {
  if (!file || !*file || !out) return false;
  FILE* f = std::fopen(record_path(file).c_str(), "rb");
  if (!f) return false;
  char buffer[256];
  const size_t n = std::fread(buffer, 1, sizeof buffer, f);
  std::fclose(f);
  if (n == sizeof buffer || n == 0 || buffer[n - 1] != '\n') return false;
  std::string_view line(buffer, n - 1);
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t space = line.find(' ', start);
    fields.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  if (fields.size() < 2 || fields.size() > 4) return false;
  RtlSaveOrder order;
  if (!read_sequence(fields[0], &order.sequence) || !lower_hex(fields[1], kDigestHex)) return false;
  order.digest = fields[1];
  if (fields.size() >= 3) {
    if (fields[2] != "-" && !lower_hex(fields[2], kDigestHex)) return false;
    if (fields[2] != "-") order.battery_on_disk = fields[2];
  }
  if (fields.size() == 4) {
    if (!lower_hex(fields[3], kTokenHex)) return false;
    order.numbering = fields[3];
  }
  *out = order;
  return true;
}

void RtlSaveOrderTrack(const char* file) {
  if (!file || !*file) return;
  for (const std::string& known : s_tracked)
    if (known == file) return;
  s_tracked.emplace_back(file);
}

void RtlSaveOrderMove(const char* from, const char* to) {
  if (!from || !to) return;
  const std::string source = record_path(from);
  const std::string target = record_path(to);
  if (std::rename(source.c_str(), target.c_str()) != 0) unlink(target.c_str());
}

RtlSaveOrderPending RtlSaveOrderPrepare(const char* file, const uint8_t* battery, size_t size,
                                        bool note_battery_save) {
  RtlSaveOrderPending pending;
  if (!file || !*file) return pending;
  pending.file = file;
  RtlSaveOrder top;
  const bool numbered = top_record(&top);
  // The numbering never wraps: past its last number a file goes without a record.
  if (numbered && top.sequence == std::numeric_limits<uint64_t>::max()) return pending;
  // A record of an earlier version carries no token: the numbering takes a new one from here on.
  const std::string token = numbered && !top.numbering.empty() ? top.numbering : new_token();
  std::string on_disk = "-";
  if (note_battery_save) {
    std::vector<uint8_t> bytes(size);
    FILE* in = std::fopen(battery_save_path().c_str(), "rb");
    if (in && size && std::fread(bytes.data(), 1, size, in) == size) on_disk = RtlSaveOrderDigest(bytes.data(), size);
    if (in) std::fclose(in);
  }
  pending.line = std::to_string(numbered ? top.sequence + 1 : 1) + " " + RtlSaveOrderDigest(battery, size) + " " +
                 on_disk + " " + token + "\n";
  return pending;
}

bool RtlSaveOrderFinish(const RtlSaveOrderPending& pending, bool file_written) {
  // A file not written keeps its old record, which still speaks for it.
  if (pending.file.empty() || !file_written) return true;
  const std::string tmp = temporary_path(pending.file);
  const std::string record = record_path(pending.file);
  if (!pending.line.empty()) {
    FILE* f = DorvakLogOpen(tmp.c_str(), "wb");
    bool ok = f && DorvakLogWrite(pending.line.data(), 1, pending.line.size(), f) == pending.line.size();
    if (f) {
      ok = std::fflush(f) == 0 && ok;
      ok = DorvakLogClose(f) == 0 && ok;
    }
    if (ok && std::rename(tmp.c_str(), record.c_str()) == 0) return true;
    std::remove(tmp.c_str());
  }
  unlink(record.c_str());
  return false;
}
