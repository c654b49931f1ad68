// Execution-mode policy: mode resolution from the environment and its messages, the
// optimisation registry and the fallback counter. The mode is resolved once per process,
// so every case runs in a child process of its own with standard error sent to a file.
#include "runtime/execution_mode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "host/base/dorvak_log.h"
#include "kit/temp_dir.h"

namespace {

// Must stay above kNoneLine and kOffFromDefault, which are built from it when the globals are
// initialised in order.
const std::string kDash = "\xE2\x80\x94";
const std::string kNoneLine =
    "[execution_mode] no optimized replacements are registered in this build " + kDash +
    " every policy runs the faithful floor.\n";

// Runs body in a child with the given switches; returns what it wrote to standard error.
std::string RunChild(const char* mode_env, const char* floor_env, const std::function<void()>& body) {
  kit::TempDir dir("execmode");
  const std::string path = dir.file("stderr.txt");
  // The fork gives the child its own copy of the mode, the registry and the counters, so what a
  // case does there leaves the parent unchanged for the next one.
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    // Switches set where the tests are started would otherwise leak into the cases. A null
    // argument leaves a switch unset, while an empty string sets it to empty.
    unsetenv("CORVANE_EXECUTION_MODE");
    unsetenv("CORVANE_FORCE_FLOOR");
    if (mode_env) setenv("CORVANE_EXECUTION_MODE", mode_env, 1);
    if (floor_env) setenv("CORVANE_FORCE_FLOOR", floor_env, 1);
    body();
    fflush(stderr);
    // The parent can't see checks that fail in the child, so the exit status carries them. _exit
    // skips destructors and exit handlers, which would otherwise run on the copied test state; it
    // skips the stdio flush too, which is why stderr is flushed first.
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  // Reading has to wait for the child to end, or the file could be incomplete.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return kit::ReadFile(path);
}

std::string PolicyLine(const char* policy, const char* def, const char* from, const char* optimized,
                       const char* publishes, unsigned registered) {
  char buf[256];
  snprintf(buf, sizeof buf, "[execution_mode] policy=%s (default %s, from %s) %s optimized=%s publishes=%s registered=%u\n",
           policy, def, from, kDash.c_str(), optimized, publishes, registered);
  return buf;
}

struct ModeCase {
  const char* mode_env;
  const char* floor_env;
  int build_default;
  int expected;
  std::string expected_err;
};

class ExecutionModeResolve : public testing::TestWithParam<ModeCase> {};

TEST_P(ExecutionModeResolve, ResolvesOnceWithExactMessages) {
  const ModeCase& c = GetParam();
  const std::string err = RunChild(c.mode_env, c.floor_env, [&] {
    EXPECT_EQ(corvane_execution_mode(c.build_default), c.expected);
    // Resolved once: a later call with another default answers the same and says nothing more.
    setenv("CORVANE_EXECUTION_MODE", "force", 1);
    // The variable now says force and the default is 4, so a second resolution would change the
    // answer or print another report.
    EXPECT_EQ(corvane_execution_mode(4), c.expected);
  });
  EXPECT_EQ(err, c.expected_err);
}

const std::string kOffFromDefault = PolicyLine("off", "off", "build default", "blocked", "floor", 0) + kNoneLine;

// Unset and empty switches fall back to the build default. Letter case does not matter in mode
// words, lle means off and hle means on, and an unknown word is reported and then ignored.
// CORVANE_FORCE_FLOOR outranks the mode unless it is empty or 0: on with floor 1 gives 0. A build
// default of 9 is returned as it is; it prints as off, yet counts as allowed and optimized because
// it is neither 0 nor 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExecutionModeResolve,
    testing::Values(
        ModeCase{nullptr, nullptr, 0, 0, kOffFromDefault},
        ModeCase{"", "", 0, 0, kOffFromDefault},
        ModeCase{nullptr, nullptr, 1, 1,
                 PolicyLine("on", "on", "build default", "allowed", "optimized", 0) + kNoneLine},
        ModeCase{"FORCE", nullptr, 0, 2,
                 PolicyLine("force", "off", "CORVANE_EXECUTION_MODE", "allowed", "optimized", 0) + kNoneLine},
        ModeCase{"verify", nullptr, 1, 3,
                 PolicyLine("verify", "on", "CORVANE_EXECUTION_MODE", "allowed", "floor", 0) + kNoneLine},
        ModeCase{"Auto", nullptr, 0, 4,
                 PolicyLine("auto", "off", "CORVANE_EXECUTION_MODE", "allowed", "optimized", 0) + kNoneLine},
        ModeCase{"lle", nullptr, 1, 0,
                 PolicyLine("off", "on", "CORVANE_EXECUTION_MODE", "blocked", "floor", 0) + kNoneLine},
        ModeCase{"HLE", nullptr, 0, 1,
                 PolicyLine("on", "off", "CORVANE_EXECUTION_MODE", "allowed", "optimized", 0) + kNoneLine},
        ModeCase{"fast", nullptr, 3, 3,
                 "[execution_mode] ignoring CORVANE_EXECUTION_MODE='fast' (expected off|on|force|verify|auto)\n" +
                     PolicyLine("verify", "verify", "build default", "allowed", "floor", 0) + kNoneLine},
        ModeCase{"on", "1", 1, 0,
                 PolicyLine("off", "on", "CORVANE_FORCE_FLOOR", "blocked", "floor", 0) + kNoneLine},
        ModeCase{"on", "0", 0, 1,
                 PolicyLine("on", "off", "CORVANE_EXECUTION_MODE", "allowed", "optimized", 0) + kNoneLine},
        ModeCase{nullptr, "yes", 2, 0,
                 PolicyLine("off", "force", "CORVANE_FORCE_FLOOR", "blocked", "floor", 0) + kNoneLine},
        ModeCase{nullptr, nullptr, 9, 9,
                 PolicyLine("off", "off", "build default", "allowed", "optimized", 0) + kNoneLine}));

TEST(ExecutionMode, NamesAndPredicates) {
  const char* names[] = {"off", "on", "force", "verify", "auto", "off"};
  // Numbers outside 0 to 4 are named off, shown here by 5 and by -1 below.
  for (int m = 0; m <= 5; ++m) EXPECT_STREQ(corvane_execution_mode_name(m), names[m]);
  EXPECT_STREQ(corvane_execution_mode_name(-1), "off");
  for (int m = 0; m <= 4; ++m) {
    EXPECT_EQ(corvane_execution_optimized_allowed(m), m != 0);
    EXPECT_EQ(corvane_execution_publishes_floor(m), m == 0 || m == 3);
    EXPECT_EQ(corvane_execution_fallback_is_failure(m), m == 2);
  }
}

TEST(ExecutionMode, RegisteredOptimizationsAreListedInTheReport) {
  const std::string err = RunChild("on", nullptr, [] {
    // Null and empty names are ignored without a message; the count below is 2.
    corvane_execution_register_optimization(nullptr);
    corvane_execution_register_optimization("");
    std::string temp = "dma_fast";
    corvane_execution_register_optimization(temp.c_str());
    // The report still lists dma_fast, so the registry must keep its own copy of the name and not
    // the pointer.
    temp = "overwritten";
    corvane_execution_register_optimization("mode7_fast");
    EXPECT_EQ(corvane_execution_optimization_count(), 2u);
    EXPECT_EQ(corvane_execution_mode(0), 1);
  });
  EXPECT_EQ(err, "[execution_mode] registered optimization: dma_fast\n"
                 "[execution_mode] registered optimization: mode7_fast\n" +
                     PolicyLine("on", "off", "CORVANE_EXECUTION_MODE", "allowed", "optimized", 2) +
                     "[execution_mode]   optimization[0]=dma_fast\n"
                     "[execution_mode]   optimization[1]=mode7_fast\n");
}

TEST(ExecutionMode, CountsPast32ButListsOnly32) {
  const std::string err = RunChild(nullptr, nullptr, [] {
    static char names[40][8];
    for (int i = 0; i < 40; ++i) {
      snprintf(names[i], sizeof names[i], "opt%d", i);
      corvane_execution_register_optimization(names[i]);
    }
    // All 40 are counted and announced, but only indexes 0 to 31 are listed, so opt31 is the last
    // name in the report.
    EXPECT_EQ(corvane_execution_optimization_count(), 40u);
    corvane_execution_mode(1);
  });
  EXPECT_NE(err.find("registered=40\n"), std::string::npos);
  EXPECT_NE(err.find("optimization[31]=opt31\n"), std::string::npos);
  EXPECT_EQ(err.find("optimization[32]"), std::string::npos);
  EXPECT_NE(err.find("registered optimization: opt39\n"), std::string::npos);
}

TEST(ExecutionMode, FallbackLinesForTheFirstEightThenEvery256th) {
  const std::string err = RunChild(nullptr, nullptr, [] {
    // Each call returns the running total, and the third passes null to get the (unnamed) text.
    for (uint32_t i = 1; i <= 600; ++i) EXPECT_EQ(corvane_execution_note_fallback(i == 3 ? nullptr : "vblank"), i);
    EXPECT_EQ(corvane_execution_fallback_count(), 600u);
  });
  std::string want;
  // After the eighth, the lines come at 256 and 512; the next would be at 768, past the 600 calls
  // made. The whole output is compared, so noting a fallback must not print the policy report.
  for (unsigned n : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 256u, 512u}) {
    char line[96];
    snprintf(line, sizeof line, "[execution_mode] FALLBACK to floor: %s (total %u)\n", n == 3 ? "(unnamed)" : "vblank", n);
    want += line;
  }
  EXPECT_EQ(err, want);
}

}  // namespace
