// The real dorvak program in a temporary directory with SDL's headless drivers: the ROM guard as
// the descriptor's ROM-loaded callback runs it, the fullscreen switch main consumes, and the input
// self-test over a whole run.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../host/desktop_support.h"
#include "game/rom_guard.h"

namespace {

using desktop::run_program;

const std::string kProgram = DORVAK_PROGRAM;

std::string fast_config() {
  return desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                       {"DisableFrameDelay = 0", "DisableFrameDelay = 1"}});
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class GameProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::WriteFile(dir_.file("config.ini"), fast_config());
    desktop::write_cart(dir_.file("cart.sfc"));
  }
  desktop::RunResult run(const std::string& args, std::vector<std::string> env) {
    // --config keeps config.ini and the saves in the temporary folder.
    return run_program(kProgram, dir_.path(), "--config config.ini " + args, env);
  }
  kit::TempDir dir_{"dorvak-game"};
};

TEST_F(GameProgram, WithoutExpectedIdentityTheImageIsAcceptedUnchecked) {
  if (*kDorvakRomSha256) GTEST_SKIP() << "this build names the supported image's digest";
  const auto r = run("cart.sfc", {"CORVANE_RUN_FRAMES=30"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count(r.err, "ROM accepted unchecked"), 1) << r.err;
  EXPECT_EQ(count(r.err, "Rejected ROM"), 0) << r.err;
}

TEST_F(GameProgram, ImageOfAnotherSizeIsRejectedBeforeAnyFrame) {
  std::string bytes = kit::ReadFile(dir_.file("cart.sfc"));
  bytes.push_back('\0');  // 0x140001 bytes
  kit::WriteFile(dir_.file("big.sfc"), bytes);
  // As the watched child: a watching parent would retry the start on the default configuration.
  const auto r = run(std::string("big.sfc ") + desktop::kChildRole,
                     {"CORVANE_RUN_FRAMES=30", "DORVAK_INPUT_SELFTEST=1", "DORVAK_INPUT_TRACE=trace.csv"});
  EXPECT_EQ(r.code, 1);
  // The start's ROM resolution asks the game and refuses it before the machine is made.
  EXPECT_EQ(count(r.err, "big.sfc: This build requires the supported Dorvak (Japan) ROM.\n"), 1) << r.err;
  EXPECT_EQ(count(r.err, "ROM accepted unchecked"), 0) << r.err;
  // The probe is armed by the first completed frame: no trace means no frame ran.
  EXPECT_FALSE(kit::Exists(dir_.file("trace.csv")));
}

TEST_F(GameProgram, FullscreenSwitchGivenTwiceForcesFullscreen) {
  const auto r = run("--dorvak-fullscreen --paused --dorvak-fullscreen cart.sfc",
                     {"CORVANE_RUN_FRAMES=5", "DORVAK_WINDOW_TRACE=window.txt"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> trace = lines(kit::ReadFile(dir_.file("window.txt")));
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].rfind("fullscreen=1 raised=", 0), 0u) << trace[0];
  EXPECT_NE(trace[0].find(" foreground=-1"), std::string::npos) << trace[0];
  // The switch is the game's: the host never sees it, and config.ini is not rewritten with it.
  EXPECT_EQ(count(r.err, "usage:"), 0) << r.err;
}

TEST_F(GameProgram, SelfTestTracesEveryFrameUpToNineHundred) {
  const auto r = run("cart.sfc", {"CORVANE_RUN_FRAMES=950", "DORVAK_INPUT_SELFTEST=1", "DORVAK_INPUT_TRACE=trace.csv"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> trace = lines(kit::ReadFile(dir_.file("trace.csv")));
  ASSERT_EQ(trace.size(), 901u);
  EXPECT_EQ(trace[0], "frame,raw_p1,core_p1,joy4218,x,y");
  for (unsigned frame = 1; frame <= 900; ++frame) {
    unsigned number = 0, raw = 0, core = 0, joy = 0;
    ASSERT_EQ(std::sscanf(trace[frame].c_str(), "%u,%x,%x,%x", &number, &raw, &core, &joy), 4) << trace[frame];
    EXPECT_EQ(number, frame);
    // Left is pad bit 6; the keyboard holds it for the input reads after frame 100 through 140.
    const bool left = (core & 0x40) != 0;
    EXPECT_EQ(left, frame > 100 && frame <= 140) << trace[frame];
  }
}

TEST_F(GameProgram, SelfTestIsOffUnlessTheSwitchIsExactlyOne) {
  for (const char* value : {"1x", "2"}) {
    const auto r = run("cart.sfc", {"CORVANE_RUN_FRAMES=160", std::string("DORVAK_INPUT_SELFTEST=") + value,
                                    "DORVAK_INPUT_TRACE=trace.csv"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(kit::Exists(dir_.file("trace.csv"))) << value;
  }
}

}  // namespace
