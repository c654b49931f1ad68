// Run and crash reports, end to end: the drill program runs as a child in a temp folder and every
// report it leaves is read back with the kit's JSON reader.
#include <dirent.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/base/host_report.h"
#include "kit/json.h"
#include "kit/temp_dir.h"
#include "../programs/child_process.h"

namespace {

using kit::JsonValue;

// Path of the drill program, set by the build through a macro.
const std::string kDrill = DORVAK_HOST_DRILL;

// Names come in whatever order the directory yields them, so callers must not rely on it. Dot
// entries are left out, and a folder that can't be opened gives an empty list.
std::vector<std::string> List(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// '#' in the pattern stands for one digit, everything else for itself.
bool Shaped(const std::string& s, const std::string& pattern) {
  // Equal lengths are settled first, since the loop indexes both strings with the same position.
  if (s.size() != pattern.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (pattern[i] == '#' ? (s[i] < '0' || s[i] > '9') : s[i] != pattern[i]) return false;
  }
  return true;
}

// Finds the preserved copies by prefix; rfind with position 0 can match only at the start of the
// name. The plain last_run_report.json is therefore not counted.
std::vector<std::string> CrashCopies(const std::string& dir) {
  std::vector<std::string> copies;
  for (const std::string& n : List(dir))
    if (n.rfind("crash_report_", 0) == 0) copies.push_back(n);
  return copies;
}

// Well-formed UTF-8 throughout (the JSON reader itself takes any bytes).
bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Number of continuation bytes the lead byte announces: 0xE2 matches the 0xE0 pattern and
    // gives 2. Zero marks a byte that can't begin a sequence, such as a lone 0x80.
    const size_t n = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    // The last continuation byte sits at i + n and must lie inside the string: a lead byte
    // announcing two more, with only one left, fails here before anything is read past the end.
    if (n == 0 || i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so don't compile in a
// function that returns one. After a failed parse the caller still gets v, and the failure message
// carries the whole document.
JsonValue ReadReport(const std::string& path) {
  const std::string doc = kit::ReadFile(path);
  JsonValue v;
  std::string error;
  EXPECT_TRUE(kit::json_parse(doc, &v, &error)) << error << "\n" << doc;
  EXPECT_TRUE(ValidUtf8(doc));
  return v;
}

// Keeps the order of the members, which the comparison in ExpectMembersInOrder depends on.
std::vector<std::string> Keys(const JsonValue& v) {
  std::vector<std::string> keys;
  for (const auto& m : v.members) keys.push_back(m.first);
  return keys;
}

// The documented members, in order.
const std::vector<std::string> kMembers = {
    "reason",         "timestamp",      "build",           "os",           "sdl",
    "modules",        "breadcrumbs",    "seh",             "status",       "cpu",
    "wram",           "recomp_stack",   "stack_balance",   "stack_balance_disabled",
    "unresolved_abandons", "dispatch_log", "ppu_frames",    "wram_probes",  "dma_events",
    "tier2_coverage", "trace_recent", "dbpb_recent",
    "scoped_tripwire", "px_tripwire",   "threads"};

void ExpectMembersInOrder(const JsonValue& v, bool fatal) {
  std::vector<std::string> want = kMembers;
  // Position 7 puts "fatal" after "breadcrumbs" and before "seh". The index counts entries of
  // kMembers, so adding or removing a member ahead of it means changing it too.
  if (fatal) want.insert(want.begin() + 7, "fatal");
  EXPECT_EQ(Keys(v), want);
}

// Runs the drill program with one argument per step, carried out in the child so that a crash or
// exit there can't take the test process along. Relative report names end up in dir.
child::Result Drill(const kit::TempDir& dir, const std::vector<std::string>& steps,
                    const std::vector<std::string>& env = {}) {
  return child::Run(kDrill, steps, dir.path(), env);
}

TEST(RunReport, NormalExitWritesEveryMemberWithoutCrashCopy) {
  kit::TempDir dir("report");
  const child::Result r = Drill(dir, {"install", "log", "game", "sdl", "sdlquit"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const JsonValue v = ReadReport(dir.file("last_run_report.json"));
  ExpectMembersInOrder(v, false);
  EXPECT_EQ(v.get("reason")->text, "atexit");
  EXPECT_TRUE(Shaped(v.get("timestamp")->text, "####-##-##T##:##:##Z")) << v.get("timestamp")->text;
  EXPECT_EQ(v.get("seh")->type, JsonValue::Type::Null);
  EXPECT_EQ(v.get("build")->get("game")->text, "Drill Game");
  EXPECT_EQ(v.get("build")->get("version")->text, "1.2.3");
  EXPECT_EQ(v.get("build")->get("pe_timestamp")->text, "0");
  const JsonValue* os = v.get("os");
  EXPECT_EQ(os->get("platform")->text, "linux");
#if defined(__x86_64__)
  EXPECT_EQ(os->get("arch")->text, "9");
#endif
  EXPECT_GE(os->get("cpus")->number, 1);
  EXPECT_GT(os->get("ram_total_mb")->number, 0);
  EXPECT_EQ(v.get("sdl")->get("compiled")->text.substr(0, 2), "3.");
  // The executable itself heads the module list.
  const JsonValue* modules = v.get("modules");
  // Stops the test when the list is empty, because the next check reads its first item.
  ASSERT_FALSE(modules->items.empty());
  EXPECT_NE(modules->items[0].get("path")->text.find("host_drill"), std::string::npos);
  // Empty call stack: no frames.
  EXPECT_EQ(v.get("recomp_stack")->get("top")->text, "0");
  EXPECT_TRUE(v.get("recomp_stack")->get("frames")->items.empty());
  EXPECT_EQ(v.get("wram")->get("init_sig_7F8000")->items.size(), 4u);
  // Threads: the calling thread is walked and named (the log writer has already stopped at exit).
  const JsonValue* threads = v.get("threads");
  // The flags are gathered over all threads, as the order of the list is not checked. Despite its
  // name, writer records whether some thread is called host_drill.
  bool walked = false, writer = false;
  for (const JsonValue& t : threads->items) {
    if (!t.get("frames")->items.empty()) {
      walked = true;
      // Frames carry no source position: the file is a question mark and the line zero.
      EXPECT_EQ(t.get("frames")->items[0].get("file")->text, "?");
      EXPECT_EQ(t.get("frames")->items[0].get("line")->text, "0");
    }
    writer |= t.get("name")->text == "host_drill";
  }
  EXPECT_TRUE(walked);
  EXPECT_TRUE(writer);
  EXPECT_TRUE(CrashCopies(dir.path()).empty());
  for (const std::string& n : List(dir.path())) EXPECT_EQ(n.find(".dmp"), std::string::npos) << n;
}

TEST(RunReport, DieDuringStartupRecordsFatalAndKeepsACopy) {
  kit::TempDir dir("report");
  const child::Result r = Drill(dir, {"install", "log", "die:ROM image unreadable"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error: ROM image unreadable\n"), std::string::npos) << r.err;
  const JsonValue v = ReadReport(dir.file("last_run_report.json"));
  ExpectMembersInOrder(v, true);
  EXPECT_EQ(v.get("fatal")->text, "ROM image unreadable");
  // Dying still leaves through the exit handlers, so the reason is the same as for a normal exit;
  // the "fatal" member and the exit code tell the two apart.
  EXPECT_EQ(v.get("reason")->text, "atexit");
  const auto copies = CrashCopies(dir.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(Shaped(copies[0], "crash_report_########_######.json")) << copies[0];
  // The copy must match the report byte for byte, so it can only be taken once the report is
  // complete.
  EXPECT_EQ(kit::ReadFile(dir.file(copies[0])), kit::ReadFile(dir.file("last_run_report.json")));
  EXPECT_NE(r.err.find("[post_mortem] crash report preserved: ./" + copies[0]), std::string::npos) << r.err;
}

TEST(RunReport, RingKeepsTheNewest160OldestFirst) {
  kit::TempDir dir("report");
  // No "install" step here: the report comes from the explicit "dump". With 200 crumbs, numbered
  // from 0, and room for 160, the oldest survivor is 200 - 160 = 40 and the newest 199.
  const child::Result r = Drill(dir, {"crumbs:200", "dump"});
  ASSERT_TRUE(r.exited) << r.err;
  const JsonValue v = ReadReport(dir.file("last_run_report.json"));
  const JsonValue* crumbs = v.get("breadcrumbs");
  // The index counts every crumb ever written and does not wrap at the ring's size.
  EXPECT_EQ(crumbs->get("write_idx")->text, "200");
  const auto& events = crumbs->get("events")->items;
  ASSERT_EQ(events.size(), 160u);
  EXPECT_EQ(events.front().get("msg")->text, "crumb 40");
  EXPECT_EQ(events.back().get("msg")->text, "crumb 199");
  // Equal times are allowed, since several crumbs can fall within one millisecond.
  for (size_t i = 1; i < events.size(); ++i) EXPECT_GE(events[i].get("t_ms")->number, events[i - 1].get("t_ms")->number);
  EXPECT_EQ(v.get("fatal"), nullptr);
}

TEST(RunReport, LongBreadcrumbIsCutTo191Characters) {
  kit::TempDir dir("report");
  const std::string text(300, 'x');
  const child::Result r = Drill(dir, {"crumb:" + text, "dump"});
  ASSERT_TRUE(r.exited) << r.err;
  const JsonValue v = ReadReport(dir.file("last_run_report.json"));
  EXPECT_EQ(v.get("breadcrumbs")->get("events")->items.at(0).get("msg")->text, std::string(191, 'x'));
  // Finds the end of the time prefix on stderr. The match starts at the "s", so the text itself
  // begins three characters on; 192 characters from there are the 191 kept ones and the newline.
  const size_t at = r.err.find("s] x");
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(at + 3, 192), std::string(191, 'x') + "\n");
  // The prefix must open its line. If no newline comes before it, rfind returns npos and adding 1
  // wraps to 0, so the check also holds on the first line of output.
  EXPECT_EQ(r.err.rfind("[host +", at), r.err.rfind("\n", at) + 1);
  EXPECT_EQ(r.err.find(std::string(192, 'x')), std::string::npos);
}

TEST(RunReport, DeepCallStackListsThe64StoredFramesInnermostFirst) {
  kit::TempDir dir("report");
  // Pushes f00 to f69. The 64 stored frames are the outermost ones, f00 to f63, and "top" stops at
  // 64, yet last_func still follows the real innermost function, f69.
  const child::Result r = Drill(dir, {"stack:70", "dump"});
  ASSERT_TRUE(r.exited) << r.err;
  const JsonValue v = ReadReport(dir.file("last_run_report.json"));
  const JsonValue* stack = v.get("recomp_stack");
  EXPECT_EQ(stack->get("top")->text, "64");
  const auto& frames = stack->get("frames")->items;
  ASSERT_EQ(frames.size(), 64u);
  EXPECT_EQ(frames.front().text, "f63");
  EXPECT_EQ(frames.back().text, "f00");
  EXPECT_EQ(stack->get("last_func")->text, "f69");
}

TEST(RunReport, PathThatIsNotUtf8StillGivesValidJson) {
  kit::TempDir dir("report");
  // Three bytes are stray: 0xE9 is followed by a plain "t", 0xFF never occurs in UTF-8, and 0xC3
  // is cut off by the dot. The two sequences at the end are valid.
  const child::Result r = Drill(dir, {"crumb:rom: /tmp/\xE9t\xFF\xC3.sfc \xC3\xA9\xE2\x82\xAC", "dump"});
  ASSERT_TRUE(r.exited) << r.err;
  const JsonValue v = ReadReport(dir.file("last_run_report.json"));
  // Stray bytes read back as the code points of their values; valid sequences stay as they are.
  EXPECT_EQ(v.get("breadcrumbs")->get("events")->items.at(0).get("msg")->text,
            "rom: /tmp/\xC3\xA9t\xC3\xBF\xC3\x83.sfc \xC3\xA9\xE2\x82\xAC");
}

// One way of ending a run, with the video driver name its report should hold.
struct Situation {
  const char* name;
  std::vector<std::string> steps;
  const char* video_driver;
};

TEST(RunReport, WrittenBeforeSdlAfterShutdownAndWithoutAGame) {
  const Situation cases[] = {
      {"before SDL starts", {"install", "log", "game"}, "(none)"},
      {"after SDL shut down", {"install", "log", "game", "sdl", "sdlquit"}, "(none)"},
      {"SDL running, no game registered", {"install", "sdl"}, "offscreen"},
      {"no log writer, no game", {"install"}, "(none)"},
  };
  for (const Situation& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, so a report left by an earlier case can't pass for this one's.
    kit::TempDir dir("report");
    const child::Result r = Drill(dir, c.steps);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, 0);
    const JsonValue v = ReadReport(dir.file("last_run_report.json"));
    ExpectMembersInOrder(v, false);
    EXPECT_EQ(v.get("sdl")->get("video_driver")->text, c.video_driver);
  }
}

TEST(RunReport, UnwritableReportCostsOneLine) {
  kit::TempDir dir("report");
  // A folder under the report's name makes the write fail even for root, whom permission bits
  // would not stop.
  ASSERT_EQ(mkdir(dir.file("last_run_report.json").c_str(), 0700), 0);
  const child::Result r = Drill(dir, {"install", "log", "die:stop"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("[post_mortem] cannot write last_run_report.json: Is a directory\n"), std::string::npos) << r.err;
  // First and last match being the same position proves there is exactly one such line.
  EXPECT_EQ(r.err.find("[post_mortem]"), r.err.rfind("[post_mortem]")) << r.err;
  EXPECT_TRUE(CrashCopies(dir.path()).empty());
}

TEST(CrashDrill, DieModeEndsThroughDieOnThe120thTick) {
  kit::TempDir dir("drill");
  // 200 ticks go well past the 120th, where the drill fires, so the exit code must come from die
  // and not from the steps running out.
  const child::Result r = Drill(dir, {"install", "log", "tick:200"}, {"CORVANE_CRASH_TEST=die"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("CORVANE_CRASH_TEST firing (mode=die)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Error: CORVANE_CRASH_TEST=die drill\n"), std::string::npos);
  const JsonValue v = ReadReport(dir.file("last_run_report.json"));
  EXPECT_EQ(v.get("fatal")->text, "CORVANE_CRASH_TEST=die drill");
  EXPECT_EQ(CrashCopies(dir.path()).size(), 1u);

  kit::TempDir quiet("drill");
  const child::Result off = Drill(quiet, {"install", "tick:200"}, {"CORVANE_CRASH_TEST="});
  ASSERT_TRUE(off.exited);
  EXPECT_EQ(off.exit_code, 0);
  EXPECT_EQ(off.err.find("CORVANE_CRASH_TEST firing"), std::string::npos);
}

TEST(CrashDrill, OtherModeFaultsAndReportsTheAccess) {
  kit::TempDir dir("drill");
  const child::Result r = Drill(dir, {"install", "log", "game", "tick:200"}, {"CORVANE_CRASH_TEST=segv"});
  ASSERT_FALSE(r.hung);
  // After reporting, the process still ends by the signal itself, so a parent sees a real crash
  // and not an ordinary exit.
  EXPECT_EQ(r.signal, SIGSEGV) << r.err;
  EXPECT_NE(r.err.find("\n*** SEH CRASH code=0x0000000B at 0x"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("    access violation: write at 0x0\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  CpuState: A="), std::string::npos);
  // What the log writer still held comes out ahead of the crash lines.
  EXPECT_LT(r.err.find("CORVANE_CRASH_TEST firing (mode=segv)"), r.err.find("*** SEH CRASH"));
  const JsonValue v = ReadReport(dir.file("last_run_report.json"));
  ExpectMembersInOrder(v, false);
  EXPECT_EQ(v.get("reason")->text, "seh");
  const JsonValue* seh = v.get("seh");
  // Must hold before the members are read: in a report without a fault "seh" is null and has none.
  ASSERT_EQ(seh->type, JsonValue::Type::Object);
  EXPECT_EQ(Keys(*seh), (std::vector<std::string>{"code", "address", "last_recomp_func", "access", "fault_addr"}));
  // The same code as on stderr, 0x0000000B there and decimal 11 here, which is SIGSEGV.
  EXPECT_EQ(seh->get("code")->text, "11");
  EXPECT_GT(seh->get("address")->number, 0);
  EXPECT_EQ(seh->get("access")->text, "write");
  EXPECT_EQ(seh->get("fault_addr")->text, "0");
  const auto copies = CrashCopies(dir.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_NE(r.err.find("[post_mortem] crash report preserved: ./" + copies[0] + "\n"), std::string::npos) << r.err;
  for (const std::string& n : List(dir.path())) EXPECT_EQ(n.find(".dmp"), std::string::npos) << n;
}

TEST(CrashHandler, AbortEndsWith134AfterTheCrashLines) {
  kit::TempDir dir("abort");
  const child::Result r = Drill(dir, {"install", "log", "stack:2", "abort"});
  ASSERT_TRUE(r.exited) << r.signal;
  // 134 is 128 + 6, the shell's convention for SIGABRT. Unlike a fault, an abort ends in an
  // ordinary exit with that code.
  EXPECT_EQ(r.exit_code, 134);
  EXPECT_NE(r.err.find("\n*** CRASH (signal 6) in recomp func: f01 ***\n  CpuState: A="), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Recomp call stack (2 deep):\n  [0] f01\n  [1] f00\n"), std::string::npos) << r.err;
  const JsonValue v = ReadReport(dir.file("last_run_report.json"));
  EXPECT_EQ(v.get("reason")->text, "signal");
  // An abort has no faulting access to describe, so only the reason marks it as a crash.
  EXPECT_EQ(v.get("seh")->type, JsonValue::Type::Null);
  EXPECT_EQ(CrashCopies(dir.path()).size(), 1u);
}

TEST(CrashHandler, FaultUnderTheLogWritersLockStillEnds) {
  kit::TempDir dir("logfault");
  const child::Result r = Drill(dir, {"install", "log", "logfault"});
  // The fault comes while the log writer's lock is held; a handler that waited for that lock would
  // never return, and the run would count as hung.
  ASSERT_FALSE(r.hung) << r.err;
  EXPECT_EQ(r.signal, SIGSEGV) << r.err;
  EXPECT_NE(r.err.find("*** SEH CRASH code=0x0000000B"), std::string::npos) << r.err;
  const JsonValue v = ReadReport(dir.file("last_run_report.json"));
  EXPECT_EQ(v.get("reason")->text, "seh");
}

// A report file that blocks (a FIFO nobody reads) hangs the report itself: the deadline ends the
// process anyway, with the code the crash would have had.
TEST(CrashHandler, DeadlineEndsAReportThatHangs) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> env;
    // A nonzero signal means the child must die by it, and exit_code is then not looked at; zero
    // means it must exit with exit_code.
    int signal, exit_code;
  };
  const Case cases[] = {
      {"fault", {"install", "tick:130"}, {"CORVANE_CRASH_TEST=segv"}, SIGSEGV, -1},
      {"abort", {"install", "abort"}, {}, 0, 134},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("deadline");
    // Opening a FIFO for writing blocks until someone opens it for reading, and here nobody does.
    ASSERT_EQ(mkfifo(dir.file("last_run_report.json").c_str(), 0600), 0);
    const child::Result r = Drill(dir, c.steps, c.env);
    ASSERT_FALSE(r.hung) << r.err;
    EXPECT_NE(r.err.find("crash report did not finish in time"), std::string::npos) << r.err;
    if (c.signal) {
      EXPECT_EQ(r.signal, c.signal);
    } else {
      ASSERT_TRUE(r.exited);
      EXPECT_EQ(r.exit_code, c.exit_code);
    }
  }
}

TEST(JsonEscape, EscapesControlsQuotesAndStrayBytes) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Bytes that form no valid sequence are escaped one at a time by value, so the cut-off pair 0xE2
  // 0x82 gives two escapes. Overlong forms and surrogates count as invalid although their bit
  // patterns look right.
  const Case cases[] = {
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"l1\nl2\r\t", "l1\\nl2\\r\\t"},
      {"\x01\x1f", "\\u0001\\u001f"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},  // valid sequences copied
      {"\xE9x", "\\u00e9x"},                                     // Latin-1 byte
      {"\xC0\xAF", "\\u00c0\\u00af"},                            // overlong form
      {"\xED\xA0\x80", "\\u00ed\\u00a0\\u0080"},                 // surrogate
      {"\xE2\x82", "\\u00e2\\u0082"},                            // cut-off sequence
  };
  for (const Case& c : cases) {
    char out[128];
    EXPECT_STREQ(host_json_escape(c.in, out, sizeof out), c.out) << c.in;
  }
  // Copying stops while seven bytes of room remain, so a six-byte escape always fits.
  char small[10];
  // With ten bytes, the fourth letter is copied while seven remain; after it six remain and
  // copying stops. Likewise one six-character escape leaves four, so the second is dropped whole
  // instead of being cut.
  EXPECT_STREQ(host_json_escape("abcdefgh", small, sizeof small), "abcd");
  EXPECT_STREQ(host_json_escape("\x01\x02", small, sizeof small), "\\u0001");
  EXPECT_STREQ(host_json_escape(nullptr, small, sizeof small), "");
}

}  // namespace

namespace {

TEST(CrashCopy, LandsInTheOutputDirectoryOrNowhere) {
  kit::TempDir dir("copy");
  ASSERT_TRUE(kit::WriteFile(dir.file("report.json"), "{\"x\": 1}\n"));
  // This test calls the report functions in its own process. The directory set here stays in force
  // for later calls until it is set again.
  host_report_set_output_directory(dir.path().c_str());
  const char* copy = host_report_preserve_crash_copy(dir.file("report.json").c_str());
  // Checked with ASSERT because building a std::string from a null pointer below would be
  // undefined.
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::string(copy).rfind(dir.path() + "/crash_report_", 0), 0u) << copy;
  EXPECT_EQ(kit::ReadFile(copy), "{\"x\": 1}\n");
  EXPECT_EQ(host_report_preserve_crash_copy(dir.file("missing.json").c_str()), nullptr);
  host_report_set_output_directory(dir.file("no/such/dir").c_str());
  // The source is readable this time, so the null result comes from the missing output directory:
  // the copy is not put anywhere else instead.
  EXPECT_EQ(host_report_preserve_crash_copy(dir.file("report.json").c_str()), nullptr);
  EXPECT_EQ(host_report_write_minidump(nullptr), nullptr);
}

}  // namespace
