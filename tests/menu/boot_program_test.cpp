// The real dorvak program under its own watchdog: a copy in a temporary folder (the watching parent
// works in the executable's folder) with a test cartridge and SDL's headless drivers.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../host/desktop_support.h"
#include "kit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kProgram = DORVAK_PROGRAM;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Everything the run left in "fallback", by name.
std::vector<std::string> fallback_names(const std::string& dir) {
  std::vector<std::string> names;
  if (fs::is_directory(dir + "/fallback"))
    for (const auto& e : fs::directory_iterator(dir + "/fallback")) names.push_back(e.path().filename().string());
  return names;
}

class BootProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Paced frames: a run of n frames lasts at least n / 60 seconds.
    kit::WriteFile(dir_.file("config.ini"),
                   desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"}}));
    desktop::write_cart(dir_.file("cart.sfc"));
  }
  desktop::RunResult run(int frames) {
    return desktop::run_program(kProgram, dir_.path(), "--config config.ini cart.sfc",
                                {"CORVANE_RUN_FRAMES=" + std::to_string(frames), "DORVAK_BOOT_TRACE=boot.txt"});
  }
  kit::TempDir dir_{"dorvak-boot"};
};

TEST_F(BootProgram, ChildEndingWellBeforeStabilityEndsTheParentWithZero) {
  // 60 frames never make a child stable, however long they take.
  const auto r = run(60);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lines(kit::ReadFile(dir_.file("boot.txt"))),
            (std::vector<std::string>{"attempt candidate=-1 code=0", "failed candidate=-1 code=0"}));
  // No snapshot, and neither the status nor the attempt file is left.
  EXPECT_EQ(fallback_names(dir_.path()), std::vector<std::string>{});
}

TEST_F(BootProgram, StableRunLeavesASnapshotOfTheLiveConfiguration) {
  // 240 paced frames (4 seconds from the first) pass both marks: 120 frames and 3 seconds.
  const auto r = run(240);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lines(kit::ReadFile(dir_.file("boot.txt"))),
            (std::vector<std::string>{"attempt candidate=-1 code=0", "stable candidate=-1 code=0"}));
  const std::vector<std::string> names = fallback_names(dir_.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].size(), 26u) << names[0];
  EXPECT_EQ(names[0].rfind("config_", 0), 0u) << names[0];
  EXPECT_EQ(kit::ReadFile(dir_.file("fallback/" + names[0])), kit::ReadFile(dir_.file("config.ini")));
}

}  // namespace
