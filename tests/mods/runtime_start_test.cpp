// Starting the mod runtime: the target identity check, the catalogue and state.toml read from a
// real root, a fresh record on every start, and what the C entry leaves in the last-error text.
#include "mods/mod_lifecycle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kit/temp_dir.h"
#include "mods/mod_runtime.h"
#include "mods/mod_state.h"
#include "mods_tree.h"

namespace {
namespace fs = std::filesystem;
using modtest::Install;
using modtest::Manifest;

// A well-formed digest: 64 digits and no upper-case letter. Manifests made by Manifest() target
// the same value, so packages installed here can validate.
const std::string kRom(64, '0');

// There is no SetUp, because initialization itself begins from a fresh record; only the state left
// behind needs clearing.
class RuntimeStart : public ::testing::Test {
 protected:
  void TearDown() override { Corvane::state() = Corvane::Runtime{}; }
  kit::TempDir dir_{"start"};
};

TEST_F(RuntimeStart, TargetIdentityMustBeAGameAndALowerCaseDigest) {
  // Each string breaks one rule only: the first has the right length but the wrong case, the
  // second has valid digits but is one short.
  std::string upper(64, 'A'), short_digest(63, '0');
  const struct {
    const char* name;
    const char* game;
    const char* digest;
    int result;
  } cases[] = {
      {"valid", "dorvak", kRom.c_str(), 1},
      {"upper-case hex", "dorvak", upper.c_str(), 0},
      {"63 digits", "dorvak", short_digest.c_str(), 0},
      {"empty game", "", kRom.c_str(), 0},
      {"null game", nullptr, kRom.c_str(), 0},
      {"null digest", "dorvak", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(snes_mod_runtime_initialize_c(dir_.path().c_str(), c.game, c.digest), c.result);
    // The valid case runs first, so the refusals after it also show that a refused start turns off
    // a runtime that was already running.
    EXPECT_EQ(Corvane::state().initialized, c.result == 1);
    // A refused identity leaves the last-error text empty. The reason is given only through the
    // error argument of the C++ call, checked after the loop.
    EXPECT_STREQ(snes_mod_runtime_last_error_c(), "");
  }
  std::string error;
  EXPECT_FALSE(Corvane::mod_runtime_initialize(dir_.path(), "dorvak", upper, &error));
  EXPECT_EQ(error, "invalid SNES mod target identity");
}

TEST_F(RuntimeStart, ReadsTheCatalogueAndTheSelectionsAndValidates) {
  Install(dir_.path(), "p", "1.0", Manifest("p", "1.0"));
  Install(dir_.path(), "p", "2.0", Manifest("p", "2.0"));
  // Chooses the lower of the two installed versions, so the 1.0 found below must come from this
  // file and not from a default.
  kit::WriteFile(dir_.file("state.toml"),
                 "format_version = 1\n[[package]]\nid = \"p\"\nversion = \"1.0\"\n"
                 "[[feature]]\npackage_id = \"p\"\nid = \"main\"\nenabled = true\n");
  ASSERT_EQ(snes_mod_runtime_initialize_c(dir_.path().c_str(), "dorvak", kRom.c_str()), 1);
  Corvane::Runtime& rt = Corvane::state();
  EXPECT_TRUE(rt.initialized);
  EXPECT_EQ(rt.packages["p"].size(), 2u);
  EXPECT_EQ(rt.selections["p"].version, "1.0");
  // A feature line in state.toml counts as an explicit choice, not as a default.
  EXPECT_TRUE(rt.selections["p"].features["main"].enabled_set);
  EXPECT_TRUE(rt.validation.valid);
}

TEST_F(RuntimeStart, ASecondStartBeginsFromAFreshRecord) {
  ASSERT_EQ(snes_mod_runtime_initialize_c(dir_.path().c_str(), "dorvak", kRom.c_str()), 1);
  // The reference stays usable across the second start because the record is replaced in place.
  Corvane::Runtime& rt = Corvane::state();
  // Each field gets a value that a new record would not have, so one that survives the second
  // start shows up below.
  rt.cosmetic_allow = "p";
  rt.digest_cache["p@1"] = "x";
  rt.claim_cache["p@1"] = true;
  rt.selections["gone"].version = "9";
  rt.committed.valid = false;
  ASSERT_EQ(snes_mod_runtime_initialize_c(dir_.path().c_str(), "dorvak", kRom.c_str()), 1);
  EXPECT_TRUE(rt.cosmetic_allow.empty());
  EXPECT_TRUE(rt.digest_cache.empty());
  EXPECT_TRUE(rt.claim_cache.empty());
  EXPECT_TRUE(rt.selections.empty());
  EXPECT_TRUE(rt.committed.valid);
}

TEST_F(RuntimeStart, FailuresKeepTheReasonAndLeaveTheRuntimeStopped) {
  // A manifest in the wrong folder: the scan's message.
  Install(dir_.path(), "p", "1.0", Manifest("q", "1.0"));
  // The folder is named "p" while its manifest says "q".
  EXPECT_EQ(snes_mod_runtime_initialize_c(dir_.path().c_str(), "dorvak", kRom.c_str()), 0);
  EXPECT_FALSE(Corvane::state().initialized);
  EXPECT_NE(std::string(snes_mod_runtime_last_error_c()).find("package directory does not match manifest"),
            std::string::npos);
  std::string error;
  EXPECT_FALSE(Corvane::mod_runtime_initialize(dir_.path(), "dorvak", kRom, &error));
  // Here the argument and the stored last error carry the same text, unlike the identity refusal.
  EXPECT_EQ(error, Corvane::state().last_error);

}

TEST_F(RuntimeStart, ANullRootIsTheRelativeModsFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_.path());
  // The working directory belongs to the whole process, so the results are copied and the old
  // directory restored before anything is checked.
  const int started = snes_mod_runtime_initialize_c(nullptr, "dorvak", kRom.c_str());
  const fs::path root = Corvane::state().root;
  fs::current_path(before);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(root, fs::path("mods"));
  // The start itself creates mods/packages. The check uses the full path because the working
  // directory has already changed back.
  EXPECT_TRUE(fs::is_directory(fs::path(dir_.path()) / "mods" / "packages"));
}

}  // namespace
