#include "runtime/save_order.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/base/dorvak_log.h"
#include "host/base/sha256.h"
#include "runtime/battery_save.h"

namespace {

std::vector<std::string> s_tracked;

std::string record_path(const std::string& file) { return file + ".order"; }
std::string temporary_path(const std::string& file) { return record_path(file) + ".tmp"; }

std::string battery_save_path() {
  char path[256];
  RtlSramFilePath(path, sizeof path);
  return path;
}

// One past every record of the files that share the numbering, whether or not it still speaks for
// its file, so that numbers only grow.
uint64_t next_sequence() {
  uint64_t top = 0;
  RtlSaveOrder order;
  if (RtlSaveOrderRead(battery_save_path().c_str(), &order)) top = order.sequence;
  if (RtlSaveOrderRead((battery_save_path() + ".bak").c_str(), &order) && order.sequence > top) top = order.sequence;
  for (const std::string& file : s_tracked)
    if (RtlSaveOrderRead(file.c_str(), &order) && order.sequence > top) top = order.sequence;
  return top + 1;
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
  char line[256] = {};
  const size_t n = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  line[n] = '\0';
  uint64_t sequence = 0;
  char digest[65] = {};
  char on_disk[65] = {};
  const int fields = std::sscanf(line, "%" SCNu64 " %64[0-9a-f] %64[0-9a-f]", &sequence, digest, on_disk);
  if (fields < 2 || std::strlen(digest) != 64) return false;
  out->sequence = sequence;
  out->digest = digest;
  out->battery_on_disk = fields == 3 && std::strlen(on_disk) == 64 ? on_disk : "";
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
  std::string line = std::to_string(next_sequence()) + " " + RtlSaveOrderDigest(battery, size);
  if (note_battery_save) {
    std::vector<uint8_t> on_disk(size);
    FILE* in = std::fopen(battery_save_path().c_str(), "rb");
    if (in && size && std::fread(on_disk.data(), 1, size, in) == size) line += " " + RtlSaveOrderDigest(on_disk.data(), size);
    if (in) std::fclose(in);
  }
  line += "\n";
  const std::string tmp = temporary_path(pending.file);
  FILE* f = DorvakLogOpen(tmp.c_str(), "wb");
  if (!f) return pending;
  bool ok = DorvakLogWrite(line.data(), 1, line.size(), f) == line.size();
  ok = std::fflush(f) == 0 && ok;
  ok = DorvakLogClose(f) == 0 && ok;
  if (!ok) std::remove(tmp.c_str());
  pending.ready = ok;
  return pending;
}

void RtlSaveOrderFinish(const RtlSaveOrderPending& pending, bool file_written) {
  if (pending.file.empty()) return;
  const std::string tmp = temporary_path(pending.file);
  const std::string record = record_path(pending.file);
  if (!file_written) {
    // The old file stays, and so does the record that speaks for it.
    if (pending.ready) std::remove(tmp.c_str());
    return;
  }
  if (pending.ready && std::rename(tmp.c_str(), record.c_str()) == 0) return;
  if (pending.ready) std::remove(tmp.c_str());
  unlink(record.c_str());
}
