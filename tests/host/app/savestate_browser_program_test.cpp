// The save-state browser of the real program, driven from the keyboard of an X server: the program
// runs under xvfb-run and xdotool presses its keys (SDL's keyboard state, which the pad bindings
// read, only follows a real server). The default keyboard bindings hold the browser's keys: Right
// Shift+V (Select+R) opens it, the arrows pick a slot, S (pad X) saves, X (pad A) loads. Skipped
// where xvfb-run or xdotool is missing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../desktop_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = DORVAK_PROGRAM;

bool have(const char* tool) {
  const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

// Starts the program in `dir` under a fresh X server, waits for its window, focuses it and opens the
// browser with the keyboard chord; then runs `steps` (shell lines that may use `key`, `wait_for`
// and `note`) and waits for the run to end by its frame limit. A run still going 30 s after the steps is
// ended and noted as "hung". The driver's notes go to driver.log, the program's exit code to rc.
int run_driver(const std::string& dir, const std::string& steps) {
  const std::string script = R"sh(#!/bin/bash
cd "$1"
note() { echo "$*" >> driver.log; }
# The browser reads the keys' state on its pumps: each key is held long enough to be seen.
key() { xdotool keydown "$1"; sleep 0.3; xdotool keyup "$1"; sleep 0.3; }
# Waits up to 30 s for a file named $1 under this folder.
wait_for() {
  for _ in $(seq 300); do
    [ -n "$(find . -name "$1" -size +0 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  return 1
}
env SDL_VIDEO_DRIVER=x11 SDL_AUDIO_DRIVER=dummy SDL_RENDER_DRIVER=software ASAN_OPTIONS=detect_leaks=0 \
  DORVAK_BOOT_TIMEOUT_MS=600000 CORVANE_RUN_FRAMES=360 \
  ./dorvak --config config.ini cart.sfc --dorvak-boot-status boot-status > out.txt 2> err.txt &
pid=$!
win=$(timeout 60 xdotool search --sync --onlyvisible --name 'Dorvak Recompiled' | head -1)
if [ -z "$win" ]; then note "no window"; kill -9 $pid; wait $pid; exit 0; fi
xdotool windowfocus --sync "$win"
sleep 0.5
xdotool keydown Shift_R v; sleep 0.5; xdotool keyup v Shift_R; sleep 0.5
)sh" + steps + R"sh(
for _ in $(seq 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then
  note "hung"
  kill -TERM $pid; sleep 2; kill -9 $pid 2>/dev/null
fi
wait $pid; echo $? > rc
)sh";
  kit::WriteFile(dir + "/driver.sh", script);
  const std::string command =
      "xvfb-run -a -s '-screen 0 1024x768x24' bash '" + dir + "/driver.sh' '" + dir + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void prepare(const kit::TempDir& dir) {
  // Focus stays with the window under a bare X server, but play must not wait for it either way.
  kit::WriteFile(dir.file("config.ini"),
                 desktop::default_config_with({{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                                               {"PauseWhenInactive = 1", "PauseWhenInactive = 0"}}));
  desktop::write_cart(dir.file("cart.sfc"));
  desktop::program_copy(kProgram, dir.path());
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Down moves to slot 2, S saves there, X loads it, which closes the browser and play runs on to the
// frame limit.
TEST(SaveStateBrowserProgram, PadKeysOfTheKeyboardPickSaveAndLoad) {
  if (!have("xvfb-run") || !have("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
  kit::TempDir dir("dorvak-browser-keys");
  prepare(dir);
  ASSERT_EQ(run_driver(dir.path(), R"(
key Down
key s
wait_for DVK1_save_02.sav || { note "no save in slot 2"; key BackSpace; }
key x
)"),
            0);
  EXPECT_EQ(kit::ReadFile(dir.file("driver.log")), "");
  EXPECT_EQ(kit::ReadFile(dir.file("rc")), "0\n") << kit::ReadFile(dir.file("err.txt"));
  EXPECT_TRUE(kit::Exists(dir.file("saves/DVK1_save_02.sav")));
  EXPECT_TRUE(kit::Exists(dir.file("saves/DVK1_save_02.sav.thumb")));
  EXPECT_FALSE(kit::Exists(dir.file("saves/DVK1_save_01.sav"))) << "the arrow did not move the selection";
  const std::string report = kit::ReadFile(dir.file("last_run_report.json"));
  EXPECT_EQ(count(report, "save-state browser OPEN"), 1u) << report;
  EXPECT_EQ(count(report, "save-state browser CLOSED"), 1u) << report;
  EXPECT_NE(report.find("exit: RUN_FRAMES reached after 360 frames"), std::string::npos) << report;
}

// Escape closes the browser and leaves the menu closed: play runs on to the frame limit.
TEST(SaveStateBrowserProgram, EscapeClosesTheBrowserWithoutOpeningTheMenu) {
  if (!have("xvfb-run") || !have("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
  kit::TempDir dir("dorvak-browser-escape");
  prepare(dir);
  ASSERT_EQ(run_driver(dir.path(), "key Escape\n"), 0);
  EXPECT_EQ(kit::ReadFile(dir.file("driver.log")), "");
  EXPECT_EQ(kit::ReadFile(dir.file("rc")), "0\n") << kit::ReadFile(dir.file("err.txt"));
  const std::string report = kit::ReadFile(dir.file("last_run_report.json"));
  EXPECT_EQ(count(report, "save-state browser OPEN"), 1u) << report;
  EXPECT_EQ(count(report, "save-state browser CLOSED"), 1u) << report;
  EXPECT_NE(report.find("exit: RUN_FRAMES reached after 360 frames"), std::string::npos) << report;
}

}  // namespace
