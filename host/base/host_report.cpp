/*
 * Gathers what a run leaves for its report and writes it out as JSON fragments. Breadcrumbs, names
 * and the fatal message sit in fixed-size globals guarded by one mutex with a bounded wait.
 * host_report_dump_json reads them back later, adds facts from the platform layer and passes free
 * text through host_json_escape. The crash drill is separate: it counts frames in globals used
 * without the lock, so its tick must stay on one thread.
 */
#include "host/base/host_report.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/base/dorvak_log.h"
#include "host/base/platform.h"
#include "host/base/util.h"

namespace {

// A report must never hang on a lock held by a thread that died inside it.
constexpr unsigned kLockLimitMs = 1000;

struct Breadcrumb {
  uint32_t t_ms;
  char msg[kHostReportMessageMax + 1];
};

// Recursive, so a thread that stops while holding the lock can still enter the report functions
// itself; with a plain mutex it would wait out the whole limit against itself.
pthread_mutex_t g_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
char g_game[64] = "unknown";
char g_version[64] = "dev";
char g_output_dir[512] = ".";
bool g_fatal = false;
char g_fatal_msg[512];
Breadcrumb g_ring[kHostReportRingSize];
// Counts breadcrumbs written and is not wrapped to the ring size; the slot is this value modulo
// kHostReportRingSize. Zero also means that g_base_ms is not set yet.
uint32_t g_write_idx = 0;
uint64_t g_base_ms = 0;
std::atomic<HostReportSdlSectionFn> g_sdl_section{nullptr};

// Crash drill: -1 not yet read, 0 off, 1 on.
int g_drill_state = -1;
int g_drill_ticks = 0;
char g_drill_mode[64];

// Holds g_lock for a scope if it can be had within kLockLimitMs. After a timeout the scope runs
// without the lock, so its code may meet data another thread is changing; held_ keeps the
// destructor from unlocking a mutex this thread does not own.
class Guard {
 public:
  Guard() : held_(platform_lock_bounded(&g_lock, kLockLimitMs)) {}
  ~Guard() {
    if (held_) pthread_mutex_unlock(&g_lock);
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  bool held_;
};

void copy_text(char* dst, size_t cap, const char* src) {
  snprintf(dst, cap, "%s", src);
}

// Length of the valid UTF-8 sequence starting at s (2-4), or 0.
size_t utf8_sequence(const unsigned char* s) {
  const unsigned c = s[0];
  size_t extra;
  unsigned cp;
  if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
  else return 0;
  // A terminator is no continuation byte, so a sequence cut short by the end of the string returns
  // 0 before anything past it is read. The bytes E2 82 AC give 0x02, then 0x82, then 0x20AC.
  for (size_t i = 1; i <= extra; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i] & 0x3Fu);
  }
  // Smallest code point that needs each length, indexed by extra: C0 80 decodes to 0, below 0x80,
  // and is refused as overlong. Surrogates and values past 0x10FFFF are refused too.
  static constexpr unsigned kMin[4] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return extra + 1;
}

// The fallback also covers a stamp that does not fit, where strftime returns 0 and leaves the
// buffer's contents unspecified.
void utc_stamp(char* out, size_t size, const char* format, const char* fallback) {
  struct tm tm;
  if (!platform_utc_time(time(nullptr), &tm) || strftime(out, size, format, &tm) == 0) copy_text(out, size, fallback);
}

struct ModuleDump {
  FILE* f;
  int count;
};

// Callback for platform_each_module; returning false after the 256th entry ends the walk. The path
// is cut to 511 bytes first, which at six output bytes each still fits esc (3066 of 3072).
bool dump_module(void* user, uint64_t base, uint64_t size, const char* path) {
  auto* d = static_cast<ModuleDump*>(user);
  char trimmed[512];
  copy_text(trimmed, sizeof trimmed, path);
  char esc[3072];
  DorvakLogPrint(d->f, "%s\n    {\"base\": %llu, \"size\": %lu, \"path\": \"%s\"}", d->count ? "," : "",
                 static_cast<unsigned long long>(base), static_cast<unsigned long>(size),
                 host_json_escape(trimmed, esc, sizeof esc));
  return ++d->count < 256;
}

// Kept out of line and uninstrumented so the drill really reaches the fault filter. The store
// itself is volatile: through a plain int* an optimising build drops it as a dead store.
__attribute__((noinline, no_sanitize("address", "undefined"))) void provoke_fault() {
  volatile int* volatile target = nullptr;
  *target = 0x0DEAD;
}

}  // namespace

const char* host_json_escape(const char* text, char* out, size_t cap) {
  if (!out || cap == 0) return out;
  size_t len = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (*s && cap - len >= 7) {
    const unsigned char c = *s;
    if (c == '\\' || c == '"') {
      out[len++] = '\\';
      out[len++] = char(c);
      ++s;
    } else if (c == '\n' || c == '\r' || c == '\t') {
      out[len++] = '\\';
      out[len++] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
      ++s;
    } else if (c < 0x20) {
      len += size_t(snprintf(out + len, cap - len, "\\u%04x", c));
      ++s;
    } else if (c < 0x80) {
      out[len++] = char(c);
      ++s;
    } else if (size_t n = utf8_sequence(s)) {
      memcpy(out + len, s, n);
      len += n;
      s += n;
    } else {
      // Not UTF-8 (a Latin-1 path, say): the byte as a code point keeps the document valid.
      len += size_t(snprintf(out + len, cap - len, "\\u%04x", c));
      ++s;
    }
  }
  out[len] = 0;
  return out;
}

void host_report_init(const char* game_name, const char* version) {
  {
    Guard g;
    if (game_name) copy_text(g_game, sizeof g_game, game_name);
    if (version) copy_text(g_version, sizeof g_version, version);
  }
  host_report_breadcrumb("host_report: %s %s", g_game, g_version);
}

void host_report_set_output_directory(const char* directory) {
  if (!directory || !*directory) return;
  Guard g;
  copy_text(g_output_dir, sizeof g_output_dir, directory);
}

int host_report_breadcrumb(const char* fmt, ...) {
  if (!fmt) return 0;
  char msg[kHostReportMessageMax + 1];
  va_list ap;
  va_start(ap, fmt);
  // Formatted into a local buffer before the lock is taken, so other threads do not wait on the
  // formatting.
  vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  uint32_t t_ms;
  {
    Guard g;
    const uint64_t now = platform_monotonic_ms();
    // The first breadcrumb sets time zero: its own t_ms is 0 and later ones count from it.
    if (g_write_idx == 0) g_base_ms = now;
    t_ms = uint32_t(now - g_base_ms);
    Breadcrumb& b = g_ring[g_write_idx % kHostReportRingSize];
    b.t_ms = t_ms;
    memcpy(b.msg, msg, sizeof msg);
    ++g_write_idx;
  }
  // Printed after the lock is released; 83045 ms appears as +83.045s.
  return DorvakLogPrint(stderr, "[host +%u.%03us] %s\n", t_ms / 1000, t_ms % 1000, msg);
}

// A later call replaces the earlier message. The stored text keeps up to 511 bytes, while the
// breadcrumb is cut to the ring's shorter limit, prefix included.
void host_report_fatal(const char* message) {
  {
    Guard g;
    copy_text(g_fatal_msg, sizeof g_fatal_msg, message ? message : "(null)");
    g_fatal = true;
  }
  host_report_breadcrumb("FATAL: %s", message ? message : "(null)");
}

bool host_report_has_fatal() {
  Guard g;
  return g_fatal;
}

void host_report_set_sdl_section(HostReportSdlSectionFn fn) { g_sdl_section.store(fn); }

// Writes members without enclosing braces and with a trailing comma after each, so the caller must
// open the object and put a last member after them.
void host_report_dump_json(FILE* f) {
  if (!f) return;
  char esc_a[512], esc_b[512];
  {
    Guard g;
    DorvakLogPrint(f, "  \"build\": {\"game\": \"%s\", \"version\": \"%s\", \"pe_timestamp\": %u},\n",
                   host_json_escape(g_game, esc_a, sizeof esc_a), host_json_escape(g_version, esc_b, sizeof esc_b), 0u);
  }
  PlatformOsInfo os;
  platform_os_info(&os);
  DorvakLogPrint(f,
                 "  \"os\": {\"platform\": \"linux\", \"version\": \"%u.%u.%u\", \"arch\": %u, \"cpus\": %lu, "
                 "\"cpu_brand\": \"%s\", \"ram_total_mb\": %llu, \"ram_avail_mb\": %llu},\n",
                 os.version[0], os.version[1], os.version[2], os.arch, os.cpus,
                 host_json_escape(os.cpu_brand, esc_a, sizeof esc_a), static_cast<unsigned long long>(os.ram_total_mb),
                 static_cast<unsigned long long>(os.ram_avail_mb));
  // Loaded once, so the pointer tested is the pointer called even if another thread replaces it
  // meanwhile.
  if (HostReportSdlSectionFn fn = g_sdl_section.load()) {
    fn(f);
  } else {
    DorvakLogFputs("  \"sdl\": {\"compiled\": \"0.0.0\", \"linked\": \"0.0.0\", \"video_driver\": \"(none)\", "
                   "\"audio_driver\": \"(none)\"},\n",
                   f);
  }
  DorvakLogFputs("  \"modules\": [", f);
  ModuleDump md{f, 0};
  platform_each_module(dump_module, &md);
  DorvakLogFputs("\n  ],\n", f);

  // Kept to the end of the function, so that write_idx, the events and the fatal message describe
  // one moment.
  Guard g;
  DorvakLogPrint(f, "  \"breadcrumbs\": {\"write_idx\": %u, \"events\": [", g_write_idx);
  const uint32_t shown = g_write_idx < uint32_t(kHostReportRingSize) ? g_write_idx : uint32_t(kHostReportRingSize);
  char esc[kHostReportMessageMax * 6 + 8];
  for (uint32_t i = 0; i < shown; ++i) {
    // Oldest first: with g_write_idx at 200, shown is 160 and the slots run from 40 to 159, then
    // from 0 to 39.
    const Breadcrumb& b = g_ring[(g_write_idx - shown + i) % kHostReportRingSize];
    DorvakLogPrint(f, "%s\n    {\"t_ms\": %u, \"msg\": \"%s\"}", i ? "," : "", b.t_ms,
                   host_json_escape(b.msg, esc, sizeof esc));
  }
  DorvakLogFputs("\n  ]},\n", f);
  if (g_fatal) {
    char fesc[512 * 6 + 8];
    DorvakLogPrint(f, "  \"fatal\": \"%s\",\n", host_json_escape(g_fatal_msg, fesc, sizeof fesc));
  }
}

const char* host_report_write_minidump(const void*) { return nullptr; }

const char* host_report_preserve_crash_copy(const char* report_path) {
  // Shared by all calls, so the next one overwrites the path returned before.
  static char path[768];
  if (!report_path) return nullptr;
  char stamp[32];
  utc_stamp(stamp, sizeof stamp, "%Y%m%d_%H%M%S", "unknown");
  {
    Guard g;
    snprintf(path, sizeof path, "%s/crash_report_%s.json", g_output_dir, stamp);
  }
  FILE* in = DorvakLogOpen(report_path, "rb");
  if (!in) return nullptr;
  FILE* out = DorvakLogOpen(path, "wb");
  if (!out) {
    DorvakLogClose(in);
    return nullptr;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) DorvakLogWrite(buf, 1, n, out);
  DorvakLogClose(in);
  DorvakLogClose(out);
  return path;
}

int host_report_crash_test_tick() {
  // The environment is read on the first call; later changes have no effect, and an empty value
  // counts as unset.
  if (g_drill_state < 0) {
    const char* mode = getenv("CORVANE_CRASH_TEST");
    g_drill_state = (mode && *mode) ? 1 : 0;
    if (g_drill_state) copy_text(g_drill_mode, sizeof g_drill_mode, mode);
  }
  if (!g_drill_state) return 0;
  const int n = ++g_drill_ticks;
  if (n < 120) return n;
  if (n == 120) {
    // Left before the stop, so that the ring names the drill as the cause.
    host_report_breadcrumb("CORVANE_CRASH_TEST firing (mode=%s)", g_drill_mode);
    if (strcmp(g_drill_mode, "die") == 0) Die("CORVANE_CRASH_TEST=die drill");
    provoke_fault();
  }
  return n;
}
