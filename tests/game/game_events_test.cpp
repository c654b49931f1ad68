// Game events and the rumble they drive, on the event test cartridge: hits, bombs, the boss defeat,
// the mine, charging, castle positions, scene codes and the sound driver's tags, with SDL virtual
// joysticks that record their rumble requests (a pad taking over, a pad removed), an injected
// clock and the rumble trace read back.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "console/apu/apu.h"
#include "console/apu/dsp.h"
#include "console/ppu/ppu.h"
#include "event_cart.h"
#include "game/game_events.h"
#include "game/rumble.h"
#include "host/audio/host_audio.h"
#include "host/base/host_clock.h"
#include "host/config/kyr_config.h"
#include "kit/temp_dir.h"
#include "runtime/frame_driver.h"
#include "runtime/snapshot.h"

namespace {

using namespace event_cart;

// Drives the rumble engine in two ways and reads the result back from its CSV trace and from
// virtual pads. Some tests run whole guest frames whose command list makes the stores that count
// as events; others call the engine's begin, charge and end steps directly with chosen scene
// words. The Rumble fixture sets up SDL, the clock, a pad and the cartridge before each test. Time
// stands still unless a test advances it, which makes the refresh and pulse limits exact.
uint64_t s_now_ns = 1'000'000'000;
uint64_t fake_clock() { return s_now_ns; }
// Milliseconds become nanoseconds, so 60 adds 60,000,000. The clock is not set back between tests
// and so never runs backwards.
void advance_ms(uint64_t ms) { s_now_ns += ms * 1'000'000; }

// SDL keeps the address of this object as the callback's user data, so a Pad must stay where it is
// while attached. An id of 0 means it is not attached.
struct Pad {
  SDL_JoystickID id = 0;
  SDL_Joystick* joystick = nullptr;
  std::vector<std::pair<uint16_t, uint16_t>> requests;
};

// Every request that reached any motor, in order: which pad, and whether it was a stop.
struct Motor {
  const Pad* pad;
  bool stop;
};
// One list shared by the pads, because the order of requests between two pads cannot be seen from
// their separate lists. The test that reads it clears it first.
std::vector<Motor> s_motors;

// SDL calls this with the Pad that attach() registered. Both strengths at zero count as a stop,
// and returning true reports the request as carried out.
bool SDLCALL record_rumble(void* userdata, Uint16 low, Uint16 high) {
  static_cast<Pad*>(userdata)->requests.emplace_back(low, high);
  s_motors.push_back({static_cast<const Pad*>(userdata), low == 0 && high == 0});
  return true;
}

// Hands the event straight to the engine without SDL's queue, so it takes effect at once and may
// carry an id that has no device behind it.
void device_event(Uint32 type, SDL_JoystickID id) {
  SDL_Event e{};
  e.type = type;
  e.jdevice.which = id;
  DorvakRumbleEvent(&e);
}

void attach(Pad* pad, bool rumble) {
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = 2;
  desc.nbuttons = 4;
  desc.name = rumble ? "test pad with rumble" : "test pad";
  desc.userdata = pad;
  // The callback is what gives a virtual pad rumble; a descriptor without one offers none.
  if (rumble) desc.Rumble = record_rumble;
  pad->id = SDL_AttachVirtualJoystick(&desc);
  ASSERT_NE(pad->id, 0u) << SDL_GetError();
  pad->joystick = SDL_OpenJoystick(pad->id);
  ASSERT_NE(pad->joystick, nullptr) << SDL_GetError();
  // Announced last, when the device exists and is open.
  device_event(SDL_EVENT_JOYSTICK_ADDED, pad->id);
}

void detach(Pad* pad) {
  // Makes a second call harmless. TearDown detaches both pads, including one the test has already
  // removed or never attached.
  if (!pad->id) return;
  SDL_CloseJoystick(pad->joystick);
  SDL_DetachVirtualJoystick(pad->id);
  device_event(SDL_EVENT_JOYSTICK_REMOVED, pad->id);
  // Cleared only after the removal event has used it.
  pad->id = 0;
}

// A button press is how a test makes a pad the preferred one; only the pad's id is filled in.
void press(const Pad& pad) {
  SDL_Event e{};
  e.type = SDL_EVENT_JOYSTICK_BUTTON_DOWN;
  e.jbutton.which = pad.id;
  DorvakRumbleEvent(&e);
}

struct Row {
  std::string event;
  unsigned low, high, ms, device;
};

class Rumble : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SDL_Init(SDL_INIT_JOYSTICK)) << SDL_GetError();
    // The fake clock goes in before the pad, the cartridge and the first frame, so no time from
    // the real clock mixes with the test's.
    snes_host_set_time_source(fake_clock);
    setenv("DORVAK_RUMBLE_TRACE", trace_.c_str(), 1);
    // These three calls put back what a test may have left changed, such as vibration switched off
    // or the engine suspended.
    g_config.controller_vibration = true;
    DorvakRumbleSetEnabled(true);
    DorvakRumbleSuspend(0);
    attach(&pad_, true);
    boot();
    // Two frames with empty command lists, so that a test's first commands do not fall in the
    // frame that starts at reset.
    frame();
    frame();
  }
  void TearDown() override {
    // The engine shuts down while the pads are still open and SDL is still running; the pads go
    // next and SDL last.
    DorvakRumbleShutdown();
    detach(&pad_);
    detach(&other_);
    unsetenv("DORVAK_RUMBLE_TRACE");
    snes_host_set_time_source(nullptr);
    SDL_Quit();
  }
  // The rumble trace's rows after its header.
  std::vector<Row> rows() const {
    std::vector<Row> out;
    const std::vector<std::string> all = lines(trace_);
    // Index 0 is the header. lines() flushes stdio first, so the trace can be read while the
    // engine still has it open.
    for (size_t i = 1; i < all.size(); ++i) {
      const std::vector<std::string> f = fields(all[i]);
      // A line without exactly nine fields is skipped without a failure. Of the nine, 3 is the
      // event, 4 and 5 the strengths, 6 the duration and 7 the device.
      if (f.size() != 9) continue;
      out.push_back({f[3], static_cast<unsigned>(std::stoul(f[4])), static_cast<unsigned>(std::stoul(f[5])),
                     static_cast<unsigned>(std::stoul(f[6])), static_cast<unsigned>(std::stoul(f[7]))});
    }
    return out;
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const Row& r : rows()) out.push_back(r.event);
    return out;
  }
  // Rows from the n-th on.
  std::vector<std::string> events_from(size_t n) const {
    std::vector<std::string> all = events();
    return n < all.size() ? std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(n), all.end())
                          : std::vector<std::string>{};
  }
  // A frame of the engine alone, with the scene words given.
  static void engine_frame(int scene, uint16_t script, uint16_t before, uint16_t after, bool charging = false,
                           bool released = false, bool set_charge = false) {
    // The begin step gets the position before the frame and the end step the one after it, so a
    // test can state a change of position without running the guest.
    DorvakRumbleBegin(1, script, before);
    if (set_charge) DorvakRumbleCharge(charging, released);
    DorvakRumbleEnd(scene, script, after);
  }
  kit::TempDir dir_;
  // Built from dir_, so it must stay declared after it.
  std::string trace_ = dir_.file("rumble.csv");
  Pad pad_, other_;
};

using Names = std::vector<std::string>;

TEST_F(Rumble, HitPointStoresOfTheHitRoutines) {
  struct Case {
    const char* what;
    uint8_t state_0413, state_0414;
    std::vector<Step> steps;
    Names expected;
  };
  // The hit points start at 10 in each case, so storing 4 is a hit, while 12 and 10 are not. Index
  // 0x0100 takes the store at $7F:C064 to record 1.
  const Case cases[] = {
      {"an enemy hit and a bomb in one frame", 0x80, 0x00, {{kHit, 4, 0x0100}, {kEffect, 0x04}}, {"bomb-explosion"}},
      {"a store that raises the hit points", 0x80, 0x00, {{kHit, 12, 0x0100}}, {}},
      {"a store that keeps the hit points", 0x80, 0x00, {{kHit, 10, 0x0100}}, {}},
      {"a hit through the fast-ROM mirror", 0x80, 0x00, {{kHitMirror, 4, 0x0100}}, {"enemy-impact"}},
      {"a hit in the air", 0x00, 0x02, {{kHit, 4, 0x0100}}, {"air-impact"}},
      {"the player hit by the effect port", 0x00, 0x00, {{kEffect, 0x8B}}, {"player-impact"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = events().size();
    set_word(actor(1) + 0x64, 10);
    g_ram[0x0413] = c.state_0413;
    g_ram[0x0414] = c.state_0414;
    // Written out by hand because frame() takes an initializer list and the case holds a vector. A
    // command takes eight bytes, with the value at +2 and the index at +4, and a zero command ends
    // the list.
    uint16_t at = 0x0100;
    for (const Step& s : c.steps) {
      g_ram[at] = s.command;
      set_word(at + 2, s.value);
      set_word(at + 4, s.index);
      at += 8;
    }
    g_ram[at] = 0;
    ASSERT_EQ(DorvakRunFrame(0), 0);
    DorvakObserveFrame(++frame_number());
    EXPECT_EQ(events_from(before), c.expected);
    // The next case takes its baseline count after this, so a row for the end of the pulse is not
    // counted there.
    advance_ms(1000);  // let each pulse end before the next case
    frame();
  }
}

TEST_F(Rumble, AKillingBlowOnABossStartsTheDefeatAndHoldsItEvery60Ms) {
  set_word(0x0400, 0x0600);
  set_word(0x1126, 0xA483);
  const uint32_t boss = actor(2);
  g_ram[boss + 0x00] = 0x80;
  g_ram[boss + 0x06] = 0x64;
  set_word(boss + 0x64, 3);
  g_ram[0x0413] = 0x80;
  // Index 0x0200 is record 2, whose 3 hit points drop to 0.
  frame({{kHit, 0, 0x0200}});
  EXPECT_EQ(events(), (Names{"boss-defeat-start"}));
  // Now destroying, as the after-frame scan sees it.
  g_ram[boss + 0x01] = 0x20;
  g_ram[boss + 0x96] = 0x0A;
  g_ram[boss + 0x98] = 0x10;
  g_ram[boss + 0x90] = 0x03;
  advance_ms(40);
  frame();
  EXPECT_EQ(events(), (Names{"boss-defeat-start"})) << "40 ms: no refresh yet";
  // 40 + 20 reaches 60 ms exactly, which is enough for the refresh.
  advance_ms(20);
  frame();
  EXPECT_EQ(events(), (Names{"boss-defeat-start", "boss-defeat-hold"}));
  g_ram[boss + 0x96] = 0;
  advance_ms(100);
  frame();
  EXPECT_EQ(events(), (Names{"boss-defeat-start", "boss-defeat-hold", "boss-defeat-end"}));
}

TEST_F(Rumble, TheAfterFrameScanCountsABossDestroyingWhileItsStateIsAtMost0F) {
  set_word(0x0400, 0x0600);
  set_word(0x1126, 0xA483);
  const uint32_t boss = actor(4);
  g_ram[boss + 0x00] = 0x80;
  g_ram[boss + 0x01] = 0x20;
  g_ram[boss + 0x06] = 0x64;
  // The hit points are 0 from the start and no command stores to them, so the start event can only
  // come from the scan after the frame.
  set_word(boss + 0x64, 0);
  g_ram[boss + 0x96] = 0x0A;
  g_ram[boss + 0x98] = 0x10;
  g_ram[boss + 0x90] = 0x10;
  frame();
  EXPECT_EQ(events(), Names{}) << "+$90 = $10 is not destroying";
  g_ram[boss + 0x90] = 0x0F;
  frame();
  EXPECT_EQ(events(), (Names{"boss-defeat-start"}));
  g_ram[boss + 0x90] = 0x10;
  advance_ms(100);
  frame();
  EXPECT_EQ(events(), (Names{"boss-defeat-start", "boss-defeat-end"}));
}

class Mine : public Rumble {
 protected:
  void SetUp() override {
    Rumble::SetUp();
    set_word(0x0400, 0x0500);
    g_ram[0x0413] = 0x02;
    set_word(0x0422, 0x0100);
    set_word(0x0426, 0x0080);
    const uint32_t mine = actor(3);
    g_ram[mine + 0x02] = 0x30;
    g_ram[mine + 0x03] = 0x70;
    set_word(mine + 0x0A, 0x0110);
    set_word(mine + 0x0E, 0x0070);
    // tag() stores 0 over these 2 hit points through index 0x0300, which is record 3.
    set_word(mine + 0x64, 2);
  }
  static void tag() { frame({{kMineTag, 0, 0x0300}}); }
  static void sound_and_blast() { frame({{kEffect, 0x1D}, {kMineBlast, 0x8000}}); }
};

TEST_F(Mine, ATagFollowedBySoundAndBlastWithinSixFramesExplodes) {
  tag();
  frame();
  sound_and_blast();
  EXPECT_EQ(events(), (Names{"car-mine-explosion"}));
}

TEST_F(Mine, SoundAndBlastExactlySixFramesAfterTheTagStillExplode) {
  tag();
  // With the tag in frame N, five empty frames put the sound and the blast in N + 6, the last
  // frame that counts. The next test adds one more and gets nothing.
  for (int f = 0; f < 5; ++f) frame();
  sound_and_blast();
  EXPECT_EQ(events(), (Names{"car-mine-explosion"}));
}

TEST_F(Mine, SoundSevenFramesAfterTheTagNeverFires) {
  tag();
  for (int f = 0; f < 6; ++f) frame();
  sound_and_blast();
  EXPECT_EQ(events(), Names{});
}

TEST_F(Mine, AStateLoadBetweenTagAndBlastVoidsTheTag) {
  const std::string state = dir_.file("state.sav");
  tag();
  // Saving and loading at the same point leaves the guest where it was, so the load itself is what
  // voids the tag.
  ASSERT_NE(RtlSaveSnapshot(state.c_str()), 0);
  ASSERT_TRUE(RtlLoadSnapshot(state.c_str()));
  sound_and_blast();
  EXPECT_EQ(events(), Names{});
}

TEST_F(Mine, ATagOnASpeculativeFrameCountsForNothing) {
  RtlSetSpeculativeFrame(1);
  tag();
  RtlSetSpeculativeFrame(0);
  sound_and_blast();
  EXPECT_EQ(events(), Names{});
}

TEST_F(Mine, TheSoundOnASpeculativeFrameIsNotHeard) {
  tag();
  RtlSetSpeculativeFrame(1);
  frame({{kEffect, 0x1D}});
  RtlSetSpeculativeFrame(0);
  frame({{kMineBlast, 0x8000}});
  EXPECT_EQ(events(), Names{});
  // Heard on a frame that counts, the same sound lets the next blast fire.
  frame({{kEffect, 0x1D}});
  // With the tag in frame N this is N + 4, still inside the six-frame window, so the earlier
  // silence was not a matter of time.
  frame({{kMineBlast, 0x8000}});
  EXPECT_EQ(events(), (Names{"car-mine-explosion"}));
}

// Four calls give three rows: a hold at 0 ms, nothing at 30, a hold at 60, and then the release
// without any further wait.
TEST_F(Rumble, ChargeHoldRefreshesEvery60MsAndReleasePulses) {
  engine_frame(0, 0, 0, 0, true, false, true);
  advance_ms(30);
  engine_frame(0, 0, 0, 0, true, false, true);
  advance_ms(30);
  engine_frame(0, 0, 0, 0, true, false, true);
  engine_frame(0, 0, 0, 0, false, true, true);
  const std::vector<Row> r = rows();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].event, "charge-hold");
  EXPECT_EQ(r[1].event, "charge-hold") << "60 ms later";
  EXPECT_EQ(r[2].event, "charge-release");
  EXPECT_EQ(r[2].ms, 150u);
}

// The clock never moves here, so the engine effect returns without waiting for a 60 ms refresh.
TEST_F(Rumble, StoppingTheChargeWithoutReleaseSendsTheScenesEffectAtOnce) {
  engine_frame(1, 0, 0, 0);  // car engine
  engine_frame(1, 0, 0, 0, true, false, true);
  engine_frame(1, 0, 0, 0, false, false, true);
  EXPECT_EQ(events(), (Names{"car-engine", "charge-hold", "car-engine"}));
}

TEST_F(Rumble, CastlePositionsPulseOncePerNewPosition) {
  const uint16_t script = 0x9B2F;
  // The repeated 39 has the same position before and after the frame, so it must not pulse again.
  const uint16_t positions[] = {38, 39, 39, 40};
  uint16_t before = 37;
  for (uint16_t p : positions) {
    engine_frame(0, script, before, p);
    before = p;
    advance_ms(500);
  }
  const Names sent = events();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "castle-explosion"), 1);
  EXPECT_EQ(sent.front(), "castle-explosion") << "at the first 39";
}

TEST_F(Rumble, CastleExplosionPositions) {
  const struct {
    uint16_t position;
    bool pulses;
  } cases[] = {{39, true}, {61, true}, {149, true}, {150, false}, {171, false}, {175, true}, {40, false}};
  const uint16_t script = 0x9B2F;
  for (const auto& c : cases) {
    const size_t before = events().size();
    // Passing the position less one makes each case a new position; the equal pair below lets the
    // pulse run out without starting another.
    engine_frame(0, script, static_cast<uint16_t>(c.position - 1), c.position);
    const Names sent = events_from(before);
    EXPECT_EQ(!sent.empty() && sent.front() == "castle-explosion", c.pulses) << "position " << c.position;
    advance_ms(500);
    engine_frame(0, script, c.position, c.position);  // the pulse ends
  }
}

TEST_F(Rumble, ActivationRumbles300MsEvenWhileSuspended) {
  DorvakRumbleActivationFeedback();
  DorvakRumbleSuspend(1);
  // Repeated suspend calls stand in for frames and let the engine look at the clock: at 200 ms the
  // pulse goes on, at 300 ms it stops.
  advance_ms(200);
  DorvakRumbleSuspend(1);
  EXPECT_EQ(events(), (Names{"activation-feedback"}));
  advance_ms(100);
  DorvakRumbleSuspend(1);
  EXPECT_EQ(events(), (Names{"activation-feedback", "stop"}));
}

TEST_F(Rumble, RequestsFollowThePreferredPadAndThenTheFirstThatRumbles) {
  attach(&other_, true);
  press(other_);
  DorvakRumbleActivationFeedback();
  ASSERT_EQ(other_.requests.size(), 1u);
  EXPECT_TRUE(pad_.requests.empty());
  detach(&other_);
  advance_ms(400);
  DorvakRumbleActivationFeedback();
  ASSERT_FALSE(pad_.requests.empty());
  EXPECT_EQ(pad_.requests.back(), (std::pair<uint16_t, uint16_t>{0x8000, 0x8000}));
  const std::vector<Row> r = rows();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().device, static_cast<unsigned>(pad_.id));
  // Every request that reached a motor is a traced row with the same strengths.
  for (const auto& [low, high] : pad_.requests) {
    bool found = false;
    for (const Row& row : r) found = found || (row.low == low && row.high == high && row.device == pad_.id);
    EXPECT_TRUE(found) << low << "," << high;
  }
}

TEST_F(Rumble, RemovingTheDrivenPadStopsRumbleWhenAnotherIsPreferred) {
  engine_frame(1, 0, 0, 0);  // car engine on the only pad
  ASSERT_EQ(events(), (Names{"car-engine"}));
  attach(&other_, true);
  press(other_);
  // The press changed the preference, but no refresh has moved the effect yet, so pad_ is still
  // the one being driven.
  detach(&pad_);
  EXPECT_EQ(events(), (Names{"car-engine", "stop"}));
  // The engine forgot its effect: the scene's effect starts again on the pad now preferred.
  engine_frame(1, 0, 0, 0);
  EXPECT_EQ(events(), (Names{"car-engine", "stop", "car-engine"}));
  EXPECT_EQ(rows().back().device, static_cast<unsigned>(other_.id));
}

TEST_F(Rumble, APadTakingOverFirstStopsTheOldOne) {
  engine_frame(1, 0, 0, 0);
  ASSERT_EQ(pad_.requests.size(), 1u);
  attach(&other_, true);
  press(other_);
  s_motors.clear();
  // 60 ms makes the refresh due, and only then does the effect change pads: first a stop to the
  // old pad, then the strengths to the new one.
  advance_ms(60);
  engine_frame(1, 0, 0, 0);  // the refresh goes to the preferred pad
  ASSERT_EQ(s_motors.size(), 2u);
  EXPECT_EQ(s_motors[0].pad, &pad_);
  EXPECT_TRUE(s_motors[0].stop);
  EXPECT_EQ(s_motors[1].pad, &other_);
  EXPECT_EQ(other_.requests.back(), (std::pair<uint16_t, uint16_t>{0x2500, 0}));
}

TEST_F(Rumble, AThirtyThirdPadIsNotTracked) {
  detach(&pad_);
  // Ids 5000 to 5031 fill 32 places. pad_ was detached first, so other_ is the 33rd; its request
  // is still traced, but with device 0 and no motor reached.
  for (SDL_JoystickID id = 5000; id < 5032; ++id) device_event(SDL_EVENT_JOYSTICK_ADDED, id);
  attach(&other_, true);
  DorvakRumbleActivationFeedback();
  EXPECT_TRUE(other_.requests.empty());
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].device, 0u);
}

TEST_F(Rumble, WithVibrationOffNothingIsSent) {
  g_config.controller_vibration = false;
  frame({{kEffect, 0x04}});
  DorvakRumbleActivationFeedback();
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(pad_.requests.empty());
}

TEST_F(Rumble, SceneCodes) {
  struct Case {
    uint16_t stage, script, position;
    uint8_t inidisp;
    int scene;
  };
  // INIDISP bit 7 is forced blank and the low four bits are brightness. Positions 92 and 136 give
  // scene 2 even on a dark screen, whereas 137 gives it at 0x0F but not at 0x8F.
  const Case cases[] = {
      {0x2800, 0xA22E, 91, 0x0F, 0},  {0x2800, 0xA22E, 92, 0x80, 2},  {0x2800, 0xA22E, 136, 0x00, 2},
      {0x2800, 0xA22E, 137, 0x0F, 2}, {0x2800, 0xA22E, 137, 0x8F, 0}, {0x2D00, 0x9BE4, 0, 0x80, 6},
      {0x2500, 0xA56E, 0, 0x0F, 1},   {0x2500, 0xA56E, 0, 0x8F, 0},   {0x2500, 0xA56E, 0, 0x00, 0},
      {0x2D00, 0x9AB9, 0, 0x0F, 3},   {0x2D00, 0x9BDC, 0, 0x0F, 4},   {0x2D00, 0x9F08, 0, 0x0F, 5},
      {0x2D00, 0x9F08, 0, 0x80, 0},   {0x0100, 0x9F08, 0, 0x0F, 0},
  };
  for (const Case& c : cases) {
    set_word(0x0400, c.stage);
    set_word(0x1126, c.script);
    set_word(0x1124, c.position);
    g_ppu->inidisp = c.inidisp;
    EXPECT_EQ(DorvakVideoRumbleScene(), c.scene)
        << std::hex << c.stage << " " << c.script << " " << std::dec << c.position << " inidisp " << int(c.inidisp);
  }
}

// The sound driver's key-on and slot guards, in audio RAM.
Apu* sound_driver_guards() {
  // Needs the console that boot() creates, so it is called inside a test, before a voice is keyed.
  Apu* apu = g_snes->apu;
  apu->ram[0x9A9A] = 0x04;
  apu->ram[0x95CA] = 0xFF;
  apu->ram[0x95CB] = 0x01;
  apu->ram[0x9AA2] = 0x07;
  apu->ram[0x9690] = 0x01;
  apu->ram[0x9691] = 0x03;
  return apu;
}

TEST_F(Rumble, TheIgnitionSoundStartsHoldsAndEndsWithTheSoundDriversSlots) {
  // A voice tagged with the ignition sound.
  Apu* apu = sound_driver_guards();
  apu_cpuWrite(apu, 0x0028, 0xB8);
  DorvakRumbleBegin(1, 0xA22E, 50);
  // DSP register 0x4C is key-on with one bit per voice; bit 0 keys voice 0, whose tag is in slot
  // 0x28.
  dsp_write(apu->dsp, 0x4C, 0x01);
  DorvakRumbleEnd(0, 0xA22E, 50);
  advance_ms(70);
  DorvakRumbleBegin(1, 0xA22E, 50);
  DorvakRumbleEnd(0, 0xA22E, 50);
  DorvakRumbleBegin(1, 0xA22E, 50);
  apu_cpuWrite(apu, 0x0028, 0x00);  // the slot changes: the sound is over
  DorvakRumbleEnd(0, 0xA22E, 50);
  EXPECT_EQ(events(), (Names{"castle-ignition-start", "castle-ignition-hold", "castle-ignition-end"}));
  EXPECT_EQ(rows().back().ms, 0u) << "over silence";
}

TEST_F(Rumble, AStoreToTheLastCommandSlotIsExamined) {
  Apu* apu = sound_driver_guards();
  apu->ram[0x002F] = 0xB8;  // voice 7 plays the ignition sound
  DorvakRumbleBegin(1, 0xA22E, 50);
  // Slot 0x2F is 0x28 + 7, so the matching key-on bit is 0x80.
  dsp_write(apu->dsp, 0x4C, 0x80);
  DorvakRumbleEnd(0, 0xA22E, 50);
  advance_ms(70);
  DorvakRumbleBegin(1, 0xA22E, 50);
  // 70 ms have passed, enough for a hold, but the slot change in the same frame wins and only the
  // end is traced.
  apu_cpuWrite(apu, 0x002F, 0x00);
  DorvakRumbleEnd(0, 0xA22E, 50);
  EXPECT_EQ(events(), (Names{"castle-ignition-start", "castle-ignition-end"}));
}

TEST_F(Rumble, AKeyOnCountsOnlyTheVoicesItKeys) {
  const struct {
    uint8_t tag;
    uint16_t script, position;
    int scene;
    const char* name;
  } cases[] = {
      {0xB8, 0xA22E, 50, 0, "castle-ignition-start"},
      {0xB0, 0x9BE4, 31, 6, "climax-sfx"},
  };
  Apu* apu = sound_driver_guards();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    apu->ram[0x0028] = 0x00;
    apu->ram[0x0029] = c.tag;  // voice 1 holds the tag
    // 0x01 keys voice 0, whose slot is empty, and must give nothing; 0x02 keys voice 1, which
    // holds the tag.
    for (const uint8_t kon : {uint8_t{0x01}, uint8_t{0x02}}) {
      const size_t before = events().size();
      DorvakRumbleBegin(1, c.script, c.position);
      dsp_write(apu->dsp, 0x4C, kon);
      DorvakRumbleEnd(c.scene, c.script, c.position);
      const Names sent = events_from(before);
      EXPECT_EQ(std::count(sent.begin(), sent.end(), c.name), kon == 0x02 ? 1 : 0) << "key-on " << int{kon};
      advance_ms(500);
    }
    DorvakRumbleSuspend(1);  // ends the effect before the next case
    DorvakRumbleSuspend(0);
  }
}

}  // namespace
