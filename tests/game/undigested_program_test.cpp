// The program as every build made without DORVAK_ROM_SHA256 links it: any image of the right size
// is accepted, and the mods target that image. A package made for it applies, an MSU-1 pack plays;
// a package made for another image is refused at install with its message, and the game plays.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "../host/desktop_support.h"
#include "../mods/zip_builder.h"
#include "host/base/sha256.h"
#include "kit/temp_dir.h"

namespace {
namespace fs = std::filesystem;

const std::string kImage = std::string(DORVAK_TEST_ASM_DIR) + "/asm_reference.bin";

std::string HexDigest(const std::string& bytes) {
  char hex[65];
  return sha256_hex(bytes.data(), bytes.size(), hex);
}

// A package for the game's English plug-in targeting `rom_sha256`, with a table without patches.
std::string TranslationPackage(const std::string& rom_sha256) {
  const std::string manifest =
      "format_version = 1\nid = \"dorvak.translation.en\"\nversion = \"1.0\"\nname = \"English\"\n"
      "[[target]]\ngame_id = \"dorvak-jp\"\nrom_sha256 = \"" + rom_sha256 + "\"\n"
      "[[feature]]\nid = \"english\"\nname = \"English\"\n"
      "[[plugin]]\nfeature = \"english\"\nid = \"dorvak.translation.en\"\n";
  ziptest::Archive zip;
  for (const auto& [name, data] : {std::pair{"manifest.toml", manifest},
                                   std::pair{"translation.toml", std::string("schema = 1\ndefault_lang = \"en\"\n")}}) {
    ziptest::Entry e;
    e.name = name;
    e.data = data;
    zip.entries.push_back(e);
  }
  return ziptest::Build(zip);
}

class UndigestedProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = kit::ReadFile(kImage);
    ASSERT_EQ(image_.size(), 0x140000u);
    kit::WriteFile(dir_.file("game.sfc"), image_);
    fs::create_directories(dir_.file("mods"));
  }
  desktop::RunResult run(const std::string& active) {
    kit::WriteFile(dir_.file("config.ini"),
                   desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                                 {"DisableFrameDelay = 0", "DisableFrameDelay = 1"}}) +
                       "\n[ActiveMods]\n" + active);
    const std::string program = desktop::program_copy(DORVAK_UNDIGESTED_PROGRAM, dir_.path());
    return desktop::run_program(program, dir_.path(), "--config config.ini game.sfc " + std::string(desktop::kChildRole),
                                {"CORVANE_RUN_FRAMES=10"});
  }
  kit::TempDir dir_{"dorvak-undigested"};
  std::string image_;
};

TEST_F(UndigestedProgram, APackageForTheLoadedImageApplies) {
  kit::WriteFile(dir_.file("mods/english.snesmod"), TranslationPackage(HexDigest(image_)));
  const auto r = run("english.snesmod\n");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("ROM accepted unchecked"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("mods: unavailable"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Skipped unavailable"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[mods] English translation applied: ROM SHA256=" + HexDigest(image_)), std::string::npos)
      << r.err;
}

TEST_F(UndigestedProgram, AnActiveMsuPackIsTaken) {
  kit::WriteFile(dir_.file("mods/pack.msu"), "S-MSU1");
  const auto r = run("pack.msu\n");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("[mods] MSU-1 source selected: pack.msu\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("[MSU-1] enabled: base='" + dir_.file("mods/pack") + "'"), std::string::npos) << r.out;
}

TEST_F(UndigestedProgram, APackageForAnotherImageIsRefusedWithItsMessage) {
  kit::WriteFile(dir_.file("mods/english.snesmod"), TranslationPackage(HexDigest("another cartridge")));
  const auto r = run("english.snesmod\n");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("mods: "), std::string::npos) << r.out;
  // The runtime targets the loaded image, so the installer refuses the package and the game plays.
  EXPECT_NE(r.err.find("[mods] Skipped unavailable or incompatible package: english.snesmod\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("translation applied"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("exit: RUN_FRAMES reached after 10 frames"), std::string::npos) << r.err;
}

}  // namespace
