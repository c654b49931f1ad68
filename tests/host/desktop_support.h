// Shared by the desktop program's tests: the backdrop test cartridge and running the real program.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/config/dorvak_config.h"
#include "kit/asm_program.h"
#include "kit/cart_image.h"
#include "kit/temp_dir.h"

namespace desktop {

// The only image size the program's ROM guard lets through.
inline constexpr size_t kCartSize = 0x140000;

// Blue backdrop, red while A is held (and 16 frames after); 2 KiB battery RAM.
inline std::vector<uint8_t> backdrop_cart() {
  kit::CartImage cart(kit::CartMap::LoRom, kCartSize);
  cart.at(0x00, 0x8000, kit::load_asm("backdrop_pad")).chipset(0x02).ram_size_code(1);
  return cart.build();
}

inline void write_cart(const std::string& path) {
  const std::vector<uint8_t> bytes = backdrop_cart();
  kit::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// The game's default config.ini with a few values replaced ("Key = old" -> "Key = new").
inline std::string default_config_with(const std::vector<std::pair<std::string, std::string>>& edits) {
  std::string text = DorvakDefaultConfig;
  for (const auto& [from, to] : edits) {
    const size_t at = text.find(from);
    if (at == std::string::npos) {
      ADD_FAILURE() << "default config lacks " << from;
      continue;
    }
    text.replace(at, from.size(), to);
  }
  return text;
}

struct RunResult {
  int code;
  std::string out, err;
};

// Runs `program` in `dir` with the headless SDL drivers and the extra environment ("NAME=value").
inline RunResult run_program(const std::string& program, const std::string& dir, const std::string& args,
                             const std::vector<std::string>& env = {}) {
  std::string cmd = "cd '" + dir + "' && env SDL_VIDEO_DRIVER=offscreen SDL_AUDIO_DRIVER=dummy "
                    "SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0";
  for (const std::string& e : env) cmd += " '" + e + "'";
  cmd += " '" + program + "' " + args + " > out.txt 2> err.txt";
  const int status = std::system(cmd.c_str());
  RunResult r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, kit::ReadFile(dir + "/out.txt"),
              kit::ReadFile(dir + "/err.txt")};
  return r;
}

}  // namespace desktop
