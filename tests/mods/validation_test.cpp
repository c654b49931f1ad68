// The validation pass over real catalogues on disk, and the check of a chosen resource file or
// folder on real files, symbolic links included.
#include "mods/mod_validate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kit/temp_dir.h"
#include "mods/mod_lifecycle.h"
#include "mods/mod_runtime.h"
#include "mods_tree.h"

namespace {
namespace fs = std::filesystem;
using modtest::Install;
using modtest::Manifest;

// Installs small packages in a temporary folder, starts the mod runtime on them and checks the
// plugins and diagnostics that validation leaves in Corvane::state(). Feature, Plugin and Resource
// each return a piece of manifest text, which Manifest wraps and Install puts on disk. Start then
// initializes the runtime and hands back the result. A test that edits selections afterwards must
// call refresh_validation to see the effect. The final test needs no runtime and passes single
// resources straight to validate_resource_file.
const std::string kRom(64, '0');

// Both functions do the same, so only their addresses tell them apart. The plugin test compares
// the pointer to see that an id led to the function registered for it.
int activate_v1() { return 1; }
int activate_v2() { return 1; }

std::string Feature(const std::string& id, bool on, const std::string& extra = "") {
  return "[[feature]]\nid = \"" + id + "\"\nname = \"F\"\ndefault_enabled = " + (on ? "true" : "false") + "\n" + extra;
}
// Every piece opens its own table header and ends in a newline, and it names its feature by id, so
// pieces can be joined with a plain +.
std::string Plugin(const std::string& feature, const std::string& id) {
  return "[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\n";
}
std::string Resource(const std::string& feature, const std::string& id, bool required,
                     const std::string& format = "file") {
  return "[[resource]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"R\"\nformat = \"" + format +
         "\"\nrequired = " + (required ? "true" : "false") + "\n";
}
// A manifest whose one target names another ROM of the same game.
std::string OtherRom(const std::string& id, const std::string& extra) {
  std::string text = Manifest(id, "1.0", "P", extra);
  // This relies on Manifest having written kRom as the target's digest. Without it, find returns
  // npos and replace throws std::out_of_range.
  text.replace(text.find(kRom), 64, std::string(64, 'f'));
  return text;
}

class Validation : public ::testing::Test {
 protected:
  // Registered by each test rather than before main; a second registration of the same function is
  // accepted.
  void SetUp() override {
    ASSERT_EQ(snes_mod_register_activation_plugin("val.a", activate_v1), 1);
    ASSERT_EQ(snes_mod_register_activation_plugin("val.b", activate_v2), 1);
  }
  // The runtime is global, so it is replaced by an empty one; otherwise the packages and
  // selections of one test would reach the next.
  void TearDown() override { Corvane::state() = Corvane::Runtime{}; }
  // The reference points into the global runtime, so its contents change with the next
  // refresh_validation and are reset by TearDown. Initialization is expected to succeed even when
  // the validation result is invalid.
  const ValidationResult& Start() {
    std::string error;
    EXPECT_TRUE(Corvane::mod_runtime_initialize(dir_.path(), "dorvak", kRom, &error)) << error;
    return Corvane::state().validation;
  }
  kit::TempDir dir_{"validate"};
};

TEST_F(Validation, NothingEnabledIsValidAndEmpty) {
  // No function is registered as missing.one, so a diagnostic would appear if the plugins of a
  // disabled feature were looked at.
  Install(dir_.path(), "p", "1.0", Manifest("p", "1.0", "P", Feature("f", false) + Plugin("f", "missing.one")));
  const ValidationResult& v = Start();
  EXPECT_TRUE(v.valid);
  EXPECT_TRUE(v.diagnostics.empty());
  EXPECT_TRUE(v.plugins.empty());
  // The pass recorded the package and the feature it looked at.
  ASSERT_EQ(Corvane::state().selections.count("p"), 1u);
  // The count above comes first because operator[] would itself create the entry for "p" and hide
  // that the pass had not.
  EXPECT_EQ(Corvane::state().selections["p"].version, "1.0");
  EXPECT_EQ(Corvane::state().selections["p"].features.count("f"), 1u);
}

TEST_F(Validation, AnotherRomGivesOneTargetDiagnosticAndNothingElse) {
  Install(dir_.path(), "p", "1.0",
          OtherRom("p", Feature("f", true) + Resource("f", "rom", true) + Plugin("f", "missing.one")));
  // The feature has three faults: a foreign target, a required resource without a choice and an
  // unregistered plugin. Only the first is reported, so a target mismatch ends the checks of that
  // feature.
  const ValidationResult& v = Start();
  EXPECT_FALSE(v.valid);
  ASSERT_EQ(v.diagnostics.size(), 1u);
  const Corvane::Diagnostic& d = v.diagnostics[0];
  EXPECT_EQ(d.package_id, "p");
  EXPECT_EQ(d.feature_id, "f");
  // A key is the kind of problem, a colon and its subject: here the game name given to Start,
  // elsewhere a resource or plugin id.
  EXPECT_EQ(d.key, "target:dorvak");
  EXPECT_EQ(d.message, "This feature does not support the selected stock ROM.");
  EXPECT_TRUE(d.other_package_id.empty() && d.other_feature_id.empty());
  EXPECT_TRUE(v.plugins.empty());
}

TEST_F(Validation, PluginsAreMatchedOrderedAndClaimedOnce) {
  // b before a in the manifest; the same plugin claimed by a later package; one unregistered id.
  Install(dir_.path(), "p", "1.0",
          Manifest("p", "1.0", "P", Feature("f", true) + Plugin("f", "val.b") + Plugin("f", "val.a")));
  Install(dir_.path(), "q", "1.0",
          Manifest("q", "1.0", "Q", Feature("g", true) + Plugin("g", "val.a") + Plugin("g", "not.there")));
  const ValidationResult& v = Start();
  EXPECT_FALSE(v.valid);
  // Four claims give two entries. The first claim of val.a, by p, stands and q's is dropped, while
  // not.there has no function to run. The entries are sorted by plugin id, although p lists val.b
  // first.
  ASSERT_EQ(v.plugins.size(), 2u);
  EXPECT_EQ(v.plugins[0].plugin_id, "val.a");
  EXPECT_EQ(v.plugins[0].package_id, "p");
  EXPECT_EQ(v.plugins[0].activate, &activate_v1);
  EXPECT_EQ(v.plugins[1].plugin_id, "val.b");
  // The clash over val.a is reported once from each side, the later claimant q/g first, and the
  // unregistered id adds the third.
  ASSERT_EQ(v.diagnostics.size(), 3u);
  const char* twice = "Two enabled features claim the same trusted plugin.";
  EXPECT_EQ(v.diagnostics[0].package_id + "/" + v.diagnostics[0].feature_id + ">" + v.diagnostics[0].other_package_id +
                "/" + v.diagnostics[0].other_feature_id,
            "q/g>p/f");
  EXPECT_EQ(v.diagnostics[1].package_id + "/" + v.diagnostics[1].feature_id + ">" + v.diagnostics[1].other_package_id +
                "/" + v.diagnostics[1].other_feature_id,
            "p/f>q/g");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(v.diagnostics[i].key, "plugin:val.a");
    EXPECT_EQ(v.diagnostics[i].message, twice);
  }
  EXPECT_EQ(v.diagnostics[2].key, "plugin:not.there");
  EXPECT_EQ(v.diagnostics[2].message, "The executable does not provide this trusted plugin.");
}

TEST_F(Validation, TwoFeaturesOfOnePackageClaimingOnePlugin) {
  Install(dir_.path(), "p", "1.0",
          Manifest("p", "1.0", "P",
                   Feature("f", true) + Plugin("f", "val.b") + Feature("g", true) + Plugin("g", "val.b")));
  const ValidationResult& v = Start();
  EXPECT_FALSE(v.valid);
  ASSERT_EQ(v.diagnostics.size(), 2u);
  // Package ids are the same on both sides here, so the feature ids carry the difference. The
  // later feature g is again reported first, and f keeps the plugin.
  EXPECT_EQ(v.diagnostics[0].feature_id, "g");
  EXPECT_EQ(v.diagnostics[0].other_feature_id, "f");
  EXPECT_EQ(v.diagnostics[1].feature_id, "f");
  EXPECT_EQ(v.diagnostics[1].other_feature_id, "g");
  ASSERT_EQ(v.plugins.size(), 1u);
  EXPECT_EQ(v.plugins[0].feature_id, "f");
}

TEST_F(Validation, OnlyRequiredResourcesOfEnabledFeaturesAreChecked) {
  Install(dir_.path(), "p", "1.0",
          Manifest("p", "1.0", "P",
                   Feature("f", true) + Resource("f", "need", true) + Resource("f", "maybe", false) +
                       Resource("f", "pack", true, "folder") + Feature("off", false) + Resource("off", "x", true)));
  Start();
  Corvane::Runtime& rt = Corvane::state();
  // The optional resource gets a path that does not exist, which validate_resource_file would
  // refuse. It still yields no diagnostic, since the pass skips resources that are not required.
  rt.selections["p"].features["f"].resources["maybe"] = dir_.file("missing.bin");
  Corvane::refresh_validation();
  const ValidationResult& v = rt.validation;
  EXPECT_FALSE(v.valid);
  // Of the four declared resources, "maybe" is optional and "x" belongs to a disabled feature,
  // which leaves need and pack.
  ASSERT_EQ(v.diagnostics.size(), 2u);
  EXPECT_EQ(v.diagnostics[0].key, "resource:need");
  EXPECT_EQ(v.diagnostics[0].message, "Required: select a file");
  EXPECT_EQ(v.diagnostics[1].key, "resource:pack");
  EXPECT_EQ(v.diagnostics[1].message, "Required: select a folder");

  kit::WriteFile(dir_.file("need.bin"), "data");
  rt.selections["p"].features["f"].resources["need"] = dir_.file("need.bin");
  rt.selections["p"].features["f"].resources["pack"] = dir_.path();
  // Changing a selection does not touch the stored result, so the pass has to run again before
  // valid can turn true.
  Corvane::refresh_validation();
  EXPECT_TRUE(rt.validation.valid);
  EXPECT_TRUE(rt.validation.diagnostics.empty());
}

TEST(ResourceCheck, StatusOfEveryKindOfChoice) {
  kit::TempDir dir("resource");
  kit::WriteFile(dir.file("four.bin"), "1234");
  fs::create_directory(dir.file("folder"));
  fs::create_symlink(dir.file("four.bin"), dir.file("link.bin"));
  fs::create_symlink(dir.file("folder"), dir.file("link.dir"));
  // A symbolic link can be created without its target, which gives a name that exists as a link
  // but leads to no file.
  fs::create_symlink(dir.file("gone.bin"), dir.file("dangling.bin"));
  const struct {
    const char* name;
    const char* format;
    int64_t size;
    // The flag decides only what an empty path means. Once a path is chosen it must be good, so a
    // missing file fails for an optional resource too.
    bool required;
    // An empty string names no identity. A digest changes the status text, which then puts the
    // identity check off until launch.
    const char* sha1;
    std::string path;
    bool ok;
    const char* status;
  } cases[] = {
      {"required folder, none chosen", "directory", 0, true, "", "", false, "Required: select a folder"},
      {"required file, none chosen", "bin", 0, true, "", "", false, "Required: select a file"},
      {"optional, none chosen", "folder", 0, false, "", "", true, "Not selected"},
      {"folder missing", "directory", 0, true, "", dir.file("nope"), false, "Folder not found"},
      {"folder is a file", "folder", 0, true, "", dir.file("four.bin"), false, "Folder not found"},
      {"file is a folder", "bin", 0, true, "", dir.file("folder"), false, "File not found"},
      {"file missing", "bin", 0, false, "", dir.file("nope"), false, "File not found"},
      {"dangling link", "bin", 0, true, "", dir.file("dangling.bin"), false, "File not found"},
      {"size 0 takes any size", "bin", 0, true, "", dir.file("four.bin"), true, "Selected"},
      {"size differs", "bin", 5, true, "", dir.file("four.bin"), false, "File size does not match"},
      {"size matches through a link", "bin", 4, true, "", dir.file("link.bin"), true, "Selected"},
      {"identity named", "bin", 4, true, "da39a3ee5e6b4b0d3255bfef95601890afd80709", dir.file("four.bin"), true,
       "Selected; identity verified at launch"},
      {"folder size never compared", "directory", 99, true, "", dir.file("link.dir"), true, "Selected"},
      {"format is exact", "Directory", 0, true, "", dir.file("folder"), false, "File not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Corvane::Resource r;
    r.format = c.format;
    r.size = c.size;
    r.required = c.required;
    r.normalized_sha1 = c.sha1;
    // The preset text matches no expected status, so a call that left the output alone would fail
    // its case, successes included.
    std::string status = "stale";
    EXPECT_EQ(Corvane::validate_resource_file(r, c.path, &status), c.ok);
    EXPECT_EQ(status, c.status);
  }
}

}  // namespace
