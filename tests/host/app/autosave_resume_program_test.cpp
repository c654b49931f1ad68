// The real program resuming its autosave: never when that brings back battery RAM older than the
// battery save on disk, always when the autosave is as new or newer. The cartridge counts frames in
// battery RAM byte 0 across runs, so save.srm shows which play a run went on from.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../desktop_support.h"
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
  desktop::RunResult run(bool autosave, int frames, bool resume = false) {
    kit::WriteFile(dir.file("config.ini"), config_with_autosave(autosave));
    std::string args = std::string("--config config.ini cart.sfc ") + desktop::kChildRole;
    if (resume) args += std::string(" ") + kResume;
    return desktop::run_program(kProgram, dir.path(), args, {"CORVANE_RUN_FRAMES=" + std::to_string(frames)});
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
    EXPECT_GT(f.counted(), newer) << "the start went on from the older autosave";
    EXPECT_TRUE(kit::ReadFile(f.dir.file("saves/save.srm.bak")) == newer_save) << "the newer save is not the backup";
    if (c.way == Way::ResumeSwitch || c.way == Way::FallBack) {
      EXPECT_TRUE(kit::ReadFile(f.dir.file(kAutosave)) == autosave) << "the autosave left was changed";
    }
  }
}

// The autosave is resumed where it is as new as the battery save (both written by one quit) or
// newer (its quit wrote it and failed on save.srm), also where save.srm has no order of its own.
TEST(AutosaveOrder, AnAutosaveAsNewOrNewerIsResumed) {
  enum class Setup { BothWritten, SaveFailedAfterAutosave, SaveFailedWithoutRecord };
  struct Case {
    const char* name;
    Setup setup;
    bool resume;
  } const cases[] = {
      {"both written by one quit, resumed by a restart", Setup::BothWritten, true},
      {"both written by one quit, Autosave = 1", Setup::BothWritten, false},
      {"save.srm not written after the autosave", Setup::SaveFailedAfterAutosave, false},
      {"save.srm not written after the autosave, resumed by a restart", Setup::SaveFailedAfterAutosave, true},
      {"save.srm without an order of its own", Setup::SaveFailedWithoutRecord, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    ASSERT_EQ(f.run(true, 30).code, 0);
    const int first = f.counted();
    int expected_from = first;
    if (c.setup != Setup::BothWritten) {
      if (c.setup == Setup::SaveFailedWithoutRecord) fs::remove(f.dir.file("saves/save.srm.order"));
      f.block("saves/save.srm.tmp");
      const auto quit = f.run(true, 60);
      EXPECT_EQ(quit.code, 1) << quit.err;
      f.unblock("saves/save.srm.tmp");
      ASSERT_EQ(f.counted(), first) << "save.srm was written";
      expected_from = first + 60;
    }
    const auto start = f.run(!c.resume, 30, c.resume);
    ASSERT_EQ(start.code, 0) << start.err;
    EXPECT_EQ(start.err.find("[autosave] Left"), std::string::npos) << start.err;
    EXPECT_GE(f.counted(), expected_from + 20) << "the autosave was not resumed";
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

}  // namespace
