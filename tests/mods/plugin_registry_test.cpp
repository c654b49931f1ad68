// The plugin and hook registries: what registration accepts, what activation empties and runs,
// the SRAM request's first-wins rule and the audio-port filter walk. The registries are
// process-wide, so every test uses its own ids and functions and empties the lists by activating.
#include "mods/mod_runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/mod_plugins.h"
#include "mods/mod_state.h"

namespace {

// Shared log of the plugin, reset, frame and filter stubs: each appends its own label when called,
// so one vector comparison checks both which hooks ran and in what order. The F filters count in
// g_hits instead.
std::vector<std::string> g_calls;

int plugin_a() { g_calls.push_back("a"); return 0; }
// Registered only as a conflicting second function for an id that already has plugin_a, so "b" is
// never expected in the log.
int plugin_b() { g_calls.push_back("b"); return 1; }
int plugin_c() { g_calls.push_back("c"); return 0; }
void reset_one() { g_calls.push_back("reset1"); }
void reset_two() { g_calls.push_back("reset2"); }
void frame_one() { g_calls.push_back("frame1"); }
void frame_two() { g_calls.push_back("frame2"); }
// Logs its arguments in decimal exactly as received, which makes any narrowing done by the caller
// visible. Returning 0 lets the walk go on to the next filter.
int filter_pass(uint16_t address, uint8_t value) {
  g_calls.push_back("pass " + std::to_string(address) + " " + std::to_string(value));
  return 0;
}
// A return of 1 consumes the write and ends the walk.
int filter_take(uint16_t, uint8_t) { g_calls.push_back("take"); return 1; }
// Stands behind filter_take in the list, so "never" in the log would mean the walk went past a
// filter that consumed the write.
int filter_never(uint16_t, uint8_t) { g_calls.push_back("never"); return 1; }
// One slot for each F::fn<N>, N from 0 to 16.
int g_hits[17];
// Registering the same function twice keeps one entry, so a long list needs distinct functions.
// Each N gives a function with its own address, and only N == 16 consumes the write.
struct F {
  template <int N>
  static int fn(uint16_t, uint8_t) {
    ++g_hits[N];
    return N == 16 ? 1 : 0;
  }
};

class Registries : public ::testing::Test {
 protected:
  void SetUp() override {
    Corvane::state() = Corvane::Runtime{};
    // Must come before the activation call: on a runtime that is not started, activation returns
    // without emptying the hook lists, and hooks from an earlier test would stay.
    Corvane::state().initialized = true;
    snes_mod_runtime_activate_plugins_c();  // empties frame callbacks, filters and the SRAM request
    // Cleared last, because activation itself can run reset callbacks and they write to this log.
    g_calls.clear();
  }
  void TearDown() override { Corvane::state() = Corvane::Runtime{}; }
};

// The accepted id mixes a dot, digit, underscore and hyphen. "no.function" has valid syntax and is
// refused only for its null function.
TEST_F(Registries, PluginIdsFollowThePackageIdSyntax) {
  const struct {
    const char* id;
    bool with_function;
    int result;
  } cases[] = {
      {"plain.id_1-x", true, 1},   {"Upper", true, 0},          {".leading", true, 0},
      {"trailing.", true, 0},      {"", true, 0},               {nullptr, true, 0},
      {"no.function", false, 0},   {"has space", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id ? c.id : "(null)");
    EXPECT_EQ(snes_mod_register_activation_plugin(c.id, c.with_function ? plugin_a : nullptr), c.result);
    // count() builds a std::string key, which must not be made from a null pointer. For a refused
    // id the count of 0 shows that nothing was stored.
    if (c.id) {
      EXPECT_EQ(Corvane::registered_plugins().count(c.id), c.result ? 1u : 0u);
    }
  }
  // The length limit is inclusive: 96 characters are accepted and 97 refused.
  const std::string longest(96, 'p'), too_long(97, 'q');
  EXPECT_EQ(snes_mod_register_activation_plugin(longest.c_str(), plugin_a), 1);
  EXPECT_EQ(snes_mod_register_activation_plugin(too_long.c_str(), plugin_a), 0);
}

TEST_F(Registries, TheFirstFunctionOfAnIdStays) {
  EXPECT_EQ(snes_mod_register_activation_plugin("twice.same", plugin_a), 1);
  EXPECT_EQ(snes_mod_register_activation_plugin("twice.same", plugin_a), 1);
  // A different function for a known id is refused, and the stored pointer stays the first one.
  // Repeating the same pair counts as success.
  EXPECT_EQ(snes_mod_register_activation_plugin("twice.same", plugin_b), 0);
  EXPECT_EQ(Corvane::registered_plugins().at("twice.same").activate, &plugin_a);
  EXPECT_FALSE(Corvane::registered_plugins().at("twice.same").presentation);

  // A plain plugin registered again as presentation with its own function becomes one; a
  // presentation plugin registered plainly again stays one.
  EXPECT_EQ(snes_mod_register_presentation_plugin("twice.same", plugin_b), 0);
  // The refused presentation call must not leave its flag behind on the existing entry.
  EXPECT_FALSE(Corvane::registered_plugins().at("twice.same").presentation);
  EXPECT_EQ(snes_mod_register_presentation_plugin("twice.same", plugin_a), 1);
  EXPECT_TRUE(Corvane::registered_plugins().at("twice.same").presentation);
  EXPECT_EQ(snes_mod_register_activation_plugin("twice.same", plugin_a), 1);
  EXPECT_TRUE(Corvane::registered_plugins().at("twice.same").presentation);
  EXPECT_EQ(snes_mod_register_presentation_plugin("Bad", plugin_a), 0);
}

TEST_F(Registries, ActivationEmptiesThePluginHooksThenRunsResetsAndCommittedPlugins) {
  ASSERT_EQ(snes_mod_register_reset_callback(reset_one), 1);
  ASSERT_EQ(snes_mod_register_reset_callback(reset_two), 1);
  ASSERT_EQ(snes_mod_register_reset_callback(reset_one), 1);  // still one entry
  EXPECT_EQ(snes_mod_register_reset_callback(nullptr), 0);
  ASSERT_EQ(snes_mod_register_frame_callback(frame_one), 1);
  // filter_take would answer 1, so the 0 expected from the filter call after activation shows that
  // this entry was removed.
  ASSERT_EQ(snes_mod_register_apu_write_callback(filter_take), 1);
  ASSERT_EQ(snes_mod_request_synthetic_sram_c(8192), 1);
  // The plan is written straight into the record, without packages. Its middle entry has a null
  // function, which activation skips, so the log goes from "a" to "c".
  Corvane::state().committed.plugins = {{"a", "p", "f", plugin_a}, {"b", "p", "f", nullptr}, {"c", "q", "g", plugin_c}};

  snes_mod_runtime_activate_plugins_c();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"reset1", "reset2", "a", "c"}));
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0);
  g_calls.clear();
  snes_mod_runtime_frame_tick_c();
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 1), 0);
  EXPECT_TRUE(g_calls.empty());

  // Not started: nothing runs at all, and the hooks stay.
  ASSERT_EQ(snes_mod_register_frame_callback(frame_one), 1);
  // The activation that follows must return early and keep frame_one. The tick after it still runs
  // the callback, so ticking does not depend on this flag.
  Corvane::state().initialized = false;
  snes_mod_runtime_activate_plugins_c();
  EXPECT_TRUE(g_calls.empty());
  snes_mod_runtime_frame_tick_c();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"frame1"}));
}

// frame_two is registered first and again last. The repeat answers 1 but adds no second entry and
// does not move the first, so one tick logs frame2, then frame1.
TEST_F(Registries, FrameTickRunsCallbacksInRegistrationOrderOnce) {
  EXPECT_EQ(snes_mod_register_frame_callback(frame_two), 1);
  EXPECT_EQ(snes_mod_register_frame_callback(frame_one), 1);
  EXPECT_EQ(snes_mod_register_frame_callback(frame_two), 1);
  EXPECT_EQ(snes_mod_register_frame_callback(nullptr), 0);
  snes_mod_runtime_frame_tick_c();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"frame2", "frame1"}));
}

// 4096 is a valid size but is refused while 2048 is recorded; asking for 2048 again succeeds. The
// recorded size stays 2048 through every refusal.
TEST_F(Registries, SramRequestIsAPowerOfTwoAndTheFirstSizeWins) {
  const struct {
    unsigned size;
    int result;
    int recorded;
  } steps[] = {
      {2048, 1, 2048}, {4096, 0, 2048}, {2048, 1, 2048}, {3000, 0, 2048},
      {512, 0, 2048},  {262144, 0, 2048}, {0, 0, 2048},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.size);
    EXPECT_EQ(snes_mod_request_synthetic_sram_c(s.size), s.result);
    EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), s.recorded);
  }
  snes_mod_runtime_activate_plugins_c();
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0);
  // The same size was refused above. It is accepted now because activation dropped the earlier
  // request.
  EXPECT_EQ(snes_mod_request_synthetic_sram_c(4096), 1);
  snes_mod_runtime_activate_plugins_c();
  // Smallest and largest accepted sizes. Activating after each one clears the request, otherwise
  // 131072 would be refused as a second, different size.
  for (unsigned size : {1024u, 131072u}) {
    EXPECT_EQ(snes_mod_request_synthetic_sram_c(size), 1) << size;
    snes_mod_runtime_activate_plugins_c();
  }
  // No request is recorded at this point, so these two are refused for the size alone: 1023, and
  // 262144 / 2 + 1 = 131073.
  EXPECT_EQ(snes_mod_request_synthetic_sram_c(1023), 0);
  EXPECT_EQ(snes_mod_request_synthetic_sram_c(262144 / 2 + 1), 0);
}

TEST_F(Registries, AudioPortFiltersStopAtTheFirstThatConsumes) {
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 0x12), 0);  // no filters: passes on
  ASSERT_EQ(snes_mod_register_apu_write_callback(filter_pass), 1);
  EXPECT_EQ(snes_mod_register_apu_write_callback(nullptr), 0);
  // 0x12141 keeps its low 16 bits, 0x2141 = 8513, and 0x1FF keeps its low 8 bits, 0xFF = 255.
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x12141, 0x1FF), 0);  // low 16 and low 8 bits
  EXPECT_EQ(g_calls, (std::vector<std::string>{"pass 8513 255"}));
  g_calls.clear();
  ASSERT_EQ(snes_mod_register_apu_write_callback(filter_take), 1);
  ASSERT_EQ(snes_mod_register_apu_write_callback(filter_never), 1);
  ASSERT_EQ(snes_mod_register_apu_write_callback(filter_pass), 1);  // already in: not moved
  // The order is pass, take, never. Had the repeated registration moved filter_pass to the end,
  // "take" would have ended the walk before "pass" was logged.
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2143, 7), 1);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"pass 8515 7", "take"}));
}

TEST_F(Registries, AFilterListLongerThanSixteenKeepsEveryEntry) {
  // Seventeen distinct filters through one template: the last one must still be asked.
  int (*filters[])(uint16_t, uint8_t) = {F::fn<0>,  F::fn<1>,  F::fn<2>,  F::fn<3>,  F::fn<4>,  F::fn<5>,
                                         F::fn<6>,  F::fn<7>,  F::fn<8>,  F::fn<9>,  F::fn<10>, F::fn<11>,
                                         F::fn<12>, F::fn<13>, F::fn<14>, F::fn<15>, F::fn<16>};
  for (auto* f : filters) ASSERT_EQ(snes_mod_register_apu_write_callback(f), 1);
  // The first sixteen filters return 0, so an answer of 1 can come only from fn<16>, the
  // seventeenth entry.
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 0), 1);
  EXPECT_EQ(g_hits[16], 1);
}

}  // namespace
