// Music routing on real PCM track files: the port bytes a music command turns into, natively
// (DorvakRouteMusic) and in the interpreter (the hook on the writer's store at $A2:84F8) with a
// real SPC700 driver that echoes port 0; the fade poll, the mixer's fades, the switches that turn
// routing on, track validity, the debug keys and the sound-routine trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "console/apu/apu.h"
#include "console/apu/apu_sync.h"
#include "console/apu/audio_render.h"
#include "console/apu/msu1.h"
#include "console/apu/spc.h"
#include "console/snes.h"
#include "game/frame_observer.h"
#include "game/game_info.h"
#include "game/music_routing.h"
#include "game/recompiled/translated_routines.h"
#include "host/base/host_services.h"
#include "host/game_loop_services.h"
#include "kit/asm_program.h"
#include "kit/cart_image.h"
#include "kit/temp_dir.h"
#include "pcm_track.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"

namespace {

constexpr int16_t kLevel = 24000;

// Call sites of tests/asm/music_route.s and the return addresses the writer sees.
enum Site : uint8_t { kCmd3 = 1, kCmd19 = 2, kCmd21 = 3, kCmd22 = 4, kOther = 5 };
uint16_t return_address(Site site) {
  switch (site) {
    case kCmd3: return 0x80A0;
    case kCmd19: return 0x80F2;
    case kCmd21: return 0x810E;
    case kCmd22: return 0x811D;
    case kOther: return 0x8202;
  }
  return 0;
}

std::string replaced(unsigned cmd, unsigned count) {
  return "[dorvak-msu] replacement command=" + std::to_string(cmd) + " count=" + std::to_string(count) + "\n";
}
std::string fallback(unsigned cmd) { return "[dorvak-msu] fallback command=" + std::to_string(cmd) + "\n"; }
const std::string kStarted = "[dorvak-msu] PCM started after SPC music fade\n";

bool msu_playing() { return (msu1_read(0x2000) & 0x10) != 0; }

// Routing state, the MSU-1 layer and the environment start clean for every test, so the tests
// also pass when they run in one process.
class Routing : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("DORVAK_MSU_EXPERIMENTAL", "1", 1);
    setenv("DORVAK_MSU_PREFIX", prefix_.c_str(), 1);
    unsetenv("CORVANE_MSU1");
    unsetenv("DORVAK_AUDIO_TRACE");
    msu1_init();
    RtlSetAudioOutputRate(48000);
    track(7);
    track(8);
  }
  void TearDown() override {
    unsetenv("DORVAK_MSU_EXPERIMENTAL");
    unsetenv("DORVAK_MSU_PREFIX");
    unsetenv("CORVANE_MSU1");
    DorvakAudioReset();
  }
  void track(unsigned n, uint32_t frames = 256) {
    ASSERT_TRUE(pcm_track::write(prefix_, n, 0, frames, kLevel, kLevel));
  }
  static void install() {
    DorvakAudioReset();
    DorvakAudioInstall();
  }
  // The left samples of `frames` mixed frames (the mixer's gain on the playing track).
  static std::vector<int> mix_left(int frames) {
    std::vector<int16_t> buf(2 * static_cast<size_t>(frames), 0);
    DorvakMixPcm(buf.data(), frames);
    std::vector<int> left;
    for (int i = 0; i < frames; ++i) left.push_back(buf[2 * i]);
    return left;
  }

  kit::TempDir dir_{"dorvak-routing"};
  std::string prefix_ = dir_.file("music");
};

// The writer's call as a translated routine makes it: D = $0300, P pushed below the return address.
struct NativeWriter {
  std::vector<uint8_t> ram = std::vector<uint8_t>(kWorkRamSize, 0);
  CpuState cpu{};
  uint8_t echoed = 0;  // what the driver last echoed on port 0

  NativeWriter() {
    cpu.ram = ram.data();
    cpu.D = 0x0300;
    cpu.S = 0x1FE0;
  }
  uint8_t send(Site site, uint8_t command, uint16_t a_high = 0x1200) {
    const uint16_t ret = return_address(site);
    ram[cpu.S + 2u] = static_cast<uint8_t>(ret);
    ram[cpu.S + 3u] = static_cast<uint8_t>(ret >> 8);
    const uint8_t value = static_cast<uint8_t>((command & 0x80) | (~echoed & 0x80) | command);
    cpu.A = static_cast<uint16_t>(a_high | value);
    const uint8_t sent = DorvakRouteMusic(&cpu, value);
    echoed = sent;
    return sent;
  }
};

// The routing cartridge (tests/asm/music_route.s, music_route_a2.s) on the game's frame flow, with
// an SPC700 driver loaded into audio RAM: it echoes every new port-0 byte and, for $3B with either
// toggle bit, stores $F7 into its byte $66 first.
class Cart {
 public:
  Cart() {
    static std::vector<uint8_t> image;
    // The writer stays interpreted even where a translated one exists: its store hook is under test.
    setenv("CORVANE_LLE_INTERP_TARGET", "A284E3", 1);
    kit::CartImage cart(kit::CartMap::LoRom, 0x140000);
    cart.at(0x00, 0x8000, kit::load_asm("music_route")).at(0xA2, 0x8000, kit::load_asm("music_route_a2"));
    image = cart.build();
    RtlRegisterGame(&kGameInfo);
    Snes* previous = g_snes;
    ok_ = SnesInit(image.data(), image.size()) != nullptr;
    if (previous) snes_free(previous);
    if (!ok_) return;
    static const uint8_t driver[] = {
        0xE4, 0xF4,        // $0200 mov a,$F4
        0x64, 0x10,        //       cmp a,$10
        0xF0, 0xFA,        //       beq $0200
        0xC4, 0x10,        //       mov $10,a
        0x28, 0x7F,        //       and a,#$7F
        0x68, 0x3B,        //       cmp a,#$3B
        0xD0, 0x03,        //       bne $0211
        0x8F, 0xF7, 0x66,  //       mov $66,#$F7
        0xE4, 0x10,        // $0211 mov a,$10
        0xC4, 0xF4,        //       mov $F4,a
        0x2F, 0xE9,        //       bra $0200
    };
    RtlApuLock();
    Apu* apu = g_snes->apu;
    std::copy(std::begin(driver), std::end(driver), apu->ram + 0x0200);
    apu->ram[0x0010] = apu->ram[0x0066] = apu->ram[0x0067] = 0;
    apu->spc->PC = 0x0200;
    apu->spc->SP = 0xEF;
    apu->outPorts[0] = 0;
    RtlApuUnlock();
    set_fade_signature(true);
    g_ram[0x0376] = 0;
    frame({});
    frame({});
  }
  bool ok() const { return ok_; }

  // The routine the fade poll looks for at $0911 (mov $66,#$F7; ret).
  static void set_fade_signature(bool present) {
    static const uint8_t signature[] = {0x8F, 0xF7, 0x66, 0x6F};
    RtlApuLock();
    for (int i = 0; i < 4; ++i) g_snes->apu->ram[0x0911 + i] = present ? signature[i] : 0;
    RtlApuUnlock();
  }
  // Audio RAM $0067: the driver's fade is still going while it is non-zero.
  static void set_fading(bool fading) {
    RtlApuLock();
    g_snes->apu->ram[0x0067] = fading ? 1 : 0;
    RtlApuUnlock();
  }

  struct Call {
    Site site;
    uint16_t a;  // the command in the low byte
  };
  // One host frame running the calls; returns A as the writer left it, per call.
  std::vector<uint16_t> frame(std::vector<Call> calls) {
    uint16_t at = 0x0100;
    for (const Call& c : calls) {
      g_ram[at] = c.site;
      g_ram[at + 2] = static_cast<uint8_t>(c.a);
      g_ram[at + 3] = static_cast<uint8_t>(c.a >> 8);
      at += 8;
    }
    g_ram[at] = 0;
    EXPECT_EQ(DorvakRunFrame(0), 0);
    DorvakObserveFrame(++frames_);
    std::vector<uint16_t> out;
    for (uint16_t e = 0x0100; e < at; e += 8) out.push_back(static_cast<uint16_t>(g_ram[e + 4] | g_ram[e + 5] << 8));
    return out;
  }
  static uint8_t port0_in() { return g_snes->apu->inPorts[0]; }

 private:
  bool ok_ = false;
  uint32_t frames_ = 0;
};

// One music command and what it must turn into.
struct Step {
  Site site;
  uint8_t command;
  bool fade_done;   // the driver has finished fading once this command is echoed
  uint8_t sent;     // the byte on port 0
  std::string log;  // standard error during the command and the frame's poll
};
struct Case {
  const char* name;
  std::vector<Step> steps;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"music command with a track", {{kCmd3, 7, false, 0xBB, replaced(7, 1)}}},
      {"music command from the loader's handler", {{kCmd19, 8, false, 0xBB, replaced(8, 1)}}},
      {"replacements are counted",
       {{kCmd3, 7, false, 0xBB, replaced(7, 1)}, {kCmd3, 8, false, 0x3B, replaced(8, 2)}}},
      {"PCM starts once the fade-out is echoed", {{kCmd3, 7, true, 0xBB, replaced(7, 1) + kStarted}}},
      {"music command without a track", {{kCmd3, 9, true, 0x89, fallback(9)}}},
      {"caller outside the table", {{kOther, 7, true, 0x87, ""}}},
      {"fixed-value handler with another value", {{kCmd21, 7, true, 0x87, ""}}},
      {"control command", {{kCmd3, 0x3E, true, 0xBE, "[dorvak-msu] control command=62 caller=80A0; SPC forwarded\n"}}},
      {"fade-in without PCM", {{kCmd22, 0x3A, true, 0xBA, "[dorvak-msu] control command=58 caller=811D; SPC forwarded\n"}}},
      {"$35 while pending becomes the awaited echo",
       {{kCmd3, 7, false, 0xBB, replaced(7, 1)}, {kCmd3, 0x35, true, 0x35, kStarted}}},
      {"while PCM plays $3B passes and fades it out",
       {{kCmd3, 7, true, 0xBB, replaced(7, 1) + kStarted}, {kCmd21, 0x3B, true, 0x3B, ""}}},
      {"while PCM plays $3A arrives as $39",
       {{kCmd3, 7, true, 0xBB, replaced(7, 1) + kStarted}, {kCmd22, 0x3A, true, 0x39, ""}}},
      {"a new music command while PCM plays",
       {{kCmd3, 7, true, 0xBB, replaced(7, 1) + kStarted}, {kCmd3, 8, false, 0x3B, replaced(8, 2)}}},
  };
  return all;
}

TEST_F(Routing, NativeWriterSendsTheRoutedBytes) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    install();
    NativeWriter w;
    for (const Step& s : c.steps) {
      testing::internal::CaptureStderr();
      const uint8_t sent = w.send(s.site, s.command);
      if (s.fade_done) DorvakAudioPoll(sent, 0, 0xF7);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), s.log);
      EXPECT_EQ(sent, s.sent);
      // A carries the byte sent, its high byte untouched.
      EXPECT_EQ(w.cpu.A, 0x1200 | s.sent);
    }
  }
}

TEST_F(Routing, InterpretedWriterSendsTheSameBytes) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Cart cart;
    ASSERT_TRUE(cart.ok());
    for (const Step& s : c.steps) {
      Cart::set_fading(!s.fade_done);
      testing::internal::CaptureStderr();
      const std::vector<uint16_t> a = cart.frame({{s.site, static_cast<uint16_t>(0x1200 | s.command)}});
      EXPECT_EQ(testing::internal::GetCapturedStderr(), s.log);
      EXPECT_EQ(Cart::port0_in(), s.sent);
      EXPECT_EQ(g_ram[0x0376], s.sent) << "dp $76 keeps the byte sent";
      ASSERT_EQ(a.size(), 1u);
      EXPECT_EQ(a[0], 0x1200 | s.sent) << "A returns the byte sent";
    }
  }
}

// The translated writer itself on the routing cartridge's machine: when the routing substitutes
// the command, port 0, dp $76 and A's low byte all take the routed byte, so the next command waits
// for the echo of what was sent.
std::vector<uint8_t> g_port0_writes;
int record_port0(uint16_t adr, uint8_t value) {
  if ((adr & 3) == 0) g_port0_writes.push_back(value);
  return 0;
}

TEST_F(Routing, TranslatedWriterKeepsTheRoutedByteInDp76) {
  Cart cart;
  ASSERT_TRUE(cart.ok());
  g_cpu.D = 0x0300;
  g_cpu.DB = 0xA2;
  g_cpu.PB = 0xA2;
  g_cpu.flag_m = g_cpu.flag_x = 0;
  g_cpu.P = static_cast<uint8_t>(g_cpu.P & ~0x30);
  g_cpu.S = 0x1F00;
  // A JSR whose return address is the music command's call site.
  const uint16_t ret = return_address(kCmd3);
  g_ram[0x1F00] = static_cast<uint8_t>(ret >> 8);
  g_ram[0x1EFF] = static_cast<uint8_t>(ret);
  g_cpu.S = 0x1EFE;
  g_cpu.entry_return = 2;
  g_ram[0x0376] = g_snes->apu->outPorts[0];
  g_cpu.A = 0x1207;
  Cart::set_fading(true);
  g_port0_writes.clear();
  RtlAddApuPortObserver(record_port0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(bank_A2_84E3_M0X0(&g_cpu), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), replaced(7, 1));
  RtlRemoveApuPortObserver(record_port0);
  EXPECT_EQ(g_port0_writes, std::vector<uint8_t>{0xBB}) << "port 0 got the routed byte";
  EXPECT_EQ(g_ram[0x0376], 0xBB) << "dp $76 keeps the byte sent";
  EXPECT_EQ(g_cpu.A, 0x12BB);
  EXPECT_EQ(g_cpu.S, 0x1F00);
}

TEST_F(Routing, OnlyTheSoundDirectPageIsRouted) {
  install();
  NativeWriter w;
  w.cpu.D = 0x0000;
  testing::internal::CaptureStderr();
  EXPECT_EQ(w.send(kCmd3, 7), 0x87);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(DorvakAudioPending());
}

TEST_F(Routing, UnchangedValueLeavesA) {
  install();
  NativeWriter w;
  w.ram[w.cpu.S + 2u] = 0x02;
  w.ram[w.cpu.S + 3u] = 0x82;
  w.cpu.A = 0x4455;
  EXPECT_EQ(DorvakRouteMusic(&w.cpu, 0x87), 0x87);
  EXPECT_EQ(w.cpu.A, 0x4455);
}

TEST_F(Routing, FadePollStartsOnlyOnTheAwaitedEcho) {
  struct Poll {
    const char* name;
    uint8_t port0, ram_0067, ram_0066;
    bool starts;
  };
  const Poll polls[] = {
      {"echo, fade done", 0xBB, 0, 0xF7, true},
      {"other echo", 0x3B, 0, 0xF7, false},
      {"fade still going", 0xBB, 1, 0xF7, false},
      {"fade routine not run", 0xBB, 0, 0xF6, false},
      {"what the poll reads without the driver", 0, 0xFF, 0, false},
  };
  for (const Poll& p : polls) {
    SCOPED_TRACE(p.name);
    install();
    NativeWriter w;
    ASSERT_EQ(w.send(kCmd3, 7), 0xBB);
    ASSERT_TRUE(DorvakAudioPending());
    DorvakAudioPoll(p.port0, p.ram_0067, p.ram_0066);
    EXPECT_EQ(msu_playing(), p.starts);
    EXPECT_EQ(DorvakAudioPending(), !p.starts);
  }
}

// The whole way on the interpreter: the replacement waits for the driver, the frame's poll starts
// the track at full gain, and the driver's fade commands fade the track instead.
TEST_F(Routing, PcmFollowsTheDriversFades) {
  Cart cart;
  ASSERT_TRUE(cart.ok());
  Cart::set_fading(true);
  cart.frame({{kCmd3, 7}});
  EXPECT_TRUE(DorvakAudioPending());
  EXPECT_FALSE(msu_playing());
  cart.frame({});
  EXPECT_FALSE(msu_playing()) << "started while the driver was still fading";
  Cart::set_fading(false);
  testing::internal::CaptureStderr();
  cart.frame({});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kStarted);
  EXPECT_TRUE(msu_playing());
  EXPECT_FALSE(DorvakAudioPending());
  EXPECT_EQ(mix_left(64), std::vector<int>(64, kLevel));

  cart.frame({{kCmd21, 0x3B}});
  std::vector<int> out = mix_left(20000);
  EXPECT_LT(out[1000], kLevel);
  EXPECT_EQ(out.back(), 0);
  EXPECT_TRUE(msu_playing()) << "a faded track keeps playing silently";

  cart.frame({{kCmd22, 0x3A}});
  EXPECT_EQ(Cart::port0_in() & 0x7F, 0x39);
  out = mix_left(4000);
  EXPECT_EQ(out.front(), 0);
  EXPECT_GT(out.back(), 0);
}

TEST_F(Routing, FadePollNeedsTheDriversFadeRoutine) {
  Cart cart;
  ASSERT_TRUE(cart.ok());
  Cart::set_fade_signature(false);
  cart.frame({{kCmd3, 7}});
  cart.frame({});
  EXPECT_TRUE(DorvakAudioPending());
  EXPECT_FALSE(msu_playing());
  Cart::set_fade_signature(true);
  cart.frame({});
  EXPECT_TRUE(msu_playing());
}

TEST_F(Routing, ResetReturnsToIdle) {
  install();
  NativeWriter w;
  w.send(kCmd3, 7);
  DorvakAudioPoll(0xBB, 0, 0xF7);
  ASSERT_TRUE(msu_playing());
  w.send(kCmd3, 8);
  ASSERT_TRUE(DorvakAudioPending());
  DorvakAudioReset();
  EXPECT_FALSE(DorvakAudioPending());
  EXPECT_FALSE(msu_playing());
  testing::internal::CaptureStderr();
  w.send(kCmd3, 7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), replaced(7, 1));
}

// Track 7's file decides between the replacement and the driver's own music.
TEST_F(Routing, TrackValidity) {
  struct File {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const File files[] = {
      {"loop point inside", pcm_track::bytes(15, 16, 1, 1), true},
      {"loop point equal to the frame count", pcm_track::bytes(16, 16, 1, 1), false},
      {"loop point past the end", pcm_track::bytes(0x80000000u, 16, 1, 1), false},
      {"no sample frames", pcm_track::bytes(0, 0, 1, 1), false},
      {"half a frame more", pcm_track::bytes(0, 16, 1, 1) + std::string(2, '\0'), false},
      {"another signature", "MSU2" + pcm_track::bytes(0, 16, 1, 1).substr(4), false},
      {"shorter than the header", std::string("MSU1\0\0", 6), false},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(kit::WriteFile(pcm_track::path(prefix_, 7), f.bytes));
    install();
    NativeWriter w;
    testing::internal::CaptureStderr();
    const uint8_t sent = w.send(kCmd3, 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), f.valid ? replaced(7, 1) : fallback(7));
    EXPECT_EQ(sent, f.valid ? 0xBB : 0x87);
  }
}

TEST_F(Routing, SwitchesThatTurnItOn) {
  struct Env {
    const char* experimental;  // null: unset
    bool prefix_set;
    bool on;
  };
  const Env envs[] = {
      {"1", true, true},    {"1 ", true, false}, {"0", true, false},
      {"", true, false},    {nullptr, true, false}, {"1", false, false},
  };
  for (const Env& e : envs) {
    SCOPED_TRACE(std::string("DORVAK_MSU_EXPERIMENTAL=") + (e.experimental ? e.experimental : "(unset)") +
                 (e.prefix_set ? "" : ", empty prefix"));
    if (e.experimental)
      setenv("DORVAK_MSU_EXPERIMENTAL", e.experimental, 1);
    else
      unsetenv("DORVAK_MSU_EXPERIMENTAL");
    setenv("DORVAK_MSU_PREFIX", e.prefix_set ? prefix_.c_str() : "", 1);
    install();
    NativeWriter w;
    EXPECT_EQ(w.send(kCmd3, 7), e.on ? 0xBB : 0x87);
    testing::internal::CaptureStderr();
    DorvakAudioDebug(false);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said == "[dorvak-debug] MSU disabled: set DORVAK_MSU_EXPERIMENTAL=1 and DORVAK_MSU_PREFIX\n", !e.on)
        << said;
  }
}

TEST_F(Routing, ModPackOnAnotherPathWins) {
  struct Pack {
    const char* name;
    std::string path;
    bool conflict;
  };
  const Pack packs[] = {{"another path", dir_.file("pack"), true}, {"the same path", prefix_, false}};
  for (const Pack& p : packs) {
    SCOPED_TRACE(p.name);
    setenv("CORVANE_MSU1", p.path.c_str(), 1);
    msu1_init();
    testing::internal::CaptureStderr();
    install();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, p.conflict
                        ? "[dorvak-msu] explicit prefix conflicts with selected mod pack; routing disabled\n"
                        : "");
    NativeWriter w;
    EXPECT_EQ(w.send(kCmd3, 7), p.conflict ? 0x87 : 0xBB);
  }
}

TEST_F(Routing, InstallHandsThePrefixToTheMsuLayer) {
  install();
  EXPECT_STREQ(std::getenv("CORVANE_MSU1"), prefix_.c_str());
  EXPECT_EQ(msu1_enabled(), 1);
}

TEST_F(Routing, PrefixOf768CharactersEndsTheProcess) {
  const std::string longest(767, 'p');
  setenv("DORVAK_MSU_PREFIX", (longest + "q").c_str(), 1);
  EXPECT_EXIT(install(), ::testing::ExitedWithCode(1), "MSU prefix too long");
  setenv("DORVAK_MSU_PREFIX", longest.c_str(), 1);
  install();
  EXPECT_STREQ(std::getenv("CORVANE_MSU1"), longest.c_str());
}

TEST_F(Routing, DebugKeys) {
  ASSERT_EQ(std::remove(pcm_track::path(prefix_, 7).c_str()), 0);
  ASSERT_EQ(std::remove(pcm_track::path(prefix_, 8).c_str()), 0);
  install();
  testing::internal::CaptureStderr();
  DorvakAudioDebug(true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dorvak-debug] No valid PCM tracks 0..52 found\n");

  track(3);
  track(51);
  // From the last track played on, wrapping after 52.
  for (unsigned expected : {3u, 51u, 3u}) {
    testing::internal::CaptureStderr();
    DorvakAudioDebug(true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[dorvak-debug] PCM track=" + std::to_string(expected) + " file=" + prefix_ + "-" +
                  std::to_string(expected) + ".pcm; SPC unchanged\n");
    EXPECT_TRUE(msu_playing());
  }
  testing::internal::CaptureStderr();
  DorvakAudioDebug(false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dorvak-debug] PCM fade-out (-9 per 12ms); SPC unchanged\n");
  const std::vector<int> out = mix_left(20000);
  EXPECT_EQ(out.front(), kLevel);
  EXPECT_EQ(out.back(), 0);
}

TEST_F(Routing, TraceRowsAtTheSoundRoutines) {
  const std::string path = dir_.file("calls.csv");
  setenv("DORVAK_AUDIO_TRACE", path.c_str(), 1);
  {
    Cart cart;
    ASSERT_TRUE(cart.ok());
    cart.frame({{kCmd3, 0x1207}});
  }
  DorvakAudioClose();
  std::vector<std::string> rows;
  {
    std::string text = kit::ReadFile(path);
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      rows.push_back(text.substr(at, end - at));
      at = end + 1;
    }
  }
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "clock,pc,a,y,dp,s,stack3");
  // At the writer's first instruction: A as passed, D = $0300, and above S the JSR's return
  // address ($80A0) under the first byte of the long call's.
  const std::string& row = rows[1];
  const size_t pc_at = row.find(',');
  ASSERT_NE(pc_at, std::string::npos);
  const std::string rest = row.substr(pc_at + 1);
  EXPECT_EQ(rest.substr(0, 21), "A284E3,1207,0000,0300") << row;
  EXPECT_EQ(rest.substr(rest.size() - 4), "80A0") << row;
}

TEST_F(Routing, TraceThatCannotBeOpenedEndsTheProcess) {
  setenv("DORVAK_AUDIO_TRACE", dir_.file("missing/calls.csv").c_str(), 1);
  EXPECT_EXIT(install(), ::testing::ExitedWithCode(1), "missing/calls.csv");
}

}  // namespace
