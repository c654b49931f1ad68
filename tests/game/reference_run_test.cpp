// The reference cartridge played by the real program for 600 frames with the game's outside-facing
// features on: music routed to a PCM track, the disk audio driver, the rumble trace and the
// self-test's virtual pad. Task 0 loads a sound set, asks for music 7 and sends effect $0B through
// the sound command entry. A second run with every translated routine listed for the interpreter
// must end with the same work RAM, VRAM and audio RAM. The two runs are made once for all the tests
// (kit::SharedRun), side by side; a test reads them through `native_` and `interpreted_`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../host/desktop_support.h"
#include "kit/shared_run.h"
#include "pcm_track.h"
#include "runtime/dispatch.h"

namespace {

constexpr int kFrames = 600;
constexpr unsigned kTrack = 7;  // task 0's music command
constexpr size_t kTaskStackPage = 0x1B00;  // task 0's stack starts at $1B7A
constexpr int16_t kLeft = 12000, kRight = -7000;
const std::string kImage = std::string(DORVAK_TEST_ASM_DIR) + "/asm_reference.bin";

struct Played {
  desktop::RunResult result{};
  std::string report, rumble, audio, wram, vram, spc_ram;
};

// One run in its own folder. `interp_list` names a file of guest addresses the interpreter keeps.
// The exit code is kept in "exit-code" beside the program's out.txt and err.txt.
void play(const std::string& dir, const std::string& interp_list) {
  kit::WriteFile(dir + "/config.ini",
                 desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                               {"DisableFrameDelay = 0", "DisableFrameDelay = 1"}}));
  kit::WriteFile(dir + "/reference.sfc", kit::ReadFile(kImage));
  // One second of a level, looping from its start.
  EXPECT_TRUE(pcm_track::write(dir + "/music", kTrack, 0, 44100, kLeft, kRight));
  std::vector<std::string> env = {"CORVANE_RUN_FRAMES=" + std::to_string(kFrames),
                                  "SDL_AUDIO_DRIVER=disk",
                                  "SDL_AUDIO_DISK_OUTPUT_FILE=" + dir + "/audio.raw",  // SDL 3's name
                                  "DORVAK_MSU_EXPERIMENTAL=1",
                                  "DORVAK_MSU_PREFIX=" + dir + "/music",
                                  "DORVAK_RUMBLE_TRACE=rumble.csv",
                                  "DORVAK_INPUT_SELFTEST=1",
                                  "DORVAK_INPUT_TRACE=input.csv",
                                  "DORVAK_DUMP_FRAME=" + std::to_string(kFrames),
                                  "DORVAK_DUMP_PREFIX=frame"};
  if (!interp_list.empty()) env.push_back("CORVANE_LLE_INTERP_TARGET_FILE=" + interp_list);
  const std::string program = desktop::program_copy(DORVAK_REFERENCE_PROGRAM, dir);
  const desktop::RunResult r =
      desktop::run_program(program, dir, "--config config.ini reference.sfc " + std::string(desktop::kChildRole), env);
  kit::WriteFile(dir + "/exit-code", std::to_string(r.code));
  std::filesystem::remove(program);  // not read again
}

// What a run left in its folder.
Played read(const kit::SharedRun& run) {
  Played r;
  const std::string code = kit::ReadFile(run.file("exit-code"));
  r.result = {code.empty() ? -1 : std::atoi(code.c_str()), kit::ReadFile(run.file("out.txt")),
              kit::ReadFile(run.file("err.txt"))};
  r.report = kit::ReadFile(run.file("last_run_report.json"));
  r.rumble = kit::ReadFile(run.file("rumble.csv"));
  r.audio = kit::ReadFile(run.file("audio.raw"));
  r.wram = kit::ReadFile(run.file("frame.wram"));
  r.vram = kit::ReadFile(run.file("frame.vram"));
  r.spc_ram = kit::ReadFile(run.file("frame.spc-ram"));
  return r;
}

// Every translated entry and its bank mirror ($00/$80, $22/$A2), one hexadecimal address a line.
std::string interp_list_text() {
  std::string text;
  char line[16];
  for (size_t i = 0; i < g_dispatch_table_count; ++i) {
    const uint32_t a = g_dispatch_table[i].address & 0xFFFFFF;
    for (uint32_t v : {a, a ^ 0x800000}) {
      std::snprintf(line, sizeof line, "%06X\n", v);
      text += line;
    }
  }
  return text;
}

// The number after `key` in `text` from `at` on; -1 when the key is missing.
long number_after(const std::string& text, const std::string& key, size_t at) {
  const size_t k = text.find(key, at);
  return k == std::string::npos ? -1 : std::strtol(text.c_str() + k + key.size(), nullptr, 10);
}

// Banks ($00-$FF) of the dispatch-log events with the given found flag.
std::set<unsigned> bounce_banks(const std::string& report, long found) {
  std::set<unsigned> banks;
  const size_t log = report.find("\"dispatch_log\"");
  if (log == std::string::npos) return banks;
  const size_t end = report.find("]}", log);
  for (size_t at = report.find("{\"i\":", log); at < end; at = report.find("{\"i\":", at + 1))
    if (number_after(report, "\"found\":", at) == found)
      banks.insert(static_cast<unsigned>(number_after(report, "\"pc24\":", at) >> 16));
  return banks;
}

// The longest run of stereo 16-bit frames within 2 % of the track's level.
size_t longest_track_run(const std::string& raw) {
  auto near = [](int v, int want) { return std::abs(v - want) <= std::abs(want) / 50; };
  size_t best = 0, run = 0;
  for (size_t at = 0; at + 4 <= raw.size(); at += 4) {
    int16_t l, r;
    std::memcpy(&l, raw.data() + at, 2);
    std::memcpy(&r, raw.data() + at + 2, 2);
    run = near(l, kLeft) && near(r, kRight) ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

class ReferenceRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The runs do not depend on each other: they play side by side.
    std::unique_ptr<kit::SharedRun> native, interpreted;
    desktop::side_by_side({
        [&] { native = std::make_unique<kit::SharedRun>("reference-native", [](const std::string& dir) { play(dir, ""); }); },
        [&] {
          interpreted = std::make_unique<kit::SharedRun>("reference-interp", [](const std::string& dir) {
            const std::string list = dir + "/interp-targets.txt";
            kit::WriteFile(list, interp_list_text());
            play(dir, list);
          });
        },
    });
    native_ = new Played(read(*native));
    interpreted_ = new Played(read(*interpreted));
  }
  static void TearDownTestSuite() {
    delete native_;
    delete interpreted_;
  }
  static Played* native_;
  static Played* interpreted_;
};
Played* ReferenceRun::native_ = nullptr;
Played* ReferenceRun::interpreted_ = nullptr;

TEST_F(ReferenceRun, BothRunsExitCleanly) {
  EXPECT_EQ(native_->result.code, 0) << native_->result.err;
  EXPECT_EQ(interpreted_->result.code, 0) << interpreted_->result.err;
  EXPECT_NE(native_->report.find("\"dispatch_log\""), std::string::npos) << "run report written";
}

TEST_F(ReferenceRun, BouncesFindTheTranslatedRowsOfBanks80AndA2) {
  const std::set<unsigned> found = bounce_banks(native_->report, 1);
  EXPECT_TRUE(found.count(0x80)) << "bank $80";
  EXPECT_TRUE(found.count(0xA2)) << "bank $A2";
  // The listed addresses stay with the interpreter: no bounce finds a row there.
  EXPECT_TRUE(bounce_banks(interpreted_->report, 1).empty()) << interpreted_->report.substr(0, 4000);
}

TEST_F(ReferenceRun, TheMusicCommandPlaysItsPcmTrack) {
  for (const Played* r : {native_, interpreted_}) {
    const std::string& err = r->result.err;
    EXPECT_NE(err.find("[dorvak-msu] replacement command=7 count=1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[dorvak-msu] PCM started after SPC music fade\n"), std::string::npos) << err;
  }
  // A tenth of a second of the track's level at the 48 kHz output.
  EXPECT_GE(longest_track_run(native_->audio), 4800u) << "audio file of " << native_->audio.size() << " bytes";
}

TEST_F(ReferenceRun, TheEffectCommandDrivesAPlayerImpact) {
  EXPECT_NE(native_->rumble.find(",player-impact,"), std::string::npos) << native_->rumble;
  EXPECT_NE(interpreted_->rumble.find(",player-impact,"), std::string::npos) << interpreted_->rumble;
}

TEST_F(ReferenceRun, InterpretedRunEndsWithTheSameMemory) {
  ASSERT_EQ(native_->wram.size(), 0x20000u) << "frame " << kFrames << " dumped";
  ASSERT_EQ(native_->vram.size(), 0x10000u);
  ASSERT_EQ(native_->spc_ram.size(), 0x10000u);
  // Below task 0's saved stack pointer ($0012) lie only what its calls and the interrupts that
  // struck it left. The two runs reach a point at slightly different master clocks, and the sound
  // unit answers by guest time, so an interrupt may strike elsewhere and leave other dead bytes.
  std::string native_wram = native_->wram, interpreted_wram = interpreted_->wram;
  for (std::string* w : {&native_wram, &interpreted_wram}) {
    const unsigned saved_s = static_cast<uint8_t>((*w)[0x12]) | static_cast<uint8_t>((*w)[0x13]) << 8;
    ASSERT_TRUE(saved_s >= kTaskStackPage && saved_s < kTaskStackPage + 0x100) << std::hex << saved_s;
    std::fill(w->begin() + kTaskStackPage, w->begin() + saved_s + 1, '\0');
  }
  EXPECT_TRUE(native_wram == interpreted_wram) << "work RAM";
  EXPECT_TRUE(native_->vram == interpreted_->vram) << "VRAM";
  EXPECT_TRUE(native_->spc_ram == interpreted_->spc_ram) << "audio RAM";
}

}  // namespace
