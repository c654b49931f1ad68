// A second link of the program whose supported image is the reference cartridge (its digest is
// computed when the cartridge is assembled): the image plays, and a copy with one byte changed is
// refused before any frame.
#include <gtest/gtest.h>

#include <string>

#include "../host/desktop_support.h"

namespace {

const std::string kImage = std::string(DORVAK_TEST_ASM_DIR) + "/asm_reference.bin";

class ReferenceProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::WriteFile(dir_.file("config.ini"),
                   desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                                 {"DisableFrameDelay = 0", "DisableFrameDelay = 1"}}));
    image_ = kit::ReadFile(kImage);
    ASSERT_EQ(image_.size(), 0x140000u);
  }
  desktop::RunResult run(const std::string& rom) {
    const std::string program = desktop::program_copy(DORVAK_REFERENCE_PROGRAM, dir_.path());
    // As the watched child: a watching parent would retry a failed start on the default configuration.
    return desktop::run_program(program, dir_.path(), "--config config.ini " + rom + " " + desktop::kChildRole,
                                {"CORVANE_RUN_FRAMES=30", "DORVAK_INPUT_SELFTEST=1", "DORVAK_INPUT_TRACE=trace.csv"});
  }
  kit::TempDir dir_{"dorvak-reference"};
  std::string image_;
};

TEST_F(ReferenceProgram, PlaysTheImageItNames) {
  kit::WriteFile(dir_.file("reference.sfc"), image_);
  const auto r = run("reference.sfc");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("ROM accepted unchecked"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Rejected ROM"), std::string::npos) << r.err;
  EXPECT_TRUE(kit::Exists(dir_.file("trace.csv")));  // frames ran
}

TEST_F(ReferenceProgram, RefusesACopyWithOneByteChanged) {
  std::string copy = image_;
  copy[0x12345] = static_cast<char>(copy[0x12345] ^ 1);
  kit::WriteFile(dir_.file("changed.sfc"), copy);
  const auto r = run("changed.sfc");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_FALSE(kit::Exists(dir_.file("trace.csv")));  // no frame ran
}

}  // namespace
