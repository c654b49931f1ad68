#include "host/base/keep_notices.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <vector>

#include "host/base/dorvak_log.h"
#include "host/base/host_clock.h"
#include "host/base/platform.h"

namespace {

struct KeepNotices {
  std::mutex lock;
  void (*show)(const char* text, int ms) = nullptr;
  // Screen texts not put up yet, oldest first.
  std::deque<std::string> waiting;
  // The one put up last, and when ("" when its time is over).
  std::string up;
  uint64_t up_since_ms = 0;
  // Lines for the log, said since it was last written.
  std::vector<std::string> unlogged;
};

KeepNotices& notices() {
  static KeepNotices n;
  return n;
}

uint64_t now_ms() { return snes_host_now_ns() / 1000000u; }

// Under the lock.
void retire_if_due(KeepNotices& n, uint64_t now) {
  if (!n.up.empty() && now - n.up_since_ms >= static_cast<uint64_t>(kKeepNoticeMs)) n.up.clear();
}

}  // namespace

void KeepNoticeSay(const std::string& line, const std::string& screen) {
  if (!line.empty()) {
    DorvakLogPrint(stderr, "%s\n", line.c_str());
    // A quit may be killed right after: the line must be out.
    DorvakLogWriteNow();
  }
  KeepNotices& n = notices();
  const std::lock_guard<std::mutex> hold(n.lock);
  if (!line.empty()) n.unlogged.push_back(line);
  if (!screen.empty()) n.waiting.push_back(screen);
}

void KeepNoticeSetScreen(void (*show)(const char* text, int ms)) {
  KeepNotices& n = notices();
  const std::lock_guard<std::mutex> hold(n.lock);
  n.show = show;
}

void KeepNoticeShowNext() {
  KeepNotices& n = notices();
  void (*show)(const char*, int) = nullptr;
  std::string text;
  {
    const std::lock_guard<std::mutex> hold(n.lock);
    const uint64_t now = now_ms();
    retire_if_due(n, now);
    if (!n.show || !n.up.empty() || n.waiting.empty()) return;
    n.up = n.waiting.front();
    n.waiting.pop_front();
    n.up_since_ms = now;
    show = n.show;
    text = n.up;
  }
  show(text.c_str(), kKeepNoticeMs);
}

std::string KeepNoticeCarry() {
  KeepNotices& n = notices();
  const std::lock_guard<std::mutex> hold(n.lock);
  retire_if_due(n, now_ms());
  std::string texts = n.up;
  for (const std::string& text : n.waiting) texts += (texts.empty() ? "" : "\n") + text;
  return texts;
}

void KeepNoticeCarried(const char* texts) {
  if (!texts) return;
  std::vector<std::string> carried;
  for (const char* p = texts; *p;) {
    const char* end = p;
    while (*end && *end != '\n') ++end;
    if (end > p) carried.emplace_back(p, end);
    p = *end ? end + 1 : end;
  }
  KeepNotices& n = notices();
  const std::lock_guard<std::mutex> hold(n.lock);
  n.waiting.insert(n.waiting.begin(), carried.begin(), carried.end());
}

bool KeepNoticeLog(const char* path) {
  KeepNotices& n = notices();
  const std::lock_guard<std::mutex> hold(n.lock);
  if (n.unlogged.empty()) return true;
  if (!path || !*path) return false;
  char stamp[64] = "";
  struct tm local {};
  if (platform_local_time(std::time(nullptr), &local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string text = std::string("# ") + (stamp[0] ? stamp : "at a quit") + "\n";
  for (const std::string& line : n.unlogged) text += line + "\n";
  struct stat before {};
  const bool existed = stat(path, &before) == 0;
  FILE* f = std::fopen(path, "ab");
  if (!f) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const bool closed = std::fclose(f) == 0;
  if (written && closed) {
    n.unlogged.clear();
    return true;
  }
  // Half a block of lines would read as the whole: the file goes back to what it was.
  const int undone = existed ? truncate(path, before.st_size) : unlink(path);
  (void)undone;
  return false;
}

void KeepNoticeReset() {
  KeepNotices& n = notices();
  const std::lock_guard<std::mutex> hold(n.lock);
  n.show = nullptr;
  n.waiting.clear();
  n.up.clear();
  n.up_since_ms = 0;
  n.unlogged.clear();
}
