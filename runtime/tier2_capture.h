// Tier-2 capture: every time guest code has to be handed to the interpreter because no
// translated body covers it, the site, target, widths and kind of miss are recorded here. The
// records feed the next translation run: a de-duplicated table, an append-only JSON-lines journal
// of first sightings, a coverage manifest written at exit, a crash-report fragment, and a capture
// of routines that run from work RAM. Off unless the game or the environment turns it on.
#pragma once

#include <cstdint>
#include <cstdio>

// Kinds of miss (printed by name in the journal and manifest).
enum Tier2SiteKind : uint8_t {
  kTier2IndirectDispatch = 0,
  kTier2IndirectGoto = 1,
  kTier2BankMiss = 2,
  kTier2CallGap = 3,
  kTier2GotoGap = 4,
};

struct Tier2DiscoveryRow {
  uint32_t site;    // folded 24-bit address of the site that missed
  uint32_t target;  // folded 24-bit target
  uint8_t width_index;
  uint8_t kind;
  uint64_t clean_hits;
  uint64_t bail_hits;
  int32_t first_frame;
  int32_t last_frame;
};

inline constexpr int kTier2RamRoutineMax = 64;
inline constexpr int kTier2RamRoutineBytes = 512;

struct Tier2RamRoutine {
  uint32_t entry;         // 24-bit entry in bank $7E or $7F
  uint32_t first_caller;  // 24-bit site of the first call
  uint8_t width_index;
  uint8_t nondeterministic;  // 1 once a later look found different bytes
  uint16_t likely_length;    // 1-based position of the first RTI/RTS/RTL; 0 when none
  uint32_t hash;             // FNV-1a of the first likely_length bytes (512 when 0)
  uint64_t hits;
  int32_t first_frame;
  uint8_t bytes[kTier2RamRoutineBytes];
};

// Names used in the documents: "M0X0".."M1X1" and "indirect_dispatch".."goto_gap" (unknown
// kinds print as "indirect_dispatch").
const char* tier2_width_name(uint8_t width_index);
const char* tier2_kind_name(uint8_t kind);

// Capture switch.
void tier2_capture_set_default_enabled(int flag);
int tier2_capture_enabled();  // re-reads the environment on every call

// Paths, made once from the title on first need.
const char* tier2_capture_manifest_path(const char* title);
const char* tier2_capture_journal_path(const char* title);

// Appends one first-sighting line to the journal (when the journal is switched on).
// Returns 1, or 0 when the journal could not be opened or written.
int tier2_capture_append_discovery(const char* title, uint32_t site, uint32_t target,
                                   const char* width_name, const char* kind_name, int outcome,
                                   int32_t frame);
void tier2_capture_close();

// Finds or adds the row for (site, target, widths, kind). Outcome: -1 pending (before the
// interpreter ran), 0 bail, positive clean; it only shapes the journal line of a new row.
// Returns the row index, or -1 when the table cannot grow.
int tier2_discover(uint32_t site, uint32_t target, uint8_t width_index, uint8_t kind,
                   int outcome);
// Counts one interpreter outcome on a row (clean or bail) and stamps its last frame with the
// frame counter. A negative or unknown index does nothing and returns 0.
int tier2_record_outcome(int row, int clean);
// Row access for reports and tests; null when out of range.
const Tier2DiscoveryRow* tier2_row_at(int index);
int tier2_row_count();

// Notes a call into work RAM ($7E/$7F); other banks are ignored.
void ram_routine_note(uint32_t entry, uint32_t caller, uint8_t width_index);
const Tier2RamRoutine* tier2_ram_routine_at(int index);
int tier2_ram_routine_count();

// The tier dispatch counts every interpreter run it starts here.
void interp_tier_hit_note();
long interp_tier_hit_count();
void interp_tier2_stats(int* rows, uint64_t* clean_total, uint64_t* bail_total);

// Documents.
void Tier2CoverageDumpJson(FILE* file);
void Tier2CoverageWriteManifest(const char* path, const char* title);
void Tier2CoverageWriteDefaultManifest(const char* title);
// Exit hook: the default manifest under the registered title.
void rtl_write_tier2_coverage_manifest();
