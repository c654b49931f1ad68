// Tier-2 capture: discovery table, switch precedence, journal lines, RAM-routine capture and the
// coverage documents (checked as JSON).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/json.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/tier2_capture.h"
#include "stubs/test_game_info.h"

namespace {

// Drives the capture module through its calls, then checks its rows in memory or parses the files
// it writes. Discoveries fill one table, where outcomes are added by row index, and RAM routines
// fill another; the journal gets a line when a discovery is first seen, while the manifest lists
// both tables. Tests count rows from zero, so they depend on starting with empty tables.
// Environment variables steer the module, so SetUp clears them and a test sets its own before the
// calls that use them. File names carry the process id, which keeps parallel test processes apart.
std::string temp_path(const char* name) {
  return std::string(::testing::TempDir()) + "tier2_" + std::to_string(getpid()) + "_" + name;
}

// A file that cannot be opened gives an empty string, which parse then reports as a bad document.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A bad document is recorded as a failure together with its text, but the test goes on with
// whatever value was parsed.
kit::JsonValue parse(const std::string& doc) {
  kit::JsonValue v;
  std::string error;
  EXPECT_TRUE(kit::json_parse(doc, &v, &error)) << error << "\n" << doc;
  return v;
}

class Tier2 : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings inherited from the shell would otherwise change which tests pass.
    for (const char* n : {"CORVANE_TIER2_CAPTURE", "CORVANE_TIER2", "CORVANE_TIER2_JOURNAL",
                          "CORVANE_TIER2_MANIFEST", "CORVANE_TIER2_VERBOSE"})
      unsetenv(n);
    cpu_state_init(&g_cpu, g_ram);
    // A game registered with capture on writes its manifest at exit: keep it out of the tree.
    setenv("CORVANE_TIER2_MANIFEST", temp_path("atexit.json").c_str(), 1);
  }
};

// Registered records must outlive the process's exit hooks.
RtlGameInfo g_info;

TEST_F(Tier2, FastRomMirrorFoldsOntoOneRow) {
  // Clearing the top address bit maps bank $80 to bank $00, so 0x80B000 becomes 0x00B000. The row
  // keeps the folded addresses even though the mirror was seen first.
  int a = tier2_discover(0x808000, 0x80B000, 3, kTier2CallGap, 1);
  int b = tier2_discover(0x008000, 0x00B000, 3, kTier2CallGap, 1);
  EXPECT_EQ(a, b);
  ASSERT_EQ(tier2_row_count(), 1);
  EXPECT_EQ(tier2_row_at(a)->site, 0x008000u);
  EXPECT_EQ(tier2_row_at(a)->target, 0x00B000u);
  // Other widths or kinds are rows of their own; banks outside the mirror are not folded.
  EXPECT_NE(tier2_discover(0x008000, 0x00B000, 2, kTier2CallGap, 1), a);
  EXPECT_NE(tier2_discover(0x008000, 0x00B000, 3, kTier2GotoGap, 1), a);
  EXPECT_NE(tier2_discover(0xC08000, 0x00B000, 3, kTier2CallGap, 1), a);
  EXPECT_EQ(tier2_row_count(), 4);
}

TEST_F(Tier2, TableGrowsPastItsFirstSizeAndKeepsOrder) {
  // The returned index equals the number of rows before the call. Outcomes are recorded by index,
  // so growing the table must not renumber anything.
  for (uint32_t k = 0; k < 600; ++k) EXPECT_EQ(tier2_discover(0x8000 + k, 0x9000, 0, 0, 1), int(k));
  EXPECT_EQ(tier2_row_count(), 600);
  // A known key gives back its old index and does not add a 601st row.
  EXPECT_EQ(tier2_discover(0x8000 + 300, 0x9000, 0, 0, 1), 300);
  EXPECT_EQ(tier2_row_at(599)->site, 0x8000u + 599);
}

TEST_F(Tier2, OutcomesCountOnTheRowAndStampTheFrame) {
  snes_frame_counter = 7;
  // An outcome of -1 creates the row without counting a hit, so the counts below come only from
  // the recorded outcomes 1, 0, 1: two clean and one bail.
  int row = tier2_discover(0x8000, 0x9000, 1, kTier2IndirectDispatch, -1);
  snes_frame_counter = 9;
  tier2_record_outcome(row, 1);
  tier2_record_outcome(row, 0);
  tier2_record_outcome(row, 1);
  // A negative row is refused with 0 and must leave the totals untouched.
  EXPECT_EQ(tier2_record_outcome(-1, 1), 0);
  const Tier2DiscoveryRow* r = tier2_row_at(row);
  EXPECT_EQ(r->clean_hits, 2u);
  EXPECT_EQ(r->bail_hits, 1u);
  // The first frame stays at the discovery's 7, while outcomes move the last frame on to 9.
  EXPECT_EQ(r->first_frame, 7);
  EXPECT_EQ(r->last_frame, 9);
  int rows = 0;
  uint64_t clean = 0, bail = 0;
  interp_tier2_stats(&rows, &clean, &bail);
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(clean, 2u);
  EXPECT_EQ(bail, 1u);
}

// One combination of switches and the expected answer. Null means the variable is unset, which
// differs from an empty string.
struct SwitchCase {
  const char* capture;  // CORVANE_TIER2_CAPTURE or null
  const char* tier2;    // CORVANE_TIER2 or null
  int game_default;
  const char* journal;  // CORVANE_TIER2_JOURNAL or null
  int enabled;
};

TEST_F(Tier2, SwitchPrecedence) {
  // CORVANE_TIER2_CAPTURE decides if it is set and not empty, then CORVANE_TIER2. With neither,
  // the game's default or a journal path turns capture on. So "no" beats "1" in the fourth row,
  // and "0" beats the journal path in the last.
  const SwitchCase cases[] = {
      {nullptr, nullptr, 0, nullptr, 0},
      {nullptr, nullptr, 1, nullptr, 1},
      {nullptr, "off", 1, nullptr, 0},
      {"1", "off", 0, nullptr, 1},
      {"no", "1", 1, nullptr, 0},
      {"", "yes", 0, nullptr, 1},    // an empty switch does not decide
      {nullptr, "F", 1, nullptr, 0},
      {nullptr, "Oui", 1, nullptr, 0},  // first character 'O' means off
      {nullptr, nullptr, 0, "j.jsonl", 1},
      {nullptr, nullptr, 0, "0", 0},
      {nullptr, "0", 0, "j.jsonl", 0},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(std::string(c.capture ? c.capture : "-") + "/" + (c.tier2 ? c.tier2 : "-") + "/" +
                 std::to_string(c.game_default) + "/" + (c.journal ? c.journal : "-"));
    // Null removes the variable, so that a value from the previous row cannot leak into this one.
    auto put = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
    put("CORVANE_TIER2_CAPTURE", c.capture);
    put("CORVANE_TIER2", c.tier2);
    put("CORVANE_TIER2_JOURNAL", c.journal);
    tier2_capture_set_default_enabled(c.game_default);
    EXPECT_EQ(tier2_capture_enabled(), c.enabled);
  }
}

TEST_F(Tier2, RegisteringAGameWithCaptureDefaultTurnsItOn) {
  g_info = g_test_game_info;
  g_info.tier2_default = 1;
  RtlRegisterGame(&g_info);
  EXPECT_EQ(tier2_capture_enabled(), 1);
  // Registering no game takes the capture default away again.
  RtlRegisterGame(nullptr);
  EXPECT_EQ(tier2_capture_enabled(), 0);
}

TEST_F(Tier2, JournalHasOneJsonLinePerFirstSighting) {
  const std::string path = temp_path("journal.jsonl");
  // The journal is opened for appending, so a leftover file would add lines to the count.
  std::remove(path.c_str());
  setenv("CORVANE_TIER2_JOURNAL", path.c_str(), 1);
  g_info = g_test_game_info;
  // The quote, the backslash and the newline would each need escaping in JSON; each one becomes an
  // underscore in the journal.
  g_info.title = "Dorv\"ak\\Test\n";
  RtlRegisterGame(&g_info);
  snes_frame_counter = 12;
  tier2_discover(0x80C123, 0x80D000, 2, kTier2IndirectGoto, -1);
  // This outcome comes after the line was written, so the line still says pending with no clean
  // hits.
  tier2_discover(0x00C123, 0x00D000, 2, kTier2IndirectGoto, 1);  // same row: no second line
  // Kind 9 is written as indirect_dispatch. Outcome 0 is already known at discovery, so this line
  // carries one bail and is not pending.
  tier2_discover(0x00C200, 0x7E2000, 0, 9, 0);                   // unknown kind
  // Closing comes before reading, so that both lines are in the file.
  tier2_capture_close();

  std::vector<kit::JsonValue> lines;
  std::istringstream in(read_text(path));
  for (std::string line; std::getline(in, line);) lines.push_back(parse(line));
  ASSERT_EQ(lines.size(), 2u);
  const kit::JsonValue& a = lines[0];
  EXPECT_EQ(a.get("schema")->text, "corvane tier2 discovery v1");
  EXPECT_EQ(a.get("rom_title")->text, "Dorv_ak_Test_");
  EXPECT_EQ(a.get("site_pc24")->text, "0x00C123");
  EXPECT_EQ(a.get("target_pc24")->text, "0x00D000");
  // Width index 2 is binary 10: the upper bit gives M1 and the lower X0.
  EXPECT_EQ(a.get("entry_mx")->text, "M1X0");
  EXPECT_EQ(a.get("site_kind")->text, "indirect_goto");
  EXPECT_EQ(a.get("outcome_pending")->type, kit::JsonValue::Type::Bool);
  EXPECT_TRUE(a.get("outcome_pending")->boolean);
  EXPECT_EQ(a.get("clean_hits")->number, 0);
  EXPECT_EQ(a.get("first_frame")->number, 12);
  EXPECT_EQ(a.get("last_frame")->number, 12);
  EXPECT_NE(a.get("capture_id")->text.find("dorv_ak_test_"), std::string::npos);
  const kit::JsonValue& b = lines[1];
  EXPECT_EQ(b.get("site_kind")->text, "indirect_dispatch");
  EXPECT_EQ(b.get("bail_hits")->number, 1);
  EXPECT_FALSE(b.get("outcome_pending")->boolean);
  std::remove(path.c_str());
}

TEST_F(Tier2, JournalThatCannotBeOpenedIsCountedAsAFailure) {
  setenv("CORVANE_TIER2_JOURNAL", "/nonexistent-dir/j.jsonl", 1);
  testing::internal::CaptureStderr();
  // The failed journal must not cost the discovery its row, so the index is still valid; the
  // failure itself is counted in the manifest.
  EXPECT_GE(tier2_discover(0x8000, 0x9000, 0, 0, 1), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[tier2] cannot append dispatch-miss journal: "), std::string::npos) << err;
  const std::string path = temp_path("fail.json");
  Tier2CoverageWriteManifest(path.c_str(), "t");
  kit::JsonValue doc = parse(read_text(path));
  EXPECT_EQ(doc.get("journal_write_failures")->number, 1);
  std::remove(path.c_str());
}

TEST_F(Tier2, PathsComeFromTitleTimeAndProcess) {
  // SetUp points this variable at a file, which would hide the generated name.
  unsetenv("CORVANE_TIER2_MANIFEST");
  const char* manifest = tier2_capture_manifest_path("Dorvak Test!");
  std::string m = manifest;
  // Letters are lowered, and the space and the exclamation mark each become an underscore. The
  // second underscore at the end separates the title from the time.
  EXPECT_EQ(m.rfind("tier2_dorvak_test__", 0), 0u) << m;
  EXPECT_NE(m.find("Z_p" + std::to_string(getpid()) + ".json"), std::string::npos) << m;
  std::string j = tier2_capture_journal_path("ignored once made");
  // The journal shares the base name made by the first call, so its own title is ignored. Dropping
  // the 5 characters of ".json" gives that base.
  EXPECT_EQ(j, m.substr(0, m.size() - 5) + ".jsonl");
}

TEST_F(Tier2, ManifestPathFromEnvironmentGivesJournalBesideIt) {
  setenv("CORVANE_TIER2_MANIFEST", "/tmp/run/cov.json", 1);
  // No title is needed when the environment names the file.
  EXPECT_STREQ(tier2_capture_manifest_path(nullptr), "/tmp/run/cov.json");
  EXPECT_STREQ(tier2_capture_journal_path(nullptr), "/tmp/run/cov.jsonl");
}

TEST_F(Tier2, OverlongManifestPathLeavesNoJournalPath) {
  std::string longpath(508, 'a');
  longpath += ".json";  // 513 characters: cut to 511 first, still too long with ".jsonl"
  setenv("CORVANE_TIER2_MANIFEST", longpath.c_str(), 1);
  testing::internal::CaptureStderr();
  // The cut leaves the 508 letters and ".js", so there is no ".json" ending to replace. The result
  // is an empty string and not null.
  EXPECT_STREQ(tier2_capture_journal_path(nullptr), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[tier2] manifest path is too long for journal suffix\n");
}

// The offset counts from the start of work RAM and is not a CPU address: $7E2000 is 0x2000 and
// $7F3000 is 0x13000.
void put_ram(uint32_t offset, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) g_ram[offset++] = b;
}

TEST_F(Tier2, RamRoutinesAreCapturedWithLengthHashAndStability) {
  put_ram(0x2000, {0xA9, 0x01, 0x8D, 0x00, 0x21, 0x60});  // LDA #1 / STA $2100 / RTS
  std::memset(g_ram + 0x13000, 0xEA, 512);                // bank $7F, no return opcode
  snes_frame_counter = 3;
  ram_routine_note(0x7E2000, 0x808123, 2);
  ram_routine_note(0x7F3000, 0x008200, 0);
  ram_routine_note(0x002000, 0x008200, 0);  // not work RAM: ignored
  ASSERT_EQ(tier2_ram_routine_count(), 2);
  const Tier2RamRoutine* a = tier2_ram_routine_at(0);
  // The return opcode is the sixth byte, and the length includes it.
  EXPECT_EQ(a->likely_length, 6);
  // This is 32-bit FNV-1a worked out independently over those six bytes, so the bytes behind the
  // routine must not enter the hash.
  uint32_t h = 0x811C9DC5u;
  for (int k = 0; k < 6; ++k) h = (h ^ g_ram[0x2000 + k]) * 16777619u;
  EXPECT_EQ(a->hash, h);
  // Zero means that no return was found in the 512 bytes looked at. The manifest shows the same
  // routine with length 512 and terminated false.
  EXPECT_EQ(tier2_ram_routine_at(1)->likely_length, 0);

  // Only the operand changes, from 01 to 02, so the length would be the same and the difference
  // lies in the content alone.
  g_ram[0x2001] = 0x02;  // the routine's bytes change between calls
  ram_routine_note(0x7E2000, 0x808123, 2);
  EXPECT_EQ(a->nondeterministic, 1);
  EXPECT_EQ(a->hits, 2u);

  const std::string path = temp_path("manifest.json");
  Tier2CoverageWriteManifest(path.c_str(), "Dorvak \"Q\"");
  kit::JsonValue doc = parse(read_text(path));
  EXPECT_EQ(doc.get("schema")->text, "corvane tier2 coverage v1");
  EXPECT_EQ(doc.get("rom_title")->text, "Dorvak _Q_");
  const kit::JsonValue* routines = doc.get("ram_routines");
  ASSERT_NE(routines, nullptr);
  ASSERT_EQ(routines->items.size(), 2u);
  const kit::JsonValue& r0 = routines->items[0];
  EXPECT_EQ(r0.get("entry_pc24")->text, "0x7E2000");
  EXPECT_EQ(r0.get("likely_len")->number, 6);
  EXPECT_TRUE(r0.get("terminated")->boolean);
  EXPECT_TRUE(r0.get("nondeterministic")->boolean);
  EXPECT_EQ(r0.get("first_caller")->text, "0x808123");
  EXPECT_EQ(r0.get("entry_mx")->text, "M1X0");
  EXPECT_EQ(r0.get("bytes")->text, "A9018D002160");  // the bytes of the first call
  const kit::JsonValue& r1 = routines->items[1];
  EXPECT_EQ(r1.get("likely_len")->number, 512);
  EXPECT_FALSE(r1.get("terminated")->boolean);
  std::string all_nops;
  for (int k = 0; k < 512; ++k) all_nops += "EA";
  EXPECT_EQ(r1.get("bytes")->text, all_nops);
  EXPECT_EQ(doc.get("ram_routines_overflow")->number, 0);
  std::remove(path.c_str());
}

TEST_F(Tier2, RamRoutineChangesAfterItsSixtyFourthCallAreNotLookedFor) {
  put_ram(0x4000, {0xEA, 0x6B});
  for (int k = 0; k < 64; ++k) ram_routine_note(0x7E4000, 0x8000, 3);
  // The change comes after 64 calls. Call 65 still raises the hit count but is not compared, so a
  // clear nondeterministic flag says nothing about later calls.
  g_ram[0x4000] = 0xCA;
  ram_routine_note(0x7E4000, 0x8000, 3);
  EXPECT_EQ(tier2_ram_routine_at(0)->hits, 65u);
  EXPECT_EQ(tier2_ram_routine_at(0)->nondeterministic, 0);
}

TEST_F(Tier2, SixtyFifthRamRoutineCountsAsOverflow) {
  // The entries lie 0x200 apart, the 512 bytes of one capture, so they do not overlap. The last is
  // 64 * 0x200 = 0x8000 into bank $7E.
  for (uint32_t k = 0; k < 65; ++k) ram_routine_note(0x7E0000 + k * 0x200, 0x8000, 0);
  // The table stops at 64 entries; the 65th routine is only counted in the manifest's overflow
  // field.
  EXPECT_EQ(tier2_ram_routine_count(), 64);
  const std::string path = temp_path("overflow.json");
  Tier2CoverageWriteManifest(path.c_str(), nullptr);
  kit::JsonValue doc = parse(read_text(path));
  EXPECT_EQ(doc.get("ram_routines_overflow")->number, 1);
  EXPECT_EQ(doc.get("rom_title")->text, "");
  std::remove(path.c_str());
}

TEST_F(Tier2, ManifestAndReportFragmentListDiscoveries) {
  // Tier hits are counted apart from the rows, so the total is 3 although there are only two
  // sites.
  for (int k = 0; k < 3; ++k) interp_tier_hit_note();
  tier2_discover(0x8000, 0x9000, 3, kTier2CallGap, 1);
  tier2_discover(0x8010, 0x9010, 0, kTier2BankMiss, 1);
  // Index 1 is the second discovery. It already has a clean hit, and this adds a bail beside it.
  tier2_record_outcome(1, 0);

  const std::string path = temp_path("cov.json");
  Tier2CoverageWriteManifest(path.c_str(), "t");
  kit::JsonValue doc = parse(read_text(path));
  EXPECT_EQ(doc.get("total_tier_hits")->number, 3);
  EXPECT_EQ(doc.get("distinct_sites")->number, 2);
  const kit::JsonValue* list = doc.get("discoveries");
  ASSERT_EQ(list->items.size(), 2u);
  EXPECT_EQ(list->items[1].get("site_kind")->text, "bank_miss");
  EXPECT_EQ(list->items[1].get("bail_hits")->number, 1);
  EXPECT_EQ(doc.get("ram_routines")->items.size(), 0u);

  // The fragment is one member of the report's object, followed by a comma.
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  Tier2CoverageDumpJson(f);
  std::fclose(f);
  std::string frag = read_text(path);
  // Stops here if the fragment is shorter than two characters, since the subtraction below would
  // wrap around.
  ASSERT_GE(frag.size(), 2u);
  EXPECT_EQ(frag.substr(frag.size() - 2), ",\n");
  // The fragment is no document by itself, so its comma is dropped and braces are put around it
  // before parsing.
  kit::JsonValue wrapped = parse("{\n" + frag.substr(0, frag.size() - 2) + "\n}");
  const kit::JsonValue* cov = wrapped.get("tier2_coverage");
  ASSERT_NE(cov, nullptr);
  EXPECT_EQ(cov->get("discoveries")->items.size(), 2u);
  std::remove(path.c_str());
}

TEST_F(Tier2, EmptyDocumentsAreValidJson) {
  const std::string path = temp_path("empty.json");
  Tier2CoverageWriteManifest(path.c_str(), "t");
  kit::JsonValue doc = parse(read_text(path));
  // With nothing discovered the list must still be there as an empty array.
  EXPECT_EQ(doc.get("discoveries")->items.size(), 0u);
  std::remove(path.c_str());
}

TEST_F(Tier2, DefaultManifestWrittenOnlyWhileCaptureIsOn) {
  const std::string path = temp_path("default.json");
  // A file left by an earlier run would make the check for no output fail.
  std::remove(path.c_str());
  setenv("CORVANE_TIER2_MANIFEST", path.c_str(), 1);
  tier2_capture_set_default_enabled(0);
  Tier2CoverageWriteDefaultManifest("t");
  EXPECT_FALSE(std::ifstream(path).good());
  tier2_capture_set_default_enabled(1);
  // This call takes no path or title, so finding the document at the path from the environment
  // shows that it writes the default manifest.
  rtl_write_tier2_coverage_manifest();
  parse(read_text(path));
  std::remove(path.c_str());
}

}  // namespace
