// Mod sets between peers on a real mods root: which presentation-only claims count (registered
// presentation plugins, nothing shipped but manifests, folder links not followed, the outcome kept
// until the next start), the cosmetic allowlist's entries, the effective set text, the check's
// codes, adoption (what it switches off, what it refuses, what it saves) and the plan rows.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/temp_dir.h"
#include "mods/mod_lifecycle.h"
#include "mods/mod_runtime.h"
#include "mods/mod_state.h"
#include "mods_tree.h"

namespace {
namespace fs = std::filesystem;
using modtest::Manifest;

const std::string kRom(64, '0');

int Cosmetic() { return 1; }
int Activation() { return 1; }

// A manifest body with one feature that claims to be presentation only and is bound to the given
// plugin; whether the claim holds depends on how that plugin was registered.
std::string Look(const char* plugin, const char* enabled = "true") {
  return std::string("[[feature]]\nid = \"look\"\nname = \"Look\"\npresentation_only = true\ndefault_enabled = ") + enabled +
         "\n[[plugin]]\nfeature = \"look\"\nid = \"" + plugin + "\"\n";
}

// Option b stands before a on purpose: the set text lists a first, so its order does not come from
// the manifest. Main is on by default and extra is off. An option without a type shows up as
// false, and the resource r never appears in the set text.
const std::string kAlpha =
    "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
    "[[feature]]\nid = \"extra\"\nname = \"Extra\"\n"
    "[[option]]\nfeature = \"main\"\nid = \"b\"\nlabel = \"B\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 1\ndefault = 5\n"
    "[[option]]\nfeature = \"main\"\nid = \"a\"\nlabel = \"A\"\n"
    "[[option]]\nfeature = \"extra\"\nid = \"c\"\nlabel = \"C\"\n"
    "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nformat = \"file\"\nrequired = false\n";

// Builds a mods root in a temporary folder and runs the mod runtime on it. SetUp registers one
// plugin of each kind and installs alpha, which affects the simulation, and cosm, which claims not
// to; a test may install more packages and then calls Start, which reads the root. From there the
// tests compare the text of the local set with that of a peer, through Check, which only answers,
// or Adopt, which changes the selections. The runtime is global, so tests reach into
// Corvane::state() directly.
class ModSets : public ::testing::Test {
 protected:
  void SetUp() override {
    // This runs for each test, so when tests share a process a repeated registration must answer 1
    // as well.
    ASSERT_EQ(snes_mod_register_presentation_plugin("test.cosmetic", Cosmetic), 1);
    ASSERT_EQ(snes_mod_register_activation_plugin("test.activation", Activation), 1);
    root_ = dir_.path() + "/mods";
    modtest::Install(root_, "alpha", "1.0", Manifest("alpha", "1.0", "Alpha", kAlpha));
    modtest::Install(root_, "cosm", "1.0", Manifest("cosm", "1.0", "Cosm", Look("test.cosmetic")));
  }
  // Can be called again in the same test; that is how a restart over a changed root is tried.
  void Start() {
    std::string error;
    ASSERT_TRUE(Corvane::mod_runtime_initialize(root_, "dorvak", kRom, &error)) << error;
  }
  static std::string Set() {
    char buf[8192];
    // The call answers the length of the full text, so equality with strlen also proves that the
    // text was not cut to the buffer.
    const int n = snes_mod_runtime_effective_set_c(buf, sizeof buf);
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
    return buf;
  }
  static std::string Digest(const char* id) {
    // 64 digits and the terminator.
    char buf[65] = {};
    EXPECT_EQ(snes_mod_runtime_package_digest_c(id, nullptr, buf, sizeof buf), 1);
    return buf;
  }
  static int Check(const std::string& peer, std::string* message) {
    char buf[256];
    const int code = snes_mod_runtime_check_set_c(peer.c_str(), buf, sizeof buf);
    *message = buf;
    return code;
  }
  static int Adopt(const char* peer, std::string* message) {
    char buf[256];
    const int code = snes_mod_runtime_adopt_set_c(peer, buf, sizeof buf);
    *message = buf;
    return code;
  }
  std::string PackageDir(const std::string& id) { return root_ + "/packages/" + id + "/1.0"; }

  kit::TempDir dir_{"mod_sets"};
  std::string root_;
};

TEST_F(ModSets, AllowlistEntries) {
  Start();
  const std::string digest = Digest("cosm");
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string wrong = digest;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  // The two expected texts: an exempt cosm drops out of the set, an unapproved one is listed like
  // any other mod. Options come sorted by id.
  const std::string with = "alpha@1.0/main a=false b=5\n";
  const std::string without = with + "cosm@1.0/look\n";
  struct Case {
    std::string allow;
    bool exempt;
  };
  // Entries are separated by semicolons, and blanks around their parts and empty entries are
  // ignored. Id and version must match exactly, case included. A digest after # narrows the entry
  // to one content: its letter case does not matter, but 63 of the 64 digits are not enough. One
  // matching entry suffices, even beside one with a wrong digest.
  const Case cases[] = {
      {"", false},
      {"cosm@1.0", true},
      {"  cosm@1.0\t", true},
      {"other@1;;cosm@1.0;", true},
      {"Cosm@1.0", false},
      {"cosm@1.1", false},
      {"cosm@1.0#" + digest, true},
      {"cosm@1.0#" + upper, true},
      {" cosm@1.0 # " + digest + " ", true},
      {"cosm@1.0#" + wrong, false},
      {"cosm@1.0#" + digest.substr(0, 63), false},
      {"cosm@1.0#" + wrong + ";cosm@1.0", true},
  };
  for (const Case& c : cases) {
    snes_mod_runtime_set_cosmetic_allow_c(c.allow.c_str());
    char got[512];
    // The list is handed back as it was set, blanks and empty entries included.
    EXPECT_EQ(snes_mod_runtime_get_cosmetic_allow_c(got, sizeof got), static_cast<int>(c.allow.size()));
    EXPECT_EQ(got, c.allow);
    EXPECT_EQ(Set(), c.exempt ? with : without) << c.allow;
    char listing[512];
    snes_mod_runtime_exempted_packages_c(listing, sizeof listing);
    EXPECT_EQ(std::string(listing), c.exempt ? "cosm@1.0#" + digest + "\n" : "") << c.allow;
    // The counterpart of the exempted list: a claim that qualifies but has no matching entry is
    // named here, so cosm is in exactly one of the two.
    snes_mod_runtime_unapproved_cosmetics_c(listing, sizeof listing);
    EXPECT_EQ(std::string(listing), c.exempt ? "" : "cosm@1.0/look\n") << c.allow;
  }
}

TEST_F(ModSets, ClaimsNeedPresentationPluginsAndNothingButManifests) {
  // Bound to a plugin that is registered, but for activation, so the claim must fail although its
  // package is otherwise like cosm.
  modtest::Install(root_, "fake", "1.0", Manifest("fake", "1.0", "Fake", Look("test.activation")));
  modtest::Install(root_, "dirty", "1.0", Manifest("dirty", "1.0", "Dirty", Look("test.cosmetic")));
  fs::create_directories(PackageDir("dirty") + "/sub");
  // An empty file in a subfolder is enough to spoil the claim.
  ASSERT_TRUE(kit::WriteFile(PackageDir("dirty") + "/sub/data.bin", ""));
  // A folder link to files elsewhere is not walked; a nested manifest.toml is fine.
  kit::TempDir elsewhere("elsewhere");
  ASSERT_TRUE(kit::WriteFile(elsewhere.file("big.bin"), "x"));
  modtest::Install(root_, "linked", "1.0", Manifest("linked", "1.0", "Linked", Look("test.cosmetic")));
  fs::create_directory_symlink(elsewhere.path(), PackageDir("linked") + "/assets");
  fs::create_directories(PackageDir("linked") + "/nested");
  ASSERT_TRUE(kit::WriteFile(PackageDir("linked") + "/nested/manifest.toml", ""));
  Start();
  // All four are allowed, so what still appears in the set is there because its claim was refused,
  // not for want of an entry.
  snes_mod_runtime_set_cosmetic_allow_c("fake@1.0;dirty@1.0;linked@1.0;cosm@1.0");
  const std::string fake_log =
      "mods: fake/look claims presentation_only, but this build does not classify plugin 'test.activation' as "
      "presentation -- the claim is refused and the feature is treated as simulation-affecting\n";
  const std::string dirty_log =
      "mods: dirty claims presentation_only but ships files beyond its manifest -- the claim is refused\n";
  // The first round sees the stray file and removes it; the second must give the same set and the
  // same messages. Its own remove finds nothing, which is no error.
  for (int round = 0; round < 2; ++round) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Set(), "alpha@1.0/main a=false b=5\ndirty@1.0/look\nfake@1.0/look\n");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(fake_log), std::string::npos) << log;
    EXPECT_NE(log.find(dirty_log), std::string::npos) << log;  // logged at every refusal
    EXPECT_EQ(log.find("mods: linked"), std::string::npos) << log;
    // The outcome of the walk is kept: removing the file changes nothing until the next start.
    fs::remove(PackageDir("dirty") + "/sub/data.bin");
  }
  // The new start drops the kept outcome, so dirty is walked again, now qualifies, and leaves the
  // set.
  Start();
  snes_mod_runtime_set_cosmetic_allow_c("dirty@1.0");
  EXPECT_EQ(Set().find("dirty"), std::string::npos);
}

TEST_F(ModSets, EffectiveSetText) {
  Start();
  // Nothing enabled on either side.
  ASSERT_EQ(snes_mod_runtime_select_package_c(nullptr, nullptr, 0), 1);
  EXPECT_EQ(Set(), "(none)\n");
  std::string message;
  EXPECT_EQ(Check("(none)\n", &message), 0);
  EXPECT_EQ(message, "");

  ASSERT_EQ(Corvane::provider_feature_enable("alpha", "main", true), 1);
  ASSERT_EQ(Corvane::provider_feature_enable("alpha", "extra", true), 1);
  // Written straight into the selection, past the setters, to show that the text takes the stored
  // value before the default of 5.
  Corvane::state().selections["alpha"].features["main"].values["b"] = "7";
  // Features follow the manifest, main before extra, unlike the options, which are sorted.
  EXPECT_EQ(Set(), "alpha@1.0/main a=false b=7\nalpha@1.0/extra c=false\n");
  char small[8];
  // The two lines are 27 and 24 characters, 51 in all. The answer is that full length although
  // only seven characters and the terminator fit.
  EXPECT_EQ(snes_mod_runtime_effective_set_c(small, sizeof small), 51);
  EXPECT_STREQ(small, "alpha@1");

  // A blank runtime with nothing loaded gives the same text as an empty selection.
  Corvane::state() = Corvane::Runtime{};
  EXPECT_EQ(Set(), "(none)\n");
}

TEST_F(ModSets, CheckCodes) {
  modtest::Install(root_, "alpha", "2.0", Manifest("alpha", "2.0", "Alpha", kAlpha));
  Start();
  // The last argument turns on the package's features, extra too, although it is off by default; 0
  // turns cosm off, so the allowlist has no part in this test.
  ASSERT_EQ(snes_mod_runtime_select_package_c("alpha", "1.0", 1), 1);
  ASSERT_EQ(snes_mod_runtime_select_package_c("cosm", "1.0", 0), 1);
  const std::string local = "alpha@1.0/main a=false b=5\nalpha@1.0/extra c=false\n";
  ASSERT_EQ(Set(), local);
  struct Case {
    std::string peer;
    int code;
    std::string message;
  };
  // Code 1 is a missing mod, 2 a missing version, 3 any other difference and 0 equality. The whole
  // text is compared, so a lost final newline already differs. Lines without both @ and / are
  // skipped, as is a word without =, so the fourth case gets as far as zeta. Version 2.0 is
  // installed but not selected, which is enough to reach the feature check. b=11 exceeds the
  // maximum of 10, while b=6 is possible and merely different.
  const Case cases[] = {
      {local, 0, ""},
      {local.substr(0, local.size() - 1), 3, "your selection differs; match the host's"},
      {"alpha@1.0/main b=6\n", 3, "your selection differs; match the host's"},
      {"\n(none)\nno-at-sign\nx@no-slash\nzeta@1.0/main\n", 1, "missing mod: zeta"},
      {"alpha@3.0/main\n", 2, "alpha needs version 3.0"},
      {"alpha@2.0/other\n", 3, "alpha has no feature other"},
      {"alpha@1.0/main zz=1\n", 3, "alpha has no option zz"},
      {"alpha@1.0/main b=11\n", 3, "b=11 not available here"},
      {"alpha@1.0/main plain b=6\n", 3, "your selection differs; match the host's"},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(Check(c.peer, &message), c.code) << c.peer;
    EXPECT_EQ(message, c.message) << c.peer;
  }
  char buf[64];
  EXPECT_EQ(snes_mod_runtime_check_set_c(nullptr, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "no set supplied");
}

TEST_F(ModSets, LocalSetOverTheLimitCannotBeCompared) {
  std::string features;
  for (int i = 0; i < 45; ++i)
    features += "[[feature]]\nid = \"feature-with-a-long-name-" + std::to_string(100 + i) + std::string(60, 'x') +
                "\"\nname = \"F\"\ndefault_enabled = true\n";
  modtest::Install(root_, "big", "1.0", Manifest("big", "1.0", "Big", features));
  Start();
  ASSERT_GT(Set().size(), 4095u);
  std::string message;
  // The local size is judged even against an empty peer set, and adoption stops at the same check.
  EXPECT_EQ(Check("(none)\n", &message), 4);
  EXPECT_EQ(message, "local mod set too large to compare");
  EXPECT_EQ(Adopt("(none)\n", &message), 4);
  EXPECT_EQ(message, "local mod set too large to compare");
}

TEST_F(ModSets, AdoptionSwitchesOffRefusesAndSaves) {
  Start();
  snes_mod_runtime_set_cosmetic_allow_c("cosm@1.0");
  const std::string state_file = root_ + "/state.toml";
  std::string message;

  // Code 2: nothing changes, nothing is written.
  EXPECT_EQ(Adopt("alpha@9.9/main\n", &message), 2);
  EXPECT_EQ(message, "alpha needs version 9.9");
  // No state file exists until an adoption succeeds, so its absence proves that nothing was saved.
  EXPECT_FALSE(fs::exists(state_file));
  EXPECT_EQ(Set(), "alpha@1.0/main a=false b=5\n");

  // An unknown option: every non-exempt feature is off first, then the option fails.
  ASSERT_EQ(Corvane::provider_feature_enable("alpha", "extra", true), 1);
  EXPECT_EQ(Adopt("alpha@1.0/extra zz=1\n", &message), 3);
  EXPECT_EQ(message, "could not set zz=1");
  // The failed adoption is not rolled back: main stays off, and extra is on because its line had
  // been applied up to the bad option.
  EXPECT_EQ(Set(), "alpha@1.0/extra c=false\n");
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("cosm", "look"), 1);  // exempt: kept
  EXPECT_FALSE(fs::exists(state_file));

  // A peer text never sets a resource path.
  EXPECT_EQ(Adopt("alpha@1.0/main r=/etc/passwd\n", &message), 3);
  EXPECT_EQ(message, "could not set r=/etc/passwd");
  EXPECT_TRUE(Corvane::state().selections["alpha"].features["main"].resources.empty());

  // A refused value leaves its reason in the last error.
  EXPECT_EQ(Adopt("alpha@1.0/main b=99\n", &message), 3);
  EXPECT_EQ(message, "could not set b=99");
  EXPECT_STRNE(snes_mod_runtime_last_error_c(), "");

  // A set that passes: adopted, saved, then equal.
  const std::string peer = "alpha@1.0/main a=true b=3\n";
  // Starts from what the failed attempts left behind and must still end exactly at the peer's set,
  // with the values from its line.
  EXPECT_EQ(Adopt(peer.c_str(), &message), 0);
  EXPECT_EQ(message, "");
  EXPECT_EQ(Set(), peer);
  EXPECT_TRUE(fs::exists(state_file));
  EXPECT_EQ(Check(peer, &message), 0);
  EXPECT_EQ(Adopt(nullptr, &message), 3);
  EXPECT_EQ(message, "no set supplied");
}

TEST_F(ModSets, PlanRows) {
  modtest::Install(root_, "beta", "1.0", Manifest("beta", "1.0", "Beta", "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"));
  // The 64-character name is there for the name check at the end; the two features share one row.
  modtest::Install(root_, "gamma", "1.0",
                   Manifest("gamma", "1.0", std::string(64, 'n'), "[[feature]]\nid = \"g1\"\nname = \"G\"\ndefault_enabled = true\n"
                                                                  "[[feature]]\nid = \"g2\"\nname = \"G\"\ndefault_enabled = true\n"));
  Start();
  snes_mod_runtime_set_cosmetic_allow_c("cosm@1.0");
  PlanRow rows[8];
  EXPECT_EQ(snes_mod_runtime_plan_rows_c(rows, 0), 0);
  EXPECT_EQ(snes_mod_runtime_plan_rows_c(nullptr, 8), 0);
  // The answer is the number of rows written, not the number there are: room for one gives 1, the
  // first by id.
  ASSERT_EQ(snes_mod_runtime_plan_rows_c(rows, 1), 1);
  EXPECT_STREQ(rows[0].id, "alpha");
  ASSERT_EQ(snes_mod_runtime_plan_rows_c(rows, 8), 3);  // cosm is exempt: no row
  EXPECT_STREQ(rows[0].features, "main");
  EXPECT_STREQ(rows[1].id, "beta");
  EXPECT_STREQ(rows[1].name, "Beta");
  EXPECT_STREQ(rows[2].id, "gamma");
  EXPECT_STREQ(rows[2].version, "1.0");
  // A name that is too long for its field is left empty, not cut.
  EXPECT_STREQ(rows[2].name, "");
  EXPECT_STREQ(rows[2].features, "g1,g2");
}

}  // namespace
