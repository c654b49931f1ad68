// corvane_desktop_main in-process, with a test descriptor whose callbacks count frames and press
// hotkeys at exact frames. Each test runs in its own process, in its own temporary directory.
#include "host/app/desktop_main.h"

#include <SDL3/SDL.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../desktop_support.h"
#include "console/apu/apu_sync.h"
#include "testgame/test_game_info.h"
#include "host/input/hotkeys.h"
#include "host/config/kyr_config.h"
#include "host/recomp_game_host.h"
#include "runtime/cpu_state.h"

namespace {

std::atomic<uint32_t> g_frames{0};
int32_t g_audio_rate = -1;  // of the last frame record
std::function<void(uint32_t)> g_on_frame;  // called before frame n (1-based)
size_t g_rom_size = 0;
const char* g_sha256 = nullptr;
const char* g_crc32 = nullptr;

RecompGameHost test_descriptor() {
  RecompGameHost game{};
  game.display_name = "Desktop Test";
  game.game_info = &g_testgame_info;
  game.rom_loaded = [](const uint8_t*, size_t size) { g_rom_size = size; };
  game.before_frame = [] {
    if (g_on_frame) g_on_frame(g_frames + 1);
  };
  game.frame_complete = [](const RecompFrameInfo* info) {
    g_frames = info->frame;
    g_audio_rate = info->audio_rate;
  };
  return game;
}

class DesktopMain : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    std::filesystem::current_path(dir_.path());
    desktop::write_cart(dir_.file("cart.sfc"));
    config({});
  }
  // config.ini: software output, no pacing, no audio, plus the edits.
  void config(std::vector<std::pair<std::string, std::string>> edits) {
    edits.insert(edits.begin(), {{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                 {"DisableFrameDelay = 0", "DisableFrameDelay = 1"}});
    bool audio_edit = false;
    for (const auto& e : edits) audio_edit |= e.first.rfind("EnableAudio", 0) == 0;
    if (!audio_edit) edits.push_back({"EnableAudio = 1", "EnableAudio = 0"});
    kit::WriteFile(dir_.file("config.ini"), desktop::default_config_with(edits));
  }
  int run(std::vector<std::string> args, uint32_t run_frames) {
    setenv("CORVANE_RUN_FRAMES", std::to_string(run_frames).c_str(), 1);
    // The arguments live as long as the process, as a program's do.
    args_ = std::move(args);
    args_.insert(args_.begin(), "dorvak");
    std::vector<char*> argv;
    for (std::string& a : args_) argv.push_back(a.data());
    game_ = test_descriptor();
    if (game_info_) game_.game_info = game_info_;
    if (frame_complete_) game_.frame_complete = frame_complete_;
    game_.rom_sha256 = g_sha256;
    game_.rom_crc32 = g_crc32;
    testing::internal::CaptureStderr();
    const int code = corvane_desktop_main(&game_, static_cast<int>(argv.size()), argv.data());
    err_ = testing::internal::GetCapturedStderr();
    return code;
  }
  // Runs in a child process (the machine of one run stays until its process ends); the child
  // writes report() to child.txt and its standard error to child_err.txt.
  int run_forked(std::vector<std::string> args, uint32_t run_frames, std::string (*report)() = nullptr) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(dir_.file("child_err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 2);
      const int code = run(std::move(args), run_frames);
      std::fputs(err_.c_str(), stderr);
      kit::WriteFile(dir_.file("child.txt"), report ? report() : "");
      _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string child_report() const { return kit::ReadFile(dir_.file("child.txt")); }
  std::string child_err() const { return kit::ReadFile(dir_.file("child_err.txt")); }
  // Breadcrumbs are also printed on the error stream.
  bool crumb(const std::string& text) const { return err_.find(text) != std::string::npos; }
  kit::TempDir dir_{"dorvak-main"};
  RecompGameHost game_{};
  const RtlGameInfo* game_info_ = nullptr;
  void (*frame_complete_)(const RecompFrameInfo*) = nullptr;
  std::vector<std::string> args_;
  std::string err_;
};

TEST(DesktopDescriptor, NeedsDisplayNameAndGameInfo) {
  RecompGameHost no_name{};
  no_name.game_info = &g_testgame_info;
  RecompGameHost no_info{};
  no_info.display_name = "x";
  char arg0[] = "dorvak";
  char* argv[] = {arg0};
  const RecompGameHost* games[] = {nullptr, &no_name, &no_info};
  for (const RecompGameHost* game : games) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(corvane_desktop_main(game, 1, argv), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "corvane_desktop_main: descriptor needs display_name and game_info\n");
  }
}

TEST_F(DesktopMain, RunFramesEndsTheRunWithCodeZero) {
  EXPECT_EQ(run({"--config", "config.ini", "cart.sfc"}, 3), 0);
  EXPECT_EQ(g_frames, 3u);
  EXPECT_TRUE(crumb("exit: RUN_FRAMES reached after 3 frames"));
  EXPECT_EQ(g_rom_size, desktop::kCartSize);
}

TEST_F(DesktopMain, ArgumentFiltering) {
  // A second ROM of another size tells which file was loaded.
  kit::CartImage other(kit::CartMap::LoRom, 64 * 1024);
  other.at(0x00, 0x8000, kit::load_asm("backdrop_pad"));
  const auto bytes = other.build();
  kit::WriteFile(dir_.file("b.sfc"), std::string(bytes.begin(), bytes.end()));
  const std::string x_ini = kit::ReadFile(dir_.file("config.ini"));
  std::filesystem::remove(dir_.file("config.ini"));
  struct Case {
    std::vector<std::string> args;
    int code;
    size_t rom;
    bool x_config;
  } const cases[] = {
      {{"--rom", "b.sfc", "--config", "x.ini"}, 0, 65536, true},
      {{"--launcher", "--config", "x.ini", "--no-launcher", "cart.sfc"}, 0, desktop::kCartSize, true},
      {{"--config", "x.ini", "--paused", "--script", "none.txt", "b.sfc"}, 0, 65536, true},
      {{"--config", "x.ini", "--rom"}, 1, 0, true},
      {{"--config", "x.ini", "-x", "cart.sfc"}, 1, 0, true},
      {{"--config"}, 1, 0, false},
  };
  for (const Case& c : cases) {
    // Each case starts without a remembered ROM (a resolved start remembers its ROM in x.ini).
    kit::WriteFile(dir_.file("x.ini"), x_ini);
    EXPECT_EQ(run_forked(c.args, 1, [] {
                return std::to_string(g_rom_size) + " " + (g_active_config_file ? g_active_config_file : "-");
              }),
              c.code);
    EXPECT_EQ(child_report(), std::to_string(c.rom) + " " + (c.x_config ? "x.ini" : "-")) << child_err();
    if (c.code == 1) {
      EXPECT_NE(child_err().find("usage: dorvak [--config <ini>]"), std::string::npos) << child_err();
    }
  }
}

TEST_F(DesktopMain, AudioSettingsAreSanitised) {
  struct Case {
    const char* freq;
    const char* channels;
    const char* samples;
    int want_freq, want_channels, want_samples;
  } const cases[] = {
      {"8000", "2", "3000", 44100, 2, 2048},
      {"48000", "3", "0", 48000, 2, 2048},
      {"11025", "1", "1024", 11025, 1, 1024},
  };
  for (const Case& c : cases) {
    config({{"AudioFreq = 48000", std::string("AudioFreq = ") + c.freq},
            {"AudioChannels = 2", std::string("AudioChannels = ") + c.channels},
            {"AudioSamples = 512", std::string("AudioSamples = ") + c.samples}});
    ASSERT_EQ(run_forked({"--config", "config.ini", "cart.sfc"}, 1, [] {
                return std::to_string(g_config.audio_freq) + " " + std::to_string(g_config.audio_channels) + " " +
                       std::to_string(g_config.audio_samples);
              }),
              0);
    EXPECT_EQ(child_report(), std::to_string(c.want_freq) + " " + std::to_string(c.want_channels) + " " +
                                  std::to_string(c.want_samples));
  }
}

// The frame record carries the device's output rate, and 0 when sound is off (not the sound chip's
// nominal rate).
TEST_F(DesktopMain, FrameRecordAudioRateIsZeroWithoutAudio) {
  struct Case {
    const char* enable;
    const char* want;
  } const cases[] = {{"EnableAudio = 0", "0"}, {"EnableAudio = 1", "48000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enable);
    config({{"EnableAudio = 1", c.enable}});
    ASSERT_EQ(run_forked({"--config", "config.ini", "cart.sfc"}, 2, [] { return std::to_string(g_audio_rate); }), 0)
        << child_err();
    EXPECT_EQ(child_report(), c.want);
  }
}

// A malformed CRC turns the identity check off; a missing one leaves the digest to decide.
TEST_F(DesktopMain, SevenCharacterCrcTurnsTheIdentityCheckOff) {
  const char* wrong = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  struct Case {
    const char* crc;
    int code;
  } const cases[] = {{"1234567", 0}, {"12345678", 1}, {"1234567g", 0}, {"", 1}, {nullptr, 1}};
  for (const Case& c : cases) {
    g_sha256 = wrong;
    g_crc32 = c.crc;
    EXPECT_EQ(run_forked({"--config", "config.ini", "cart.sfc"}, 1), c.code) << (c.crc ? c.crc : "(null)");
  }
}

TEST_F(DesktopMain, TurboPresentsOneFrameInSixteen) {
  g_on_frame = [](uint32_t n) {
    if (n == 1) HandleCommand(kCmdTurbo, true);
  };
  ASSERT_EQ(run({"--config", "config.ini", "cart.sfc"}, 64), 0);
  EXPECT_TRUE(crumb("video totals: simulations=64 presentations=4 ")) << err_;
}

TEST_F(DesktopMain, QuitAtFrameKEndsAfterKFrames) {
  g_on_frame = [](uint32_t n) {
    if (n == 7) {
      SDL_Event quit{};
      quit.type = SDL_EVENT_QUIT;
      SDL_PushEvent(&quit);
    }
  };
  ASSERT_EQ(run({"--config", "config.ini", "cart.sfc"}, 1000), 0);
  EXPECT_EQ(g_frames, 7u);
  EXPECT_TRUE(crumb("exit: SDL_QUIT event after 7 frames"));
}

std::atomic<uint32_t> g_frames_when_released{0};

TEST_F(DesktopMain, PauseHoldsFramesUntilTheSecondPress) {
  g_on_frame = [](uint32_t n) {
    if (n != 5) return;
    HandleCommand(kCmdPause, true);
    // The second press comes from another thread a while later, as a key press of "p".
    SDL_AddTimer(300, [](void*, SDL_TimerID, Uint32) -> Uint32 {
      g_frames_when_released = g_frames.load();
      SDL_Event e{};
      e.type = SDL_EVENT_KEY_DOWN;
      e.key.key = SDLK_P;
      e.key.down = true;
      SDL_PushEvent(&e);
      e.type = SDL_EVENT_KEY_UP;
      e.key.down = false;
      SDL_PushEvent(&e);
      return 0;
    }, nullptr);
  };
  ASSERT_EQ(run({"--config", "config.ini", "cart.sfc"}, 12), 0);
  EXPECT_EQ(g_frames_when_released, 5u);
  EXPECT_EQ(g_frames, 12u);
}

TEST_F(DesktopMain, VolumeDownRewritesConfigButMuteDoesNot) {
  g_on_frame = [](uint32_t n) {
    if (n == 2) HandleCommand(kCmdVolumeDown, true);
  };
  ASSERT_EQ(run_forked({"--config", "config.ini", "cart.sfc"}, 4), 0);
  EXPECT_NE(kit::ReadFile(dir_.file("config.ini")).find("Volume = 95"), std::string::npos);

  // As the start leaves it: with the ROM it resolved remembered.
  config({{"Rom = \"\"", "Rom = \"cart.sfc\""}});
  const std::string before = kit::ReadFile(dir_.file("config.ini"));
  g_volume_changed = false;
  g_on_frame = [](uint32_t n) {
    if (n == 2) HandleCommand(kCmdMute, true);
  };
  ASSERT_EQ(run_forked({"--config", "config.ini", "cart.sfc"}, 4), 0);
  EXPECT_EQ(kit::ReadFile(dir_.file("config.ini")), before);
}

TEST_F(DesktopMain, ScriptFocusLossPausesPlayAndAudio) {
  // Ticks 1-3 wait; tick 4 loses focus before frame 4 runs. The loss lasts long enough that a loaded
  // machine still sees it before the regain timer fires: both events in one poll would hide it.
  kit::WriteFile(dir_.file("s.txt"), "wait 3\nhostfocus 1500\n");
  testing::internal::CaptureStdout();
  ASSERT_EQ(run({"--config", "config.ini", "--script", "s.txt", "cart.sfc"}, 10), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[focus] inactive=1 frame=4"), std::string::npos) << out;
  EXPECT_NE(out.find("[audio-pause] paused=1 frame=4"), std::string::npos) << out;
  EXPECT_NE(out.find("[focus] inactive=0 frame=4"), std::string::npos) << out;
  EXPECT_EQ(g_frames, 10u);
}

TEST_F(DesktopMain, ScriptHostOptionsReachTheSettingsStep) {
  config({{"EnableAudio = 1", "EnableAudio = 1"}});
  kit::WriteFile(dir_.file("s.txt"), "hostoption WindowSize 2\nhostoption EnableAudio 0\n");
  testing::internal::CaptureStdout();
  ASSERT_EQ(run({"--config", "config.ini", "--script", "s.txt", "cart.sfc"}, 8), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[script-option] WindowSize=2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[menu] WindowSize=896x448\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[script-option] EnableAudio=0\n"), std::string::npos) << out;
  EXPECT_NE(err_.find("[menu] Audio disabled\n"), std::string::npos) << err_;
}

// Guest frames thirty frame periods long (extended timing measures them on the master clock): the
// paced loop schedules each next frame that much later, so the fourth frame cannot come before three
// such periods (less the first frame's part) have passed since the loop began. Waiting only makes a
// run longer: a slow machine cannot fail this.
RtlGameInfo g_long_frame_info;
std::atomic<double> g_fourth_frame_at{0};

TEST_F(DesktopMain, PacedClockWaitsTheLengthOfTheFrameThatRan) {
  constexpr uint64_t kPeriods = 30;
  config({{"DisableFrameDelay = 1", "DisableFrameDelay = 0"}});
  g_long_frame_info = g_testgame_info;
  g_long_frame_info.run_one_frame = [] {
    g_testgame_info.run_one_frame();
    g_cpu.master_cycles += (kPeriods - 1) * 357368;
  };
  game_info_ = &g_long_frame_info;
  frame_complete_ = [](const RecompFrameInfo* info) {
    if (info->frame == 4) g_fourth_frame_at = info->seconds_since_start;
    // The first frame starts where start-up left the beam, part way into a frame.
    if (info->frame >= 2) {
      EXPECT_DOUBLE_EQ(RtlLastFramePeriods(), double(kPeriods)) << "frame " << info->frame;
    }
  };
  ASSERT_EQ(run({"--config", "config.ini", "cart.sfc"}, 4), 0);
  EXPECT_GE(g_fourth_frame_at, (3 * kPeriods - 2) / 60.0988);
}

}  // namespace
