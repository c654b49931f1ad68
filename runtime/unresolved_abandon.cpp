/*
 * Gives up a dispatch by setting S to the level a return would leave, and tallies it by site in a
 * fixed static table. The dump prints that table in order of first sighting. Nothing here clears
 * it, so the counts build up for the life of the process.
 */
#include "runtime/unresolved_abandon.h"

#include "host/base/dorvak_log.h"
#include "runtime/cpu_state.h"

namespace {

constexpr int kMaxSites = 256;

struct AbandonRow {
  uint32_t site;
  uint64_t hits;
  int32_t first_frame;
  int32_t last_frame;
  uint8_t last_kind;
};

// Each abandon raises total_hits and either one row's hits or overflowed_hits, so the total equals
// the sum of the others.
struct AbandonLedger {
  AbandonRow rows[kMaxSites];
  int count;
  uint64_t total_hits;
  uint64_t overflowed_hits;
  bool legacy_reported;
};

AbandonLedger s_ledger{};

}  // namespace

int cpu_unresolved_abandon_balanced(CpuState* state, uint32_t site, uint16_t entry_s, uint8_t kind) {
  uint16_t new_s;
  if (kind == 1) {
    if (!s_ledger.legacy_reported) {
      s_ledger.legacy_reported = true;
      DorvakLogPrint(stderr,
                     "[abandon_balanced] LEGACY hrv==1 seen at $%06X (S=$%04X entry_s=$%04X) \xE2\x80\x94 a "
                     "host_return_valid setter still writes boolean 1; frame size unknown, restoring entry baseline only\n",
                     site, state->S, entry_s);
    }
    // The old form gives no frame size, so the row stores kind 0.
    new_s = entry_s;
    kind = 0;
  } else {
    // The cast wraps within 16 bits: $FFFE + 3 gives $0001.
    new_s = static_cast<uint16_t>(entry_s + kind);
  }
  ++s_ledger.total_hits;

  AbandonRow* row = nullptr;
  for (int i = 0; i < s_ledger.count; ++i) {
    if (s_ledger.rows[i].site == site) {
      row = &s_ledger.rows[i];
      break;
    }
  }
  if (!row) {
    // With 256 sites stored, known ones still count but a new one gets no row or log line. S must
    // still be set before this early return.
    if (s_ledger.count >= kMaxSites) {
      ++s_ledger.overflowed_hits;
      state->S = new_s;
      return 0;
    }
    // The row starts at zero hits because the shared increment below counts the first one.
    row = &s_ledger.rows[s_ledger.count++];
    *row = AbandonRow{site, 0, snes_frame_counter, snes_frame_counter, 0};
    DorvakLogPrint(stderr,
                   "[unresolved-abandon] first hit site=$%06X frame=%d entry_s=$%04X hrv=%u (handler side effects "
                   "SKIPPED \xE2\x80\x94 authorize this dispatch)\n",
                   site, snes_frame_counter, entry_s, static_cast<unsigned>(kind));
  }
  ++row->hits;
  row->last_frame = snes_frame_counter;
  row->last_kind = kind;
  state->S = new_s;
  return 0;
}

void CpuUnresolvedAbandonDumpJson(FILE* f) {
  if (!f) return;
  DorvakLogPrint(f,
                 "  \"unresolved_abandons\": {\n    \"total_hits\": %llu,\n    \"distinct_sites\": %d,\n"
                 "    \"overflowed_hits\": %llu,\n    \"sites\": [",
                 static_cast<unsigned long long>(s_ledger.total_hits), s_ledger.count,
                 static_cast<unsigned long long>(s_ledger.overflowed_hits));
  for (int i = 0; i < s_ledger.count; ++i) {
    const AbandonRow& r = s_ledger.rows[i];
    DorvakLogPrint(f,
                   "%s\n      {\"site\": \"0x%06X\", \"hits\": %llu, \"first_frame\": %d, \"last_frame\": %d, "
                   "\"last_hrv\": %u}",
                   i == 0 ? "" : ",", r.site, static_cast<unsigned long long>(r.hits), r.first_frame, r.last_frame,
                   static_cast<unsigned>(r.last_kind));
  }
  DorvakLogFputs("\n    ]\n  },\n", f);
}
