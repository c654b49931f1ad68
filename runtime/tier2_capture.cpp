/*
 * Collects discoveries (a site, its target, the register widths and the kind of jump) with their
 * hit counts, and samples routines that run from work RAM. `tier2_discover` finds or adds a row
 * and journals a new one; the index it returns is then passed to `tier2_record_outcome`, which
 * does the counting. The journal grows a line at a time during play, while the manifest writes the
 * whole tables as JSON when asked. Everything is kept in static tables without a lock, so calls
 * must not overlap between threads.
 */
#include "runtime/tier2_capture.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "host/base/dorvak_log.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"

namespace {

constexpr int kInitialRows = 256;
// Must stay a power of two, because `tier2_discover` picks the slot with a mask of this value
// minus one.
constexpr int kCacheSlots = 1024;
constexpr size_t kPathMax = 512;

// Rows are only appended, so an index stays good for the whole run. A pointer to a row does not:
// growing the table may move it.
Tier2DiscoveryRow* s_rows = nullptr;
int s_row_count = 0;
int s_row_capacity = 0;
// Row index + 1 per slot; 0 = empty.
int s_cache[kCacheSlots];
uint64_t s_overflowed_tuples = 0;
uint64_t s_journal_write_failures = 0;
uint32_t s_tier_hits = 0;

Tier2RamRoutine s_ram_routines[kTier2RamRoutineMax];
int s_ram_routine_count = 0;
uint64_t s_ram_routines_overflow = 0;

int s_default_enabled = 0;

bool s_paths_made = false;
char s_capture_id[128];
char s_manifest_path[kPathMax];
char s_journal_path[kPathMax];

FILE* s_journal = nullptr;
bool s_close_registered = false;

// A switch that is set, non-empty and does not begin with '0'.
bool env_on(const char* name) {
  const char* v = getenv(name);
  return v && v[0] && v[0] != '0';
}

bool journal_switch() {
  // Read once, at first use, so later changes to the environment do not count here. `make_paths`
  // takes the same variable as the journal's path.
  static const bool on = env_on("CORVANE_TIER2_JOURNAL");
  return on;
}

bool verbose_switch() {
  static const bool on = env_on("CORVANE_TIER2_VERBOSE");
  return on;
}

// FastROM mirror: $80-$BF folds onto $00-$3F.
uint32_t fold(uint32_t addr) {
  addr &= 0xFFFFFF;
  // 808000 becomes 008000, while C08000 is past the mirror and stays as it is.
  if (addr >= 0x800000 && addr <= 0xBFFFFF) addr -= 0x800000;
  return addr;
}

void make_paths(const char* title) {
  // The first call fixes the names for the whole run; a different title passed later changes
  // nothing.
  if (s_paths_made) return;
  s_paths_made = true;

  char title_part[64];
  const char* t = title ? title : "unknown";
  size_t n = 0;
  for (; t[n] && n < sizeof(title_part) - 1; ++n) {
    unsigned char c = static_cast<unsigned char>(t[n]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    // Keeps the title fit for a file name: "Super Game!" gives "super_game_". Titles are cut at 63
    // characters.
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    title_part[n] = keep ? static_cast<char>(c) : '_';
  }
  title_part[n] = 0;

  char time_part[32];
  time_t now = time(nullptr);
  struct tm utc;
  if (!gmtime_r(&now, &utc) || strftime(time_part, sizeof(time_part), "%Y%m%dT%H%M%SZ", &utc) == 0)
    snprintf(time_part, sizeof(time_part), "%lld", static_cast<long long>(now));

  // The process number keeps apart two runs that start within the same second.
  snprintf(s_capture_id, sizeof(s_capture_id), "%s_%s_p%ld", title_part, time_part,
           static_cast<long>(getpid()));

  const char* manifest_env = getenv("CORVANE_TIER2_MANIFEST");
  if (manifest_env && manifest_env[0])
    snprintf(s_manifest_path, sizeof(s_manifest_path), "%s", manifest_env);
  else
    snprintf(s_manifest_path, sizeof(s_manifest_path), "tier2_%s.json", s_capture_id);

  const char* journal_env = getenv("CORVANE_TIER2_JOURNAL");
  if (journal_env && journal_env[0]) {
    snprintf(s_journal_path, sizeof(s_journal_path), "%s", journal_env);
    return;
  }
  size_t len = strlen(s_manifest_path);
  // The journal is named after the manifest: "run.json" gives "run.jsonl", and "run.txt" gives
  // "run.txt.jsonl".
  if (len >= 5 && strcmp(s_manifest_path + len - 5, ".json") == 0) len -= 5;
  // One byte is kept for the terminator, so the longest stem that fits is 505 characters. A longer
  // one leaves the journal path empty, which makes each append fail instead of writing to a
  // cut-off name.
  if (len + strlen(".jsonl") > kPathMax - 1) {
    DorvakLogPrint(stderr, "[tier2] manifest path is too long for journal suffix\n");
    s_journal_path[0] = 0;
    return;
  }
  memcpy(s_journal_path, s_manifest_path, len);
  memcpy(s_journal_path + len, ".jsonl", sizeof(".jsonl"));
}

// Title made safe for a JSON string: quotes, backslashes and control characters become '_'.
void json_title(char* out, size_t max_chars, const char* title, const char* null_text) {
  // `out` needs room for max_chars + 1 bytes, which is why callers pass one less than their
  // array's size.
  const char* t = title ? title : null_text;
  size_t n = 0;
  for (; t[n] && n < max_chars; ++n) {
    unsigned char c = static_cast<unsigned char>(t[n]);
    out[n] = (c == '"' || c == '\\' || c < 0x20) ? '_' : static_cast<char>(c);
  }
  out[n] = 0;
}

// 32-bit FNV-1a, xor before multiply. The value is written to the manifest, so changing it makes
// hashes from different builds impossible to compare.
uint32_t fnv1a(const uint8_t* bytes, size_t len) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < len; ++i) {
    h ^= bytes[i];
    h *= 16777619u;
  }
  return h;
}

// Reads the routine's 512 bytes through the guest bus (wrapping in the bank) and finds the
// first return opcode.
void read_routine(uint32_t entry, uint8_t* bytes, uint16_t* likely_length, uint32_t* hash) {
  uint8_t bank = static_cast<uint8_t>(entry >> 16);
  uint16_t addr = static_cast<uint16_t>(entry);
  uint16_t len = 0;
  for (int i = 0; i < kTier2RamRoutineBytes; ++i) {
    bytes[i] = cpu_read8(&g_cpu, bank, static_cast<uint16_t>(addr + i));
    // RTI, RTS and RTL. Each byte is tested, whether opcode or operand, so the length is only
    // likely: A9 60 60 gives 2, not 3. With no match it stays 0 and the hash covers all 512 bytes.
    if (len == 0 && (bytes[i] == 0x40 || bytes[i] == 0x60 || bytes[i] == 0x6B))
      len = static_cast<uint16_t>(i + 1);
  }
  *likely_length = len;
  *hash = fnv1a(bytes, len ? len : kTier2RamRoutineBytes);
}

bool grow_rows() {
  int cap = s_row_capacity ? s_row_capacity * 2 : kInitialRows;
  // The result goes to a local first, so that a failed growth keeps the old table and its rows.
  void* p = realloc(s_rows, static_cast<size_t>(cap) * sizeof(Tier2DiscoveryRow));
  if (!p) return false;
  s_rows = static_cast<Tier2DiscoveryRow*>(p);
  s_row_capacity = cap;
  return true;
}

void emit_discoveries(FILE* f, const char* indent) {
  // The separator is printed before a row, not after it, so the list has no trailing comma and an
  // empty table prints nothing.
  for (int i = 0; i < s_row_count; ++i) {
    const Tier2DiscoveryRow& r = s_rows[i];
    DorvakLogPrint(f,
                   "%s%s{\"site_pc24\": \"0x%06X\", \"target_pc24\": \"0x%06X\", \"entry_mx\": "
                   "\"%s\", \"site_kind\": \"%s\", \"clean_hits\": %llu, \"bail_hits\": %llu, "
                   "\"first_frame\": %d, \"last_frame\": %d}",
                   i == 0 ? "\n" : ",\n", indent, r.site, r.target, tier2_width_name(r.width_index),
                   tier2_kind_name(r.kind), static_cast<unsigned long long>(r.clean_hits),
                   static_cast<unsigned long long>(r.bail_hits), r.first_frame, r.last_frame);
  }
}

}  // namespace

const char* tier2_width_name(uint8_t width_index) {
  static const char* const kNames[4] = {"M0X0", "M0X1", "M1X0", "M1X1"};
  // Bit 1 is M and bit 0 is X, so index 2 is "M1X0". The mask keeps larger values inside the
  // table.
  return kNames[width_index & 3];
}

const char* tier2_kind_name(uint8_t kind) {
  static const char* const kNames[5] = {"indirect_dispatch", "indirect_goto", "bank_miss",
                                        "call_gap", "goto_gap"};
  // A kind outside the table is reported under the first name.
  return kind < 5 ? kNames[kind] : kNames[0];
}

void tier2_capture_set_default_enabled(int flag) { s_default_enabled = flag ? 1 : 0; }

int tier2_capture_enabled() {
  // The first of these variables that holds any text decides alone, ahead of the default flag and
  // the journal switch. Unlike the switches above, they are read again on each call.
  for (const char* name : {"CORVANE_TIER2_CAPTURE", "CORVANE_TIER2"}) {
    const char* v = getenv(name);
    if (v && v[0]) return strchr("0fFnNoO", v[0]) ? 0 : 1;
  }
  if (s_default_enabled) return 1;
  return env_on("CORVANE_TIER2_JOURNAL") ? 1 : 0;
}

const char* tier2_capture_manifest_path(const char* title) {
  make_paths(title);
  return s_manifest_path;
}

const char* tier2_capture_journal_path(const char* title) {
  make_paths(title);
  return s_journal_path;
}

void tier2_capture_close() {
  if (!s_journal) return;
  FILE* f = s_journal;
  // Cleared before the close, so a later append reopens the file, and append mode keeps the lines
  // already there.
  s_journal = nullptr;
  if (DorvakLogClose(f) != 0)
    DorvakLogPrint(stderr, "[tier2] failed to close dispatch-miss journal: %s\n", strerror(errno));
}

int tier2_capture_append_discovery(const char* title, uint32_t site, uint32_t target,
                                   const char* width_name, const char* kind_name, int outcome,
                                   int32_t frame) {
  // With capture or the journal off there is nothing to write; 1 is returned so that the caller
  // does not count a write failure.
  if (!tier2_capture_enabled() || !journal_switch()) return 1;
  make_paths(title);
  if (!s_journal) {
    errno = ENOENT;  // an empty journal path opens nothing
    s_journal = s_journal_path[0] ? DorvakLogOpen(s_journal_path, "a") : nullptr;
    if (!s_journal) {
      DorvakLogPrint(stderr, "[tier2] cannot append dispatch-miss journal: %s\n", strerror(errno));
      return 0;
    }
    // The journal may be closed and opened again, but the exit handler is registered once.
    if (!s_close_registered) {
      s_close_registered = true;
      atexit(tier2_capture_close);
    }
    if (verbose_switch())
      DorvakLogPrint(stderr, "[tier2] append-only dispatch-miss journal: %s\n", s_journal_path);
  }
  char jtitle[128];
  json_title(jtitle, 127, title, "unknown");
  // A positive outcome is written as one clean hit and zero as one bail hit. A negative one is not
  // known yet: both counts are 0 and "outcome_pending" is true.
  int written = DorvakLogPrint(
      s_journal,
      "{\"schema\":\"corvane tier2 discovery v1\",\"capture_id\":\"%s\",\"rom_title\":\"%s\","
      "\"site_pc24\":\"0x%06X\",\"target_pc24\":\"0x%06X\",\"entry_mx\":\"%s\",\"site_kind\":"
      "\"%s\",\"clean_hits\":%d,\"bail_hits\":%d,\"outcome_pending\":%s,\"first_frame\":%d,"
      "\"last_frame\":%d}\n",
      s_capture_id, jtitle, site & 0xFFFFFF, target & 0xFFFFFF, width_name, kind_name,
      outcome > 0 ? 1 : 0, outcome == 0 ? 1 : 0, outcome < 0 ? "true" : "false", frame, frame);
  // Flushing after each line hands it to the system at once, so lines already written outlive a
  // crash of the process.
  bool failed = written < 0 || DorvakLogFlush(s_journal) != 0 || ferror(s_journal);
  if (failed) {
    DorvakLogPrint(stderr, "[tier2] failed appending dispatch-miss journal: %s\n",
                   strerror(errno));
    // The stream's error flag sticks, so without this the `ferror` test would fail later appends
    // as well.
    clearerr(s_journal);
    return 0;
  }
  return 1;
}

int tier2_discover(uint32_t site, uint32_t target, uint8_t width_index, uint8_t kind,
                   int outcome) {
  uint32_t raw_site = site & 0xFFFFFF, raw_target = target & 0xFFFFFF;
  // The slot comes from the unfolded addresses, but the mask keeps only the low 10 bits, which
  // folding does not change. An address and its FastROM mirror therefore share a slot.
  int slot = static_cast<int>((raw_site ^ (static_cast<uint32_t>(width_index) * 256u + kind) ^
                               raw_target * 433u) &
                              (kCacheSlots - 1));
  uint32_t fsite = fold(raw_site), ftarget = fold(raw_target);
  auto matches = [&](const Tier2DiscoveryRow& r) {
    return r.site == fsite && r.target == ftarget && r.width_index == width_index && r.kind == kind;
  };
  int cached = s_cache[slot] - 1;
  // The cache is only a hint: two tuples can share a slot, so the row is compared in full. On a
  // mismatch the scan below finds the row and takes the slot over.
  if (cached >= 0 && cached < s_row_count && matches(s_rows[cached])) return cached;
  for (int i = 0; i < s_row_count; ++i) {
    if (matches(s_rows[i])) {
      s_cache[slot] = i + 1;
      return i;
    }
  }
  // Without memory for a new row the tuple is counted as lost. The -1 may be passed on to
  // `tier2_record_outcome`, which ignores it.
  if (s_row_count == s_row_capacity && !grow_rows()) {
    ++s_overflowed_tuples;
    return -1;
  }
  int index = s_row_count++;
  Tier2DiscoveryRow& r = s_rows[index];
  // Both hit counts start at 0 even when the outcome is known, because `outcome` goes only to the
  // journal. The row counts its first hit when `tier2_record_outcome` is called.
  r = Tier2DiscoveryRow{fsite, ftarget, width_index, kind, 0, 0, snes_frame_counter,
                        snes_frame_counter};
  // Reached only for a new row, so the journal gets one line per tuple however often it is hit. A
  // failed write is counted and the row is kept.
  if (!tier2_capture_append_discovery(rtl_game_title(), fsite, ftarget,
                                      tier2_width_name(width_index), tier2_kind_name(kind),
                                      outcome, snes_frame_counter))
    ++s_journal_write_failures;
  s_cache[slot] = index + 1;
  return index;
}

int tier2_record_outcome(int row, int clean) {
  if (row < 0 || row >= s_row_count) return 0;
  Tier2DiscoveryRow& r = s_rows[row];
  if (clean)
    ++r.clean_hits;
  else
    ++r.bail_hits;
  r.last_frame = snes_frame_counter;
  return 1;
}

// The pointer is good only until the next new row, since the table may move; keep the index
// instead.
const Tier2DiscoveryRow* tier2_row_at(int index) {
  return index >= 0 && index < s_row_count ? &s_rows[index] : nullptr;
}

int tier2_row_count() { return s_row_count; }

void ram_routine_note(uint32_t entry, uint32_t caller, uint8_t width_index) {
  entry &= 0xFFFFFF;
  uint8_t bank = static_cast<uint8_t>(entry >> 16);
  // Only the two work RAM banks are followed, since code there can be rewritten while the game
  // runs.
  if (bank != 0x7E && bank != 0x7F) return;
  for (int i = 0; i < s_ram_routine_count; ++i) {
    Tier2RamRoutine& r = s_ram_routines[i];
    if (r.entry != entry) continue;
    // Calls 2 to 64 read the routine again and compare it with the first sample; after that, or
    // once a difference is found, the 512 bus reads are saved. The stored bytes stay those of the
    // first call.
    if (r.hits <= 63 && !r.nondeterministic) {
      uint8_t bytes[kTier2RamRoutineBytes];
      uint16_t len;
      uint32_t hash;
      read_routine(entry, bytes, &len, &hash);
      if (hash != r.hash || len != r.likely_length) r.nondeterministic = 1;
    }
    ++r.hits;
    return;
  }
  // A full table turns away new entries only; routines already listed still count their hits
  // above.
  if (s_ram_routine_count == kTier2RamRoutineMax) {
    ++s_ram_routines_overflow;
    return;
  }
  Tier2RamRoutine& r = s_ram_routines[s_ram_routine_count++];
  r.entry = entry;
  r.first_caller = caller & 0xFFFFFF;
  r.width_index = width_index;
  r.nondeterministic = 0;
  r.hits = 1;
  r.first_frame = snes_frame_counter;
  read_routine(entry, r.bytes, &r.likely_length, &r.hash);
}

const Tier2RamRoutine* tier2_ram_routine_at(int index) {
  return index >= 0 && index < s_ram_routine_count ? &s_ram_routines[index] : nullptr;
}

int tier2_ram_routine_count() { return s_ram_routine_count; }

void interp_tier_hit_note() { ++s_tier_hits; }

long interp_tier_hit_count() { return static_cast<long>(s_tier_hits); }

void interp_tier2_stats(int* rows, uint64_t* clean_total, uint64_t* bail_total) {
  uint64_t clean = 0, bail = 0;
  for (int i = 0; i < s_row_count; ++i) {
    clean += s_rows[i].clean_hits;
    bail += s_rows[i].bail_hits;
  }
  // Each result is optional: pass null for those not wanted.
  if (rows) *rows = s_row_count;
  if (clean_total) *clean_total = clean;
  if (bail_total) *bail_total = bail;
}

// Writes one member of a larger JSON object, trailing comma included, so the caller must open the
// object and print another member after it. The file is left open.
void Tier2CoverageDumpJson(FILE* file) {
  if (!file) return;
  DorvakLogPrint(file,
                 "  \"tier2_coverage\": {\n    \"total_tier_hits\": %ld,\n    \"distinct_sites\": "
                 "%d,\n    \"overflowed_tuples\": %llu,\n    \"journal_write_failures\": %llu,\n  "
                 "  \"discoveries\": [",
                 interp_tier_hit_count(), s_row_count,
                 static_cast<unsigned long long>(s_overflowed_tuples),
                 static_cast<unsigned long long>(s_journal_write_failures));
  emit_discoveries(file, "      ");
  DorvakLogPrint(file, "\n    ]\n  },\n");
}

void Tier2CoverageWriteManifest(const char* path, const char* title) {
  FILE* f = path ? DorvakLogOpen(path, "w") : nullptr;
  if (!f) {
    DorvakLogPrint(stderr, "[tier2] cannot write coverage manifest: %s\n", strerror(errno));
    return;
  }
  char jtitle[64];
  json_title(jtitle, 63, title, "");
  DorvakLogPrint(f,
                 "{\n  \"schema\": \"corvane tier2 coverage v1\",\n  \"rom_title\": \"%s\",\n  "
                 "\"total_tier_hits\": %ld,\n  \"distinct_sites\": %d,\n  \"overflowed_tuples\": "
                 "%llu,\n  \"journal_write_failures\": %llu,\n  \"discoveries\": [",
                 jtitle, interp_tier_hit_count(), s_row_count,
                 static_cast<unsigned long long>(s_overflowed_tuples),
                 static_cast<unsigned long long>(s_journal_write_failures));
  emit_discoveries(f, "    ");
  DorvakLogPrint(f, "\n  ],\n  \"ram_routines_overflow\": %llu,\n  \"ram_routines\": [",
                 static_cast<unsigned long long>(s_ram_routines_overflow));
  for (int i = 0; i < s_ram_routine_count; ++i) {
    const Tier2RamRoutine& r = s_ram_routines[i];
    // Where no return opcode was found, all 512 bytes are written and "terminated" is false.
    unsigned len = r.likely_length ? r.likely_length : kTier2RamRoutineBytes;
    DorvakLogPrint(f,
                   "%s%s{\"entry_pc24\":\"0x%06X\",\"likely_len\":%u,\"terminated\":%s,\"hash\":"
                   "\"0x%08X\",\"hits\":%llu,\"first_frame\":%d,\"first_caller\":\"0x%06X\","
                   "\"entry_mx\":\"%s\",\"nondeterministic\":%s,\"bytes\":\"",
                   i == 0 ? "\n" : ",\n", "    ", r.entry, len,
                   r.likely_length ? "true" : "false", r.hash,
                   static_cast<unsigned long long>(r.hits), r.first_frame, r.first_caller,
                   tier2_width_name(r.width_index), r.nondeterministic ? "true" : "false");
    // Two digits per byte and one terminator, 1025 characters in all. Each `snprintf` ends its
    // pair with a zero that the next pair overwrites, so the last one closes the string.
    char hex[2 * kTier2RamRoutineBytes + 1];
    for (unsigned k = 0; k < len; ++k) snprintf(hex + 2 * k, 3, "%02X", r.bytes[k]);
    DorvakLogPrint(f, "%s\"}", hex);
  }
  DorvakLogPrint(f, "\n  ]\n}\n");
  if (DorvakLogClose(f) != 0)
    DorvakLogPrint(stderr, "[tier2] failed closing coverage manifest: %s\n", strerror(errno));
}

void Tier2CoverageWriteDefaultManifest(const char* title) {
  if (!tier2_capture_enabled()) return;
  // Asking for the path here also settles the capture id and the journal's name if nothing has
  // done so yet.
  const char* path = tier2_capture_manifest_path(title);
  Tier2CoverageWriteManifest(path, title);
  if (verbose_switch()) DorvakLogPrint(stderr, "[tier2] per-run coverage manifest: %s\n", path);
}

void rtl_write_tier2_coverage_manifest() { Tier2CoverageWriteDefaultManifest(rtl_game_title()); }
