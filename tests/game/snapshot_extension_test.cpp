// The game's snapshot block through real files: a save taken mid-work resumes exactly, files
// without the trailer are refused before anything is loaded, and unusable resume addresses roll
// the game back to where it stood.
#include "game/snapshot_extension.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <utility>
#include <string>
#include <vector>

#include "console/snes.h"
#include "game/frame_scheduler.h"
#include "game/game_info.h"
#include "host/game_loop_services.h"
#include "kit/asm_program.h"
#include "kit/cart_image.h"
#include "kit/temp_dir.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"
#include "runtime/snapshot.h"

namespace {

// Reduces a block of memory to one number so that states can be compared without keeping copies.
// The result depends on byte order, and the multiplication wraps at 64 bits by design.
uint64_t digest(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t k = 0; k < n; ++k) h = (h ^ p[k]) * 1099511628211ull;
  return h;
}

// Runs a small assembled program from a cartridge image, so the tests control exactly what the
// game does between saving and loading.
class GameSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    // The frame scheduler test program: busy work, WAI and spins by turns, NMI and a line IRQ.
    kit::CartImage cart(kit::CartMap::LoRom, 128 * 1024);
    cart.at(0x00, 0x8000, kit::load_asm("frame_sched"));
    // The image is a member so that its bytes stay alive for the whole test.
    image_ = cart.build();
    RtlRegisterGame(&kGameInfo);
    ASSERT_NE(SnesInit(image_.data(), image_.size()), nullptr);
  }
  void run(int n) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    for (int f = 0; f < n; ++f) ASSERT_EQ(DorvakRunFrame(0), 0);
  }
  // Takes one digest of work RAM after each frame, so two runs can be compared frame by frame and
  // not just at their end.
  std::vector<uint64_t> digests(int n) {
    std::vector<uint64_t> out;
    for (int f = 0; f < n; ++f) {
      EXPECT_EQ(DorvakRunFrame(0), 0);
      out.push_back(digest(g_ram, kWorkRamSize));
    }
    return out;
  }
  std::string save(const std::string& name) {
    const std::string path = dir_.file(name);
    EXPECT_EQ(RtlSaveSnapshot(path.c_str()), 1);
    return path;
  }
  kit::TempDir dir_;
  std::vector<uint8_t> image_;
};

TEST_F(GameSnapshot, ASaveTakenMidWorkResumesFrameForFrame) {
  run(7);
  // A nonzero resume address shows that the program was stopped partway, which is the case this
  // test is about.
  ASSERT_NE(g_dorvak_sched.resume_pc, 0u);
  const std::string path = save("mid.sav");
  // These 60 frames run on from the save. Loading then goes back to it, and the same 60 frames
  // must give the same digests.
  const std::vector<uint64_t> first = digests(60);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(RtlLoadSnapshot(path.c_str()));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[dorvak-state] restored pc="), std::string::npos) << err;
  EXPECT_EQ(digests(60), first);
}

TEST_F(GameSnapshot, FilesWithoutTheTrailerAreRefusedUntouched) {
  run(5);
  const std::string good = save("good.sav");
  const std::string bytes = kit::ReadFile(good);
  // Guards the edits below, which touch the last byte and cut off the last 4.
  ASSERT_GT(bytes.size(), 4u);
  std::string zero_trailer = bytes;
  zero_trailer.back() = '\0';
  const std::string no_trailer = bytes.substr(0, bytes.size() - 4);
  // Moves the game past the saved state, so that a load which changed anything would show in the
  // values taken next.
  run(3);
  const uint64_t ram = digest(g_ram, kWorkRamSize);
  const uint32_t pc = g_dorvak_sched.resume_pc;
  const uint64_t clock = g_cpu.master_cycles;
  for (const auto& [name, content] : {std::pair{"acp0.sav", zero_trailer}, std::pair{"bare.sav", no_trailer}}) {
    const std::string path = dir_.file(name);
    ASSERT_TRUE(kit::WriteFile(path, content));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RtlLoadSnapshot(path.c_str())) << name;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("lacks CPU registers (legacy incomplete save); current game preserved"), std::string::npos)
        << err;
    // This message belongs to the rollback path; its absence shows that nothing had been loaded
    // that needed undoing.
    EXPECT_EQ(err.find("previous session restored"), std::string::npos) << "refused before loading: " << err;
    EXPECT_EQ(digest(g_ram, kWorkRamSize), ram) << name;
    EXPECT_EQ(g_dorvak_sched.resume_pc, pc) << name;
    EXPECT_EQ(g_cpu.master_cycles, clock) << name;
  }
}

TEST_F(GameSnapshot, ResumeAddressesLoadOrRollBack) {
  struct Case {
    uint32_t pc;
    bool loads;
  };
  // The same offsets can be fine in one bank and refused in another: 0x2000 loads in bank $C0 and
  // 0xFFF0 in bank $40, while I/O and vector addresses in banks $00, $80 and $BF are refused, as
  // is address 0.
  const Case cases[] = {
      {0x808000, true},  {0x7E2000, true},  {0xC02000, true},  {0x40FFF0, true},  {0x000000, false},
      {0x002100, false}, {0xBF4200, false}, {0x00FFEA, false}, {0x80FFFC, false},
  };
  run(5);
  for (const Case& c : cases) {
    const uint32_t running = g_dorvak_sched.resume_pc;
    // The address is swapped in just for the save, so the file is valid apart from where it
    // resumes. The real one goes back before the game runs on.
    g_dorvak_sched.resume_pc = c.pc;
    char name[32];
    std::snprintf(name, sizeof name, "pc%06X.sav", c.pc);
    const std::string path = save(name);
    g_dorvak_sched.resume_pc = running;
    // Two more frames make the current state differ from the file's, so a rollback can be told
    // from a load that was left in place.
    run(2);
    const uint32_t pc = g_dorvak_sched.resume_pc;
    const uint64_t ram = digest(g_ram, kWorkRamSize);
    const int frame = snes_frame_counter;
    testing::internal::CaptureStderr();
    const bool loaded = RtlLoadSnapshot(path.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded, c.loads) << name;
    // The file was saved at the moment running was read, so after a load the rest of the state
    // matches that address and restoring it alone is enough.
    if (c.loads) {
      EXPECT_EQ(g_dorvak_sched.resume_pc, c.pc) << name;
      // Put the running program back for the next case.
      g_dorvak_sched.resume_pc = running;
      continue;
    }
    EXPECT_NE(err.find("[dorvak-state] invalid save rejected; previous session restored"), std::string::npos)
        << err;
    // After a refusal the state must be the one from just before the load, not the one in the
    // file.
    EXPECT_EQ(g_dorvak_sched.resume_pc, pc) << name;
    EXPECT_EQ(digest(g_ram, kWorkRamSize), ram) << name;
    EXPECT_EQ(snes_frame_counter, frame) << name;
  }
}

TEST(ResumeAddress, IoWindowAndVectorsAreRefusedWorkRamIsNot) {
  EXPECT_TRUE(DorvakResumeAddressAccepted(0x7F5000));
  EXPECT_TRUE(DorvakResumeAddressAccepted(0x7EFFFF));
  EXPECT_TRUE(DorvakResumeAddressAccepted(0x00FFDF));
  // 0x5FFF is the last offset refused and 0x6000 the first accepted again.
  EXPECT_FALSE(DorvakResumeAddressAccepted(0x805FFF));
  EXPECT_TRUE(DorvakResumeAddressAccepted(0x806000));
  // The vector range is refused in banks $00 and $80, but the same offset in bank $01 is ordinary
  // memory.
  EXPECT_TRUE(DorvakResumeAddressAccepted(0x01FFE0));
}

}  // namespace
