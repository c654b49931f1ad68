// The mods' PCM voices inside the framework: the audio renderer adds them to its output, a reset
// and a successful snapshot load silence them, a failed load leaves them playing.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "console/apu/audio_render.h"
#include "console/dma.h"
#include "console/ppu/ppu.h"
#include "console/snes.h"
#include "kit/cart_image.h"
#include "kit/temp_dir.h"
#include "mods/mod_audio.h"
#include "runtime/common_rtl.h"
#include "runtime/frame_driver.h"
#include "runtime/snapshot.h"
#include "stubs/test_game_info.h"

namespace {

// Plays a looping clip of constant 1000 through the console's own audio path, so one rendered
// sample tells whether a mod voice is sounding: 1000 if it is, 0 if not. The tests start a loop,
// disturb the console with a reset or a snapshot load, and render again. Console and clip are
// global state, so SetUp and TearDown have to bring them up and down around each test.
class ModVoicesInPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    RtlRegisterGame(&g_test_game_info);
    kit::CartImage cart(kit::CartMap::LoRom, 128 * 1024);
    std::vector<uint8_t> image = cart.build();
    ASSERT_NE(SnesInit(image.data(), image.size()), nullptr);
    RtlSetAudioOutputRate(32040);
    // The sample vector is gone after this statement, so the later renders rely on registration
    // keeping its own copy.
    clip_ = snes_mod_audio_register_pcm_s16(std::vector<int16_t>(256, 1000).data(), 256, 32040, 1);
    ASSERT_NE(clip_, 0);
  }
  void TearDown() override {
    snes_mod_audio_stop_all();
    snes_mod_audio_unregister(clip_);
    snes_free(g_snes);
    g_snes = nullptr;
    g_snes_cpu = nullptr;
    g_dma = nullptr;
    g_ppu = nullptr;
  }

  // The first left sample of a rendered stereo block; the console itself is silent here.
  int16_t Render() {
    std::vector<int16_t> out(64, 0);
    RtlRenderAudio(out.data(), 32, 2);
    // The last of the 32 frames must equal the first on both channels, so a voice that starts or
    // stops inside the block fails here.
    EXPECT_EQ(out[62], out[0]);
    EXPECT_EQ(out[63], out[1]);
    return out[0];
  }

  int clip_ = 0;
};

TEST_F(ModVoicesInPlay, RendererAddsTheVoiceAndResetSilencesIt) {
  EXPECT_EQ(Render(), 0);
  ASSERT_NE(snes_mod_audio_play_loop(clip_, 100, 0, 0), 0);
  EXPECT_EQ(Render(), 1000);
  const uint32_t generation = snes_mod_audio_reset_generation();
  RtlReset(0);
  EXPECT_EQ(snes_mod_audio_reset_generation(), generation + 1);
  EXPECT_EQ(Render(), 0);
}

TEST_F(ModVoicesInPlay, OnlyASuccessfulLoadSilences) {
  // With no buffer the call only answers the size needed; the second call fills the buffer.
  std::vector<uint8_t> snapshot(RtlSaveSnapshotToMemory(nullptr, 0));
  ASSERT_EQ(RtlSaveSnapshotToMemory(snapshot.data(), snapshot.size()), snapshot.size());
  kit::TempDir dir("mod_voices");
  ASSERT_NE(snes_mod_audio_play_loop(clip_, 100, 0, 0), 0);

  // Twelve bytes are too few for a snapshot. The same bytes go to the memory loader here and to
  // the file loader below.
  std::vector<uint8_t> broken(snapshot.begin(), snapshot.begin() + 12);
  EXPECT_EQ(RtlLoadSnapshotFromMemory(broken.data(), broken.size()), 0);
  EXPECT_EQ(DorvakCoreLoadState(dir.file("missing.sav").c_str()), 0);
  ASSERT_TRUE(kit::WriteFile(dir.file("short.sav"), std::string(broken.begin(), broken.end())));
  EXPECT_EQ(DorvakCoreLoadState(dir.file("short.sav").c_str()), 0);
  EXPECT_EQ(Render(), 1000);

  ASSERT_EQ(RtlLoadSnapshotFromMemory(snapshot.data(), snapshot.size()), 1);
  EXPECT_EQ(Render(), 0);
  // The load above ended the first loop, so the file loader needs a new voice to silence.
  ASSERT_NE(snes_mod_audio_play_loop(clip_, 100, 0, 0), 0);
  ASSERT_TRUE(kit::WriteFile(dir.file("good.sav"), std::string(snapshot.begin(), snapshot.end())));
  ASSERT_EQ(DorvakCoreLoadState(dir.file("good.sav").c_str()), 1);
  EXPECT_EQ(Render(), 0);
}

}  // namespace
