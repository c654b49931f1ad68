// Emulated frames per second of the reference cartridge played through the game's own frame
// scheduler, once with the game's dispatch table (the translated routines run natively) and once
// with every call interpreted. The two are measured in alternating blocks of frames, so that a
// load that comes and goes on the machine weighs on both. The project's goal for a full frame is
// 20 times real time (about 1,200 frames per second).
// Usage: bench_reference_frames [frames, default 3000] [image, default the built reference cartridge]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console/snes.h"
#include "game/frame_scheduler.h"
#include "game/game_info.h"
#include "host/game_loop_services.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/recomp_stack.h"

namespace {

const RecompRamRoutineGuard kNoGuards[] = {{0xFFFFFFFF, 0, 0}};

std::vector<uint8_t> read_image(const char* path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path, "rb");
  if (!f) return bytes;
  uint8_t buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

struct Mode {
  bool translated = false;
  double seconds = 0;
  int frames = 0;
};

void select(const Mode& m) {
  if (m.translated)
    cpu_select_program(g_dispatch_table, g_dispatch_table_count, g_ram_routine_guards, g_ram_routine_guard_count);
  else
    cpu_select_program(g_dispatch_table, 0, kNoGuards, 1);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 3000;
  const char* path = argc > 2 ? argv[2] : DORVAK_BENCH_REFERENCE_IMAGE;
  const std::vector<uint8_t> image = read_image(path);
  if (image.size() != 0x140000 || frames <= 0) {
    std::fprintf(stderr, "usage: bench_reference_frames [frames > 0] [image of 0x140000 bytes]; cannot use %s\n", path);
    return 1;
  }
  RtlRegisterGame(&kGameInfo);

  // The two modes run one after the other on one machine: each block reboots and replays from the
  // start, so both play the same frames.
  constexpr int kBlock = 250;
  Mode modes[2];
  modes[0].translated = true;
  for (int done = 0; done < frames; done += kBlock) {
    const int count = frames - done < kBlock ? frames - done : kBlock;
    for (Mode& m : modes) {
      Snes* previous = g_snes;
      if (!SnesInit(image.data(), image.size())) {
        std::fprintf(stderr, "the image does not boot\n");
        return 1;
      }
      if (previous) snes_free(previous);
      recomp_stack_frame_start();
      GameSessionReset();
      select(m);
      const auto t0 = std::chrono::steady_clock::now();
      for (int f = 0; f < count; ++f) DorvakRunFrame(0);
      m.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      m.frames += count;
    }
  }
  uint64_t found = 0, missed = 0;
  cpu_dispatch_found_totals(&found, &missed);
  const double fps_table = modes[0].frames / modes[0].seconds;
  const double fps_interp = modes[1].frames / modes[1].seconds;
  std::printf("reference cartridge, %d frames in blocks of %d from boot\n", frames, kBlock);
  std::printf("  with the dispatch table:   %9.1f frames/s (%.1f x real time)\n", fps_table, fps_table / 60.0988);
  std::printf("  every call interpreted:    %9.1f frames/s (%.1f x real time)\n", fps_interp, fps_interp / 60.0988);
  std::printf("  translated routine entries found: %llu\n", static_cast<unsigned long long>(found));
  return 0;
}
