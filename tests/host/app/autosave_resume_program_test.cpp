// The real program resuming its autosave: never when that brings back battery RAM older than the
// battery save on disk, always when the autosave is as new or newer by records that tell; where they
// cannot tell (a save the player put back, records lost, edited or of another folder), the battery
// save plays and the autosave is kept under a name said on stderr and on screen. The cartridge counts
// frames in battery RAM byte 0 across runs, so save.srm shows which play a run went on from.
#include <sys/stat.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../desktop_support.h"
#include "../osd_toast.h"
#include "host/config/dorvak_config.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = DORVAK_PROGRAM;
constexpr const char* kAutosave = "saves/DVK1_autosave.sav";
constexpr const char* kResume = "--dorvak-resume-autosave";

std::string config_with_autosave(bool on) {
  return desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                       {"Autosave = 0", on ? "Autosave = 1" : "Autosave = 0"}});
}

struct Folder {
  kit::TempDir dir{"dorvak-autosave-order"};
  Folder() { desktop::write_cart(dir.file("cart.sfc")); }

  // One run as the watched child (so its own exit code reaches the test), `frames` long.
  desktop::RunResult run(bool autosave, int frames, bool resume = false, std::vector<std::string> env = {}) {
    kit::WriteFile(dir.file("config.ini"), config_with_autosave(autosave));
    std::string args = std::string("--config config.ini cart.sfc ") + desktop::kChildRole;
    if (resume) args += std::string(" ") + kResume;
    env.push_back("CORVANE_RUN_FRAMES=" + std::to_string(frames));
    return desktop::run_program(kProgram, dir.path(), args, env);
  }
  // The same, keeping every picture and the machine's state of each frame in `pictures`.
  desktop::RunResult run_watched(bool autosave, int frames, bool resume, const std::string& pictures) {
    fs::remove_all(dir.file(pictures));
    fs::create_directories(dir.file(pictures));
    return run(autosave, frames, resume,
               {"CORVANE_SCREENSHOT_DIR=" + dir.file(pictures + "/"), "CORVANE_STATE_TRACE=" + dir.file(pictures + "/trace.txt")});
  }
  // A watched start whose own settings cannot open the sound output: the watchdog falls back to an
  // older snapshot without sound, whose child resumes the autosave.
  desktop::RunResult run_falling_back(int frames) {
    kit::WriteFile(dir.file("config.ini"), config_with_autosave(false));
    fs::create_directories(dir.file("fallback"));
    kit::WriteFile(dir.file("fallback/config_20200101_000000.ini"),
                   desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                                 {"EnableAudio = 1", "EnableAudio = 0"}}));
    return desktop::run_program(kProgram, dir.path(), "--config config.ini cart.sfc",
                                {"CORVANE_RUN_FRAMES=" + std::to_string(frames), "SDL_AUDIO_DRIVER=disk",
                                 "SDL_AUDIO_DISK_OUTPUT_FILE=" + dir.file("no-such-folder/sound.raw")});
  }
  // Frames counted over all the play that save.srm carries (the cartridge's byte 0).
  int counted() {
    const std::string srm = kit::ReadFile(dir.file("saves/save.srm"));
    return srm.empty() ? -1 : static_cast<uint8_t>(srm[0]);
  }
  // A file that is in the way of a write: a folder under the temporary's name.
  void block(const std::string& path) { fs::create_directories(dir.file(path)); }
  void unblock(const std::string& path) { fs::remove_all(dir.file(path)); }
  // Where a start said it kept the autosave ("" when it said none).
  std::string kept(const std::string& err) const {
    const std::string said = "the autosave is kept as ";
    const size_t at = err.find(said);
    if (at == std::string::npos) return "";
    const size_t end = err.find(".\n", at);
    return err.substr(at + said.size(), end == std::string::npos ? std::string::npos : end - at - said.size());
  }
  std::string record(const std::string& file) const { return kit::ReadFile(dir.file(file + ".order")); }
  // A record with its number replaced by `number`, as a hand would edit it.
  void renumber(const std::string& file, const std::string& number) {
    const std::string text = record(file);
    ASSERT_NE(text.find(' '), std::string::npos) << text;
    kit::WriteFile(dir.file(file + ".order"), number + text.substr(text.find(' ')));
  }
  // File times that say the autosave is the newest, which must not decide.
  void autosave_looks_newest() {
    fs::last_write_time(dir.file(kAutosave), fs::file_time_type::clock::now() + std::chrono::hours(24));
  }
};

// The autosave's path is the program's folder's.
constexpr const char* kLeft = "/saves/DVK1_autosave.sav as it was: its battery RAM is older than saves/save.srm. "
                              "Starting from saves/save.srm.\n";

// An autosave from an earlier run, older than the save.srm a later run wrote, is left as it was,
// however it comes to be resumed: the start goes on from save.srm.
TEST(AutosaveOrder, AnAutosaveOlderThanTheBatterySaveIsNotResumed) {
  enum class Way { ResumeSwitch, FallBack, AutosaveOnAgain, AutosaveNotWrittenAtQuit };
  struct Case {
    const char* name;
    Way way;
  } const cases[] = {
      {"a restarted child resumes, Autosave = 0", Way::ResumeSwitch},
      {"the watchdog falls back to older settings", Way::FallBack},
      {"Autosave turned on again", Way::AutosaveOnAgain},
      {"the autosave could not be written at the quit that wrote save.srm", Way::AutosaveNotWrittenAtQuit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    ASSERT_EQ(f.run(true, 30).code, 0);
    ASSERT_TRUE(kit::Exists(f.dir.file(kAutosave)));
    const std::string autosave = kit::ReadFile(f.dir.file(kAutosave));
    if (c.way == Way::AutosaveNotWrittenAtQuit) {
      f.block(std::string(kAutosave) + ".tmp.tmp");
      const auto quit = f.run(true, 60);
      EXPECT_EQ(quit.code, 1) << quit.err;
      f.unblock(std::string(kAutosave) + ".tmp.tmp");
    } else {
      ASSERT_EQ(f.run(false, 60).code, 0);
    }
    const int newer = f.counted();
    ASSERT_GT(newer, 60);
    const std::string newer_save = kit::ReadFile(f.dir.file("saves/save.srm"));
    f.autosave_looks_newest();

    const auto start = c.way == Way::ResumeSwitch ? f.run(false, 30, true)
                       : c.way == Way::FallBack   ? f.run_falling_back(30)
                                                  : f.run(true, 30);
    ASSERT_EQ(start.code, 0) << start.err;
    EXPECT_NE(start.err.find("[autosave] Left " + f.dir.path() + kLeft), std::string::npos) << start.err;
    EXPECT_EQ(f.kept(start.err), "") << "records that tell need no kept autosave: " << start.err;
    EXPECT_GT(f.counted(), newer) << "the start went on from the older autosave";
    EXPECT_TRUE(kit::ReadFile(f.dir.file("saves/save.srm.bak")) == newer_save) << "the newer save is not the backup";
    if (c.way == Way::ResumeSwitch || c.way == Way::FallBack) {
      EXPECT_TRUE(kit::ReadFile(f.dir.file(kAutosave)) == autosave) << "the autosave left was changed";
    }
  }
}

// The machine's work RAM in the first frame a start shows (its state trace's first line), which a
// resume brings from the autosave and a new start has from power-on.
std::string first_frame_state(const std::string& trace) {
  const std::string text = kit::ReadFile(trace);
  const size_t comma = text.find(',');
  return comma == std::string::npos ? "" : text.substr(comma + 1, 8);
}

// The autosave is resumed where it is as new as the battery save (both written by one quit) or
// newer (its quit wrote it and failed on save.srm), and where no save.srm was there to play; it is
// resumed where it was, not started anew with its battery RAM.
TEST(AutosaveOrder, AnAutosaveAsNewOrNewerIsResumed) {
  std::string power_on;
  {
    Folder fresh;
    ASSERT_EQ(fresh.run_watched(false, 3, false, "pictures").code, 0);
    power_on = first_frame_state(fresh.dir.file("pictures/trace.txt"));
    ASSERT_FALSE(power_on.empty());
  }
  enum class Setup { BothWritten, SaveFailedAfterAutosave, NoBatterySave };
  struct Case {
    const char* name;
    Setup setup;
    bool resume;
  } const cases[] = {
      {"both written by one quit, resumed by a restart", Setup::BothWritten, true},
      {"both written by one quit, Autosave = 1", Setup::BothWritten, false},
      {"save.srm not written after the autosave", Setup::SaveFailedAfterAutosave, false},
      {"save.srm not written after the autosave, resumed by a restart", Setup::SaveFailedAfterAutosave, true},
      {"no save.srm on disk, Autosave = 1", Setup::NoBatterySave, false},
      {"no save.srm on disk, resumed by a restart", Setup::NoBatterySave, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    ASSERT_EQ(f.run(true, 30).code, 0);
    const int first = f.counted();
    int expected_from = first;
    if (c.setup == Setup::SaveFailedAfterAutosave) {
      f.block("saves/save.srm.tmp");
      const auto quit = f.run(true, 60);
      EXPECT_EQ(quit.code, 1) << quit.err;
      f.unblock("saves/save.srm.tmp");
      ASSERT_EQ(f.counted(), first) << "save.srm was written";
      expected_from = first + 60;
    }
    if (c.setup == Setup::NoBatterySave) fs::remove(f.dir.file("saves/save.srm"));
    const auto start = f.run_watched(!c.resume, 30, c.resume, "pictures");
    ASSERT_EQ(start.code, 0) << start.err;
    EXPECT_EQ(start.err.find("[autosave] Left"), std::string::npos) << start.err;
    EXPECT_EQ(f.kept(start.err), "") << start.err;
    EXPECT_GE(f.counted(), expected_from + 20) << "the autosave was not resumed";
    EXPECT_NE(first_frame_state(f.dir.file("pictures/trace.txt")), power_on) << "started anew, not where it was";
  }
}

// save.srm damaged at a start gives way to its backup, which is older than the autosave the last quit
// wrote (with no save.srm on disk then): the autosave holds the newest battery RAM left whole, and is
// resumed, by the order the backup's record carries.
TEST(AutosaveOrder, AnAutosaveNewerThanTheBackupADamagedSaveGivesWayToIsResumed) {
  Folder f;
  ASSERT_EQ(f.run(false, 20).code, 0);
  ASSERT_EQ(f.run(false, 20).code, 0);
  const int backup = f.counted();
  fs::remove(f.dir.file("saves/save.srm"));
  ASSERT_EQ(f.run(true, 50).code, 0);
  const int autosaved = f.counted();
  ASSERT_GT(autosaved, backup);
  kit::WriteFile(f.dir.file("saves/save.srm"), "damaged");
  const auto start = f.run(true, 30);
  ASSERT_EQ(start.code, 0) << start.err;
  EXPECT_NE(start.err.find("[saves] loaded the backup saves/save.srm.bak instead"), std::string::npos) << start.err;
  EXPECT_EQ(start.err.find("[autosave] Left"), std::string::npos) << start.err;
  EXPECT_GE(f.counted(), autosaved + 20) << "the start went on from the older backup";
}

// Whether a run of `frames` frames went on from the battery RAM that had counted `from` (the first
// frame or two count before or after a run's limit).
bool went_on_from(int counted, int from, int frames) { return counted >= from + frames - 2 && counted <= from + frames; }

// What a start that cannot tell the order must say and keep: the autosave's bytes under the name it
// gives, which later quits leave as they are.
void expect_kept(Folder& f, const desktop::RunResult& start, const std::string& autosave) {
  EXPECT_NE(start.err.find("[autosave] Not resumed: which of " + f.dir.file(kAutosave) +
                           " and saves/save.srm is newer cannot be told ("),
            std::string::npos)
      << start.err;
  EXPECT_EQ(start.err.find("[autosave] Left"), std::string::npos) << start.err;
  const std::string kept = f.kept(start.err);
  EXPECT_EQ(kept, f.dir.file("saves/DVK1_autosave.kept-1.sav")) << start.err;
  EXPECT_TRUE(kit::ReadFile(kept) == autosave) << "the autosave's bytes are not kept";
  for (int quit = 0; quit < 2; ++quit) ASSERT_EQ(f.run(true, 10).code, 0);
  EXPECT_TRUE(kit::ReadFile(kept) == autosave) << "a later quit wrote over the kept autosave";
}

// A save.srm the player put in place is what the start plays, also where an autosave lies on disk
// that would have been resumed: the README's way back to the backup, an older save of the player's
// own, a save brought from another folder with or without its record. The autosave is kept.
TEST(AutosaveOrder, ASaveThePlayerPutsInPlaceIsPlayedAndTheAutosaveKept) {
  enum class Put { Backup, OwnOlderSave, OtherFolderWithRecord, OtherFolderWithoutRecord };
  struct Case {
    const char* name;
    Put put;
    bool resume;
  } const cases[] = {
      {"the backup copied back, Autosave = 1", Put::Backup, false},
      {"the backup copied back, resumed by a restart", Put::Backup, true},
      {"an older save of the player's own copied back", Put::OwnOlderSave, false},
      {"a save brought with its record from another folder", Put::OtherFolderWithRecord, false},
      {"a save brought alone from another folder", Put::OtherFolderWithoutRecord, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    Folder other;
    ASSERT_EQ(other.run(false, 90).code, 0);
    ASSERT_EQ(f.run(true, 20).code, 0);
    const std::string own = kit::ReadFile(f.dir.file("saves/save.srm"));
    ASSERT_EQ(f.run(true, 20).code, 0);
    ASSERT_EQ(f.run(true, 20).code, 0);
    std::string put;
    switch (c.put) {
      case Put::Backup: put = kit::ReadFile(f.dir.file("saves/save.srm.bak")); break;
      case Put::OwnOlderSave: put = own; break;
      case Put::OtherFolderWithRecord:
        fs::copy_file(other.dir.file("saves/save.srm.order"), f.dir.file("saves/save.srm.order"),
                      fs::copy_options::overwrite_existing);
        [[fallthrough]];
      case Put::OtherFolderWithoutRecord: put = kit::ReadFile(other.dir.file("saves/save.srm")); break;
    }
    ASSERT_FALSE(put.empty());
    kit::WriteFile(f.dir.file("saves/save.srm"), put);
    const std::string autosave = kit::ReadFile(f.dir.file(kAutosave));
    const auto start = f.run_watched(!c.resume, 20, c.resume, "pictures");
    ASSERT_EQ(start.code, 0) << start.err;
    EXPECT_TRUE(went_on_from(f.counted(), static_cast<uint8_t>(put[0]), 20))
        << f.counted() << ": the start did not play the save put in place";
    EXPECT_TRUE(desktop::shows_toast(f.dir.file("pictures/present_000000.ppm"),
                                     "Autosave not resumed. Kept as\nDVK1_autosave.kept-1.sav"))
        << "the first picture says it";
    expect_kept(f, start, autosave);
  }
}

// An autosave newer than save.srm (its quit failed on save.srm), where the records can no longer tell
// so: lost, emptied, swapped, one write behind, from before records were kept, or an autosave put
// back by hand under its newer record. The start plays save.srm and keeps the autosave.
TEST(AutosaveOrder, WhereTheRecordsCannotTellTheAutosaveIsKept) {
  enum class Records { Deleted, BatterySaveOnlyDeleted, AutosaveOnlyDeleted, Emptied, Swapped, AutosaveOneBehind,
                       OlderAutosavePutBack };
  struct Case {
    const char* name;
    Records records;
  } const cases[] = {
      {"both records deleted (an earlier version's saves)", Records::Deleted},
      {"save.srm's record deleted", Records::BatterySaveOnlyDeleted},
      {"the autosave's record deleted", Records::AutosaveOnlyDeleted},
      {"both records emptied", Records::Emptied},
      {"the records swapped", Records::Swapped},
      {"the autosave's record one write behind it", Records::AutosaveOneBehind},
      {"an older autosave copied back under the newer record", Records::OlderAutosavePutBack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    ASSERT_EQ(f.run(true, 20).code, 0);
    const std::string first_autosave = kit::ReadFile(f.dir.file(kAutosave));
    ASSERT_EQ(f.run(true, 20).code, 0);
    const std::string record_before = f.record(kAutosave);
    const int saved = f.counted();
    f.block("saves/save.srm.tmp");
    ASSERT_EQ(f.run(true, 30).code, 1);
    f.unblock("saves/save.srm.tmp");
    ASSERT_EQ(f.counted(), saved);
    const std::string srm = std::string("saves/save.srm");
    switch (c.records) {
      case Records::Deleted:
        fs::remove(f.dir.file(srm + ".order"));
        fs::remove(f.dir.file(srm + ".bak.order"));
        fs::remove(f.dir.file(std::string(kAutosave) + ".order"));
        break;
      case Records::BatterySaveOnlyDeleted: fs::remove(f.dir.file(srm + ".order")); break;
      case Records::AutosaveOnlyDeleted: fs::remove(f.dir.file(std::string(kAutosave) + ".order")); break;
      case Records::Emptied:
        kit::WriteFile(f.dir.file(srm + ".order"), "");
        kit::WriteFile(f.dir.file(std::string(kAutosave) + ".order"), "");
        break;
      case Records::Swapped: {
        const std::string a = f.record(srm), b = f.record(kAutosave);
        kit::WriteFile(f.dir.file(srm + ".order"), b);
        kit::WriteFile(f.dir.file(std::string(kAutosave) + ".order"), a);
        break;
      }
      case Records::AutosaveOneBehind: kit::WriteFile(f.dir.file(std::string(kAutosave) + ".order"), record_before); break;
      case Records::OlderAutosavePutBack: kit::WriteFile(f.dir.file(kAutosave), first_autosave); break;
    }
    const std::string autosave = kit::ReadFile(f.dir.file(kAutosave));
    const auto start = f.run(true, 20);
    ASSERT_EQ(start.code, 0) << start.err;
    EXPECT_TRUE(went_on_from(f.counted(), saved, 20)) << f.counted() << ": the start did not play save.srm";
    expect_kept(f, start, autosave);
  }
}

// A record's number that is no plain number that fits, or a numbering at its end, never makes an
// older autosave the newest: the start plays save.srm, and keeps the autosave it cannot place.
TEST(AutosaveOrder, AnEditedOrSpentNumberNeverMakesAnOlderAutosaveNewest) {
  struct Case {
    const char* name;
    const char* autosave_number;  // null: the autosave's record as written
    const char* battery_number;   // null: save.srm's record as written
  } const cases[] = {
      {"the autosave's number signed", "-5", nullptr},
      {"the autosave's number past 2^64", "18446744073709551617", nullptr},
      {"the autosave's number far past 2^64", "99999999999999999999999", nullptr},
      {"save.srm's number at the numbering's end", nullptr, "18446744073709551615"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    ASSERT_EQ(f.run(true, 20).code, 0);
    ASSERT_EQ(f.run(false, 30).code, 0);
    if (c.autosave_number) f.renumber(kAutosave, c.autosave_number);
    if (c.battery_number) {
      f.renumber("saves/save.srm", c.battery_number);
      ASSERT_EQ(f.run(false, 10).code, 0);  // the next number would wrap
    }
    const int saved = f.counted();
    const std::string autosave = kit::ReadFile(f.dir.file(kAutosave));
    const auto start = f.run(true, 20);
    ASSERT_EQ(start.code, 0) << start.err;
    EXPECT_TRUE(went_on_from(f.counted(), saved, 20)) << f.counted() << ": the start went on from the older autosave";
    expect_kept(f, start, autosave);
  }
}

// With Autosave = 0 no autosave is resumed; one whose records say it holds newer battery RAM than
// save.srm (its quit failed on save.srm) is said on stderr and on screen, naming Autosave = 1, and
// kept, since the next quits make it look older.
TEST(AutosaveOrder, WithAutosaveOffANewerAutosaveIsSaidAndKept) {
  Folder f;
  ASSERT_EQ(f.run(true, 20).code, 0);
  const int saved = f.counted();
  f.block("saves/save.srm.tmp");
  ASSERT_EQ(f.run(true, 30).code, 1);
  f.unblock("saves/save.srm.tmp");
  const std::string autosave = kit::ReadFile(f.dir.file(kAutosave));
  const auto start = f.run_watched(false, 20, false, "pictures");
  ASSERT_EQ(start.code, 0) << start.err;
  EXPECT_TRUE(went_on_from(f.counted(), saved, 20)) << f.counted();
  EXPECT_NE(start.err.find("[autosave] Not resumed, as Autosave = 0 in config.ini: " + f.dir.file(kAutosave) +
                           " holds newer battery RAM than saves/save.srm. Set Autosave = 1"),
            std::string::npos)
      << start.err;
  const std::string kept = f.kept(start.err);
  EXPECT_EQ(kept, f.dir.file("saves/DVK1_autosave.kept-1.sav")) << start.err;
  EXPECT_TRUE(kit::ReadFile(kept) == autosave);
  EXPECT_TRUE(desktop::shows_toast(f.dir.file("pictures/present_000000.ppm"),
                                   "Autosave = 0: newer autosave\nkept as\nDVK1_autosave.kept-1.sav"))
      << "the first picture says it";
  // The records now tell the autosave is older; its bytes stay kept.
  const auto later = f.run(true, 10);
  ASSERT_EQ(later.code, 0) << later.err;
  EXPECT_NE(later.err.find("[autosave] Left"), std::string::npos) << later.err;
  EXPECT_TRUE(kit::ReadFile(kept) == autosave);
  // A plain start with nothing newer says nothing.
  const auto plain = f.run(false, 10);
  EXPECT_EQ(plain.err.find("[autosave]"), std::string::npos) << plain.err;
}

// The same where the records cannot tell which is newer (here: deleted, as an earlier version leaves
// the folder): a reset or the menu's restart in this play would write over the autosave, so its bytes
// are kept and said, though Autosave = 0 resumes nothing.
TEST(AutosaveOrder, WithAutosaveOffAnAutosaveTheRecordsCannotPlaceIsSaidAndKept) {
  Folder f;
  ASSERT_EQ(f.run(true, 20).code, 0);
  const int saved = f.counted();
  f.block("saves/save.srm.tmp");
  ASSERT_EQ(f.run(true, 30).code, 1);
  f.unblock("saves/save.srm.tmp");
  for (const char* record : {"saves/save.srm.order", "saves/save.srm.bak.order", "saves/DVK1_autosave.sav.order"})
    fs::remove(f.dir.file(record));
  const std::string autosave = kit::ReadFile(f.dir.file(kAutosave));
  const auto start = f.run_watched(false, 20, false, "pictures");
  ASSERT_EQ(start.code, 0) << start.err;
  EXPECT_TRUE(went_on_from(f.counted(), saved, 20)) << f.counted();
  EXPECT_NE(start.err.find("[autosave] Not resumed, as Autosave = 0 in config.ini: " + f.dir.file(kAutosave) +
                           ": which of it and saves/save.srm is newer cannot be told ("),
            std::string::npos)
      << start.err;
  const std::string kept = f.kept(start.err);
  EXPECT_EQ(kept, f.dir.file("saves/DVK1_autosave.kept-1.sav")) << start.err;
  EXPECT_TRUE(kit::ReadFile(kept) == autosave);
  EXPECT_TRUE(desktop::shows_toast(f.dir.file("pictures/present_000000.ppm"),
                                   "Autosave = 0: autosave kept as\nDVK1_autosave.kept-1.sav"))
      << "the first picture says it";
  for (int quit = 0; quit < 2; ++quit) ASSERT_EQ(f.run(true, 10).code, 0);
  EXPECT_TRUE(kit::ReadFile(kept) == autosave) << "a later quit wrote over the kept autosave";
}

// And where no save.srm was played (removed, or damaged with no whole backup) while the autosave holds
// battery RAM: no other file holds it, and the next quit's save.srm would make it look older.
TEST(AutosaveOrder, WithAutosaveOffAndNoBatterySaveTheAutosaveIsSaidAndKept) {
  Folder f;
  ASSERT_EQ(f.run(true, 20).code, 0);
  fs::remove(f.dir.file("saves/save.srm"));
  f.block("saves/save.srm.tmp");
  ASSERT_EQ(f.run(true, 30).code, 1);  // play from empty battery RAM, in the autosave alone
  f.unblock("saves/save.srm.tmp");
  ASSERT_FALSE(fs::exists(f.dir.file("saves/save.srm")));
  const std::string autosave = kit::ReadFile(f.dir.file(kAutosave));
  const auto start = f.run(false, 20);
  ASSERT_EQ(start.code, 0) << start.err;
  EXPECT_NE(start.err.find("[autosave] Not resumed, as Autosave = 0 in config.ini: " + f.dir.file(kAutosave) +
                           " holds battery RAM, and no saves/save.srm was played. Set Autosave = 1"),
            std::string::npos)
      << start.err;
  const std::string kept = f.kept(start.err);
  EXPECT_EQ(kept, f.dir.file("saves/DVK1_autosave.kept-1.sav")) << start.err;
  EXPECT_TRUE(kit::ReadFile(kept) == autosave);
  for (int quit = 0; quit < 2; ++quit) ASSERT_EQ(f.run(true, 10).code, 0);
  EXPECT_TRUE(kit::ReadFile(kept) == autosave) << "a later quit wrote over the kept autosave";
}

}  // namespace
