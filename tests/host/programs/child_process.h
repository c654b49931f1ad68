// Starts a program as a child process in a given working directory, with SDL's headless drivers
// and no display, and collects its exit status and both output streams.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kit/temp_dir.h"

namespace child {

struct Result {
  bool exited = false;    // ended by exit/_exit
  int exit_code = -1;
  int signal = 0;         // ended by this signal
  bool hung = false;      // killed after the hang limit
  std::string out, err;
};

// Env entries "NAME=value" are set, "NAME" alone is removed. A child that has not ended after
// `hang_limit_s` is killed and reported as hung (a hang, not a slow run: the limit is generous).
// `before_exec`, when given, runs in the child just before the program starts; false ends it with 123.
inline Result Run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                  const std::vector<std::string>& env = {}, int hang_limit_s = 120,
                  bool (*before_exec)() = nullptr) {
  kit::TempDir io("dorvak-child");
  const std::string out_path = io.file("out"), err_path = io.file("err");
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(121);
    setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("CORVANE_CRASH_TEST");
    for (const std::string& kv : env) {
      const size_t eq = kv.find('=');
      if (eq == std::string::npos) unsetenv(kv.c_str());
      else setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (before_exec && !before_exec()) _exit(123);
    execv(program.c_str(), argv.data());
    _exit(122);
  }
  Result r;
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(hang_limit_s);
  for (;;) {
    const pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.hung = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!r.hung && WIFEXITED(status)) {
    r.exited = true;
    r.exit_code = WEXITSTATUS(status);
  } else if (!r.hung && WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
  r.out = kit::ReadFile(out_path);
  r.err = kit::ReadFile(err_path);
  return r;
}

}  // namespace child
