// The game's built-in translation packages: the conversion job, given the reference cartridge as
// the stock image and this test's registered English and Brazilian-Portuguese patches (their MD5s
// are compiled into the game's data for this test), writes packages that the program built without
// a digest installs, validates and activates. Their manifests target the build's digest, or without
// one the stock image's.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../host/desktop_support.h"
#include "host/base/sha256.h"
#include "kit/temp_dir.h"
#include "mods/dorvak/dorvak_ips.h"
#include "mods/dorvak/translation_data.h"
#include "mods/dorvak/translation_job.h"

namespace {
namespace fs = std::filesystem;

const std::string kImage = std::string(DORVAK_TEST_ASM_DIR) + "/asm_reference.bin";
const std::string kPatches = DORVAK_TRANSLATION_PATCHES;

std::string HexDigest(const std::string& bytes) {
  char hex[65];
  return sha256_hex(bytes.data(), bytes.size(), hex);
}

std::string Member(const std::string& zip, const std::string& name) {
  std::string out;
  if (FILE* p = popen(("unzip -p '" + zip + "' " + name).c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

class BuiltinTranslation : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = kit::ReadFile(kImage);
    ASSERT_EQ(image_.size(), 0x140000u);
    kit::WriteFile(dir_.file("game.sfc"), image_);
    mods_ = dir_.path() + "/mods/";
    // The game's own record, whatever digest this build names: each test says which it wants.
    data_ = DorvakTranslationGameData();
    data_.rom_sha256 = "";
    DorvakTranslationSetData(&data_);
  }
  void TearDown() override {
    DorvakTranslationShutdown();
    DorvakTranslationSetData(nullptr);
  }
  // Converts a registered patch into the mods folder; the archive's path, or "" on failure.
  std::string Convert(const std::string& patch, const std::string& archive) {
    if (!DorvakTranslationStart((kPatches + "/" + patch).c_str(), dir_.file("game.sfc").c_str(), mods_.c_str()))
      return "";
    while (DorvakTranslationBusy()) {
      if (DorvakTranslationPoll()) return mods_ + archive;
      SDL_Delay(1);
    }
    ADD_FAILURE() << DorvakTranslationError();
    return "";
  }
  desktop::RunResult Play(const std::string& active) {
    kit::WriteFile(dir_.file("config.ini"),
                   desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                                 {"DisableFrameDelay = 0", "DisableFrameDelay = 1"}}) +
                       "\n[ActiveMods]\n" + active + "\n");
    const std::string program = desktop::program_copy(DORVAK_UNDIGESTED_PROGRAM, dir_.path());
    return desktop::run_program(program, dir_.path(), "--config config.ini game.sfc " + std::string(desktop::kChildRole),
                                {"CORVANE_RUN_FRAMES=10"});
  }
  kit::TempDir dir_{"dorvak-builtin-translation"};
  std::string image_, mods_;
  DorvakTranslationData data_{};
};

TEST_F(BuiltinTranslation, BothPackagesInstallValidateAndActivate) {
  // The Brazilian-Portuguese package holds the patch's bytes; the English table holds none here.
  std::string ptbr = image_;
  const std::string ips = kit::ReadFile(kPatches + "/ptbr.ips");
  ASSERT_TRUE(DorvakIpsApply(reinterpret_cast<const uint8_t*>(ips.data()), ips.size(),
                             reinterpret_cast<uint8_t*>(ptbr.data()), ptbr.size()));
  struct Case {
    const char* patch;
    const char* archive;
    const char* id;
    const char* feature;
    const char* label;
    std::string translated;  // the ROM image once the package is active
  };
  const Case cases[] = {
      {"english.ips", "Dorvak_EN.snesmod", "dorvak.translation.en", "english", "English", image_},
      {"ptbr.ips", "Dorvak_PTBR.snesmod", "dorvak.translation.ptbr", "ptbr", "PT-BR", ptbr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::string archive = Convert(c.patch, c.archive);
    ASSERT_FALSE(archive.empty());
    const std::string manifest = Member(archive, "manifest.toml");
    EXPECT_NE(manifest.find(std::string("id = \"") + c.id + "\"\nversion = \"1.0\"\n"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("[[target]]\ngame_id = \"dorvak-jp\"\nrom_sha256 = \"" + HexDigest(image_) + "\"\n"),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find(std::string("[[plugin]]\nfeature = \"") + c.feature + "\"\nid = \"" + c.id + "\"\n"),
              std::string::npos)
        << manifest;
    const auto r = Play(c.archive);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("mods: "), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Skipped unavailable"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("rejected"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string("[mods] ") + c.label + " translation applied: ROM SHA256=" + HexDigest(c.translated)),
              std::string::npos)
        << r.err;
    fs::remove(archive);
  }
}

// A build that names its digest makes packages for that digest, not for the image's own.
TEST_F(BuiltinTranslation, ABuildDigestIsTheTarget) {
  const std::string digest(64, 'c');
  data_.rom_sha256 = digest.c_str();
  for (const char* patch : {"english.ips", "ptbr.ips"}) {
    SCOPED_TRACE(patch);
    const std::string archive = Convert(patch, patch == std::string("english.ips") ? "Dorvak_EN.snesmod" : "Dorvak_PTBR.snesmod");
    ASSERT_FALSE(archive.empty());
    EXPECT_NE(Member(archive, "manifest.toml").find("rom_sha256 = \"" + digest + "\"\n"), std::string::npos);
  }
}

}  // namespace
