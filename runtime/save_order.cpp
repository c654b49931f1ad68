/*
 * Keeps a one-line record beside a save, in a file with ".order" added to its name, so that saves
 * can be put in order and matched to their contents by digest. RtlSaveOrderPrepare picks the next
 * number and builds the record, the caller writes its save, and RtlSaveOrderFinish then stores the
 * record or, during a hold, queues it until RtlSaveOrderRelease. Numbers continue from the highest
 * one found beside the battery save, its backup and the tracked files. The current line, the hold
 * queue and the texts last written are process-wide static state.
 */
#include "runtime/save_order.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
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
// Room for the longest record this writes (three 20-digit numbers, three digests, the token) and more.
constexpr size_t kRecordMax = 512;

std::vector<std::string> s_tracked;

// The line of this process's play.
uint64_t s_line_sequence = 0;
std::string s_line_digest;

// The record text this process last put beside each file ("" where it removed the record), so that a
// later write can tell a record someone else put there since.
std::map<std::string, std::string> s_written;

// Records finished while held, and the highest number given out to them (not yet on disk).
bool s_held = false;
std::vector<RtlSaveOrderPending> s_queue;
bool s_issued = false;
// Meaningful while s_issued is true. Without it a second Prepare during a hold would find the same
// top on disk and give out the same number.
RtlSaveOrder s_issued_top;

std::string record_path(const std::string& file) { return file + ".order"; }
// Lies in the same directory as the record, so the rename replaces the old record in one step.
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
    // Tested before the multiplication so nothing overflows: after 1844674407370955161 a digit 5
    // still fits and gives 2^64 - 1, a 6 is refused.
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
  auto consider = [&](const RtlSaveOrder& candidate) {
    if (found && candidate.sequence <= top->sequence) return;
    *top = candidate;
    found = true;
  };
  for (const std::string& file : {battery_save_path(), battery_save_path() + ".bak"})
    if (RtlSaveOrderRead(file.c_str(), &order)) consider(order);
  for (const std::string& file : s_tracked)
    if (RtlSaveOrderRead(file.c_str(), &order)) consider(order);
  if (s_issued) consider(s_issued_top);
  return found;
}

std::string record_line(const RtlSaveOrder& o) {
  // RtlSaveOrderRead expects this field order, with "-" for an absent value. The closing newline
  // shows a reader that the record was not cut short.
  std::string line = std::to_string(o.sequence) + " " + o.digest + " " +
                     (o.battery_on_disk.empty() ? "-" : o.battery_on_disk) + " " + o.numbering + " ";
  line += o.line_digest.empty() ? "-" : std::to_string(o.line_sequence) + ":" + o.line_digest;
  line += " " + (o.then_saved ? std::to_string(o.then_saved) : std::string("-")) + "\n";
  return line;
}

// Puts the record beside its written file; where it cannot be written, removes the old one.
bool write_record(const RtlSaveOrderPending& pending) {
  const std::string tmp = temporary_path(pending.file);
  const std::string record = record_path(pending.file);
  if (pending.numbered) {
    const std::string line = record_line(pending.order);
    FILE* f = DorvakLogOpen(tmp.c_str(), "wb");
    bool ok = f && DorvakLogWrite(line.data(), 1, line.size(), f) == line.size();
    if (f) {
      // The call stands before ok so that the stream is flushed and closed even after a failed
      // write; a late error also blocks the rename.
      ok = std::fflush(f) == 0 && ok;
      ok = DorvakLogClose(f) == 0 && ok;
    }
    if (ok && std::rename(tmp.c_str(), record.c_str()) == 0) {
      s_written[pending.file] = line;
      return true;
    }
    std::remove(tmp.c_str());
  }
  // A record left from earlier would describe contents the file no longer has. Unnumbered saves
  // come straight here.
  unlink(record.c_str());
  s_written[pending.file] = "";
  return false;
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
  char buffer[kRecordMax];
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
  // Two fields carry number and digest, a third adds the battery digest, a fourth the token. The
  // two lineage fields come together, so a count of five is malformed.
  if (fields.size() < 2 || fields.size() > 6 || fields.size() == 5) return false;
  RtlSaveOrder order;
  if (!read_sequence(fields[0], &order.sequence) || !lower_hex(fields[1], kDigestHex)) return false;
  order.digest = fields[1];
  if (fields.size() >= 3) {
    if (fields[2] != "-" && !lower_hex(fields[2], kDigestHex)) return false;
    if (fields[2] != "-") order.battery_on_disk = fields[2];
  }
  if (fields.size() >= 4) {
    if (!lower_hex(fields[3], kTokenHex)) return false;
    order.numbering = fields[3];
  }
  if (fields.size() == 6) {
    order.lineage = true;
    if (fields[4] != "-") {
      const size_t colon = fields[4].find(':');
      if (colon == std::string_view::npos || !read_sequence(fields[4].substr(0, colon), &order.line_sequence) ||
          !lower_hex(fields[4].substr(colon + 1), kDigestHex))
        return false;
      order.line_digest = fields[4].substr(colon + 1);
    }
    if (fields[5] != "-" && (!read_sequence(fields[5], &order.then_saved) || order.then_saved == 0)) return false;
  }
  *out = order;
  return true;
}

// Returns the raw text without checking it, at most 2048 bytes, so even a malformed record can be
// compared with the one RtlSaveOrderWritten gives.
std::string RtlSaveOrderText(const char* file) {
  if (!file || !*file) return "";
  FILE* f = std::fopen(record_path(file).c_str(), "rb");
  if (!f) return "";
  std::string text;
  char buffer[kRecordMax];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < 4 * kRecordMax) text.append(buffer, n);
  std::fclose(f);
  return text;
}

// True with an empty text means this process removed the record; false means write_record has not
// run for this exact path.
bool RtlSaveOrderWritten(const char* file, std::string* text) {
  if (!file) return false;
  const auto it = s_written.find(file);
  if (it == s_written.end()) return false;
  if (text) *text = it->second;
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
  // A source without a record must not leave the target's old one behind, since that describes the
  // file being replaced.
  if (std::rename(source.c_str(), target.c_str()) != 0) unlink(target.c_str());
}

bool RtlSaveOrderCopy(const char* from, const char* to) {
  if (!from || !to) return false;
  FILE* in = std::fopen(record_path(from).c_str(), "rb");
  if (!in) return false;
  char buffer[kRecordMax];
  const size_t n = std::fread(buffer, 1, sizeof buffer, in);
  std::fclose(in);
  if (n == 0 || n == sizeof buffer) return false;
  const std::string tmp = temporary_path(to);
  FILE* out = DorvakLogOpen(tmp.c_str(), "wb");
  bool ok = out && DorvakLogWrite(buffer, 1, n, out) == n;
  if (out) {
    ok = std::fflush(out) == 0 && ok;
    ok = DorvakLogClose(out) == 0 && ok;
  }
  if (ok && std::rename(tmp.c_str(), record_path(to).c_str()) == 0) return true;
  std::remove(tmp.c_str());
  return false;
}

void RtlSaveOrderSetLine(uint64_t sequence, const std::string& digest) {
  s_line_sequence = sequence;
  s_line_digest = digest;
}

void RtlSaveOrderClearLine() { RtlSaveOrderSetLine(0, ""); }

// Takes the line the played save was on, not that save's own number and digest.
void RtlSaveOrderFollow(const RtlSaveOrder& played) { RtlSaveOrderSetLine(played.line_sequence, played.line_digest); }

RtlSaveOrderPending RtlSaveOrderPrepare(const char* file, const uint8_t* battery, size_t size,
                                        bool note_battery_save) {
  RtlSaveOrderPending pending;
  if (!file || !*file) return pending;
  pending.file = file;
  pending.autosave = note_battery_save;
  RtlSaveOrder top;
  const bool numbered = top_record(&top);
  // The numbering never wraps: past its last number a file goes without a record.
  if (numbered && top.sequence == std::numeric_limits<uint64_t>::max()) return pending;
  RtlSaveOrder& order = pending.order;
  // A record of an earlier version carries no token: the numbering takes a new one from here on.
  order.numbering = numbered && !top.numbering.empty() ? top.numbering : new_token();
  // A top of 41 gives 42; the first record gets 1. Outside a hold the number counts as used once
  // its record is on disk, so finish one save before preparing the next.
  order.sequence = numbered ? top.sequence + 1 : 1;
  order.digest = RtlSaveOrderDigest(battery, size);
  order.lineage = true;
  order.line_sequence = s_line_sequence;
  order.line_digest = s_line_digest;
  if (note_battery_save) {
    std::vector<uint8_t> bytes(size);
    FILE* in = std::fopen(battery_save_path().c_str(), "rb");
    // Digests the battery file as it stands now, so this has to run before that file is rewritten.
    // A missing or shorter file leaves the field empty; from a longer one the first size bytes
    // count.
    if (in && size && std::fread(bytes.data(), 1, size, in) == size) order.battery_on_disk = RtlSaveOrderDigest(bytes.data(), size);
    if (in) std::fclose(in);
  }
  pending.numbered = true;
  if (s_held) {
    s_issued = true;
    s_issued_top = order;
  }
  return pending;
}

bool RtlSaveOrderFinish(const RtlSaveOrderPending& pending, bool file_written) {
  // A file not written keeps its old record, which still speaks for it.
  if (pending.file.empty() || !file_written) return true;
  // The play goes on from the autosave just written.
  if (pending.autosave && pending.numbered) RtlSaveOrderSetLine(pending.order.sequence, pending.order.digest);
  // The record was filled in before the line moved, so an autosave names the line it came from,
  // not itself.
  if (!s_held) return write_record(pending);
  // A numbered save made during the hold stamps its number on the autosaves already queued:
  // autosave 8 followed by save 9 gets then_saved 9, and a save 10 would change that to 10.
  if (!pending.autosave && pending.numbered)
    for (RtlSaveOrderPending& queued : s_queue)
      if (queued.autosave && queued.numbered) queued.order.then_saved = pending.order.sequence;
  s_queue.push_back(pending);
  // Queued counts as success here; a failed write shows up in the result of RtlSaveOrderRelease.
  return true;
}

void RtlSaveOrderHold() { s_held = true; }

bool RtlSaveOrderRelease() {
  s_held = false;
  s_issued = false;
  bool ok = true;
  // write_record stands left of && so one failure does not stop the rest. Queue order makes the
  // last record for a file the one that stays.
  for (const RtlSaveOrderPending& pending : s_queue) ok = write_record(pending) && ok;
  s_queue.clear();
  return ok;
}
