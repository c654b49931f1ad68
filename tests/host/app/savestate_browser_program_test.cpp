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

// Starts the program in `dir` under a fresh X server that repeats no held key, waits for its game
// window, focuses it and opens the browser with the keyboard chord; then runs `steps` (shell lines that
// may use `tap`, `hold`, `saved`, `closed` and `note`) and waits for the run to end by its frame limit.
// Every wait is for something the program did, bounded generously so that a loaded machine only makes
// the run slower: its presentation log (a line per frame played, none while the browser is open), the
// picture of the panel it dumps when the browser first shows, its save files, its exit. A run still
// going 120 s after the steps is ended and noted as "hung". The driver's notes go to driver.log, the
// program's exit code to rc.
int run_driver(const std::string& dir, const std::string& steps) {
  const std::string script = R"sh(#!/bin/bash
cd "$1"
note() { echo "$*" >> driver.log; }
# Runs its arguments until they succeed, for up to 120 s.
within() {
  for _ in $(seq 1200); do "$@" && return 0; sleep 0.1; done
  return 1
}
presented() { [ "$(wc -l < presents.csv 2>/dev/null)" -ge "$1" ] 2>/dev/null; }
opened() { [ -s panel.ppm ]; }
# Play goes on: frames are presented again.
closed() { presented $((frozen + 1)); }
saved() { compgen -G 'saves/DVK1_save_*.sav' >/dev/null; }
# Holds a key until the program shows what it did (the rest of the line), then lets it go.
hold() {
  local k=$1; shift
  xdotool keydown "$k"; within "$@"; local r=$?
  xdotool keyup "$k"; return $r
}
# A held arrow steps again after the browser's repeat delay (350 ms): one xdotool presses and lets go,
# so no process start stretches the hold, which stays long enough for the browser's pumps to see.
tap() { xdotool keydown "$1" sleep 0.2 keyup "$1"; }
env SDL_VIDEO_DRIVER=x11 SDL_AUDIO_DRIVER=dummy SDL_RENDER_DRIVER=software ASAN_OPTIONS=detect_leaks=0 \
  DORVAK_BOOT_TIMEOUT_MS=600000 CORVANE_RUN_FRAMES=360 CORVANE_PRESENT_LOG=presents.csv CORVANE_OVERLAY_DUMP=panel.ppm \
  ./dorvak --config config.ini cart.sfc --dorvak-boot-status boot-status > out.txt 2> err.txt &
pid=$!
# The window shown before the renderer starts is replaced: the one with a presented frame stays.
win=
within presented 2 && win=$(timeout 120 xdotool search --sync --onlyvisible --name 'Dorvak Recompiled' | head -1)
if [ -z "$win" ]; then note "no window"; kill -9 $pid; wait $pid; exit 0; fi
xdotool windowfocus --sync "$win"
hold Shift_R+v opened || note "the chord did not open the browser"
frozen=$(wc -l < presents.csv)
)sh" + steps + R"sh(
for _ in $(seq 1200); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then
  note "hung"
  kill -TERM $pid; sleep 2; kill -9 $pid 2>/dev/null
fi
wait $pid; echo $? > rc
)sh";
  kit::WriteFile(dir + "/driver.sh", script);
  // -r: the server sends no repeats of a held key.
  const std::string command =
      "xvfb-run -a -s '-screen 0 1024x768x24 -r' bash '" + dir + "/driver.sh' '" + dir + "' >/dev/null 2>&1";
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
tap Down
hold s saved || note "nothing saved"
if [ -s saves/DVK1_save_02.sav ]; then
  hold x closed || note "the load did not close the browser"
else
  note "no save in slot 2"
  hold BackSpace closed
fi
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
  ASSERT_EQ(run_driver(dir.path(), "hold Escape closed || note \"Escape did not close the browser\"\n"), 0);
  EXPECT_EQ(kit::ReadFile(dir.file("driver.log")), "");
  EXPECT_EQ(kit::ReadFile(dir.file("rc")), "0\n") << kit::ReadFile(dir.file("err.txt"));
  const std::string report = kit::ReadFile(dir.file("last_run_report.json"));
  EXPECT_EQ(count(report, "save-state browser OPEN"), 1u) << report;
  EXPECT_EQ(count(report, "save-state browser CLOSED"), 1u) << report;
  EXPECT_NE(report.find("exit: RUN_FRAMES reached after 360 frames"), std::string::npos) << report;
}

}  // namespace
