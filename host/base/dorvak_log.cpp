/*
 * Defers log output: producers append to a memory buffer per stream, and one background thread
 * detaches those buffers and writes them out. A single mutex guards the stream list, the flags and
 * the pass counters, and it is released during the writer's disk calls so producers can go on
 * appending. Requests are numbered, which lets a waiter tell whether a finished pass covers its
 * own request. Streams without a live record, and all streams while the logger is stopped, go
 * directly to stdio.
 */
#include "host/base/dorvak_log.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// One buffered stream. The record owns pending until a writer pass detaches it. Closed records
// stay in the list marked done and are freed at shutdown, so a pointer to one remains valid across
// an unlock while the logger runs.
struct DorvakLogStream {
  FILE* handle;
  char* pending;
  size_t length;
  size_t capacity;
  bool closing;
  bool done;
  DorvakLogStream* next;
};

constexpr size_t kMinBuffer = 65536;
constexpr char kOutOfMemory[] = "Dorvak logger: out of memory\n";
constexpr char kDiskFailed[] = "Dorvak logger: disk write failed; some diagnostics could not be saved\n";

// The lock and conditions outlive every start/stop cycle; "running" says whether buffering is on.
std::mutex g_lock;
std::condition_variable g_ready;  // closers and idle waiters
std::condition_variable g_wake;   // the writer only, so its wake-ups are never taken by a closer
pthread_t g_worker;
bool g_running = false;
bool g_requested = false;
bool g_stopping = false;
bool g_failed = false;
unsigned g_frames = 0;
uint64_t g_pass_requested = 0;  // bumped with every request
uint64_t g_pass_done = 0;       // request number the last finished pass covered
DorvakLogStream* g_streams = nullptr;
// Set while this thread copies into a buffer under the lock. A fault there runs the crash report
// on the same thread, which must not wait for the lock it already holds: it writes straight through.
thread_local int t_copying = 0;

struct Copying {
  Copying() { ++t_copying; }
  ~Copying() { --t_copying; }
};

[[noreturn]] void die_out_of_memory() {
  (void)!fwrite(kOutOfMemory, 1, sizeof kOutOfMemory - 1, stderr);
  abort();
}

// Lock held.
DorvakLogStream* add_stream(FILE* f) {
  auto* s = static_cast<DorvakLogStream*>(calloc(1, sizeof(DorvakLogStream)));
  if (!s) die_out_of_memory();
  s->handle = f;
  s->next = g_streams;
  g_streams = s;
  return s;
}

// Lock held. The first record for the handle that is not done.
DorvakLogStream* find_stream(FILE* f) {
  if (!g_running || !f) return nullptr;
  // A done record keeps its old handle, and fopen may return the same address again, so done
  // records must not match.
  for (DorvakLogStream* s = g_streams; s; s = s->next)
    if (s->handle == f && !s->done) return s;
  return nullptr;
}

// Lock held. False when the length would overflow.
bool append(DorvakLogStream* s, const void* data, size_t n, std::unique_lock<std::mutex>& lk) {
  size_t need;
  if (__builtin_add_overflow(s->length, n, &need)) return false;
  if (need > s->capacity) {
    // Doubles the capacity unless the data needs more. With 65,536 bytes allocated, a need of
    // 66,000 grows the buffer to 131,072, while a need of 200,000 allocates exactly that.
    size_t cap = need;
    if (s->capacity <= SIZE_MAX / 2 && s->capacity * 2 > cap) cap = s->capacity * 2;
    if (cap < kMinBuffer) cap = kMinBuffer;
    char* p = static_cast<char*>(realloc(s->pending, cap));
    if (!p) {
      lk.unlock();
      abort();
    }
    s->pending = p;
    s->capacity = cap;
  }
  memcpy(s->pending + s->length, data, n);
  s->length = need;
  return true;
}

// Lock held.
void request_pass() {
  g_requested = true;
  ++g_pass_requested;
  g_wake.notify_one();
}

// One pass over the list; lock held on entry and exit, released while writing.
void writer_pass(std::unique_lock<std::mutex>& lk) {
  for (DorvakLogStream* s = g_streams; s; s = s->next) {
    if (s->done) continue;
    char* buf = s->pending;
    const size_t len = s->length;
    // Detaching the buffer under the lock gives this thread sole ownership of it; appends made
    // during the write start a new buffer, which a later pass picks up.
    s->pending = nullptr;
    s->length = 0;
    s->capacity = 0;
    // Sampled together with the buffer. If a close arrives during the write, the file stays open
    // for the pass that close requested, so data appended in between is still written.
    const bool closing = s->closing;
    FILE* f = s->handle;
    lk.unlock();
    bool error = false;
    if (len && fwrite(buf, 1, len, f) != len) error = true;
    if (fflush(f) != 0) error = true;
    if (closing && fclose(f) != 0) error = true;
    free(buf);
    lk.lock();
    if (error) g_failed = true;
    if (closing) {
      s->done = true;
      g_ready.notify_all();
    }
  }
}

void* writer_main(void*) {
  std::unique_lock<std::mutex> lk(g_lock);
  for (;;) {
    g_wake.wait(lk, [] { return g_requested || g_stopping; });
    g_requested = false;
    const bool stop = g_stopping;
    // Taken before the pass, because a request arriving while the lock is released may concern
    // data this pass has already gone by. Such a request also sets g_requested again, so another
    // pass follows.
    const uint64_t covers = g_pass_requested;
    writer_pass(lk);
    g_pass_done = covers;
    g_ready.notify_all();
    if (stop) break;
  }
  return nullptr;
}

bool registered_name(const char* path) {
  // Only the last extension counts: "run.log" qualifies, "run.log.txt" does not.
  const char* dot = strrchr(path, '.');
  if (dot && (strcmp(dot, ".csv") == 0 || strcmp(dot, ".log") == 0)) return true;
  const char* stats = getenv("CORVANE_AUDIO_STATS");
  return stats && *stats && strcmp(stats, path) == 0;
}

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or values past U+10FFFF.
bool valid_utf8(const unsigned char* s) {
  while (*s) {
    const unsigned c = *s;
    int extra;
    unsigned cp;
    if (c < 0x80) { ++s; continue; }
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
    else return false;
    for (int i = 1; i <= extra; ++i) {
      // The terminating zero fails this test too, so a sequence cut off at the end of the string
      // is rejected without reading past it.
      if ((s[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i] & 0x3F);
    }
    static constexpr unsigned kMin[4] = {0, 0x80, 0x800, 0x10000};
    // The bytes C0 AF decode to 0x2F, below the two-byte minimum of 0x80, and are rejected as
    // overlong.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    s += extra + 1;
  }
  return true;
}

}  // namespace

int DorvakLogInit() {
  std::unique_lock<std::mutex> lk(g_lock);
  if (g_running) return 1;
  g_requested = g_stopping = g_failed = false;
  g_frames = 0;
  add_stream(stdout);
  add_stream(stderr);
  g_running = true;
  // The new thread blocks on g_lock until this function returns, so it cannot see a half-finished
  // start.
  if (pthread_create(&g_worker, nullptr, writer_main, nullptr) != 0) {
    g_running = false;
    while (g_streams) {
      DorvakLogStream* n = g_streams->next;
      free(g_streams);
      g_streams = n;
    }
    return 0;
  }
  // Named by the creator so the name is in place before Init returns.
  pthread_setname_np(g_worker, "dorvak-log");
  static bool at_exit_registered = false;
  if (!at_exit_registered) at_exit_registered = atexit(DorvakLogShutdown) == 0;
  return 1;
}

void DorvakLogShutdown() {
  std::unique_lock<std::mutex> lk(g_lock);
  if (!g_running || g_stopping) return;
  g_stopping = true;
  g_wake.notify_one();
  // The writer needs the lock to finish its last pass, so joining while holding it would deadlock.
  lk.unlock();
  pthread_join(g_worker, nullptr);
  lk.lock();
  // Anything appended after the writer's last pass: write it here, in order, before falling back.
  writer_pass(lk);
  bool failed = g_failed;
  g_running = false;
  g_stopping = false;
  while (g_streams) {
    DorvakLogStream* n = g_streams->next;
    free(g_streams->pending);
    free(g_streams);
    g_streams = n;
  }
  g_ready.notify_all();  // closers still waiting see the writer gone
  lk.unlock();
  if (failed) (void)!fwrite(kDiskFailed, 1, sizeof kDiskFailed - 1, stderr);
}

void DorvakLogFrame() {
  std::lock_guard<std::mutex> lk(g_lock);
  if (!g_running) return;
  if (++g_frames % kDorvakLogFlushFrames == 0) request_pass();
}

void DorvakLogCrashDrain() {
  // t_copying is tested first because calling try_lock on a std::mutex this thread already owns is
  // undefined.
  if (t_copying || !g_lock.try_lock()) return;
  if (g_running) {
    for (DorvakLogStream* s = g_streams; s; s = s->next) {
      if (s->done || s->length == 0) continue;
      (void)!fwrite(s->pending, 1, s->length, s->handle);
      fflush(s->handle);
      // Keeps a later pass from writing the same bytes again.
      s->length = 0;
    }
  }
  g_lock.unlock();
}

void DorvakLogWaitIdle() {
  std::unique_lock<std::mutex> lk(g_lock);
  if (!g_running) return;
  const uint64_t target = g_pass_requested;
  g_ready.wait(lk, [target] { return !g_running || g_pass_done >= target; });
}

void DorvakLogWriteNow() {
  std::unique_lock<std::mutex> lk(g_lock);
  if (!g_running || g_stopping) return;
  request_pass();
  // Read after request_pass so it includes this request. If the counter goes from 7 to 8, a pass
  // already under way that covers 7 does not end the wait.
  const uint64_t target = g_pass_requested;
  g_ready.wait(lk, [target] { return !g_running || g_pass_done >= target; });
}

FILE* DorvakLogOpen(const char* path, const char* mode) {
  if (!path || !mode || !valid_utf8(reinterpret_cast<const unsigned char*>(path))) return nullptr;
  char m[16];
  strncpy(m, mode, 15);
  m[15] = 0;
  FILE* f = fopen(path, m);
  if (!f) return nullptr;
  // Registration happens only at open, so a log opened while the logger is stopped stays
  // unbuffered even if the logger starts later. Read modes, "r+" included, are not buffered.
  if ((strchr(m, 'w') || strchr(m, 'a')) && registered_name(path) && !t_copying) {
    std::lock_guard<std::mutex> lk(g_lock);
    if (g_running) add_stream(f);
  }
  return f;
}

size_t DorvakLogWrite(const void* data, size_t size, size_t count, FILE* stream) {
  size_t total;
  if (size == 0 || count == 0 || __builtin_mul_overflow(size, count, &total)) return 0;
  if (!t_copying) {
    std::unique_lock<std::mutex> lk(g_lock);
    Copying copying;
    if (DorvakLogStream* s = find_stream(stream)) {
      if (s->closing || !append(s, data, total, lk)) return 0;
      return count;
    }
  }
  // Reached with the lock released, so a slow write to an unbuffered stream does not hold up other
  // producers.
  return fwrite(data, size, count, stream);
}

int DorvakLogFputs(const char* text, FILE* stream) {
  const size_t n = strlen(text);
  if (n == 0) return 0;
  if (!t_copying) {
    std::unique_lock<std::mutex> lk(g_lock);
    Copying copying;
    if (DorvakLogStream* s = find_stream(stream)) {
      if (s->closing || !append(s, text, n, lk)) return -1;
      return 0;
    }
  }
  return fwrite(text, 1, n, stream) == n ? 0 : -1;
}

int DorvakLogVprint(FILE* stream, const char* format, va_list args) {
  char small[2048];
  va_list again;
  // The first vsnprintf consumes args, so the second formatting pass needs its own copy.
  va_copy(again, args);
  const int n = vsnprintf(small, sizeof small, format, args);
  if (n < 0) {
    va_end(again);
    return n;
  }
  const char* text = small;
  char* big = nullptr;
  // n excludes the terminator: 2,047 characters fit in small, 2,048 need the heap buffer.
  if (size_t(n) >= sizeof small) {
    big = static_cast<char*>(malloc(size_t(n) + 1));
    if (!big) {
      va_end(again);
      return -1;
    }
    vsnprintf(big, size_t(n) + 1, format, again);
    text = big;
  }
  va_end(again);
  const size_t written = n ? DorvakLogWrite(text, 1, size_t(n), stream) : 0;
  free(big);
  return written < size_t(n) ? -1 : n;
}

int DorvakLogPrint(FILE* stream, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int r = DorvakLogVprint(stream, format, ap);
  va_end(ap);
  return r;
}

int DorvakLogPrintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int r = DorvakLogVprint(stdout, format, ap);
  va_end(ap);
  return r;
}

int DorvakLogPuts(const char* text) { return DorvakLogPrint(stdout, "%s\n", text) < 0 ? -1 : 0; }

int DorvakLogFlush(FILE* stream) {
  if (!t_copying) {
    std::lock_guard<std::mutex> lk(g_lock);
    if (g_running && (!stream || find_stream(stream))) return 0;
  }
  return fflush(stream);
}

int DorvakLogClose(FILE* stream) {
  if (!stream) return EOF;
  if (!t_copying) {
    std::unique_lock<std::mutex> lk(g_lock);
    if (DorvakLogStream* s = find_stream(stream)) {
      s->closing = true;
      request_pass();
      // Test running first: after shutdown the record is gone.
      g_ready.wait(lk, [s] { return !g_running || s->done; });
      // g_failed is shared by all streams and stays set until the next start, so an earlier
      // failure on another stream also gives -1 here.
      return g_failed ? -1 : 0;
    }
  }
  return fclose(stream);
}
