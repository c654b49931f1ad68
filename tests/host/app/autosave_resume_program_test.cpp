// The real program resuming its autosave: never when that brings back battery RAM older than the
// battery save on disk, always when the autosave is as new or newer by records that tell; where they
// cannot tell (a save the player put back, records lost, edited or of another folder), the battery
// save plays and the autosave is kept under a name said on stderr and on screen. The cartridge counts
// frames in battery RAM byte 0 across runs, so save.srm shows which play a run went on from.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../desktop_support.h"
#include "../osd_toast.h"
#include "../small_disk.h"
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
  // On a small disk of its own when `small_disk` (check why_not() first): room for the program's copy
  // and 8 MiB.
  std::unique_ptr<smalldisk::Tmpfs> disk;
  explicit Folder(bool small_disk = false) {
    if (small_disk) {
      disk = std::make_unique<smalldisk::Tmpfs>(dir.path(), fs::file_size(kProgram) + (8u << 20));
      if (!disk->why_not().empty()) return;
    }
    desktop::write_cart(dir.file("cart.sfc"));
  }
  std::string why_not() const { return disk ? disk->why_not() : std::string(); }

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

// save.srm damaged at a start gives way to its backup, older than the autosave the last quit wrote
// (with no save.srm on disk then): no record shows that the autosave went on from the backup, so the
// backup plays and the autosave is kept, said, and left alone by later quits.
TEST(AutosaveOrder, AnAutosaveBesideTheBackupADamagedSaveGivesWayToIsKept) {
  Folder f;
  ASSERT_EQ(f.run(false, 20).code, 0);
  const int backup = f.counted();
  ASSERT_EQ(f.run(false, 20).code, 0);
  fs::remove(f.dir.file("saves/save.srm"));
  ASSERT_EQ(f.run(true, 50).code, 0);
  const std::string autosave = kit::ReadFile(f.dir.file(kAutosave));
  kit::WriteFile(f.dir.file("saves/save.srm"), "damaged");
  const auto start = f.run(true, 30);
  ASSERT_EQ(start.code, 0) << start.err;
  EXPECT_NE(start.err.find("[saves] loaded the backup saves/save.srm.bak instead"), std::string::npos) << start.err;
  EXPECT_TRUE(went_on_from(f.counted(), backup, 30)) << f.counted() << ": the start did not play the backup";
  expect_kept(f, start, autosave);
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
      {"the autosave's number edited to a larger one", "999", nullptr},
      {"the autosave's number edited to the numbering's end", "18446744073709551615", nullptr},
      {"the autosave's number edited to save.srm's", "=", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    ASSERT_EQ(f.run(true, 20).code, 0);
    ASSERT_EQ(f.run(false, 30).code, 0);
    if (c.autosave_number && std::string(c.autosave_number) == "=") {
      const std::string battery = f.record("saves/save.srm");
      f.renumber(kAutosave, battery.substr(0, battery.find(' ')));
    } else if (c.autosave_number) {
      f.renumber(kAutosave, c.autosave_number);
    }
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
  // That play went on from save.srm, not from the autosave, which moved to its kept name: a start
  // with Autosave = 1 plays save.srm and has no autosave to say anything of.
  EXPECT_FALSE(fs::exists(f.dir.file(kAutosave))) << "the autosave was copied, not moved";
  const int played = f.counted();
  const auto later = f.run(true, 10);
  ASSERT_EQ(later.code, 0) << later.err;
  EXPECT_TRUE(went_on_from(f.counted(), played, 10)) << f.counted();
  EXPECT_EQ(later.err.find("[autosave]"), std::string::npos) << later.err;
  EXPECT_TRUE(kit::ReadFile(kept) == autosave);
  EXPECT_FALSE(fs::exists(f.dir.file("saves/DVK1_autosave.kept-2.sav")));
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

// Overwrites `path` in place, as cp does (the same file, truncated and written), and says whether it
// was the same file before and after.
bool overwrite_in_place(const std::string& path, const std::string& bytes) {
  struct stat before {}, after {};
  if (stat(path.c_str(), &before) != 0) return false;
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return false;
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return written && stat(path.c_str(), &after) == 0 && before.st_ino == after.st_ino;
}

// An autosave newer than save.srm (its quit failed on save.srm), then a start with Autosave = 0:
// the autosave is kept and said. Returns the autosave's bytes and record then, and an older autosave.
void autosave_kept_at_a_start(Folder& f, std::string* autosave, std::string* record, std::string* older,
                              desktop::RunResult* start) {
  ASSERT_EQ(f.run(true, 20).code, 0);
  *older = kit::ReadFile(f.dir.file(kAutosave));
  f.block("saves/save.srm.tmp");
  ASSERT_EQ(f.run(true, 30).code, 1);
  f.unblock("saves/save.srm.tmp");
  *autosave = kit::ReadFile(f.dir.file(kAutosave));
  *record = f.record(kAutosave);
  ASSERT_FALSE(*autosave == *older);
  *start = f.run(false, 20);
}

// A kept autosave is the autosave moved to a name of its own with its record: a copy to the
// autosave's name (cp, rsync --inplace) leaves it as it was, and so do later quits. Its name is never
// one in use, whatever is there.
TEST(KeptAutosave, IsAFileOfItsOwnUnderAFreeName) {
  enum class Before { Nothing, OtherBytes, Folder };
  struct Case {
    const char* name;
    Before before;  // what is at DVK1_autosave.kept-1.sav before the start
    const char* kept;
  } const cases[] = {
      {"kept-1 free", Before::Nothing, "saves/DVK1_autosave.kept-1.sav"},
      {"kept-1 holds another autosave", Before::OtherBytes, "saves/DVK1_autosave.kept-2.sav"},
      {"kept-1 is a folder", Before::Folder, "saves/DVK1_autosave.kept-2.sav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    if (c.before == Before::OtherBytes) {
      fs::create_directories(f.dir.file("saves"));
      kit::WriteFile(f.dir.file("saves/DVK1_autosave.kept-1.sav"), "the player's");
    }
    if (c.before == Before::Folder) f.block("saves/DVK1_autosave.kept-1.sav");
    std::string autosave, record, older;
    desktop::RunResult start;
    autosave_kept_at_a_start(f, &autosave, &record, &older, &start);
    ASSERT_EQ(start.code, 0) << start.err;
    const std::string kept = f.dir.file(c.kept);
    ASSERT_EQ(f.kept(start.err), kept) << start.err;
    EXPECT_TRUE(kit::ReadFile(kept) == autosave);
    EXPECT_EQ(kit::ReadFile(kept + ".order"), record) << "the kept file's record";
    if (c.before == Before::OtherBytes) {
      EXPECT_EQ(kit::ReadFile(f.dir.file("saves/DVK1_autosave.kept-1.sav")), "the player's");
    }
    EXPECT_FALSE(fs::exists(f.dir.file(kAutosave))) << "the autosave was copied, not moved";
    kit::WriteFile(f.dir.file(kAutosave), older);
    EXPECT_TRUE(kit::ReadFile(kept) == autosave) << "a copy to the autosave's name changed the kept file";
    for (int quit = 0; quit < 2; ++quit) ASSERT_EQ(f.run(true, 10).code, 0);
    EXPECT_TRUE(kit::ReadFile(kept) == autosave) << "a later quit wrote over the kept autosave";
  }
}

// On a full disk too the autosave moves to the kept name (a rename needs no room); nothing is
// written over it afterwards.
TEST(KeptAutosave, OnAFullDiskIsTheAutosaveMovedAside) {
  Folder f(true);
  if (!f.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << f.why_not();
  std::string autosave, older;
  desktop::RunResult start;
  ASSERT_EQ(f.run(true, 20).code, 0);
  older = kit::ReadFile(f.dir.file(kAutosave));
  f.block("saves/save.srm.tmp");
  ASSERT_EQ(f.run(true, 30).code, 1);
  f.unblock("saves/save.srm.tmp");
  autosave = kit::ReadFile(f.dir.file(kAutosave));
  f.block("saves/DVK1_autosave.kept-1.sav");  // taken: the next free name is used
  kit::WriteFile(f.dir.file("config.ini"), config_with_autosave(false));
  ASSERT_TRUE(smalldisk::fill(f.dir.file("filler")));
  const std::string args = std::string("--config config.ini cart.sfc ") + desktop::kChildRole;
  start = desktop::run_program(kProgram, f.dir.path(), args, {"CORVANE_RUN_FRAMES=20"});
  const std::string kept = f.dir.file("saves/DVK1_autosave.kept-2.sav");
  ASSERT_EQ(f.kept(start.err), kept) << start.err;
  EXPECT_TRUE(kit::ReadFile(kept) == autosave);
  EXPECT_FALSE(fs::exists(f.dir.file(kAutosave))) << "moved, not copied";
  fs::remove(f.dir.file("filler"));
  for (int quit = 0; quit < 2; ++quit) ASSERT_EQ(f.run(true, 10).code, 0);
  EXPECT_TRUE(kit::ReadFile(kept) == autosave) << "a later quit wrote over the kept autosave";
}

// A kept autosave that an earlier version made as a hard link of the autosave (its record one of the
// autosave's record) is a file of its own after the first start that sees it, said on stderr; a copy
// over the autosave then leaves it. Where the disk has no room for the copy, the link stays and is
// said, and it is never taken for the autosave kept: the autosave itself moves to a free name.
TEST(KeptAutosave, ALinkAnEarlierVersionMadeBecomesAFileOfItsOwn) {
  for (const bool full_disk : {false, true}) {
    SCOPED_TRACE(full_disk ? "no room for a copy" : "room for a copy");
    Folder f(full_disk);
    if (!f.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << f.why_not();
    ASSERT_EQ(f.run(true, 20).code, 0);
    const std::string older = kit::ReadFile(f.dir.file(kAutosave));
    f.block("saves/save.srm.tmp");
    ASSERT_EQ(f.run(true, 30).code, 1);
    f.unblock("saves/save.srm.tmp");
    const std::string autosave = kit::ReadFile(f.dir.file(kAutosave));
    const std::string link = f.dir.file("saves/DVK1_autosave.kept-1.sav");
    ASSERT_EQ(::link(f.dir.file(kAutosave).c_str(), link.c_str()), 0);
    ASSERT_EQ(::link(f.dir.file(std::string(kAutosave) + ".order").c_str(), (link + ".order").c_str()), 0);
    kit::WriteFile(f.dir.file("config.ini"), config_with_autosave(false));
    if (full_disk) {
      ASSERT_TRUE(smalldisk::fill(f.dir.file("filler")));
    }
    const auto start = desktop::run_program(kProgram, f.dir.path(),
                                            std::string("--config config.ini cart.sfc ") + desktop::kChildRole,
                                            {"CORVANE_RUN_FRAMES=20"});
    struct stat own {}, kept_one {};
    if (!full_disk) {
      EXPECT_NE(start.err.find("[autosave] " + link + " was a link to " + f.dir.file(kAutosave) +
                               " (an earlier version kept it so): it is a file of its own now.\n"),
                std::string::npos)
          << start.err;
      ASSERT_EQ(f.kept(start.err), link) << start.err;
      ASSERT_EQ(stat(f.dir.file(kAutosave).c_str(), &own), 0);
      ASSERT_EQ(stat(link.c_str(), &kept_one), 0);
      EXPECT_NE(own.st_ino, kept_one.st_ino) << "still a link";
      ASSERT_EQ(stat((f.dir.file(kAutosave) + ".order").c_str(), &own), 0);
      ASSERT_EQ(stat((link + ".order").c_str(), &kept_one), 0);
      EXPECT_NE(own.st_ino, kept_one.st_ino) << "the record is still a link";
      ASSERT_TRUE(overwrite_in_place(f.dir.file(kAutosave), older));
      ASSERT_TRUE(overwrite_in_place(f.dir.file(kAutosave) + ".order", "1 x\n"));
      EXPECT_TRUE(kit::ReadFile(link) == autosave) << "a copy over the autosave changed the kept file";
      EXPECT_NE(kit::ReadFile(link + ".order"), "1 x\n") << "a copy over the record changed the kept one";
    } else {
      EXPECT_NE(start.err.find("[autosave] " + link + " is a link to " + f.dir.file(kAutosave) +
                               " (an earlier version kept it so) and cannot be made a file of its own ("),
                std::string::npos)
          << start.err;
      const std::string kept = f.dir.file("saves/DVK1_autosave.kept-2.sav");
      ASSERT_EQ(f.kept(start.err), kept) << "the link was taken for the autosave kept: " << start.err;
      EXPECT_TRUE(kit::ReadFile(kept) == autosave);
      EXPECT_FALSE(fs::exists(f.dir.file(kAutosave))) << "moved, not copied";
      fs::remove(f.dir.file("filler"));
      for (int quit = 0; quit < 2; ++quit) ASSERT_EQ(f.run(true, 10).code, 0);
      ASSERT_TRUE(overwrite_in_place(f.dir.file(kAutosave), older));
      EXPECT_TRUE(kit::ReadFile(kept) == autosave) << "the kept autosave changed";
    }
  }
}

// Copies `from`'s saves/ files into `to`'s, each file with its record (a sync, or a copy of the
// folder).
void copy_saves(const Folder& from, Folder& to, const std::vector<std::string>& names) {
  fs::create_directories(to.dir.file("saves"));
  for (const std::string& name : names)
    for (const std::string& file : {name, name + ".order"})
      if (fs::exists(from.dir.file("saves/" + file)))
        fs::copy_file(from.dir.file("saves/" + file), to.dir.file("saves/" + file), fs::copy_options::overwrite_existing);
}

// Two copies of one folder played apart, brought together by a sync where the newest file wins: the
// other copy's save.srm beside this copy's autosave. Neither play followed the other, though both
// count in one numbering: the start plays save.srm and keeps the autosave, with Autosave = 1 or 0.
// Where the other copy wrote an autosave too, its save's line names an autosave write of the same
// number as this copy's, with other battery RAM: the number alone does not make it this one.
TEST(AutosaveOrder, PlayMadeApartInTwoCopiesOfTheFolderIsNeverCalledOlder) {
  struct Case {
    const char* name;
    bool autosave_on;     // at the start that finds the other's save
    bool other_autosave;  // the other copy's play writes an autosave too
  } const cases[] = {
      {"Autosave = 1", true, false},
      {"Autosave = 0", false, false},
      {"Autosave = 1, the other copy's play wrote an autosave of the same number", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool autosave_on = c.autosave_on;
    Folder a, b;
    ASSERT_EQ(a.run(true, 20).code, 0);
    ASSERT_EQ(a.run(true, 20).code, 0);
    copy_saves(a, b, {"save.srm", "save.srm.bak", "DVK1_autosave.sav"});
    ASSERT_EQ(a.run(true, 60).code, 0);  // this copy's play: in its autosave and save.srm
    const std::string a_autosave = kit::ReadFile(a.dir.file(kAutosave));
    if (c.other_autosave) {
      ASSERT_EQ(b.run(true, 10).code, 0);
      ASSERT_EQ(b.record(kAutosave).substr(0, b.record(kAutosave).find(' ')),
                a.record(kAutosave).substr(0, a.record(kAutosave).find(' ')))
          << "the two autosave writes should carry one number";
    } else {
      ASSERT_EQ(b.run(false, 10).code, 0);
      ASSERT_EQ(b.run(false, 10).code, 0);  // the other's, two quits, written later
    }
    const int b_counted = b.counted();
    copy_saves(b, a, {"save.srm", "save.srm.bak"});
    const auto start = a.run(autosave_on, 20);
    ASSERT_EQ(start.code, 0) << start.err;
    EXPECT_EQ(start.err.find("[autosave] Left"), std::string::npos) << start.err;
    EXPECT_TRUE(went_on_from(a.counted(), b_counted, 20)) << a.counted() << ": save.srm was not played";
    const std::string kept = a.kept(start.err);
    ASSERT_EQ(kept, a.dir.file("saves/DVK1_autosave.kept-1.sav")) << start.err;
    EXPECT_TRUE(kit::ReadFile(kept) == a_autosave);
    for (int quit = 0; quit < 2; ++quit) ASSERT_EQ(a.run(true, 10).code, 0);
    EXPECT_TRUE(kit::ReadFile(kept) == a_autosave) << "a later quit wrote over the kept autosave";
  }
}

// A save.srm put back together with its own record: the backup with save.srm.bak.order (the README
// says to copy records with the saves), or save.srm and its record from an earlier copy of saves/.
// Its record is older than the save the autosave's quit wrote after it: the start plays it and keeps
// the autosave, also where the autosave would be resumed.
TEST(AutosaveOrder, ASavePutBackWithItsOwnRecordIsPlayedAndTheAutosaveKept) {
  enum class Put { BackupWithRecord, EarlierCopyWithRecord };
  struct Case {
    const char* name;
    Put put;
    bool resume;
    bool save_failed;  // the last quit wrote the autosave and failed on save.srm
  } const cases[] = {
      {"the backup and its record copied back, Autosave = 1", Put::BackupWithRecord, false, false},
      {"the backup and its record copied back, resumed by a restart", Put::BackupWithRecord, true, false},
      {"save.srm and its record from an earlier copy of saves/", Put::EarlierCopyWithRecord, false, false},
      // The autosave was written over another save.srm than the one put back: not newer than it.
      {"the backup and its record copied back after a quit that failed on save.srm", Put::BackupWithRecord, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f, earlier;
    ASSERT_EQ(f.run(true, 20).code, 0);
    copy_saves(f, earlier, {"save.srm"});
    ASSERT_EQ(f.run(true, 20).code, 0);
    if (c.save_failed) {
      ASSERT_EQ(f.run(false, 20).code, 0);
      f.block("saves/save.srm.tmp");
      ASSERT_EQ(f.run(true, 30).code, 1);
      f.unblock("saves/save.srm.tmp");
    } else {
      ASSERT_EQ(f.run(true, 20).code, 0);
    }
    const std::string from = c.put == Put::BackupWithRecord ? f.dir.file("saves/save.srm.bak")
                                                            : earlier.dir.file("saves/save.srm");
    const std::string put = kit::ReadFile(from);
    fs::copy_file(from, f.dir.file("saves/save.srm"), fs::copy_options::overwrite_existing);
    fs::copy_file(from + ".order", f.dir.file("saves/save.srm.order"), fs::copy_options::overwrite_existing);
    const std::string autosave = kit::ReadFile(f.dir.file(kAutosave));
    ASSERT_FALSE(put == kit::ReadFile(f.dir.file("saves/save.srm.bak")) && c.put == Put::EarlierCopyWithRecord);
    const auto start = f.run(!c.resume, 20, c.resume);
    ASSERT_EQ(start.code, 0) << start.err;
    EXPECT_TRUE(went_on_from(f.counted(), static_cast<uint8_t>(put[0]), 20))
        << f.counted() << ": the start did not play the save put in place";
    expect_kept(f, start, autosave);
  }
}

// Three starts with Autosave = 0 that say nothing of the autosave.
void expect_silent_starts(Folder& f) {
  for (int start = 0; start < 3; ++start) {
    const auto run = f.run(false, 10);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err.find("[autosave]"), std::string::npos) << "start " << start << ": " << run.err;
  }
}

// A record in the form of an earlier version: its first `fields` fields ("<number> <digest>" for the
// previous version, four with the numbering for the next), or with the line fields given as "-".
void as_earlier_form(Folder& f, const std::string& file, int fields) {
  std::string text = f.record(file);
  ASSERT_FALSE(text.empty()) << file;
  text.pop_back();
  std::vector<std::string> parts;
  for (size_t at = 0;;) {
    const size_t space = text.find(' ', at);
    parts.push_back(text.substr(at, space == std::string::npos ? std::string::npos : space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  ASSERT_EQ(parts.size(), 6u) << text;
  std::string out;
  for (int i = 0; i < (fields < 0 ? 6 : fields); ++i) out += (i ? " " : "") + (fields < 0 && i >= 4 ? "-" : parts[i]);
  kit::WriteFile(f.dir.file(file + ".order"), out + "\n");
}

// Records without the line fields (as earlier versions wrote them, or with the line given as "-")
// tell a number and nothing of which play went on from which: a save put in place with such a record
// is played, and an autosave of other battery RAM is kept and said, whatever the numbers, with
// Autosave on or off. One written by the same quit as save.srm holds the same battery RAM and needs
// no record to tell.
TEST(AutosaveOrder, RecordsWithoutTheirLineNeverOrderByNumberAlone) {
  struct Case {
    const char* name;
    // How many fields of each record are left (6: as written); -1: all six, the last two given as "-".
    int battery_fields, autosave_fields;
    bool autosave_on;
  } const cases[] = {
      {"the previous version's two fields, Autosave = 1", 2, 3, true},
      {"the previous version's two fields, Autosave = 0", 2, 3, false},
      {"four fields with the numbering", 4, 4, true},
      {"four fields beside a whole autosave record", 4, 6, true},
      {"the line given as \"-\"", -1, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f, earlier;
    ASSERT_EQ(f.run(true, 20).code, 0);
    copy_saves(f, earlier, {"save.srm"});
    // The autosave of this quit carries a higher number than any save.srm record put back below.
    ASSERT_EQ(f.run(true, 30).code, 0);
    const std::string put = kit::ReadFile(earlier.dir.file("saves/save.srm"));
    fs::copy_file(earlier.dir.file("saves/save.srm"), f.dir.file("saves/save.srm"), fs::copy_options::overwrite_existing);
    fs::copy_file(earlier.dir.file("saves/save.srm.order"), f.dir.file("saves/save.srm.order"),
                  fs::copy_options::overwrite_existing);
    as_earlier_form(f, "saves/save.srm", c.battery_fields);
    if (c.autosave_fields != 6) as_earlier_form(f, kAutosave, c.autosave_fields);
    const std::string autosave = kit::ReadFile(f.dir.file(kAutosave));
    ASSERT_FALSE(autosave.empty());
    const auto start = f.run(c.autosave_on, 20);
    ASSERT_EQ(start.code, 0) << start.err;
    EXPECT_TRUE(went_on_from(f.counted(), static_cast<uint8_t>(put[0]), 20))
        << f.counted() << ": the start did not play the save put in place";
    EXPECT_NE(start.err.find("is newer cannot be told ("), std::string::npos) << start.err;
    const std::string kept = f.kept(start.err);
    EXPECT_EQ(kept, f.dir.file("saves/DVK1_autosave.kept-1.sav")) << start.err;
    EXPECT_TRUE(kit::ReadFile(kept) == autosave) << "the autosave's bytes are not kept";
    for (int quit = 0; quit < 2; ++quit) ASSERT_EQ(f.run(true, 10).code, 0);
    EXPECT_TRUE(kit::ReadFile(kept) == autosave) << "a later quit wrote over the kept autosave";
  }
  {
    SCOPED_TRACE("an autosave and save.srm written by one quit, in the previous version's form");
    Folder f;
    ASSERT_EQ(f.run(true, 20).code, 0);
    as_earlier_form(f, "saves/save.srm", 2);
    as_earlier_form(f, kAutosave, 3);
    expect_silent_starts(f);
  }
}

// One run of `frames` frames as the watched child, whose script comes through a pipe: when it waits
// on the pipe the start has read the saves (and resumed or kept the autosave), so `change` comes in
// under the playing game, and then `script` plays. A reboot's new instance plays `frames` more and
// is waited for (its watchdog's trace tells when its game ended).
desktop::RunResult play_while_changed(Folder& f, bool autosave, int frames, const std::function<void()>& change,
                                      const std::string& script = "wait 5\n", std::vector<std::string> env = {}) {
  kit::WriteFile(f.dir.file("config.ini"), config_with_autosave(autosave));
  const std::string exe = desktop::program_copy(kProgram, f.dir.path());
  const std::string pipe = f.dir.file("run.txt"), trace = f.dir.file("boot-trace.txt");
  fs::remove(pipe);
  fs::remove(trace);
  if (mkfifo(pipe.c_str(), 0600) != 0) {
    ADD_FAILURE() << "mkfifo " << pipe;
    return {-1, "", ""};
  }
  const pid_t game = fork();
  if (game == 0) {
    if (chdir(f.dir.path().c_str()) != 0) _exit(126);
    const int out = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    dup2(out, 1);
    dup2(out, 2);
    env.push_back("CORVANE_RUN_FRAMES=" + std::to_string(frames));
    env.push_back("DORVAK_BOOT_TRACE=" + trace);
    desktop::headless_child_env(env);
    execl(exe.c_str(), exe.c_str(), "--config", "config.ini", "--script", "run.txt", "cart.sfc", "--dorvak-boot-status",
          "boot-status", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (game < 0) return {-1, "", ""};
  int fd = -1;
  while ((fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
         waitpid(game, nullptr, WNOHANG) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (fd >= 0) {
    fcntl(fd, F_SETFL, 0);
    change();
    const ssize_t n = write(fd, script.data(), script.size());
    (void)n;
    close(fd);
  } else {
    ADD_FAILURE() << "the game never read its script: " << kit::ReadFile(f.dir.file("err.txt"));
  }
  int status = 0;
  waitpid(game, &status, 0);
  if (script.find("Reboot") != std::string::npos)
    for (int i = 0; i < 2400 && kit::ReadFile(trace).find("failed candidate=-1") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", kit::ReadFile(f.dir.file("err.txt"))};
}

// A save.srm copied in while the game plays (by the player or a sync tool) is not this run's: the
// quit keeps it under a name of its own, says so, and writes its own play as save.srm. Later quits
// leave it alone.
TEST(ChangedWhilePlaying, ASaveCopiedInIsKeptAndSaid) {
  Folder f, other;
  ASSERT_EQ(other.run(false, 90).code, 0);
  const std::string placed = kit::ReadFile(other.dir.file("saves/save.srm"));
  ASSERT_EQ(f.run(false, 20).code, 0);
  const int before = f.counted();
  kit::WriteFile(f.dir.file("config.ini"), config_with_autosave(false));
  const std::string exe = desktop::program_copy(kProgram, f.dir.path());
  const std::string trace = f.dir.file("trace.txt");
  const pid_t game = fork();
  ASSERT_GE(game, 0);
  if (game == 0) {
    if (chdir(f.dir.path().c_str()) != 0) _exit(127);
    const int out = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 2);
    setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("CORVANE_STATE_TRACE", trace.c_str(), 1);
    execl(exe.c_str(), exe.c_str(), "--config", "config.ini", "cart.sfc", "--dorvak-boot-status", "boot-status",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Once frames run, the start has read save.srm: the copy comes in under the playing game.
  for (int i = 0; i < 6000 && kit::ReadFile(trace).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(kit::ReadFile(trace).empty()) << "the game shows no frame";
  ASSERT_TRUE(overwrite_in_place(f.dir.file("saves/save.srm"), placed));
  kill(game, SIGTERM);  // saves and quits
  int status = 0;
  ASSERT_EQ(waitpid(game, &status, 0), game);
  const std::string err = kit::ReadFile(f.dir.file("err.txt"));
  EXPECT_NE(err.find("[saves] saves/save.srm changed while the game played: it is kept as saves/save.srm.kept-1.\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(kit::ReadFile(f.dir.file("saves/save.srm.kept-1")) == placed);
  EXPECT_GT(f.counted(), before) << "this run's play is not save.srm";
  EXPECT_NE(f.counted(), static_cast<uint8_t>(placed[0]));
  for (int quit = 0; quit < 2; ++quit) ASSERT_EQ(f.run(false, 10).code, 0);
  EXPECT_TRUE(kit::ReadFile(f.dir.file("saves/save.srm.kept-1")) == placed) << "a later quit changed the kept save";
  // A save.srm no one touched in play rotates into the backup as before.
  EXPECT_EQ(f.run(false, 10).err.find("changed while the game played"), std::string::npos);
  // Another copied in by a later run goes under the next free name; neither is lost to the backup.
  ASSERT_EQ(other.run(false, 30).code, 0);
  const std::string second = kit::ReadFile(other.dir.file("saves/save.srm"));
  ASSERT_FALSE(second == placed);
  const auto again = play_while_changed(f, false, 10, [&] { ASSERT_TRUE(overwrite_in_place(f.dir.file("saves/save.srm"), second)); });
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.err.find("[saves] saves/save.srm changed while the game played: it is kept as saves/save.srm.kept-2.\n"),
            std::string::npos)
      << again.err;
  for (int quit = 0; quit < 2; ++quit) ASSERT_EQ(f.run(false, 10).code, 0);
  EXPECT_TRUE(kit::ReadFile(f.dir.file("saves/save.srm.kept-1")) == placed);
  EXPECT_TRUE(kit::ReadFile(f.dir.file("saves/save.srm.kept-2")) == second) << "the second save copied in was lost";
  // The first copied in again (a sync's next round): a kept file holds its bytes already, so the
  // run's play simply replaces it, and the quit says where they are kept.
  const int own = f.counted();
  const std::string backup = kit::ReadFile(f.dir.file("saves/save.srm.bak"));
  const auto third = play_while_changed(f, false, 10, [&] { ASSERT_TRUE(overwrite_in_place(f.dir.file("saves/save.srm"), placed)); });
  ASSERT_EQ(third.code, 0) << third.err;
  EXPECT_NE(third.err.find("[saves] saves/save.srm changed while the game played: it is already kept as saves/save.srm.kept-1.\n"),
            std::string::npos)
      << third.err;
  EXPECT_FALSE(fs::exists(f.dir.file("saves/save.srm.kept-3"))) << "the same bytes kept twice";
  EXPECT_TRUE(kit::ReadFile(f.dir.file("saves/save.srm.kept-1")) == placed);
  EXPECT_TRUE(went_on_from(f.counted(), own, 10)) << f.counted() << ": this run's play is not save.srm";
  EXPECT_TRUE(kit::ReadFile(f.dir.file("saves/save.srm.bak")) == backup) << "the save copied in became the backup";
}

// The backup the quit's rotation replaces, copied in while the game plays (another folder's, say), is
// kept the same way before the rotation, and said.
TEST(ChangedWhilePlaying, ABackupCopiedInIsKeptAndSaid) {
  Folder f, other;
  ASSERT_EQ(other.run(false, 90).code, 0);
  const std::string placed = kit::ReadFile(other.dir.file("saves/save.srm"));
  ASSERT_EQ(f.run(false, 20).code, 0);
  ASSERT_EQ(f.run(false, 20).code, 0);
  const std::string own = kit::ReadFile(f.dir.file("saves/save.srm"));
  const auto run = play_while_changed(f, false, 10, [&] { ASSERT_TRUE(overwrite_in_place(f.dir.file("saves/save.srm.bak"), placed)); });
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("[saves] saves/save.srm.bak changed while the game played: it is kept as saves/save.srm.bak.kept-1.\n"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(kit::ReadFile(f.dir.file("saves/save.srm.bak.kept-1")) == placed);
  EXPECT_TRUE(kit::ReadFile(f.dir.file("saves/save.srm.bak")) == own) << "the rotation did not go on";
  for (int quit = 0; quit < 2; ++quit) {
    const auto later = f.run(false, 10);
    ASSERT_EQ(later.code, 0);
    EXPECT_EQ(later.err.find("changed while the game played"), std::string::npos) << later.err;
  }
  EXPECT_TRUE(kit::ReadFile(f.dir.file("saves/save.srm.bak.kept-1")) == placed) << "a later quit changed it";
  // The same backup copied in again: its bytes are kept already, so the rotation goes on, and the
  // quit says where they are kept.
  const std::string latest = kit::ReadFile(f.dir.file("saves/save.srm"));
  const auto again = play_while_changed(f, false, 10, [&] { ASSERT_TRUE(overwrite_in_place(f.dir.file("saves/save.srm.bak"), placed)); });
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.err.find("[saves] saves/save.srm.bak changed while the game played: it is already kept as "
                           "saves/save.srm.bak.kept-1.\n"),
            std::string::npos)
      << again.err;
  EXPECT_FALSE(fs::exists(f.dir.file("saves/save.srm.bak.kept-2"))) << "the same bytes kept twice";
  EXPECT_TRUE(kit::ReadFile(f.dir.file("saves/save.srm.bak")) == latest) << "the rotation did not go on";
}

// save.srm and its backup brought in together while the game plays (a sync of saves/ from another
// copy of the folder, records and all): the quit keeps save.srm and so rotates nothing, and the
// backup, which no rotation replaces now, would be taken for the next start's own and rotated away
// by a later quit, unsaid. Both are kept and said; later quits leave them.
TEST(ChangedWhilePlaying, ASaveAndItsBackupBroughtInTogetherAreBothKept) {
  Folder f, other;
  ASSERT_EQ(other.run(false, 60).code, 0);
  ASSERT_EQ(other.run(false, 70).code, 0);
  ASSERT_EQ(f.run(false, 20).code, 0);
  ASSERT_EQ(f.run(false, 20).code, 0);
  const std::string save = kit::ReadFile(other.dir.file("saves/save.srm"));
  const std::string backup = kit::ReadFile(other.dir.file("saves/save.srm.bak"));
  ASSERT_FALSE(save == backup);
  const int own = f.counted();
  const auto run = play_while_changed(f, false, 10, [&] {
    for (const std::string name : {"save.srm", "save.srm.order", "save.srm.bak", "save.srm.bak.order"})
      ASSERT_TRUE(overwrite_in_place(f.dir.file("saves/" + name), kit::ReadFile(other.dir.file("saves/" + name))));
  });
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("[saves] saves/save.srm changed while the game played: it is kept as saves/save.srm.kept-1.\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("[saves] saves/save.srm.bak changed while the game played: it is kept as "
                         "saves/save.srm.bak.kept-1.\n"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(went_on_from(f.counted(), own, 10)) << f.counted() << ": this run's play is not save.srm";
  for (int quit = 0; quit < 2; ++quit) ASSERT_EQ(f.run(false, 10).code, 0);
  EXPECT_TRUE(kit::ReadFile(f.dir.file("saves/save.srm.kept-1")) == save) << "the save brought in was lost";
  EXPECT_TRUE(kit::ReadFile(f.dir.file("saves/save.srm.bak.kept-1")) == backup) << "the backup brought in was lost";
}

// An autosave copied in while the game plays (another folder's, with or without its record; by cp
// in place or a rename over it, as sync tools do) is not this run's: the quit, or a reboot, keeps it
// under a name of its own with its record and says so, then writes its own. Later quits leave it.
TEST(ChangedWhilePlaying, AnAutosaveCopiedInIsKeptAndSaid) {
  enum class Way { CopyInPlace, RenameOver, WithoutRecord, RecordAlone };
  struct Case {
    const char* name;
    Way way;
    const char* script;
  } const cases[] = {
      {"copied in place with its record, then a quit", Way::CopyInPlace, "wait 5\n"},
      {"renamed over with its record, then a quit", Way::RenameOver, "wait 5\n"},
      {"copied without its record, then a quit", Way::WithoutRecord, "wait 5\n"},
      {"its record alone copied in, then a quit", Way::RecordAlone, "wait 5\n"},
      {"copied in place with its record, then a reboot", Way::CopyInPlace, "wait 5\nhostoption Reboot 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder a, b;
    ASSERT_EQ(a.run(true, 100).code, 0);
    copy_saves(a, b, {"save.srm", "save.srm.bak", "DVK1_autosave.sav"});
    ASSERT_EQ(b.run(true, 40).code, 0);  // the other folder's play, in its autosave
    const std::string theirs = kit::ReadFile(b.dir.file(kAutosave));
    const std::string their_record = b.record(kAutosave);
    const std::string own_before = kit::ReadFile(a.dir.file(kAutosave));
    ASSERT_FALSE(theirs == own_before);
    const auto run = play_while_changed(a, true, 30, [&] {
      const std::string to = a.dir.file(kAutosave);
      switch (c.way) {
        case Way::CopyInPlace:
          ASSERT_TRUE(overwrite_in_place(to, theirs));
          ASSERT_TRUE(overwrite_in_place(to + ".order", their_record));
          break;
        case Way::RenameOver:
          fs::copy_file(b.dir.file(kAutosave), a.dir.file("incoming.tmp"));
          fs::rename(a.dir.file("incoming.tmp"), to);
          fs::copy_file(b.dir.file(std::string(kAutosave) + ".order"), to + ".order", fs::copy_options::overwrite_existing);
          break;
        case Way::WithoutRecord: ASSERT_TRUE(overwrite_in_place(to, theirs)); break;
        case Way::RecordAlone: ASSERT_TRUE(overwrite_in_place(to + ".order", their_record)); break;
      }
    }, c.script);
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string kept = a.dir.file("saves/DVK1_autosave.kept-1.sav");
    EXPECT_NE(run.err.find("[autosave] " + a.dir.file(kAutosave) + " changed while the game played: it is kept as " +
                           kept + ".\n"),
              std::string::npos)
        << run.err;
    const std::string placed = c.way == Way::RecordAlone ? own_before : theirs;
    EXPECT_TRUE(kit::ReadFile(kept) == placed) << "the autosave copied in is not kept";
    if (c.way != Way::WithoutRecord) {
      EXPECT_EQ(kit::ReadFile(kept + ".order"), their_record) << "its record";
    }
    EXPECT_FALSE(kit::ReadFile(a.dir.file(kAutosave)) == theirs) << "this run's play is not the autosave";
    for (int quit = 0; quit < 2; ++quit) ASSERT_EQ(a.run(true, 10).code, 0);
    EXPECT_TRUE(kit::ReadFile(kept) == placed) << "a later quit wrote over the kept autosave";
    EXPECT_FALSE(fs::exists(a.dir.file("saves/DVK1_autosave.kept-2.sav"))) << "an autosave no one touched was kept";
  }
}

// The saves/ folder's files, name and bytes, to put back before each of several runs.
std::map<std::string, std::string> saves_of(const Folder& f) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(f.dir.file("saves")))
    if (entry.is_regular_file()) files[entry.path().filename().string()] = kit::ReadFile(entry.path().string());
  return files;
}

struct RoomedQuit {
  int code = -1;
  std::string err;
  std::string boxes;  // the titles of the message boxes it asked for
};

// A 30-frame run with Autosave = 1 on `f`'s small disk from `saves`, with nothing else of an earlier
// run in the folder: once the game plays, `change` comes in, then the disk is filled to leave `pages`
// free pages, and the run quits. Its output, trace, status and boxes go to `outside`, so that only
// the quit's own writes take the room.
RoomedQuit quit_with_room(Folder& f, const std::map<std::string, std::string>& saves, uintmax_t pages,
                          const std::function<void()>& change, const kit::TempDir& outside,
                          const std::string& script = "wait 5\n") {
  for (const auto& entry : fs::directory_iterator(f.dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name != "dorvak" && name != "cart.sfc" && name != "config.ini") fs::remove_all(entry.path());
  }
  fs::create_directories(f.dir.file("saves"));
  for (const auto& [name, bytes] : saves) kit::WriteFile(f.dir.file("saves/" + name), bytes);
  kit::WriteFile(f.dir.file("config.ini"), config_with_autosave(true));
  const std::string exe = desktop::program_copy(kProgram, f.dir.path());
  const std::string pipe = outside.file("run.txt"), err = outside.file("err.txt"), boxes = outside.file("boxes.txt");
  for (const std::string& file : {pipe, err, boxes, outside.file("boot-status"), outside.file("trace.txt")})
    fs::remove(file);
  if (mkfifo(pipe.c_str(), 0600) != 0) {
    ADD_FAILURE() << "mkfifo " << pipe;
    return {};
  }
  const pid_t game = fork();
  if (game == 0) {
    if (chdir(f.dir.path().c_str()) != 0) _exit(126);
    const int out = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    dup2(out, 1);
    dup2(out, 2);
    desktop::headless_child_env(
        {"CORVANE_RUN_FRAMES=30", "DORVAK_BOOT_TRACE=" + outside.file("trace.txt"), "DORVAK_BOX_LOG=" + boxes});
    execl(exe.c_str(), exe.c_str(), "--config", "config.ini", "--script", pipe.c_str(), "cart.sfc",
          "--dorvak-boot-status", outside.file("boot-status").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (game < 0) return {};
  int fd = -1;
  while ((fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO && waitpid(game, nullptr, WNOHANG) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (fd >= 0) {
    fcntl(fd, F_SETFL, 0);
    change();
    const bool filled = smalldisk::fill(f.dir.file("filler"));
    EXPECT_TRUE(filled);
    if (filled) fs::resize_file(f.dir.file("filler"), fs::file_size(f.dir.file("filler")) - pages * 4096);
    const ssize_t n = write(fd, script.data(), script.size());
    (void)n;
    close(fd);
  } else {
    ADD_FAILURE() << "the game never read its script: " << kit::ReadFile(err);
  }
  int status = 0;
  waitpid(game, &status, 0);
  fs::remove(f.dir.file("filler"));
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, kit::ReadFile(err), kit::ReadFile(boxes)};
}

// The size of the autosave a run writes (its snapshot is the same size whatever was played); 0 when
// the run failed.
uintmax_t autosave_size_of_a_run() {
  Folder scratch;
  if (scratch.run(true, 20).code != 0) return 0;
  return fs::file_size(scratch.dir.file(kAutosave));
}

// The least room in pages that a plain quit (quit_with_room, nothing changed in play) from `saves`,
// whose save.srm counted `before`, writes both saves in: from more than both saves take (the
// autosave `autosave_size` where `saves` has none yet), down to where it fails.
uintmax_t least_room_of_a_plain_quit(Folder& f, const std::map<std::string, std::string>& saves, int before,
                                     const kit::TempDir& outside, uintmax_t autosave_size = 0) {
  const uintmax_t page = 4096;
  if (saves.count("DVK1_autosave.sav")) autosave_size = saves.at("DVK1_autosave.sav").size();
  const uintmax_t both = (autosave_size + page - 1) / page + (saves.at("save.srm").size() + page - 1) / page;
  uintmax_t least = 0;
  for (uintmax_t pages = both + 2;; --pages) {
    const RoomedQuit plain = quit_with_room(f, saves, pages, [] {}, outside);
    if (plain.code != 0) {
      EXPECT_EQ(plain.boxes, "Save not written\n") << plain.err;
      break;
    }
    if (!went_on_from(f.counted(), before, 30)) {
      ADD_FAILURE() << "save.srm was not written: " << plain.err;
      return 0;
    }
    least = pages;
    if (pages == 0) break;
  }
  EXPECT_NE(least, 0u) << "a plain quit does not write both saves with the room of both";
  EXPECT_LT(least, both + 2) << "a plain quit needs more than the room of both saves";
  std::printf("a plain quit needs %ju pages (both saves take %ju)\n", least, both);
  return least;
}

// Another folder's autosave copied in while the game plays, on a disk left exactly the room a plain
// quit needs (measured: the least that writes both saves without the copy): the keep takes none of
// it, so the quit writes both, keeps the autosave copied in and says so.
TEST(ChangedWhilePlaying, AnAutosaveCopiedInOnADiskWithTheRoomOfAPlainQuitLeavesBothSavesWritten) {
  Folder f(true), other;
  if (!f.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << f.why_not();
  ASSERT_EQ(f.run(true, 60).code, 0);
  ASSERT_EQ(f.run(true, 40).code, 0);  // a folder played before: save.srm has its backup
  copy_saves(f, other, {"save.srm", "save.srm.bak", "DVK1_autosave.sav"});
  ASSERT_EQ(other.run(true, 100).code, 0);  // the other folder's play, in its autosave
  const std::string theirs = kit::ReadFile(other.dir.file(kAutosave));
  const std::string their_record = other.record(kAutosave);
  const std::map<std::string, std::string> saves = saves_of(f);
  const int before = f.counted();
  kit::TempDir outside{"dorvak-autosave-room"};
  const uintmax_t least = least_room_of_a_plain_quit(f, saves, before, outside);
  ASSERT_NE(least, 0u);
  const RoomedQuit quit = quit_with_room(f, saves, least, [&] {
    ASSERT_TRUE(overwrite_in_place(f.dir.file(kAutosave), theirs));
    ASSERT_TRUE(overwrite_in_place(f.dir.file(kAutosave) + ".order", their_record));
  }, outside);
  EXPECT_EQ(quit.code, 0) << quit.err;
  EXPECT_EQ(quit.boxes, "");
  const std::string kept = f.dir.file("saves/DVK1_autosave.kept-1.sav");
  EXPECT_NE(quit.err.find("[autosave] " + f.dir.file(kAutosave) + " changed while the game played: it is kept as " +
                          kept + ".\n"),
            std::string::npos)
      << quit.err;
  EXPECT_TRUE(kit::ReadFile(kept) == theirs) << "the autosave copied in is not kept";
  const int played = f.counted();
  EXPECT_TRUE(went_on_from(played, before, 30)) << played << ": save.srm does not hold this run's play";
  // The autosave holds the same play: a start without save.srm resumes it.
  ASSERT_FALSE(kit::ReadFile(f.dir.file(kAutosave)) == theirs) << "the autosave is still the one copied in";
  fs::remove(f.dir.file("saves/save.srm"));
  ASSERT_EQ(f.run(true, 10).code, 0);
  EXPECT_TRUE(went_on_from(f.counted(), played, 10)) << f.counted() << ": the autosave does not hold this run's play";
}

// Another folder's autosave placed with the game closed: the start cannot place it and keeps it aside
// by a rename, so the quit's autosave replaces none. On a disk left exactly the room a plain quit
// needs (measured with the folder's own autosave), the quit still writes both saves: save.srm first,
// whose rotation frees the old backup's room. The next start resumes this run's autosave as its own.
TEST(AutosaveOrder, AStartsKeepLeavesTheQuitTheRoomOfAPlainOne) {
  Folder f(true), other;
  if (!f.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << f.why_not();
  ASSERT_EQ(f.run(true, 60).code, 0);
  ASSERT_EQ(f.run(true, 40).code, 0);  // a folder played before: save.srm has its backup
  copy_saves(f, other, {"save.srm", "save.srm.bak", "DVK1_autosave.sav"});
  ASSERT_EQ(other.run(true, 100).code, 0);  // the other folder's play, in its autosave
  const std::string theirs = kit::ReadFile(other.dir.file(kAutosave));
  std::map<std::string, std::string> saves = saves_of(f);
  const int before = f.counted();
  kit::TempDir outside{"dorvak-start-keep-room"};
  const uintmax_t least = least_room_of_a_plain_quit(f, saves, before, outside);
  ASSERT_NE(least, 0u);
  saves["DVK1_autosave.sav"] = theirs;
  saves["DVK1_autosave.sav.order"] = other.record(kAutosave);
  const RoomedQuit quit = quit_with_room(f, saves, least, [] {}, outside);
  EXPECT_EQ(quit.code, 0) << quit.err;
  EXPECT_EQ(quit.boxes, "");
  const std::string kept = f.dir.file("saves/DVK1_autosave.kept-1.sav");
  EXPECT_NE(quit.err.find("[autosave] Not resumed: "), std::string::npos) << quit.err;
  EXPECT_TRUE(kit::ReadFile(kept) == theirs) << "the autosave placed is not kept";
  const int played = f.counted();
  EXPECT_TRUE(went_on_from(played, before, 30)) << played << ": save.srm does not hold this run's play";
  const auto next = f.run(true, 10);
  ASSERT_EQ(next.code, 0) << next.err;
  EXPECT_EQ(next.err.find("[autosave] Not resumed"), std::string::npos) << "this run's autosave was not its own: " << next.err;
  EXPECT_FALSE(fs::exists(f.dir.file("saves/DVK1_autosave.kept-2.sav")));
  EXPECT_TRUE(went_on_from(f.counted(), played, 10)) << f.counted();
}

// The volume key pressed in a run that writes its first autosave (Autosave just turned on), on a
// disk left exactly the room a plain quit needs (measured), with config.ini as it was, edited in
// play (kept by a link: the new text takes room of its own) or deleted in play (written anew): the
// settings are written after both saves and their records, so both saves hold this run's play. The
// settings may then find no room: that is said (the line, the box, exit 1), and an edit made in play
// is left as the player wrote it.
TEST(ChangedWhilePlaying, SettingsChangedInPlayOnADiskWithTheRoomOfAPlainQuitLeaveBothSavesWritten) {
  const uintmax_t autosave_size = autosave_size_of_a_run();
  ASSERT_NE(autosave_size, 0u);
  Folder f(true);
  if (!f.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << f.why_not();
  ASSERT_EQ(f.run(false, 60).code, 0);
  ASSERT_EQ(f.run(false, 40).code, 0);  // played without autosaves: save.srm has its backup
  ASSERT_FALSE(fs::exists(f.dir.file(kAutosave)));
  const std::map<std::string, std::string> saves = saves_of(f);
  const int before = f.counted();
  kit::TempDir outside{"dorvak-settings-room"};
  const uintmax_t least = least_room_of_a_plain_quit(f, saves, before, outside, autosave_size);
  ASSERT_NE(least, 0u);
  enum class Config { kAsItWas, kEditedInPlace, kDeleted };
  struct Case {
    const char* name;
    Config config;
  } const cases[] = {
      {"the volume key", Config::kAsItWas},
      {"the volume key, config.ini edited in play", Config::kEditedInPlace},
      {"the volume key, config.ini deleted in play", Config::kDeleted},
  };
  const std::string config = f.dir.file("config.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string edit = "; mine\n" + config_with_autosave(true);
    const RoomedQuit quit = quit_with_room(f, saves, least, [&] {
      if (c.config == Config::kEditedInPlace) {
        ASSERT_TRUE(overwrite_in_place(config, edit));
      }
      if (c.config == Config::kDeleted) {
        ASSERT_TRUE(fs::remove(config));
      }
    }, outside, "wait 2\nhostkey Keypad -\nwait 5\n");
    const int played = f.counted();
    EXPECT_TRUE(went_on_from(played, before, 30)) << played << ": save.srm does not hold this run's play\n" << quit.err;
    const std::string settings = kit::ReadFile(config);
    const bool written = settings.find("\nVolume = 95\n") != std::string::npos;
    std::printf("%s: the settings were %swritten\n", c.name, written ? "" : "not ");
    if (written) {
      EXPECT_EQ(quit.code, 0) << quit.err;
      EXPECT_EQ(quit.boxes, "");
      if (c.config == Config::kEditedInPlace) {
        EXPECT_EQ(kit::ReadFile(config + ".kept-1"), edit) << "the edit in play is not kept";
      }
    } else {
      // Nothing silent: the volume this run set is lost, and the player is told.
      const std::string said = "Unable to write config.ini: No space left on device\n";
      EXPECT_EQ(quit.code, 1) << quit.err;
      EXPECT_EQ(quit.boxes, "Save not written\n") << quit.err;
      const size_t at = quit.err.find(said);
      EXPECT_NE(at, std::string::npos) << quit.err;
      if (at != std::string::npos) EXPECT_EQ(quit.err.find(said, at + 1), std::string::npos) << "said once: " << quit.err;
      if (c.config == Config::kEditedInPlace) {
        EXPECT_EQ(settings, edit) << "the edit in play was lost";
        EXPECT_FALSE(fs::exists(config + ".kept-1")) << "kept where it is still config.ini";
      }
      if (c.config == Config::kAsItWas) {
        EXPECT_NE(settings.find("\nVolume = 100\n"), std::string::npos) << settings;
      }
      EXPECT_FALSE(fs::exists(config + ".tmp"));
    }
    // The autosave holds the same play: a start without save.srm resumes it.
    ASSERT_TRUE(fs::exists(f.dir.file(kAutosave))) << quit.err;
    fs::remove(f.dir.file("saves/save.srm"));
    ASSERT_EQ(f.run(true, 10).code, 0);
    EXPECT_TRUE(went_on_from(f.counted(), played, 10)) << f.counted() << ": the autosave does not hold this run's play";
  }
}

// An autosave changed in play that cannot be kept (every kept name taken by other files) is not
// written over: the quit says the autosave was not written and fails, and save.srm is written.
TEST(ChangedWhilePlaying, AnAutosaveThatCannotBeKeptIsNotWrittenOver) {
  Folder f, other;
  ASSERT_EQ(f.run(true, 60).code, 0);
  copy_saves(f, other, {"save.srm", "save.srm.bak", "DVK1_autosave.sav"});
  ASSERT_EQ(other.run(true, 100).code, 0);
  const std::string theirs = kit::ReadFile(other.dir.file(kAutosave));
  const int before = f.counted();
  for (int n = 1; n < 1000; ++n)
    kit::WriteFile(f.dir.file("saves/DVK1_autosave.kept-" + std::to_string(n) + ".sav"), "another " + std::to_string(n));
  kit::TempDir outside{"dorvak-autosave-unkept"};
  const auto run = play_while_changed(f, true, 30, [&] { ASSERT_TRUE(overwrite_in_place(f.dir.file(kAutosave), theirs)); },
                                      "wait 5\n", {"DORVAK_BOX_LOG=" + outside.file("boxes.txt")});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_NE(run.err.find("[autosave] " + f.dir.file(kAutosave) + " changed while the game played and cannot be kept ("),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Unable to write " + f.dir.file(kAutosave) + ": "), std::string::npos) << run.err;
  EXPECT_EQ(kit::ReadFile(outside.file("boxes.txt")), "Save not written\n");
  EXPECT_TRUE(kit::ReadFile(f.dir.file(kAutosave)) == theirs) << "the autosave that could not be kept was written over";
  EXPECT_TRUE(went_on_from(f.counted(), before, 30)) << f.counted() << ": save.srm was not written";
  for (int n = 1; n < 1000; ++n)
    ASSERT_EQ(kit::ReadFile(f.dir.file("saves/DVK1_autosave.kept-" + std::to_string(n) + ".sav")),
              "another " + std::to_string(n));
}

// The first quit that writes an autosave, on a disk with room for the autosave and save.srm alone:
// both saves are written (a record never takes a save's room), and the run ends well.
TEST(AutosaveOrder, AQuitWithRoomForTheSavesAloneWritesBoth) {
  const uintmax_t autosave_size = autosave_size_of_a_run();
  ASSERT_NE(autosave_size, 0u);
  Folder f(true);
  if (!f.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << f.why_not();
  ASSERT_EQ(f.run(false, 20).code, 0);
  const int before = f.counted();
  const uintmax_t page = 4096;
  const uintmax_t room =
      ((autosave_size + page - 1) / page + (fs::file_size(f.dir.file("saves/save.srm")) + page - 1) / page) * page;
  kit::WriteFile(f.dir.file("config.ini"), config_with_autosave(true));
  // What the last run left that the next one rewrites, and the run's output, take none of the room.
  for (const char* file : {"out.txt", "err.txt", "last_run_report.json"}) fs::remove(f.dir.file(file));
  ASSERT_TRUE(smalldisk::fill(f.dir.file("filler")));
  fs::resize_file(f.dir.file("filler"), fs::file_size(f.dir.file("filler")) - room);
  kit::TempDir outside{"dorvak-autosave-room"};
  const std::string command = "cd '" + f.dir.path() +
                              "' && env SDL_VIDEO_DRIVER=offscreen SDL_AUDIO_DRIVER=dummy SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0 "
                              "DORVAK_BOOT_TIMEOUT_MS=600000 CORVANE_RUN_FRAMES=30 ./dorvak --config config.ini cart.sfc " +
                              desktop::kChildRole + " > '" + outside.file("out.txt") + "' 2> '" + outside.file("err.txt") + "'";
  const int status = std::system(command.c_str());
  const desktop::RunResult quit{WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", kit::ReadFile(outside.file("err.txt"))};
  EXPECT_EQ(quit.code, 0) << quit.err;
  EXPECT_TRUE(went_on_from(f.counted(), before, 30)) << f.counted() << ": save.srm was not written";
  EXPECT_EQ(fs::file_size(f.dir.file(kAutosave)), autosave_size);
}

}  // namespace
