// Buffered log writer: which streams are buffered, when their data reaches the file, closing,
// shutdown, failures and concurrent producers. Passes are triggered by frame ticks and observed
// with DorvakLogWaitIdle, so nothing here depends on real time.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/base/dorvak_log.h"

namespace {

// Drives the buffered log writer through its public calls and checks what has reached the files,
// reading them back through a separate stream so that text still held in memory does not count. A
// typical test starts the writer, opens a file, prints, ticks frames, waits for the writer to go
// idle and then reads. The fixture gives each test its own directory and shuts the writer down
// afterwards; tests of the standard streams first redirect the descriptor into a file there.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void tick(int frames) {
  for (int i = 0; i < frames; ++i) DorvakLogFrame();
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array, copied to
    // dir_ only once the call has filled it in.
    char tmpl[] = "/tmp/dorvak_log_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Shutdown comes first so that the writer has finished with the files before their directory is
  // removed. Some tests have already shut it down or never started it, so this call must also work
  // without a writer.
  void TearDown() override {
    DorvakLogShutdown();
    ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// Redirects a standard stream's descriptor into a file for the fixture's lifetime.
class Capture {
 public:
  // Text already in the stdio buffer is flushed to the old destination before the switch. The
  // stream object and its descriptor number stay the same, so code that holds stdout or stderr now
  // writes to the file without knowing it.
  Capture(FILE* stream, const std::string& file) : stream_(stream), fd_(fileno(stream)) {
    fflush(stream_);
    saved_ = dup(fd_);
    const int f = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(f, fd_);
    close(f);
  }
  // Flushes while the descriptor still points at the file, then restores the original. A Capture
  // local to a test body ends before TearDown, so output still pending then goes to the real
  // stream at shutdown.
  ~Capture() {
    fflush(stream_);
    dup2(saved_, fd_);
    close(saved_);
  }

 private:
  FILE* stream_;
  int fd_;
  int saved_;
};

TEST_F(LogTest, WithoutWriterEveryCallIsPlainStdio) {
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {  // and again after a start/stop cycle
      ASSERT_EQ(DorvakLogInit(), 1);
      DorvakLogShutdown();
    }
    const std::string p = path(round ? "b.log" : "a.log");
    FILE* f = DorvakLogOpen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(DorvakLogPrint(f, "x=%d\n", 5), 4);
    EXPECT_EQ(DorvakLogFputs("tail", f), 0);
    EXPECT_EQ(DorvakLogFlush(f), 0);
    // Read before the close: without a writer, the flush alone must have delivered the text.
    EXPECT_EQ(slurp(p), "x=5\ntail");
    EXPECT_EQ(DorvakLogClose(f), 0);
  }
  DorvakLogFrame();  // harmless without a writer
  DorvakLogWaitIdle();
}

TEST_F(LogTest, OnlyWrittenDiagnosticLogsAreBuffered) {
  {
    std::ofstream(path("trace.log")) << "old";
  }
  // stats.txt is buffered because this variable names its path; plain.txt has the same extension
  // and is not.
  setenv("CORVANE_AUDIO_STATS", path("stats.txt").c_str(), 1);
  ASSERT_EQ(DorvakLogInit(), 1);
  struct Case {
    const char* name;
    const char* mode;
    bool buffered;
  } cases[] = {
      {"trace.log", "w", true},      {"data.csv", "a", true},       {"stats.txt", "w", true},
      {"trace.log.bak", "w", false}, {"TRACE.LOG", "w", false},     {"plain.txt", "w", false},
      {"x.logs", "w", false},        {"trace.log", "r+", false},
  };
  // The order matters for trace.log: its first case leaves "<w>" in the file, and the last, opened
  // with "r+", writes "<r+>" over it from the start, so the content changes as the check expects.
  for (const auto& c : cases) {
    const std::string p = path(c.name);
    FILE* f = DorvakLogOpen(p.c_str(), c.mode);
    ASSERT_NE(f, nullptr) << c.name;
    // Taken after the open, so the truncation done by mode "w" is not mistaken for a write.
    const std::string before = slurp(p);
    ASSERT_EQ(DorvakLogFputs((std::string("<") + c.mode + ">").c_str(), f), 0);
    EXPECT_EQ(DorvakLogFlush(f), 0);
    const std::string after = slurp(p);
    // No frame is ticked in this test, so a buffered file must stay unchanged even though the
    // flush reported success.
    if (c.buffered) EXPECT_EQ(after, before) << c.name << " " << c.mode << " must wait for the writer";
    else EXPECT_NE(after, before) << c.name << " " << c.mode << " must go straight to the file";
    EXPECT_EQ(DorvakLogClose(f), 0);
  }
  // Opened for reading: passed straight through, nothing registered.
  FILE* r = DorvakLogOpen(path("trace.log").c_str(), "rb");
  ASSERT_NE(r, nullptr);
  char buf[8] = {};
  EXPECT_GT(fread(buf, 1, sizeof buf - 1, r), 0u);
  EXPECT_EQ(DorvakLogClose(r), 0);
}

TEST_F(LogTest, BufferedFileAppearsOnlyEvery180Frames) {
  ASSERT_EQ(DorvakLogInit(), 1);
  const std::string p = path("cadence.log");
  FILE* f = DorvakLogOpen(p.c_str(), "w");
  ASSERT_NE(f, nullptr);
  DorvakLogPrint(f, "line %d\n", 1);
  // One frame short of the period. Waiting for idle afterwards makes the empty file proof that no
  // pass was due, rather than a sign that the thread was slow.
  tick(kDorvakLogFlushFrames - 1);
  DorvakLogWaitIdle();
  EXPECT_EQ(slurp(p), "");
  tick(1);
  DorvakLogWaitIdle();
  EXPECT_EQ(slurp(p), "line 1\n");
  DorvakLogPrint(f, "line %d\n", 2);
  tick(kDorvakLogFlushFrames - 1);
  DorvakLogWaitIdle();
  EXPECT_EQ(slurp(p), "line 1\n");
  tick(1);
  DorvakLogWaitIdle();
  EXPECT_EQ(slurp(p), "line 1\nline 2\n");
  EXPECT_EQ(DorvakLogClose(f), 0);
}

TEST_F(LogTest, StandardOutputIsBufferedUntilTheCadence) {
  const std::string out = path("stdout.txt");
  Capture cap(stdout, out);
  ASSERT_EQ(DorvakLogInit(), 1);
  EXPECT_EQ(DorvakLogPrintf("hello %s\n", "world"), 12);
  // Puts adds the newline itself, as the expected "second\n" below shows, but returns 0 rather
  // than a length.
  EXPECT_EQ(DorvakLogPuts("second"), 0);
  // Neither flushing stdout nor flushing with a null stream may bring the pass forward; both just
  // report success.
  EXPECT_EQ(DorvakLogFlush(stdout), 0);
  EXPECT_EQ(DorvakLogFlush(nullptr), 0);
  tick(kDorvakLogFlushFrames - 1);
  DorvakLogWaitIdle();
  EXPECT_EQ(slurp(out), "");
  tick(1);
  DorvakLogWaitIdle();
  EXPECT_EQ(slurp(out), "hello world\nsecond\n");
}

// Before the program waits on the player (a file dialog), what it said is written out at once and
// the writer goes on buffering.
TEST_F(LogTest, WriteNowPutsOutWhatIsPendingWithoutAFrame) {
  const std::string out = path("stderr.txt");
  Capture cap(stderr, out);
  DorvakLogWriteNow();  // harmless without a writer
  ASSERT_EQ(DorvakLogInit(), 1);
  DorvakLogPrint(stderr, "why\n");
  EXPECT_EQ(slurp(out), "");
  DorvakLogWriteNow();
  EXPECT_EQ(slurp(out), "why\n");
  DorvakLogPrint(stderr, "later\n");
  // No frame has been ticked, so there is no pass to wait for and "later" stays in memory:
  // WriteNow acts once and does not turn buffering off.
  DorvakLogWaitIdle();
  EXPECT_EQ(slurp(out), "why\n");
}

TEST_F(LogTest, ShutdownWritesEverythingPending) {
  const std::string out = path("stderr.txt");
  Capture cap(stderr, out);
  ASSERT_EQ(DorvakLogInit(), 1);
  const std::string p = path("pending.log");
  FILE* f = DorvakLogOpen(p.c_str(), "w");
  ASSERT_NE(f, nullptr);
  DorvakLogPrint(f, "kept\n");
  DorvakLogPrint(stderr, "err\n");
  // Still empty, so the text found later can only have been written by the shutdown.
  EXPECT_EQ(slurp(p), "");
  DorvakLogShutdown();
  fflush(f);  // never closed: stays open, but the data already went out
  EXPECT_EQ(slurp(p), "kept\n");
  EXPECT_EQ(slurp(out), "err\n");
  fclose(f);
}

TEST_F(LogTest, CloseReturnsWithDataOnDisk) {
  ASSERT_EQ(DorvakLogInit(), 1);
  const std::string p = path("close.log");
  FILE* f = DorvakLogOpen(p.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::string big(200000, 'z');  // beyond the first buffer size
  // The result counts items, not bytes; with an item size of 1 the two are equal.
  EXPECT_EQ(DorvakLogWrite(big.data(), 1, big.size(), f), big.size());
  EXPECT_EQ(DorvakLogClose(f), 0);
  // No frame was ticked, so the close itself had to get the data out.
  EXPECT_EQ(slurp(p), big);
  // A new stream may get the same handle value; it is a new record.
  FILE* g = DorvakLogOpen(p.c_str(), "a");
  ASSERT_NE(g, nullptr);
  DorvakLogFputs("+", g);
  EXPECT_EQ(DorvakLogClose(g), 0);
  EXPECT_EQ(slurp(p), big + "+");
}

TEST_F(LogTest, DiskFailureIsReportedAtCloseAndShutdown) {
  const std::string err = path("stderr.txt");
  const std::string p = path("full.log");
  // /dev/full can be opened but fails each write for lack of space. The link gives it a .log name,
  // which makes it a buffered file.
  ASSERT_EQ(symlink("/dev/full", p.c_str()), 0);
  Capture cap(stderr, err);
  ASSERT_EQ(DorvakLogInit(), 1);
  FILE* f = DorvakLogOpen(p.c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(DorvakLogFputs("lost\n", f), 0);  // the producer never sees the disk
  // The close waits for the data to be written, so it is the first call on this file that can
  // return the failure.
  EXPECT_EQ(DorvakLogClose(f), -1);
  DorvakLogShutdown();
  // Comparing the whole capture also proves that the message appears exactly once.
  EXPECT_EQ(slurp(err), "Dorvak logger: disk write failed; some diagnostics could not be saved\n");
}

TEST_F(LogTest, LongPrintIsWrittenWhole) {
  ASSERT_EQ(DorvakLogInit(), 1);
  const std::string text(5000, 'q');
  // The .log name takes the buffered path and the .txt name the plain one; both must return 5000 +
  // 2 brackets = 5002.
  for (const char* name : {"long.log", "long.txt"}) {
    const std::string p = path(name);
    FILE* f = DorvakLogOpen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(DorvakLogPrint(f, "<%s>", text.c_str()), 5002);
    EXPECT_EQ(DorvakLogClose(f), 0);
    EXPECT_EQ(slurp(p), "<" + text + ">") << name;
  }
}

TEST_F(LogTest, WriteRejectsEmptyAndOverflowingSizes) {
  ASSERT_EQ(DorvakLogInit(), 1);
  FILE* f = DorvakLogOpen(path("sizes.log").c_str(), "w");
  ASSERT_NE(f, nullptr);
  const char b[4] = {1, 2, 3, 4};
  EXPECT_EQ(DorvakLogWrite(b, 0, 4, f), 0u);
  EXPECT_EQ(DorvakLogWrite(b, 4, 0, f), 0u);
  // The product does not fit in size_t, so the call must refuse before it reads from b, which
  // holds only four bytes.
  EXPECT_EQ(DorvakLogWrite(b, SIZE_MAX / 2, 4, f), 0u);
  // Two items of two bytes return 2, yet add four bytes: the whole size of the file checked below.
  EXPECT_EQ(DorvakLogWrite(b, 2, 2, f), 2u);
  EXPECT_EQ(DorvakLogFputs("", f), 0);
  EXPECT_EQ(DorvakLogClose(f), 0);
  EXPECT_EQ(slurp(path("sizes.log")).size(), 4u);
}

TEST_F(LogTest, InvalidUtf8PathIsRefused) {
  // 0xC3 opens a two-byte sequence, but "(" is not a continuation byte. In the accepted name
  // further down, 0xC3 is followed by 0xA9, which is one.
  EXPECT_EQ(DorvakLogOpen(path("bad\xC3(.log").c_str(), "w"), nullptr);
  EXPECT_EQ(DorvakLogOpen(path("bad\xED\xA0\x80.log").c_str(), "w"), nullptr);  // surrogate
  FILE* ok = DorvakLogOpen(path("caf\xC3\xA9.log").c_str(), "w");
  EXPECT_NE(ok, nullptr);
  if (ok) DorvakLogClose(ok);
}

TEST_F(LogTest, WriterThreadIsNamed) {
  ASSERT_EQ(DorvakLogInit(), 1);
  bool found = false;
  // Linux lists each thread of the process here, with its name and a newline in comm. If the
  // directory cannot be opened, found stays false and the test fails.
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      if (slurp(std::string("/proc/self/task/") + e->d_name + "/comm") == "dorvak-log\n") found = true;
    }
    closedir(d);
  }
  EXPECT_TRUE(found);
}

TEST_F(LogTest, ConcurrentProducersKeepEachLineWholeAndInOrder) {
  ASSERT_EQ(DorvakLogInit(), 1);
  const std::string p = path("threads.log");
  FILE* f = DorvakLogOpen(p.c_str(), "w");
  ASSERT_NE(f, nullptr);
  constexpr int kThreads = 6, kLines = 2000;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([f, t] {
      // The number restarts at 0 in each thread, so a lost, repeated or reordered line shows up as
      // a break in that thread's own sequence.
      for (int i = 0; i < kLines; ++i) DorvakLogPrint(f, "t%d %05d %s\n", t, i, "payload-payload-payload");
    });
  std::thread ticker([] { tick(kDorvakLogFlushFrames * 20); });  // passes while producers write
  for (auto& th : producers) th.join();
  ticker.join();
  EXPECT_EQ(DorvakLogClose(f), 0);

  std::istringstream in(slurp(p));
  std::string line;
  // Holds the next number expected from each thread. Lines of different threads may interleave
  // freely; only the order within one thread is fixed.
  std::vector<int> next(kThreads, 0);
  int total = 0;
  while (std::getline(in, line)) {
    int t = -1, i = -1;
    char rest[64] = {};
    // %d reads the zero-padded number as decimal, and %63s leaves room for the terminator in rest.
    // A line torn by another thread would fail here or in the checks below.
    ASSERT_EQ(sscanf(line.c_str(), "t%d %d %63s", &t, &i, rest), 3) << line;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(i, next[t]) << "thread " << t;
    EXPECT_STREQ(rest, "payload-payload-payload");
    // Continues from the number actually read, so one missing line is reported once and not again
    // for each line after it.
    next[t] = i + 1;
    ++total;
  }
  EXPECT_EQ(total, kThreads * kLines);
}

TEST_F(LogTest, ConcurrentClosersAllReturn) {
  ASSERT_EQ(DorvakLogInit(), 1);
  constexpr int kFiles = 8;
  std::vector<std::thread> closers;
  // Each thread has a file of its own, so the closes overlap while the content of each file stays
  // predictable.
  for (int k = 0; k < kFiles; ++k)
    closers.emplace_back([this, k] {
      const std::string p = path(("c" + std::to_string(k) + ".log").c_str());
      for (int round = 0; round < 20; ++round) {
        FILE* f = DorvakLogOpen(p.c_str(), "a");
        ASSERT_NE(f, nullptr);
        DorvakLogPrint(f, "%d\n", round);
        EXPECT_EQ(DorvakLogClose(f), 0);
      }
    });
  for (auto& th : closers) th.join();
  for (int k = 0; k < kFiles; ++k) {
    std::string expect;
    for (int round = 0; round < 20; ++round) expect += std::to_string(round) + "\n";
    EXPECT_EQ(slurp(path(("c" + std::to_string(k) + ".log").c_str())), expect);
  }
}

}  // namespace
