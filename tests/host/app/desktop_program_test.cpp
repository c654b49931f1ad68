// The real dorvak program, run in a temporary directory with SDL's headless drivers, a test
// cartridge, CORVANE_RUN_FRAMES and a script.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "../desktop_support.h"
#include "host/config/dorvak_config.h"

namespace fs = std::filesystem;


namespace {

using desktop::run_program;

const std::string kProgram = DORVAK_PROGRAM;

// A software-rendered config with the Screenshot key on F12.
std::string software_config() {
  return desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                       {"Screenshot = None", "Screenshot = F12"}});
}

// The colour of the middle pixel of a PNG (0xRRGGBB), or -1.
long png_centre(const std::string& path) {
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 3);
  if (!px) return -1;
  const unsigned char* p = px + (static_cast<size_t>(h / 2) * w + w / 2) * 3;
  const long c = long{p[0]} << 16 | long{p[1]} << 8 | p[2];
  stbi_image_free(px);
  return c;
}

TEST(DesktopProgram, FirstStartInEmptyDirectoryWithOpenGlOutput) {
  kit::TempDir dir("dorvak-first");
  fs::copy_file(kProgram, dir.file("dorvak"));
  fs::permissions(dir.file("dorvak"), fs::perms::owner_all);
  desktop::write_cart(dir.file("cart.sfc"));
  // The default output is OpenGL (Mesa's llvmpipe under the offscreen driver); Mesa leaks at
  // unload, so this one process runs without the leak checker.
  const auto r = run_program("./dorvak", dir.path(), "cart.sfc",
                             {"CORVANE_RUN_FRAMES=30", "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string config = kit::ReadFile(dir.file("config.ini"));
  EXPECT_EQ(config.size(), 1482u);
  EXPECT_EQ(config, std::string(DorvakDefaultConfig));
  EXPECT_FALSE(kit::Exists(dir.file("config.ini.tmp")));
  EXPECT_TRUE(fs::is_directory(dir.file("saves")));
  EXPECT_NE(r.out.find("[config.ini] Generated config.ini in the anchored directory"), std::string::npos);
  const std::string report = kit::ReadFile(dir.file("last_run_report.json"));
  EXPECT_NE(report.find("renderer initialized: opengl"), std::string::npos) << report;
  EXPECT_NE(report.find("exit: RUN_FRAMES reached after 30 frames"), std::string::npos);
}

TEST(DesktopProgram, ScriptedScreenshotsShowTheBackdropWithAndWithoutA) {
  kit::TempDir dir("dorvak-shots");
  kit::WriteFile(dir.file("config.ini"), software_config());
  desktop::write_cart(dir.file("cart.sfc"));
  kit::WriteFile(dir.file("run.txt"), "# screenshot, hold A, screenshot\nwait 10\nhostkey F12\npress a 40\nhostkey F12\n");
  const auto r = run_program(kProgram, dir.path(), "--config config.ini --script run.txt cart.sfc",
                             {"CORVANE_RUN_FRAMES=120"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("script: loaded 3 entries from 'run.txt'"), std::string::npos) << r.out;

  std::vector<std::string> shots;
  for (const auto& e : fs::directory_iterator(dir.file("screenshots"))) shots.push_back(e.path().string());
  // The names end in unpadded nanoseconds since start, so order by that number, not by text.
  const auto ticks = [](const std::string& p) {
    const size_t us = p.rfind('_');
    return std::stoull(p.substr(us + 1, p.rfind('.') - us - 1));
  };
  std::sort(shots.begin(), shots.end(), [&](const std::string& a, const std::string& b) { return ticks(a) < ticks(b); });
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(png_centre(shots[0]), 0x0000FF);  // blue: A not held
  EXPECT_EQ(png_centre(shots[1]), 0xFF0000);  // red: A held

  // The battery RAM counted the frames and was saved at exit.
  const std::string srm = kit::ReadFile(dir.file("saves/save.srm"));
  ASSERT_EQ(srm.size(), 2048u);
  EXPECT_GE(static_cast<uint8_t>(srm[0]), 100);

  const std::string report = kit::ReadFile(dir.file("last_run_report.json"));
  EXPECT_NE(report.find("\"reason\": \"atexit\""), std::string::npos) << report;
  EXPECT_NE(report.find("exit: RUN_FRAMES reached after 120 frames"), std::string::npos) << report;
  // Nothing changed the volume, so config.ini is as written.
  EXPECT_EQ(kit::ReadFile(dir.file("config.ini")), software_config());
}

TEST(DesktopProgram, StartUpFailures) {
  struct Case {
    const char* name;
    std::string args;
    std::vector<std::string> env;
    bool tiny_rom;
    int code;
    const char* stderr_text;
  };
  const Case cases[] = {
      {"no rom", "--config config.ini", {}, false, 1, "usage: "},
      {"missing rom", "--config config.ini nosuch.sfc", {}, false, 1, "You must legally own a copy of Dorvak Recompiled."},
      {"tiny rom", "--config config.ini tiny.sfc", {}, true, 1, "Rejected ROM: size or SHA-256 differs"},
      {"no video driver", "--config config.ini cart.sfc", {"SDL_VIDEO_DRIVER=nosuchdriver"}, false, 1,
       "Failed to init SDL: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("dorvak-fail");
    kit::WriteFile(dir.file("config.ini"), software_config());
    desktop::write_cart(dir.file("cart.sfc"));
    if (c.tiny_rom) kit::WriteFile(dir.file("tiny.sfc"), std::string(100, '\x55'));
    const auto r = run_program(kProgram, dir.path(), c.args, c.env);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.stderr_text), std::string::npos) << r.err;
    if (std::strcmp(c.name, "no video driver") == 0) {
      EXPECT_NE(kit::ReadFile(dir.file("last_run_report.json")).find("SDL_Init FAILED"), std::string::npos);
    }
  }
}

// The executable's directory is made immutable (chattr +i), so even root cannot write its probe.
TEST(DesktopProgram, DeclinedExecutableDirectoryFindsConfigTwoLevelsUp) {
  kit::TempDir dir("dorvak-up");
  kit::WriteFile(dir.file("config.ini"), software_config());
  desktop::write_cart(dir.file("cart.sfc"));
  fs::create_directories(dir.file("a/b"));
  fs::create_directories(dir.file("bin"));
  fs::copy_file(kProgram, dir.file("bin/dorvak"));
  if (std::system(("chattr +i '" + dir.file("bin") + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "chattr +i is not available here";
  const auto r = run_program(dir.file("bin/dorvak"), dir.file("a/b"), "'" + dir.file("cart.sfc") + "'",
                             {"CORVANE_RUN_FRAMES=2"});
  std::system(("chattr -i '" + dir.file("bin") + "'").c_str());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Found config.ini in " + dir.path()), std::string::npos) << r.out;
  // That directory became current: the run's files are there, not in a/b.
  EXPECT_TRUE(kit::Exists(dir.file("last_run_report.json")));
  EXPECT_TRUE(fs::is_directory(dir.file("saves")));
  EXPECT_FALSE(kit::Exists(dir.file("a/b/config.ini")));
}

// Only the first argument may be --config: after "--paused" it is not honoured, config.ini is
// anchored beside the executable instead, and "--config" is no ROM path.
TEST(DesktopProgram, ConfigNotFirstIsNotHonoured) {
  kit::TempDir dir("dorvak-order");
  fs::copy_file(kProgram, dir.file("dorvak"));
  kit::WriteFile(dir.file("x.ini"), software_config());
  desktop::write_cart(dir.file("cart.sfc"));
  const auto r = run_program("./dorvak", dir.path(), "--paused --config x.ini cart.sfc", {"CORVANE_RUN_FRAMES=1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("usage: ./dorvak [--config <ini>]"), std::string::npos) << r.err;
  EXPECT_EQ(kit::ReadFile(dir.file("config.ini")), std::string(DorvakDefaultConfig));
  EXPECT_EQ(kit::ReadFile(dir.file("x.ini")), software_config());
}

}  // namespace
