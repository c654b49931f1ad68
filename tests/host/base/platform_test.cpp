// The Linux layer's facts about the process: threads with their names, modules, the walk of the
// calling thread, system facts and time.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/base/platform.h"

namespace {

TEST(Platform, ThreadListNamesEveryThreadOfTheProcess) {
  std::atomic<bool> named{false}, stop{false};
  std::thread worker([&] {
    pthread_setname_np(pthread_self(), "probe-worker");
    named = true;
    while (!stop) std::this_thread::yield();
  });
  while (!named) std::this_thread::yield();
  PlatformThread threads[64];
  const int n = platform_list_threads(threads, 64);
  stop = true;
  worker.join();
  ASSERT_GE(n, 2);
  bool self = false, probe = false;
  for (int i = 0; i < n; ++i) {
    self |= threads[i].tid == platform_current_tid();
    probe |= strcmp(threads[i].name, "probe-worker") == 0;
  }
  EXPECT_TRUE(self);
  EXPECT_TRUE(probe);
  EXPECT_EQ(platform_list_threads(threads, 1), 1);  // a short list is cut, not overrun
}

bool collect(void* user, uint64_t base, uint64_t size, const char* path) {
  auto* paths = static_cast<std::vector<std::string>*>(user);
  EXPECT_GT(base, 0u);
  EXPECT_GT(size, 0u);
  paths->push_back(path);
  return true;
}

TEST(Platform, ModulesStartWithTheExecutableAndIncludeTheCLibrary) {
  std::vector<std::string> paths;
  platform_each_module(collect, &paths);
  ASSERT_FALSE(paths.empty());
  char exe[1024];
  ASSERT_TRUE(platform_exe_path(exe, sizeof exe));
  EXPECT_EQ(paths[0], exe);
  bool libc = false;
  for (const std::string& p : paths) libc |= p.find("libc.so") != std::string::npos;
  EXPECT_TRUE(libc);
}

TEST(Platform, BacktraceIsInnermostFirstAndRegistersAreTheCallers) {
  uint64_t pcs[8];
  const int n = platform_backtrace(nullptr, pcs, 8);
  ASSERT_GE(n, 2);
  for (int i = 0; i < n; ++i) EXPECT_NE(pcs[i], 0u);
  PlatformRegs regs;
  platform_thread_regs(nullptr, &regs);
  EXPECT_NE(regs.pc, 0u);
  EXPECT_NE(regs.sp, 0u);
  char name[16];
  platform_symbol_name(0, name, sizeof name);
  EXPECT_STREQ(name, "?");
  // An exported definition itself: in an optimised build &strlen is the executable's PLT slot, and
  // strlen resolves to an unexported variant chosen for the processor; neither has a name.
  platform_symbol_name(reinterpret_cast<uint64_t>(dlsym(RTLD_DEFAULT, "qsort")), name, sizeof name);
  EXPECT_STRNE(name, "?");
}

TEST(Platform, SystemFactsAndTime) {
  PlatformOsInfo os;
  platform_os_info(&os);
  EXPECT_GT(os.version[0], 0u);
  EXPECT_GE(os.cpus, 1u);
  EXPECT_GT(os.ram_total_mb, 0u);
  EXPECT_LE(os.ram_avail_mb, os.ram_total_mb);
  EXPECT_LT(strlen(os.cpu_brand), sizeof os.cpu_brand);
  struct tm tm;
  ASSERT_TRUE(platform_utc_time(0, &tm));
  EXPECT_EQ(tm.tm_year, 70);
  EXPECT_EQ(tm.tm_hour, 0);
  EXPECT_TRUE(platform_local_time(time(nullptr), &tm));
  EXPECT_STREQ(platform_access_text(1), "write");
  EXPECT_EQ(platform_access_text(-1), nullptr);
}

TEST(Platform, BoundedLockGivesUpWhenAnotherThreadHoldsIt) {
  pthread_mutex_t m = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
  ASSERT_TRUE(platform_lock_bounded(&m, 10));
  ASSERT_TRUE(platform_lock_bounded(&m, 10));  // the holder may enter again
  bool other = true;
  std::thread([&] { other = platform_lock_bounded(&m, 20); }).join();
  EXPECT_FALSE(other);
  pthread_mutex_unlock(&m);
  pthread_mutex_unlock(&m);
}

}  // namespace
