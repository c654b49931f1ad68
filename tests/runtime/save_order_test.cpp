// The order records beside the battery save: read strictly (a number that is not plain digits that
// fit speaks for nothing), a numbering that never wraps, and a record that is only ever a helper of
// its save: written after it, so that neither a disk with just the room the save needs nor a record
// that cannot be written fails the save, and never left stale beside a new file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../host/small_disk.h"
#include "kit/temp_dir.h"
#include "runtime/battery_save.h"
#include "runtime/save_order.h"
#include "state_fixture.h"
#include "stubs/test_game_info.h"

namespace {

namespace fs = std::filesystem;

std::string pattern(size_t n, uint8_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

// A battery save of 2 KiB whose save root is `root` (relative to a temporary working folder).
class SaveOrderFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::current_path(dir_.path());
    RtlRegisterGame(&g_test_game_info);
    RtlSetSaveRoot(nullptr);
    sram_.assign(2048, 0);
    g_sram = sram_.data();
    g_sram_size = static_cast<uint32_t>(sram_.size());
  }
  void TearDown() override {
    fs::current_path(old_);
    g_sram = nullptr;
    g_sram_size = 0;
    RtlSetSaveRoot(nullptr);
  }
  void fill(uint8_t seed) {
    const std::string p = pattern(sram_.size(), seed);
    std::copy(p.begin(), p.end(), sram_.begin());
  }
  std::string digest(uint8_t seed) const {
    const std::string p = pattern(sram_.size(), seed);
    return RtlSaveOrderDigest(reinterpret_cast<const uint8_t*>(p.data()), p.size());
  }
  // Whether saves/save.srm has a record that speaks for the battery RAM `seed` made.
  bool spoken_for(uint8_t seed, RtlSaveOrder* order = nullptr) {
    RtlSaveOrder read;
    if (!RtlSaveOrderRead("saves/save.srm", &read) || read.digest != digest(seed)) return false;
    if (order) *order = read;
    return true;
  }

  fs::path old_ = fs::current_path();
  kit::TempDir dir_{"dorvak-save-order"};
  std::vector<uint8_t> sram_;
};

// Only plain decimal digits that fit are a number; a record that reads otherwise speaks for nothing.
TEST_F(SaveOrderFiles, ARecordReadsOnlyWhenItIsWhole) {
  const std::string d(64, 'a');
  const std::string token = "0123456789abcdef";
  struct Case {
    std::string text;
    bool reads;
    uint64_t sequence;
  } const cases[] = {
      {"7 " + d + "\n", true, 7},                                       // an earlier version's battery save
      {"7 " + d + " " + d + "\n", true, 7},                             // and its autosave
      {"7 " + d + " - " + token + "\n", true, 7},
      {"18446744073709551615 " + d + " - " + token + "\n", true, UINT64_MAX},
      {"18446744073709551616 " + d + " - " + token + "\n", false, 0},   // past 2^64 - 1
      {"99999999999999999999999 " + d + "\n", false, 0},
      {"-5 " + d + "\n", false, 0},
      {"+5 " + d + "\n", false, 0},
      {" 5 " + d + "\n", false, 0},
      {"5x " + d + "\n", false, 0},
      {"5 " + d + "\r\n", false, 0},
      {"5 " + d, false, 0},                                              // cut short
      {"5 " + std::string(64, 'A') + "\n", false, 0},
      {"5 " + d.substr(1) + "\n", false, 0},
      {"5 " + d + " - " + token + " 4:" + d + " 6\n", true, 5},        // with its line and the save after it
      {"5 " + d + " - " + token + " - -\n", true, 5},
      {"5 " + d + " - " + token + " more\n", false, 0},                // a line alone is cut short
      {"5 " + d + " - " + token + " 4 -\n", false, 0},                 // a line without its digest
      {"5 " + d + " - " + token + " 4:" + d.substr(1) + " -\n", false, 0},
      {"5 " + d + " - " + token + " -4:" + d + " -\n", false, 0},
      {"5 " + d + " - " + token + " - 0\n", false, 0},                 // no save is number 0
      {"5 " + d + " - " + token + " - 18446744073709551616\n", false, 0},
      {"5 " + d + " - " + token + " - - x\n", false, 0},
      {"5 " + d + " - xyz\n", false, 0},
      {"", false, 0},
      {"\n", false, 0},
  };
  fs::create_directory("saves");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(kit::WriteFile("saves/save.srm.order", c.text));
    RtlSaveOrder order;
    ASSERT_EQ(RtlSaveOrderRead("saves/save.srm", &order), c.reads);
    if (c.reads) {
      EXPECT_EQ(order.sequence, c.sequence);
    }
  }
}

// The backup's record counts too: a save written after its record outnumbered save.srm's (save.srm's
// record lost) still comes after it.
TEST_F(SaveOrderFiles, TheBackupsRecordIsInTheNumbering) {
  fill(1);
  ASSERT_TRUE(RtlWriteSram());
  fill(2);
  ASSERT_TRUE(RtlWriteSram());
  RtlSaveOrder backup;
  ASSERT_TRUE(RtlSaveOrderRead("saves/save.srm.bak", &backup));
  ASSERT_TRUE(kit::WriteFile("saves/save.srm.bak.order", "900 " + digest(1) + " - " + backup.numbering + " - -\n"));
  fs::remove("saves/save.srm.order");
  fill(3);
  ASSERT_TRUE(RtlWriteSram());
  RtlSaveOrder after;
  ASSERT_TRUE(spoken_for(3, &after));
  EXPECT_EQ(after.sequence, 901u);
}

// A quit writes every save before any record: held records are numbered on, take no room until the
// saves are in place, and the autosave's record names the battery save its quit wrote after it (none
// where that write failed). The battery save's record names the autosave its play went on from.
TEST_F(SaveOrderFiles, HeldRecordsComeAfterTheSavesAndTellTheQuitsOrder) {
  fs::create_directory("saves");
  RtlSaveOrderTrack("saves/auto.sav");
  for (const bool battery_written : {true, false}) {
    SCOPED_TRACE(battery_written ? "both written" : "save.srm not written");
    fs::remove_all("saves");
    fs::create_directory("saves");
    RtlSaveOrderClearLine();
    fill(7);
    RtlSaveOrderHold();
    const RtlSaveOrderPending autosave = RtlSaveOrderPrepare("saves/auto.sav", sram_.data(), sram_.size(), true);
    ASSERT_TRUE(kit::WriteFile("saves/auto.sav", "autosave"));
    ASSERT_TRUE(RtlSaveOrderFinish(autosave, true));
    EXPECT_FALSE(kit::Exists("saves/auto.sav.order")) << "a record before the battery save";
    if (!battery_written) fs::create_directory("saves/save.srm.tmp");
    EXPECT_EQ(RtlWriteSram(), battery_written);
    EXPECT_FALSE(kit::Exists("saves/save.srm.order")) << "a record before the quit's saves are all written";
    EXPECT_TRUE(RtlSaveOrderRelease());
    RtlSaveOrder a, b;
    ASSERT_TRUE(RtlSaveOrderRead("saves/auto.sav", &a));
    EXPECT_TRUE(a.lineage);
    if (battery_written) {
      ASSERT_TRUE(spoken_for(7, &b));
      EXPECT_EQ(b.sequence, a.sequence + 1);
      EXPECT_EQ(a.then_saved, b.sequence);
      EXPECT_EQ(b.line_sequence, a.sequence);
      EXPECT_EQ(b.line_digest, a.digest);
    } else {
      EXPECT_EQ(a.then_saved, 0u);
    }
  }
}

// Records with the largest numbers this writes (an autosave's, with its line and the save after it)
// still read back, and still copy beside a kept file.
TEST_F(SaveOrderFiles, TheLongestRecordsReadBack) {
  fs::create_directory("saves");
  RtlSaveOrderTrack("saves/auto.sav");
  fill(1);
  ASSERT_TRUE(RtlWriteSram());
  RtlSaveOrder first;
  ASSERT_TRUE(spoken_for(1, &first));
  const uint64_t top = 18446744073709551610ull;
  ASSERT_TRUE(kit::WriteFile("saves/save.srm.order",
                             std::to_string(top) + " " + digest(1) + " - " + first.numbering + "\n"));
  RtlSaveOrderSetLine(top - 1, digest(1));
  fill(2);
  RtlSaveOrderHold();
  const RtlSaveOrderPending autosave = RtlSaveOrderPrepare("saves/auto.sav", sram_.data(), sram_.size(), true);
  ASSERT_TRUE(kit::WriteFile("saves/auto.sav", "autosave"));
  ASSERT_TRUE(RtlSaveOrderFinish(autosave, true));
  ASSERT_TRUE(RtlWriteSram());
  EXPECT_TRUE(RtlSaveOrderRelease());
  RtlSaveOrder a, b;
  ASSERT_TRUE(RtlSaveOrderRead("saves/auto.sav", &a)) << kit::ReadFile("saves/auto.sav.order");
  EXPECT_EQ(a.sequence, top + 1);
  EXPECT_EQ(a.then_saved, top + 2);
  EXPECT_EQ(a.line_sequence, top - 1);
  ASSERT_TRUE(spoken_for(2, &b));
  EXPECT_EQ(b.line_sequence, top + 1);
  ASSERT_TRUE(RtlSaveOrderCopy("saves/auto.sav", "saves/auto.kept-1.sav"));
  EXPECT_EQ(kit::ReadFile("saves/auto.kept-1.sav.order"), kit::ReadFile("saves/auto.sav.order"));
  RtlSaveOrderClearLine();
}

// Each save counts one past every record it knows, in one numbering; where the numbering is spent
// the save is written without a record (the old one removed), never with a number that wrapped.
TEST_F(SaveOrderFiles, NumbersGrowAndNeverWrap) {
  fill(1);
  ASSERT_TRUE(RtlWriteSram());
  RtlSaveOrder first, second;
  ASSERT_TRUE(spoken_for(1, &first));
  fill(2);
  ASSERT_TRUE(RtlWriteSram());
  ASSERT_TRUE(spoken_for(2, &second));
  EXPECT_EQ(second.sequence, first.sequence + 1);
  EXPECT_EQ(second.numbering, first.numbering);
  EXPECT_EQ(second.numbering.size(), 16u);

  ASSERT_TRUE(kit::WriteFile("saves/save.srm.order", "18446744073709551615 " + digest(2) + " - " + first.numbering + "\n"));
  fill(3);
  ASSERT_TRUE(RtlWriteSram());
  EXPECT_EQ(kit::ReadFile("saves/save.srm"), pattern(2048, 3));
  RtlSaveOrder after;
  EXPECT_FALSE(RtlSaveOrderRead("saves/save.srm", &after)) << "numbered " << after.sequence;
}

// A record that cannot be written leaves the new save without one: the old record, which speaks for
// the previous bytes, is not left beside it.
TEST_F(SaveOrderFiles, ASaveWhoseRecordCannotBeWrittenIsSavedWithoutOne) {
  fill(1);
  ASSERT_TRUE(RtlWriteSram());
  ASSERT_TRUE(spoken_for(1));
  fs::create_directory("saves/save.srm.order.tmp");
  fill(2);
  std::string error;
  EXPECT_TRUE(RtlWriteSram(&error)) << error;
  EXPECT_EQ(kit::ReadFile("saves/save.srm"), pattern(2048, 2));
  EXPECT_FALSE(kit::Exists("saves/save.srm.order"));
  EXPECT_FALSE(spoken_for(1));
  // The previous save went to the backup with its own record.
  RtlSaveOrder backup;
  ASSERT_TRUE(RtlSaveOrderRead("saves/save.srm.bak", &backup));
  EXPECT_EQ(backup.digest, digest(1));
}

// The same for the autosave, whose record no rotation moves: where its new record cannot be written,
// the old one must go, or it would speak for the new file wherever the battery RAM came back to the
// bytes it had (and call it older than a battery save written in between).
TEST_F(SaveOrderFiles, AnAutosaveWhoseRecordCannotBeWrittenKeepsNoOldOne) {
  fs::create_directory("saves");
  RtlSaveOrderTrack("saves/auto.sav");
  fill(1);
  RtlSaveOrderPending pending = RtlSaveOrderPrepare("saves/auto.sav", sram_.data(), sram_.size(), true);
  ASSERT_TRUE(kit::WriteFile("saves/auto.sav", "first"));
  ASSERT_TRUE(RtlSaveOrderFinish(pending, true));
  RtlSaveOrder first;
  ASSERT_TRUE(RtlSaveOrderRead("saves/auto.sav", &first));
  fill(2);
  ASSERT_TRUE(RtlWriteSram());
  fill(1);  // the battery RAM back to what the first autosave held
  pending = RtlSaveOrderPrepare("saves/auto.sav", sram_.data(), sram_.size(), true);
  ASSERT_TRUE(kit::WriteFile("saves/auto.sav", "second"));
  fs::create_directory("saves/auto.sav.order.tmp");
  EXPECT_FALSE(RtlSaveOrderFinish(pending, true));
  RtlSaveOrder left;
  EXPECT_FALSE(RtlSaveOrderRead("saves/auto.sav", &left)) << "a record numbered " << left.sequence << " was left";
  // A file not written keeps the record that speaks for it.
  fs::remove("saves/auto.sav.order.tmp");
  pending = RtlSaveOrderPrepare("saves/auto.sav", sram_.data(), sram_.size(), true);
  ASSERT_TRUE(RtlSaveOrderFinish(pending, true));
  RtlSaveOrder kept;
  ASSERT_TRUE(RtlSaveOrderRead("saves/auto.sav", &kept));
  pending = RtlSaveOrderPrepare("saves/auto.sav", sram_.data(), sram_.size(), true);
  EXPECT_TRUE(RtlSaveOrderFinish(pending, false));
  RtlSaveOrder after;
  ASSERT_TRUE(RtlSaveOrderRead("saves/auto.sav", &after));
  EXPECT_EQ(after.sequence, kept.sequence);
}

// On a disk with just the room the save itself needs, the save is written: the record comes after
// it and takes only what is left.
TEST_F(SaveOrderFiles, ADiskWithRoomForTheSaveAloneTakesTheSave) {
  struct Case {
    const char* name;
    int saves_before;  // save.srm written that often before the disk fills
  } const cases[] = {{"the first save", 0}, {"save.srm without a backup", 1}, {"save.srm and its backup", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = std::string("disk-") + std::to_string(c.saves_before);
    fs::create_directory(root);
    smalldisk::Tmpfs disk(dir_.file(root), 1u << 20);
    if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
    RtlSetSaveRoot((root + "/saves").c_str());
    for (int i = 0; i < c.saves_before; ++i) {
      fill(static_cast<uint8_t>(10 + i));
      ASSERT_TRUE(RtlWriteSram());
    }
    fs::create_directory(root + "/saves");
    // Full, then one page freed: room for save.srm's temporary and nothing else.
    ASSERT_TRUE(smalldisk::fill(root + "/filler"));
    const uint64_t size = fs::file_size(root + "/filler");
    fs::resize_file(root + "/filler", size - (size % 4096 ? size % 4096 : 4096));
    ASSERT_LE(smalldisk::free_bytes(root), 8192u);
    fill(42);
    std::string error;
    EXPECT_TRUE(RtlWriteSram(&error)) << error;
    EXPECT_EQ(kit::ReadFile(root + "/saves/save.srm"), pattern(2048, 42));
    RtlSaveOrder order;
    if (RtlSaveOrderRead((root + "/saves/save.srm").c_str(), &order)) {
      EXPECT_EQ(order.digest, digest(42));
    }
    RtlSetSaveRoot(nullptr);
  }
}

}  // namespace
