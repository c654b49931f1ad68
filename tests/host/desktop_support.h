// Shared by the desktop program's tests: the backdrop test cartridge and running the real program.
#pragma once

#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "host/config/dorvak_config.h"
#include "kit/asm_program.h"
#include "kit/cart_image.h"
#include "kit/temp_dir.h"

namespace desktop {

// Whether this process may become `nobody`, as setpriv will for a test run as root: tried in a child
// of its own (root without the setuid capability may not).
inline bool can_become_nobody() {
  const pid_t pid = fork();
  if (pid == 0)
    _exit(setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0
              ? 0
              : 1);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The only image size the program's ROM guard lets through.
inline constexpr size_t kCartSize = 0x140000;

// Blue backdrop, red while A is held (and 16 frames after); 2 KiB battery RAM.
inline std::vector<uint8_t> backdrop_cart() {
  kit::CartImage cart(kit::CartMap::LoRom, kCartSize);
  cart.at(0x00, 0x8000, kit::load_asm("backdrop_pad")).chipset(0x02).ram_size_code(1);
  return cart.build();
}

// The same cartridge without battery RAM: its runs write no battery save.
inline std::string cart_without_battery() {
  kit::CartImage cart(kit::CartMap::LoRom, kCartSize);
  cart.at(0x00, 0x8000, kit::load_asm("backdrop_pad"));
  const std::vector<uint8_t> bytes = cart.build();
  return std::string(bytes.begin(), bytes.end());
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

// The arguments that make the program the watched child itself (its status file in the working
// folder), so a run's own exit code, signal and start-up reach the test without a watching parent
// that retries failures on older configurations.
inline const char* const kChildRole = "--dorvak-boot-status boot-status";

// A copy of `program` in `dir`, made once. A watched start works in the executable's folder (and
// the menu keeps its saves and ROM folder there), so a run of the built program works on a copy.
inline std::string program_copy(const std::string& program, const std::string& dir) {
  namespace fs = std::filesystem;
  const std::string copy = dir + "/dorvak";
  if (!fs::exists(copy)) {
    // Copied by a child process: a copy written by this process could still be open in the child
    // of a run started from another thread, and starting it would fail ("text file busy").
    if (std::system(("cp '" + program + "' '" + copy + "'").c_str()) != 0) ADD_FAILURE() << "cannot copy " << program;
    fs::permissions(copy, fs::perms::owner_all);
  }
  return copy;
}

// Runs the calls at once, each in a thread of its own, and waits for all: the independent program
// runs of one test play side by side, and its checks follow in the test's own thread.
inline void side_by_side(const std::vector<std::function<void()>>& calls) {
  std::vector<std::future<void>> running;
  for (const auto& call : calls) running.push_back(std::async(std::launch::async, call));
  for (auto& r : running) r.get();
}

// In a forked child about to start the program: the headless SDL drivers, no display, a watchdog
// timeout no slow sanitized child reaches, then the extra environment ("NAME=value").
inline void headless_child_env(const std::vector<std::string>& env = {}) {
  setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
  setenv("SDL_AUDIO_DRIVER", "dummy", 1);
  setenv("SDL_RENDER_DRIVER", "software", 1);
  setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
  setenv("DORVAK_BOOT_TIMEOUT_MS", "600000", 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  for (const std::string& kv : env) {
    const size_t eq = kv.find('=');
    setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
  }
}

// Runs `program` in `dir` with the headless SDL drivers and the extra environment ("NAME=value").
// The built program runs as a copy in `dir`. The watchdog's timeout is raised so that a slow
// sanitized child is never taken for a stuck one (a test environment entry may set its own).
inline RunResult run_program(const std::string& program, const std::string& dir, const std::string& args,
                             const std::vector<std::string>& env = {}) {
  std::string exe = program;
#ifdef DORVAK_PROGRAM
  if (program == DORVAK_PROGRAM) exe = program_copy(program, dir);
#endif
  std::string cmd = "cd '" + dir + "' && env SDL_VIDEO_DRIVER=offscreen SDL_AUDIO_DRIVER=dummy "
                    "SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0 DORVAK_BOOT_TIMEOUT_MS=600000";
  for (const std::string& e : env) cmd += " '" + e + "'";
  cmd += " '" + exe + "' " + args + " > out.txt 2> err.txt";
  const int status = std::system(cmd.c_str());
  RunResult r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, kit::ReadFile(dir + "/out.txt"),
              kit::ReadFile(dir + "/err.txt")};
  return r;
}

// The one process whose parent is `parent` (the last found when there are more), or 0.
inline pid_t child_of(pid_t parent) {
  pid_t found = 0;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* e = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid <= 0) continue;
      const std::string stat = kit::ReadFile("/proc/" + std::string(e->d_name) + "/stat");
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      int ppid = 0;
      char state = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) found = pid;
    }
    closedir(proc);
  }
  return found;
}

// Calls line(frame, address, old, value) for every row of a per-frame byte trace (the
// CORVANE_WRAM_TRACE_FILE form, also the audio-RAM and S-DSP register traces').
inline void for_each_byte_trace_row(const std::string& text,
                                    const std::function<void(unsigned, unsigned, unsigned, unsigned)>& row) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    unsigned f = 0, adr = 0, old = 0, val = 0;
    if (std::sscanf(line.c_str(), "{\"f\":%u,\"adr\":\"0x%x\",\"old\":\"0x%x\",\"val\":\"0x%x\"}", &f, &adr,
                    &old, &val) == 4)
      row(f, adr, old, val);
  }
}

// A text's lines, without their line ends.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace desktop
