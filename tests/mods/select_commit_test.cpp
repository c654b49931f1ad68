// Selection changes with their rollback, and the commit before play over a real mods root: the
// ROM file check with and without a copier header, state.toml, the committed plan and the MSU-1
// pack handed on through the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/base/sha256.h"
#include "kit/temp_dir.h"
#include "mods/mod_lifecycle.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_state.h"
#include "mods_tree.h"

namespace {
namespace fs = std::filesystem;
using modtest::Install;
using modtest::Manifest;

// Default target digest for Start, and the text that OtherRom looks for inside a manifest.
const std::string kRom(64, '0');

// Hashes the bytes and returns the lower-case hex form that the runtime accepts as a digest.
std::string Sha(const std::string& bytes) {
  uint8_t d[32];
  sha256_compute(bytes.data(), bytes.size(), d);
  return Corvane::hex32(d);
}
// The extra text goes directly after the feature's own keys, so it can continue with further
// tables such as a resource.
std::string Feature(const std::string& id, bool on, const std::string& extra = "") {
  return "[[feature]]\nid = \"" + id + "\"\nname = \"F\"\ndefault_enabled = " + (on ? "true" : "false") + "\n" + extra;
}
// With required = false a feature can be on and still validate while no folder has been chosen for
// the pack.
std::string MsuPack(const std::string& feature, const std::string& id) {
  return "[[resource]]\nfeature = \"" + feature + "\"\nid = \"" + id +
         "\"\nlabel = \"Pack\"\nformat = \"directory\"\nidentity = \"snes.msu1.pack\"\nrequired = false\n";
}
// Builds a manifest for a different ROM by swapping the 64 zeros for 64 f's. The replace relies on
// Manifest() writing kRom: if the text were not found, it would throw.
std::string OtherRom(const std::string& id, const std::string& version, const std::string& extra) {
  std::string text = Manifest(id, version, "P", extra);
  text.replace(text.find(kRom), 64, std::string(64, 'f'));
  return text;
}

class SelectCommit : public ::testing::Test {
 protected:
  // The environment is process-wide and commit changes this variable, so it is removed before and
  // after each test.
  void SetUp() override { unsetenv("CORVANE_MSU1"); }
  void TearDown() override {
    unsetenv("CORVANE_MSU1");
    Corvane::state() = Corvane::Runtime{};
  }
  // Install packages first, since this reads the tree and state.toml. Calling it again drops
  // choices that exist only in memory.
  void Start(const std::string& digest = kRom) {
    std::string error;
    ASSERT_TRUE(Corvane::mod_runtime_initialize(dir_.path(), "dorvak", digest, &error)) << error;
  }
  // Both lookups use operator[], so merely reading a choice creates a missing entry. Keep that in
  // mind next to checks on the size of the selections.
  Corvane::FeatureSelection& Choice(const std::string& p, const std::string& f) {
    return Corvane::state().selections[p].features[f];
  }
  kit::TempDir dir_{"commit"};
};

TEST_F(SelectCommit, NothingInstalledTurnsNothingOn) {
  Start();
  // A null id means "turn everything off", which succeeds on an empty catalogue even though the
  // last argument asks for on.
  EXPECT_EQ(snes_mod_runtime_select_package_c(nullptr, nullptr, 1), 1);
  EXPECT_TRUE(Corvane::state().selections.empty());
}

TEST_F(SelectCommit, SelectingRecordsExplicitChoices) {
  Install(dir_.path(), "p", "1.0", Manifest("p", "1.0", "P", Feature("a", true) + Feature("b", true)));
  Install(dir_.path(), "p", "2.0", Manifest("p", "2.0", "P", Feature("c", true)));
  Install(dir_.path(), "q", "1.0", Manifest("q", "1.0", "Q", Feature("m", false)));
  Start();
  Corvane::Runtime& rt = Corvane::state();

  // Null id: every feature of every version off, the lowest version recorded.
  ASSERT_EQ(snes_mod_runtime_select_package_c(nullptr, "ignored", 1), 1);
  EXPECT_EQ(rt.selections["p"].version, "1.0");
  for (const char* f : {"a", "b", "c"}) {
    EXPECT_TRUE(Choice("p", f).enabled_set) << f;
    EXPECT_FALSE(Choice("p", f).enabled) << f;
  }
  EXPECT_TRUE(Choice("q", "m").enabled_set);

  // One version's features on; features it does not have are left alone.
  Choice("p", "c").values["v"] = "kept";
  ASSERT_EQ(snes_mod_runtime_select_package_c("p", "2.0", 1), 1);
  EXPECT_EQ(rt.selections["p"].version, "2.0");
  EXPECT_TRUE(Choice("p", "c").enabled);
  EXPECT_EQ(Choice("p", "c").values["v"], "kept");
  // "a" exists only in 1.0, so selecting 2.0 leaves it in the off state set above.
  EXPECT_FALSE(Choice("p", "a").enabled);
  EXPECT_EQ(rt.last_error, "");

  // Refusals that change nothing and keep the last error.
  rt.last_error = "earlier";
  const auto before = rt.selections.size();
  const struct {
    const char* id;
    // Selecting a named package needs an exact installed version. Null or empty is refused here,
    // whereas the read-only queries take it as "the current one".
    const char* version;
  } refused[] = {{"p", nullptr}, {"p", ""}, {"p", "3.0"}, {"zz", "1.0"}};
  for (const auto& r : refused) {
    SCOPED_TRACE(std::string(r.id) + "@" + (r.version ? r.version : "(null)"));
    EXPECT_EQ(snes_mod_runtime_select_package_c(r.id, r.version, 1), 0);
    EXPECT_EQ(rt.last_error, "earlier");
    EXPECT_EQ(rt.selections.size(), before);
    EXPECT_EQ(rt.selections["p"].version, "2.0");
  }
  // A stopped runtime refuses even a pair that is installed.
  rt.initialized = false;
  EXPECT_EQ(snes_mod_runtime_select_package_c("q", "1.0", 1), 0);
  EXPECT_FALSE(Choice("q", "m").enabled);
}

TEST_F(SelectCommit, ASelectionThatWouldNotPlayIsRolledBackWhole) {
  Install(dir_.path(), "good", "1.0", Manifest("good", "1.0", "G", Feature("g", false)));
  Install(dir_.path(), "other", "1.0", OtherRom("other", "1.0", Feature("o", false)));
  Start();
  Corvane::Runtime& rt = Corvane::state();
  // Turned on first, so that the rollback has a real choice to preserve.
  ASSERT_EQ(snes_mod_runtime_select_package_c("good", "1.0", 1), 1);
  const auto before = rt.selections;
  // The package targets another ROM digest, so the new choices fail validation and the earlier
  // ones are put back.
  EXPECT_EQ(snes_mod_runtime_select_package_c("other", "1.0", 1), 0);
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "Package cannot be activated by this build.");
  EXPECT_TRUE(Choice("good", "g").enabled);
  EXPECT_FALSE(Choice("other", "o").enabled);
  // Choice() above would add an entry for "other" if it were missing. Equal sizes therefore also
  // rely on the snapshot already holding one.
  EXPECT_EQ(rt.selections.size(), before.size());
  EXPECT_TRUE(rt.validation.valid);  // describes the restored choices
  EXPECT_TRUE(rt.validation.diagnostics.empty());
}

// In this table the first 512 bytes are skipped when the size is 512 more than a multiple of
// 32768: 1311232 = 40 * 32768 + 512, 33280 = 32768 + 512, and 512 itself, which leaves nothing to
// hash. 1310720 is exactly 40 * 32768, and 511 and 33281 each miss by one byte, so those files are
// hashed whole.
TEST_F(SelectCommit, RomFileIsHashedWithoutACopierHeader) {
  const struct {
    size_t size;
    size_t skip;
  } cases[] = {{1311232, 512}, {1310720, 0}, {512, 512}, {511, 0}, {33280, 512}, {33281, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string rom(c.size, '\0');
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<char>(i * 31 + 7);
    const std::string path = dir_.file("game.sfc");
    kit::WriteFile(path, rom);
    Start(Sha(rom.substr(c.skip)));
    EXPECT_EQ(snes_mod_runtime_commit_c(path.c_str()), 1) << snes_mod_runtime_last_error_c();
    // The opposite reading must fail: the whole file where a header should be skipped, a shortened
    // one where it should not. The 511-byte file loses one byte instead, because substr(512) would
    // throw past its end.
    Start(Sha(c.skip ? rom : rom.substr(rom.size() >= 512 ? 512 : 1)));
    EXPECT_EQ(snes_mod_runtime_commit_c(path.c_str()), 0);
    EXPECT_STREQ(snes_mod_runtime_last_error_c(), "The selected ROM does not match this mod catalog target.");
  }
  Start();
  EXPECT_EQ(snes_mod_runtime_commit_c(dir_.file("absent.sfc").c_str()), 0);
  EXPECT_EQ(std::string(snes_mod_runtime_last_error_c()), "cannot open " + dir_.file("absent.sfc"));
  // The success also clears the "cannot open" message left by the call before.
  EXPECT_EQ(snes_mod_runtime_commit_c(nullptr), 1);  // no ROM check
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "");
}

// Needed only so that "commit.plugin" is a registered id; the test reads the recorded plan and
// does not activate it.
int commit_plugin() { return 1; }

TEST_F(SelectCommit, CommitWritesTheSelectionsAndRecordsThePlan) {
  ASSERT_EQ(snes_mod_register_activation_plugin("commit.plugin", commit_plugin), 1);
  // "f" is on by default and its plugin is registered. "g" is off and names a plugin that is not,
  // which does no harm until "g" is switched on.
  Install(dir_.path(), "p", "1.0",
          Manifest("p", "1.0", "P",
                   Feature("f", true) + "[[plugin]]\nfeature = \"f\"\nid = \"commit.plugin\"\n" + Feature("g", false) +
                       "[[plugin]]\nfeature = \"g\"\nid = \"not.built\"\n"));
  Corvane::state() = Corvane::Runtime{};
  // The ROM path does not exist, so an answer of 1 shows that a stopped runtime returns before
  // looking at it.
  EXPECT_EQ(snes_mod_runtime_commit_c("/no/such/rom"), 1);  // not started: nothing to commit
  Start();
  Corvane::Runtime& rt = Corvane::state();
  ASSERT_EQ(snes_mod_runtime_commit_c(nullptr), 1);
  EXPECT_NE(kit::ReadFile(dir_.file("state.toml")).find("id = \"f\"\nenabled = true"), std::string::npos);
  // Only the enabled feature's plugin enters the plan.
  ASSERT_EQ(rt.committed.plugins.size(), 1u);
  EXPECT_EQ(rt.committed.plugins[0].plugin_id, "commit.plugin");

  // A choice that does not validate (made behind the selection calls' back) stops the commit
  // before state.toml and the committed plan change.
  Choice("p", "g") = {true, true, {}, {}};
  std::string error;
  EXPECT_FALSE(Corvane::mod_runtime_commit({}, &error));
  EXPECT_EQ(error, "Resolve the highlighted mod conflicts before Play.");
  EXPECT_EQ(kit::ReadFile(dir_.file("state.toml")).find("id = \"g\"\nenabled = true"), std::string::npos);
  EXPECT_TRUE(rt.committed.valid);
}

// state.toml cannot be written (a folder stands at its temporary name): only a plan with a package
// in play stops. Without one the commit goes ahead and leaves the write's message for the caller;
// a file that already holds the choices is not written at all.
TEST_F(SelectCommit, AnUnwritableStateStopsOnlyAPlanWithAPackageInPlay) {
  Install(dir_.path(), "p", "1.0", Manifest("p", "1.0", "P", Feature("f", false)));
  const struct {
    const char* name;
    bool enabled;
    bool saved_before;
    int answer;
    const char* error;
  } cases[] = {
      {"nothing in play", false, false, 1, "cannot write mod state: Is a directory"},
      {"a package in play", true, false, 0, "cannot write mod state: Is a directory"},
      {"a package in play, choices already saved", true, true, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder. Leftovers must go before Start, which reads state.toml, and
    // before the commit in the third case, which needs the temporary name free.
    fs::remove_all(dir_.file("state.toml"));
    fs::remove_all(dir_.file("state.toml.tmp"));
    Start();
    Corvane::Runtime& rt = Corvane::state();
    ASSERT_EQ(snes_mod_runtime_select_package_c("p", "1.0", c.enabled ? 1 : 0), 1);
    if (c.saved_before) {
      // Saves the choices while writing still works, so the later commit finds nothing to write
      // and never meets the obstacle.
      ASSERT_EQ(snes_mod_runtime_commit_c(nullptr), 1) << snes_mod_runtime_last_error_c();
    }
    // A folder under this name makes opening it as a file fail with "Is a directory".
    fs::create_directory(dir_.file("state.toml.tmp"));
    // Used as a marker: recording a new plan sets it to true again, so it tells whether the commit
    // got that far.
    rt.committed.valid = false;
    EXPECT_EQ(snes_mod_runtime_commit_c(nullptr), c.answer);
    EXPECT_STREQ(snes_mod_runtime_last_error_c(), c.error);
    EXPECT_EQ(rt.committed.valid, c.answer == 1) << "the plan is recorded only when committed";
  }
}

TEST_F(SelectCommit, TheFirstChosenMsuPackIsHandedOn) {
  // "a" has an optional pack left unchosen, so "b"'s chosen pack is the first; "c"'s comes later.
  for (const char* id : {"a", "b", "c"})
    Install(dir_.path(), id, "1.0", Manifest(id, "1.0", "M", Feature("music", true, MsuPack("music", "pack"))));
  // The chosen folders must exist, since a missing one makes the commit fail.
  fs::create_directories(dir_.file("b-pack"));
  fs::create_directories(dir_.file("c-pack"));
  Start();
  Choice("b", "music").resources["pack"] = dir_.file("b-pack");
  Choice("c", "music").resources["pack"] = dir_.file("c-pack");
  ASSERT_EQ(snes_mod_runtime_commit_c(nullptr), 1) << snes_mod_runtime_last_error_c();
  // Asserted first because a std::string must not be built from a null pointer on the next line.
  ASSERT_NE(getenv("CORVANE_MSU1"), nullptr);
  EXPECT_EQ(std::string(getenv("CORVANE_MSU1")), dir_.file("b-pack"));

  // No enabled pack: the variable goes away.
  ASSERT_EQ(snes_mod_runtime_select_package_c(nullptr, nullptr, 0), 1);
  ASSERT_EQ(snes_mod_runtime_commit_c(nullptr), 1);
  EXPECT_EQ(getenv("CORVANE_MSU1"), nullptr);
}

// Shows the order inside commit: state.toml is written, the plan is recorded, and only then is the
// pack folder checked. A failure in that last step undoes neither of the first two.
TEST_F(SelectCommit, AMissingPackFolderFailsAfterTheSelectionsAreWritten) {
  Install(dir_.path(), "m", "1.0", Manifest("m", "1.0", "M", Feature("music", true, MsuPack("music", "pack"))));
  Start();
  // An old value that must survive, since the failing commit may neither replace nor remove it.
  setenv("CORVANE_MSU1", "before", 1);
  Choice("m", "music").resources["pack"] = dir_.file("gone");
  Corvane::state().committed.valid = false;
  EXPECT_EQ(snes_mod_runtime_commit_c(nullptr), 0);
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "Folder not found");
  EXPECT_NE(kit::ReadFile(dir_.file("state.toml")).find(dir_.file("gone")), std::string::npos);
  EXPECT_TRUE(Corvane::state().committed.valid);  // replaced before the pack step
  EXPECT_STREQ(getenv("CORVANE_MSU1"), "before");
}

TEST_F(SelectCommit, FeatureSwitchRevalidatesWithoutRollback) {
  // Targets another ROM, so switching the feature on is certain to make the choices invalid.
  Install(dir_.path(), "p", "1.0", OtherRom("p", "1.0", Feature("f", false)));
  Start();
  Corvane::Runtime& rt = Corvane::state();
  // Planted to show that the three refused calls below leave the last error alone.
  rt.last_error = "earlier";
  EXPECT_EQ(Corvane::provider_feature_enable("p", "nope", true), 0);
  EXPECT_EQ(Corvane::provider_feature_enable(nullptr, "f", true), 0);
  EXPECT_EQ(Corvane::provider_feature_enable("zz", "f", true), 0);
  EXPECT_EQ(rt.last_error, "earlier");
  // Answers 1 although the result does not validate. Package selection would have restored the old
  // choices; here the feature stays on and only validation.valid tells of the problem.
  EXPECT_EQ(Corvane::provider_feature_enable("p", "f", true), 1);
  EXPECT_TRUE(Choice("p", "f").enabled);
  EXPECT_TRUE(Choice("p", "f").enabled_set);
  EXPECT_FALSE(rt.validation.valid);
  // A switch that is accepted clears the last error even when validation fails, so callers must
  // look at the validation result as well.
  EXPECT_EQ(rt.last_error, "");
}

}  // namespace
