// The desktop program's developer switches, checked on the real dorvak process: the state trace
// (and through it that run-ahead and hold-to-rewind are exact), the key-map dump, the debug-port
// check, profiling, screenshots, present logs and the volume demo.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../desktop_support.h"
#include "kit/asm_program.h"
#include "kit/cart_image.h"

namespace fs = std::filesystem;

namespace {

using desktop::run_program;

// The build has to define DORVAK_PROGRAM as a string holding the path of the built program;
// run_program starts that same executable for every test here.
const std::string kProgram = DORVAK_PROGRAM;

// Software output; frames run back to back (nothing here depends on pacing).
std::string fast_config(std::vector<std::pair<std::string, std::string>> extra = {}) {
  // Each pair is a line of the default config and the line wanted in its place. The list is taken
  // by value, so the caller's copy stays as it was, and the two common edits go in front of the
  // caller's own.
  extra.insert(extra.begin(), {{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"},
                               {"DisableFrameDelay = 0", "DisableFrameDelay = 1"}});
  return desktop::default_config_with(extra);
}

// The pad-mixing cartridge (tests/asm/pad_mix.s): its work RAM and registers at every frame
// boundary depend on both pads and on every cycle run before.
void write_pad_mix_cart(const std::string& path) {
  kit::CartImage cart(kit::CartMap::LoRom, 0x140000);  // the only size the ROM guard lets through
  // The program sits at bank 0, address 0x8000, where a LoROM cartridge's ROM begins. The header
  // must also declare save RAM, because run_traced reads the pad hash back from saves/save.srm.
  cart.at(0x00, 0x8000, kit::load_asm("pad_mix")).chipset(0x02).ram_size_code(1);
  const std::vector<uint8_t> bytes = cart.build();
  // The string is built from a pair of iterators, which keeps the zero bytes of the image;
  // building it from a plain character pointer would stop at the first one.
  kit::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// A newline at the end of the text adds no empty last line, and empty text gives an empty list, so
// the line counts checked below equal the number of records written.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The search resumes one character after the last match rather than behind it, so overlapping
// matches count too: "aa" occurs twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The result has one field more than there are separators, and empty fields are kept: "a,,b" gives
// three fields and an empty line gives one. The field count checks below rely on this to catch a
// missing or extra column.
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == sep)
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

// Digits of the given kind; width 0 accepts any non-zero width.
bool all_of_kind(const std::string& text, size_t width, const char* kind) {
  // Empty text fails even at width 0, so a decimal field that passes has at least one digit and
  // std::stoul finds something to convert.
  if (text.empty() || (width && text.size() != width)) return false;
  return text.find_first_not_of(kind) == std::string::npos;
}
constexpr const char* kDec = "0123456789";
// Lower case alone is accepted, which also holds the trace and the logs to lower-case CRCs.
constexpr const char* kHex = "0123456789abcdef";

// One case's run: its folder and what the program did.
struct CaseRun {
  // The folder is kept beside the result because the tests read files from it after the program
  // has ended. The pointer is null until play_cases fills it in.
  std::unique_ptr<kit::TempDir> dir;
  desktop::RunResult r{};
};

// The cases' runs play side by side: `play` writes a case's files into its folder and runs the
// program there. The test checks them after all have ended.
template <class Case, size_t N, class Play>
std::vector<CaseRun> play_cases(const Case (&cases)[N], const char* tag, Play play) {
  // The list gets its full size before any call starts and does not grow afterwards, so each call
  // can write to its own element through a reference with no lock.
  std::vector<CaseRun> runs(N);
  std::vector<std::function<void()>> calls;
  for (size_t i = 0; i < N; ++i) {
    runs[i].dir = std::make_unique<kit::TempDir>(tag);
    // The index is captured by value because the loop moves on before the call runs; the
    // references stay good because side_by_side returns after all the calls have ended. `play`
    // itself is shared by all cases and runs on several at once, so it must not change common
    // state.
    calls.push_back([&runs, &cases, &play, i] { runs[i].r = play(cases[i], *runs[i].dir); });
  }
  desktop::side_by_side(calls);
  return runs;
}

// A line of the state trace, "frame,crc32,A,X,Y,S,D,DB,PB,P", or false.
bool parse_trace(const std::string& line, unsigned* frame, std::string* crc) {
  const std::vector<std::string> f = split(line, ',');
  // Digits per field: 8 for the 32-bit CRC, 4 for the 16-bit A, X, Y, S and D, 2 for the 8-bit DB,
  // PB and P. The 0 lets the frame number have any length.
  static const size_t kWidths[10] = {0, 8, 4, 4, 4, 4, 4, 2, 2, 2};
  if (f.size() != 10) return false;
  // All ten fields are checked before either output is written, so a false return leaves *frame
  // and *crc as they were.
  for (size_t i = 0; i < 10; ++i)
    if (!all_of_kind(f[i], kWidths[i], i == 0 ? kDec : kHex)) return false;
  *frame = unsigned(std::stoul(f[0]));
  *crc = f[1];
  return true;
}

// A script that keeps changing both the buttons held and how long, over 300 frames.
const char kPadScript[] =
    "wait 7\npress a 9\npress up+right 15\nwait 3\npress b+y 30\npress start 2\npress l+r 12\nwait 21\n"
    "press x 25\npress down+left+a 20\nwait 1\npress select 4\npress right+b 33\nwait 17\npress y+x+l 8\n"
    "press up 1\npress down 1\npress up 1\nwait 9\npress a+b+x+y 40\npress left 6\n";

// The trace; *hash gets the pad hash the cartridge left in battery RAM.
std::string run_traced(int run_ahead, std::string* err, std::string* hash) {
  // Each call has a folder of its own, and its results go out through the caller's strings, so two
  // calls can run at the same time without meeting in the same files.
  kit::TempDir dir("dorvak-trace");
  kit::WriteFile(dir.file("config.ini"), fast_config({{"RunAhead = 0", "RunAhead = " + std::to_string(run_ahead)}}));
  write_pad_mix_cart(dir.file("cart.sfc"));
  kit::WriteFile(dir.file("pads.txt"), kPadScript);
  // The waits and presses of the script add up to 265, so the whole script fits in the 300 frames
  // and the rest run without new input.
  const auto r = run_program(kProgram, dir.path(), "--config config.ini --script pads.txt cart.sfc",
                             {"CORVANE_RUN_FRAMES=300", "CORVANE_STATE_TRACE=trace.txt"});
  *err = r.err;
  // This is an EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
  // function that returns a string.
  EXPECT_EQ(r.code, 0) << r.err;
  *hash = kit::ReadFile(dir.file("saves/save.srm")).substr(0, 2);
  return kit::ReadFile(dir.file("trace.txt"));
}

TEST(DesktopDiagnostics, StateTraceIsTheSameWithRunAheadZeroAndThree) {
  std::string err0, err3, hash0, hash3, plain, ahead;
  // The two runs differ in the RunAhead setting alone, so any difference between their traces
  // comes from run-ahead.
  desktop::side_by_side({[&] { plain = run_traced(0, &err0, &hash0); }, [&] { ahead = run_traced(3, &err3, &hash3); }});
  // The pads reached the guest (the hash is 0 until a button is pressed).
  ASSERT_EQ(hash0.size(), 2u);
  // The two zero bytes are built by count, since the literal "\0\0" would turn into an empty
  // string and the comparison would hold for any hash.
  EXPECT_NE(hash0, std::string(2, '\0'));
  EXPECT_EQ(hash3, hash0);
  // Run-ahead must have been announced and must not have been given up on the way. Had it been
  // off, the two traces would agree and prove nothing.
  EXPECT_TRUE(has(err3, "[runahead] 3 frame(s)")) << err3;
  EXPECT_FALSE(has(err3, "disabling run-ahead")) << err3;
  EXPECT_FALSE(has(err3, "running normally")) << err3;

  const std::vector<std::string> lines = lines_of(plain);
  ASSERT_EQ(lines.size(), 300u) << plain.substr(0, 400);
  std::map<std::string, int> crcs, registers;
  for (size_t i = 0; i < lines.size(); ++i) {
    unsigned frame = 0;
    std::string crc;
    ASSERT_TRUE(parse_trace(lines[i], &frame, &crc)) << lines[i];
    EXPECT_EQ(frame, i + 1);
    ++crcs[crc];
    // The inner find gives the first comma and the outer one the second, so the key is the
    // registers alone: "7,89abcdef,1234,..." becomes ",1234,...". With the frame number left in,
    // every key would differ and the count would mean nothing.
    ++registers[lines[i].substr(lines[i].find(',', lines[i].find(',') + 1))];
  }
  // The trace is not trivially constant: work RAM and the registers differ from frame to frame.
  EXPECT_GT(crcs.size(), 250u);
  // More than 250 different values in 300 lines leaves room for at most 49 repeats.
  EXPECT_GT(registers.size(), 250u);

  const std::vector<std::string> ahead_lines = lines_of(ahead);
  ASSERT_EQ(ahead_lines.size(), lines.size());
  // The loop stops at the first difference, because once the two runs part the following lines
  // tend to differ as well and would bury the useful one. The size check before it keeps the index
  // in range.
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(ahead_lines[i], lines[i]) << "first difference at line " << i + 1;
}

// With run-ahead the snapshots must still hold the authoritative frames, not the speculative ones.
TEST(DesktopDiagnostics, HoldingRewindStepsBackThroughTracedFrames) {
  // The array below gives just run_ahead; the folder and the result come from their default
  // initialisers, so each run has its own folder.
  struct Run {
    int run_ahead;
    kit::TempDir dir{"dorvak-rewind"};
    desktop::RunResult r{};
  } runs[] = {{0}, {2}};
  const auto play = [](Run& run) {
    const kit::TempDir& dir = run.dir;
    kit::WriteFile(dir.file("config.ini"), fast_config({{"RunAhead = 0", "RunAhead = " + std::to_string(run.run_ahead)}}));
    write_pad_mix_cart(dir.file("cart.sfc"));
    // The Rewind key ("8") is held for two seconds after frame 120; frames stop meanwhile.
    kit::WriteFile(dir.file("run.txt"), "press a+b 50\nwait 70\nhosthold 8 2000\npress x 30\nwait 100\n");
    run.r = run_program(kProgram, dir.path(), "--config config.ini --script run.txt cart.sfc",
                        {"CORVANE_RUN_FRAMES=200", "CORVANE_STATE_TRACE=trace.txt", "DORVAK_REWIND_TRACE=rewind.txt"});
  };
  desktop::side_by_side({[&] { play(runs[0]); }, [&] { play(runs[1]); }});
  for (const Run& run : runs) {
    SCOPED_TRACE("RunAhead " + std::to_string(run.run_ahead));
    const kit::TempDir& dir = run.dir;
    const desktop::RunResult& r = run.r;
    ASSERT_EQ(r.code, 0) << r.err;
    // Exactly one start and one release are wanted: the script holds the key once, and a second
    // start would put more than one jump into the trace.
    EXPECT_EQ(count_of(r.err, "hold rewind started: guest frozen, audio muted"), 1u) << r.err;
    EXPECT_EQ(count_of(r.err, "hold rewind released: gameplay resumed at restored state"), 1u) << r.err;
    EXPECT_LT(r.err.find("hold rewind started"), r.err.find("hold rewind released"));

    // The first traced line of each frame is the one from before the rewind.
    std::map<unsigned, std::string> crc_of_frame;
    // This list keeps every traced frame in order, repeats included, and serves to find the jump;
    // the map next to it answers which CRC a frame had.
    std::vector<unsigned> trace_frames;
    for (const std::string& line : lines_of(kit::ReadFile(dir.file("trace.txt")))) {
      unsigned frame = 0;
      std::string crc;
      ASSERT_TRUE(parse_trace(line, &frame, &crc)) << line;
      trace_frames.push_back(frame);
      // emplace leaves an existing entry alone. Frames traced again after the rewind may see other
      // pad input and so have another CRC, and overwriting would compare the snapshots with the
      // wrong pass.
      crc_of_frame.emplace(frame, crc);
    }
    const std::vector<std::string> steps = lines_of(kit::ReadFile(dir.file("rewind.txt")));
    ASSERT_FALSE(steps.empty());
    unsigned previous = 0, last = 0;
    for (const std::string& line : steps) {
      // "frame,master cycles,work-RAM CRC"
      const std::vector<std::string> f = split(line, ',');
      ASSERT_TRUE(f.size() == 3 && all_of_kind(f[0], 0, kDec) && all_of_kind(f[1], 0, kDec) &&
                  all_of_kind(f[2], 8, kHex))
          << line;
      const unsigned frame = unsigned(std::stoul(f[0]));
      // This check must come before the look-up, since operator[] would add an empty CRC for an
      // unknown frame instead of reporting that the frame was never traced.
      ASSERT_TRUE(crc_of_frame.count(frame)) << line;
      EXPECT_EQ(f[2], crc_of_frame[frame]) << line;
      // Snapshots every 4 frames, one further back per step.
      EXPECT_EQ(frame % 4, 0u) << line;
      // Zero means there is no earlier step to compare with. From then on each step lies exactly 4
      // frames before the last, such as 116, 112, 108.
      if (previous) {
        EXPECT_EQ(frame, previous - 4) << line;
      }
      previous = last = frame;
    }
    // Play went on from the last restored frame: the trace jumps back exactly once, to the frame
    // after it, and the newest snapshot (the frame before the hold, rounded down to the interval) was
    // the first step.
    std::vector<size_t> jumps;
    // A jump is stored as the index of the last line before the break. Writing the bound as i + 1
    // < size also keeps an empty trace from wrapping the unsigned size below zero.
    for (size_t i = 0; i + 1 < trace_frames.size(); ++i)
      if (trace_frames[i + 1] != trace_frames[i] + 1) jumps.push_back(i);
    ASSERT_EQ(jumps.size(), 1u);
    EXPECT_EQ(trace_frames[jumps[0] + 1], last + 1);
    // Integer division rounds down to a multiple of 4, and the - 1 leaves out the last frame run:
    // a hold after frame 120 starts at 119 / 4 * 4 = 116, one after frame 122 at 121 / 4 * 4 =
    // 120.
    EXPECT_EQ(unsigned(std::stoul(steps.front())), (trace_frames[jumps[0]] - 1) / 4 * 4);
    // Frames played again after the rewind count towards RUN_FRAMES, so there are 200 lines
    // although the frame numbers went back on the way.
    EXPECT_EQ(trace_frames.size(), 200u);
  }
}

// Under run-ahead the picture shown while rewinding is the restored frame's own (run-ahead keeps the
// authoritative raster record aside for the snapshot), the picture a plain run presented for it.
TEST(DesktopDiagnostics, RewindShowsTheRestoredFramesPicture) {
  // Both runs share these 50 + 30 + 40 = 120 frames of input, so up to the hold they play the same
  // game and their pictures can be compared frame by frame.
  const std::string play = "press a+b 50\npress up 30\npress x 40\n";
  // CSV lines "present,frame,alpha,crc32,luma" after the header.
  const auto presents = [](const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    const std::vector<std::string> lines = lines_of(kit::ReadFile(path));
    for (size_t i = 1; i < lines.size(); ++i) rows.push_back(split(lines[i], ','));
    return rows;
  };
  // A plain run, and beside it the run that holds rewind.
  kit::TempDir plain_dir("dorvak-rwpic"), dir("dorvak-rwpic");
  desktop::RunResult plain{}, r{};
  desktop::side_by_side({
      [&] {
        kit::WriteFile(plain_dir.file("config.ini"), fast_config());
        write_pad_mix_cart(plain_dir.file("cart.sfc"));
        kit::WriteFile(plain_dir.file("run.txt"), play);
        plain = run_program(kProgram, plain_dir.path(), "--config config.ini --script run.txt cart.sfc",
                            {"CORVANE_RUN_FRAMES=130", "CORVANE_PRESENT_LOG=log.csv"});
      },
      [&] {
        // Run-ahead is on in this run alone; the plain run keeps RunAhead = 0, so its pictures
        // serve as the reference.
        kit::WriteFile(dir.file("config.ini"), fast_config({{"RunAhead = 0", "RunAhead = 2"}}));
        write_pad_mix_cart(dir.file("cart.sfc"));
        kit::WriteFile(dir.file("run.txt"), play + "hosthold 8 2000\nwait 30\n");
        r = run_program(kProgram, dir.path(), "--config config.ini --script run.txt cart.sfc",
                        {"CORVANE_RUN_FRAMES=140", "CORVANE_PRESENT_LOG=log.csv", "DORVAK_REWIND_TRACE=rewind.txt"});
      },
  });
  std::map<unsigned, std::string> crc_of_frame;
  ASSERT_EQ(plain.code, 0) << plain.err;
  for (const auto& row : presents(plain_dir.file("log.csv"))) {
    ASSERT_EQ(row.size(), 5u);
    crc_of_frame[unsigned(std::stoul(row[1]))] = row[3];
  }
  // 130 different frame numbers show that every frame of the plain run was presented, so the map
  // has a picture for each frame the other run can go back to.
  ASSERT_EQ(crc_of_frame.size(), 130u);
  ASSERT_EQ(r.code, 0) << r.err;
  // Every presentation of the hold carries the number of the frame it began after: that frame's own
  // presentation comes first, then one per rewind pass.
  std::map<std::string, std::vector<std::vector<std::string>>> by_frame;
  for (const auto& row : presents(dir.file("log.csv"))) {
    ASSERT_EQ(row.size(), 5u);
    by_frame[row[1]].push_back(row);
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& [frame, list] : by_frame)
    if (list.size() > 1) {
      // A frame number with several presentations marks the hold. Finding a second one would mean
      // that frames outside the hold were shown more than once, or that rewind was entered again.
      EXPECT_TRUE(rows.empty()) << "second hold at frame " << frame;
      rows = list;
    }
  const std::vector<std::string> steps = lines_of(kit::ReadFile(dir.file("rewind.txt")));
  ASSERT_FALSE(steps.empty());
  // Row k is the pass that restored step k - 1.
  ASSERT_GT(rows.size(), steps.size());
  for (size_t k = 0; k < steps.size(); ++k) {
    const unsigned frame = unsigned(std::stoul(steps[k]));
    EXPECT_EQ(rows[k + 1][3], crc_of_frame[frame]) << "step " << k << " to frame " << frame;
  }
  // The pictures do change from step to step.
  std::map<std::string, int> distinct;
  for (size_t k = 0; k < steps.size(); ++k) ++distinct[rows[k + 1][3]];
  // More than half of the pictures must differ, for example at least 11 of 20, so a display stuck
  // on one picture fails here while a few equal neighbours are allowed.
  EXPECT_GT(distinct.size(), steps.size() / 2);
}

TEST(DesktopDiagnostics, KeymapDumpNamesTheProbedKeys) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;
    std::vector<std::string> lines;
  };
  // By default Rewind is bound to 8, which is not among the keys the dump tries, and Screenshot to
  // nothing; both are reported the same way. The second case moves them to keys that are tried,
  // one of them with a modifier.
  const Case cases[] = {
      {"defaults",
       {},
       {"[keymap] VolumeUp = Keypad +", "[keymap] VolumeDown = Keypad -",
        "[keymap] Rewind = (unbound among the probed keys)", "[keymap] Screenshot = (unbound among the probed keys)",
        "[keymap] DisplayPerf = F", "[keymap] Pause = P"}},
      {"shifted and moved",
       {{"Rewind = 8", "Rewind = Shift+F7"}, {"Screenshot = None", "Screenshot = F12"}, {"Pause = p", "Pause = F8"}},
       {"[keymap] Rewind = Shift+F7", "[keymap] Screenshot = F12", "[keymap] Pause = F8"}},
  };
  const std::vector<CaseRun> runs = play_cases(cases, "dorvak-keymap", [](const Case& c, const kit::TempDir& dir) {
    kit::WriteFile(dir.file("config.ini"), fast_config(c.edits));
    desktop::write_cart(dir.file("cart.sfc"));
    return run_program(kProgram, dir.path(), "--config config.ini cart.sfc",
                       {"CORVANE_RUN_FRAMES=1", "CORVANE_KEYMAP_DUMP=1"});
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const desktop::RunResult& r = runs[i].r;
    ASSERT_EQ(r.code, 0) << r.err;
    // Six lines are expected in both cases, so an action is listed whether or not a key was found
    // for it.
    EXPECT_EQ(count_of(r.out, "[keymap] "), 6u) << r.out;
    // The added newline ties the match to the end of the line; without it "DisplayPerf = F" would
    // also accept F8.
    for (const std::string& line : c.lines) EXPECT_TRUE(has(r.out, line + "\n")) << line << "\n" << r.out;
  }
  // Without the switch nothing is dumped.
  kit::TempDir dir("dorvak-keymap");
  kit::WriteFile(dir.file("config.ini"), fast_config());
  desktop::write_cart(dir.file("cart.sfc"));
  const auto r = run_program(kProgram, dir.path(), "--config config.ini cart.sfc", {"CORVANE_RUN_FRAMES=1"});
  EXPECT_FALSE(has(r.out, "[keymap]"));
}

TEST(DesktopDiagnostics, DebugPortIsCheckedAtStartUp) {
  struct Case {
    const char* value;
    bool reported;
  };
  // The values cover both sides of each limit: hexadecimal is accepted, 65535 is the highest port,
  // 70000 does not fit in 16 bits, "80x" has text after the number, and 0 is refused.
  const Case cases[] = {{"0x50", false}, {"65535", false}, {"70000", true}, {"80x", true}, {"0", true}};
  const std::vector<CaseRun> runs = play_cases(cases, "dorvak-port", [](const Case& c, const kit::TempDir& dir) {
    kit::WriteFile(dir.file("config.ini"), fast_config());
    desktop::write_cart(dir.file("cart.sfc"));
    return run_program(kProgram, dir.path(), "--config config.ini cart.sfc",
                       {"CORVANE_RUN_FRAMES=1", std::string("CORVANE_DEBUG_PORT=") + c.value});
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.value);
    const desktop::RunResult& r = runs[i].r;
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(has(r.err, std::string("[main] Ignoring invalid CORVANE_DEBUG_PORT='") + c.value + "'\n"), c.reported)
        << r.err;
    // The variable's name must not turn up in any wording when the value is valid; the check above
    // looks for the exact message alone.
    EXPECT_EQ(has(r.err, "CORVANE_DEBUG_PORT"), c.reported) << r.err;
  }
}

TEST(DesktopDiagnostics, ProfileReportAtShutdown) {
  struct Case {
    const char* start;
    unsigned first, guest_frames;
  };
  // The window includes both ends: from frame 5 to frame 20 there are 20 - 5 + 1 = 16 guest
  // frames. A start of 0 is reported as frame 1, the first one run.
  const Case cases[] = {{"0", 1, 20}, {"5", 5, 16}};
  const std::vector<CaseRun> runs = play_cases(cases, "dorvak-profile", [](const Case& c, const kit::TempDir& dir) {
    kit::WriteFile(dir.file("config.ini"), fast_config());
    desktop::write_cart(dir.file("cart.sfc"));
    return run_program(kProgram, dir.path(), "--config config.ini cart.sfc",
                       {"CORVANE_RUN_FRAMES=20", "CORVANE_HOST_PROFILE=1",
                        std::string("CORVANE_HOST_PROFILE_START_FRAME=") + c.start});
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.start);
    const desktop::RunResult& r = runs[i].r;
    ASSERT_EQ(r.code, 0) << r.err;
    const size_t window = r.err.find("video profile window: ");
    ASSERT_NE(window, std::string::npos) << r.err;
    unsigned first = 0, last = 0, presentations = 0;
    double seconds = -1;
    // sscanf returns how many values it converted, so 4 means that the whole line had the expected
    // form.
    ASSERT_EQ(std::sscanf(r.err.c_str() + window, "video profile window: first=%u last=%u seconds=%lf presentations=%u",
                          &first, &last, &seconds, &presentations),
              4);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, 20u);
    EXPECT_GE(seconds, 0.0);
    std::map<std::string, unsigned> counts;
    std::vector<std::string> order;
    for (size_t at = r.err.find("video profile: stage="); at != std::string::npos;
         at = r.err.find("video profile: stage=", at + 1)) {
      // The %31 in the format leaves room for the closing zero in these 32 bytes.
      char name[32] = "";
      unsigned count = 0, max_frame = 0;
      double total = -1, mean = -1, max = -1;
      ASSERT_EQ(std::sscanf(r.err.c_str() + at,
                            "video profile: stage=%31[a-z-] count=%u total_ms=%lf mean_ms=%lf max_ms=%lf max_frame=%u",
                            name, &count, &total, &mean, &max, &max_frame),
                6);
      order.push_back(name);
      counts[name] = count;
      // A stage that was not measured must report plain zeros; a mean computed as 0 / 0 would
      // print as nan and fail the comparison.
      if (count == 0) {
        EXPECT_EQ(max_frame, 0u) << name;
        EXPECT_EQ(mean, 0.0) << name;
      } else {
        EXPECT_GE(max_frame, c.first) << name;
        EXPECT_LE(max_frame, 20u) << name;
        // With a single sample the maximum equals the total, so the small allowance covers
        // rounding in the printed figures.
        EXPECT_LE(max, total + 0.001) << name;
      }
    }
    // The stages come in a fixed order and are listed even when their count is zero, as
    // state-trace is here.
    EXPECT_EQ(order, (std::vector<std::string>{"guest", "raster-capture", "surface-acquire", "compose", "upload-present",
                                               "state-trace", "game-hook", "event-pump", "deadline-wait"}));
    EXPECT_EQ(counts["guest"], c.guest_frames);
    EXPECT_EQ(counts["raster-capture"], c.guest_frames);
    EXPECT_EQ(counts["game-hook"], c.guest_frames);
    EXPECT_EQ(counts["state-trace"], 0u);  // no STATE_TRACE in this run
    EXPECT_EQ(counts["upload-present"], presentations);
    // A frame may be presented more than once, so this is a lower bound, while the guest stages
    // above run exactly once per frame.
    EXPECT_GE(counts["upload-present"], c.guest_frames);
    EXPECT_EQ(counts["surface-acquire"], counts["upload-present"]);
  }
  // Without HOST_PROFILE there is no report.
  kit::TempDir dir("dorvak-profile");
  kit::WriteFile(dir.file("config.ini"), fast_config());
  desktop::write_cart(dir.file("cart.sfc"));
  const auto r = run_program(kProgram, dir.path(), "--config config.ini cart.sfc", {"CORVANE_RUN_FRAMES=3"});
  EXPECT_FALSE(has(r.err, "video profile"));
}

struct Ppm {
  int width = 0, height = 0;
  std::string pixels;  // RGB bytes
};

// The sizes are first read as text, then the header is built again from them and compared byte by
// byte. The stream would accept any white space, but the pixels must start right after one
// newline. On false, *out may be partly filled.
bool read_ppm(const std::string& path, Ppm* out) {
  const std::string bytes = kit::ReadFile(path);
  std::istringstream in(bytes);
  std::string magic;
  int max = 0;
  in >> magic >> out->width >> out->height >> max;
  // Numbers that are missing or unreadable leave a size below 1 or a maximum other than 255, so
  // they are turned away here too.
  if (magic != "P6" || max != 255 || out->width < 1 || out->height < 1) return false;
  const std::string header = "P6\n" + std::to_string(out->width) + " " + std::to_string(out->height) + "\n255\n";
  if (bytes.compare(0, header.size(), header) != 0) return false;
  out->pixels = bytes.substr(header.size());
  // Three bytes per pixel and nothing after them: a 256x224 picture needs exactly 172032 bytes. A
  // file cut short or with extra bytes is refused.
  return out->pixels.size() == size_t(out->width) * out->height * 3;
}

long ppm_centre(const Ppm& p) {
  // For a 4x2 picture this picks row 1, column 2, and so byte (1 * 4 + 2) * 3 = 18.
  const size_t at = (size_t(p.height / 2) * p.width + p.width / 2) * 3;
  // The result reads as 0xRRGGBB. Going through uint8_t keeps bytes of 0x80 and above from turning
  // negative and spoiling the higher bits.
  return long{uint8_t(p.pixels[at])} << 16 | long{uint8_t(p.pixels[at + 1])} << 8 | uint8_t(p.pixels[at + 2]);
}

TEST(DesktopDiagnostics, ScreenshotSwitchWritesOnePictureOnce) {
  struct Case {
    const char* frame;  // null: SCREENSHOT_FRAME unset
    unsigned expect;
  };
  // With no frame given the picture is taken at frame 1; "0x10" shows that the switch reads
  // hexadecimal, giving frame 16.
  const Case cases[] = {{nullptr, 1}, {"0x10", 16}};
  const std::vector<CaseRun> runs = play_cases(cases, "dorvak-ppm", [](const Case& c, const kit::TempDir& dir) {
    kit::WriteFile(dir.file("config.ini"), fast_config());
    desktop::write_cart(dir.file("cart.sfc"));  // blue backdrop
    std::vector<std::string> env = {"CORVANE_RUN_FRAMES=30", "CORVANE_SCREENSHOT=" + dir.file("shot.ppm")};
    if (c.frame) env.push_back(std::string("CORVANE_SCREENSHOT_FRAME=") + c.frame);
    return run_program(kProgram, dir.path(), "--config config.ini cart.sfc", env);
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.frame ? c.frame : "unset");
    const kit::TempDir& dir = *runs[i].dir;
    const desktop::RunResult& r = runs[i].r;
    ASSERT_EQ(r.code, 0) << r.err;
    Ppm p;
    ASSERT_TRUE(read_ppm(dir.file("shot.ppm"), &p));
    EXPECT_EQ(ppm_centre(p), 0x0000FF);
    // The run goes on to frame 30, well past the chosen frame, so a single message shows that the
    // picture is not written again.
    EXPECT_EQ(count_of(r.err, "screenshot: wrote "), 1u) << r.err;
    EXPECT_TRUE(has(r.err, "screenshot: wrote " + dir.file("shot.ppm") + " (" + std::to_string(p.width) + "x" +
                               std::to_string(p.height) + ") at frame " + std::to_string(c.expect) + "\n"))
        << r.err;
  }
}

TEST(DesktopDiagnostics, PresentLogAndPictures) {
  struct Case {
    const char* name;
    bool dir, log;
    const char* from;
    const char* to;
    unsigned first, count;  // presentations logged
  };
  // The range includes both ends, so 3 to 5 gives three presentations. Without a range all 8
  // frames are logged, and a range that ends before it starts gives none.
  const Case cases[] = {
      {"directory", true, false, "3", "5", 3, 3},
      {"log path only", false, true, nullptr, nullptr, 1, 8},
      {"empty range", true, true, "100", "99", 0, 0},
  };
  const std::vector<CaseRun> runs = play_cases(cases, "dorvak-presents", [](const Case& c, const kit::TempDir& dir) {
    kit::WriteFile(dir.file("config.ini"), fast_config());
    desktop::write_cart(dir.file("cart.sfc"));
    // The folder is made for every case, because fs::is_empty below throws when its path does not
    // exist.
    fs::create_directories(dir.file("shots"));
    std::vector<std::string> env = {"CORVANE_RUN_FRAMES=8"};
    if (c.dir) env.push_back("CORVANE_SCREENSHOT_DIR=" + dir.file("shots"));
    if (c.log) env.push_back("CORVANE_PRESENT_LOG=" + dir.file("log.csv"));
    if (c.from) env.push_back(std::string("CORVANE_SCREENSHOT_FROM=") + c.from);
    if (c.to) env.push_back(std::string("CORVANE_SCREENSHOT_TO=") + c.to);
    return run_program(kProgram, dir.path(), "--config config.ini cart.sfc", env);
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const kit::TempDir& dir = *runs[i].dir;
    const desktop::RunResult& r = runs[i].r;
    ASSERT_EQ(r.code, 0) << r.err;
    // An explicit log path decides where the log goes; with a directory alone the log is
    // presents.csv inside it.
    const std::string csv_path = c.log ? dir.file("log.csv") : dir.file("shots/presents.csv");
    if (c.count == 0) {
      EXPECT_FALSE(fs::exists(csv_path));
      EXPECT_TRUE(fs::is_empty(dir.file("shots")));
      EXPECT_FALSE(has(r.err, "screenshot:")) << r.err;
      continue;
    }
    const std::vector<std::string> lines = lines_of(kit::ReadFile(csv_path));
    ASSERT_EQ(lines.size(), c.count + 1);
    EXPECT_EQ(lines[0], "present,frame,alpha,crc32,luma");
    for (unsigned i = 0; i < c.count; ++i) {
      // present,frame,alpha,crc32,luma
      const std::vector<std::string> f = split(lines[i + 1], ',');
      ASSERT_EQ(f.size(), 5u) << lines[i + 1];
      // The first column counts logged presentations from 0, whatever frame the range starts at:
      // the "directory" rows begin 0,3 then 1,4 then 2,5. The picture files are numbered by this
      // column, not by frame.
      EXPECT_EQ(f[0], std::to_string(i));
      EXPECT_EQ(f[1], std::to_string(c.first + i));
      EXPECT_EQ(f[2], "1.0000");
      EXPECT_TRUE(all_of_kind(f[3], 8, kHex)) << lines[i + 1];
      char name[32];
      std::snprintf(name, sizeof name, "shots/present_%06u.ppm", i);
      if (!c.dir) {
        EXPECT_FALSE(fs::exists(dir.file(name)));
        continue;
      }
      // The picture's luma is the mean of its red, green and blue bytes.
      Ppm p;
      ASSERT_TRUE(read_ppm(dir.file(name), &p)) << name;
      double sum = 0;
      for (char b : p.pixels) sum += uint8_t(b);
      char luma[32];
      // Both sides are compared as text with three decimals, so no tolerance is needed. A picture
      // of pure blue gives (0 + 0 + 255) / 3, which is "85.000".
      std::snprintf(luma, sizeof luma, "%.3f", sum / double(p.pixels.size()));
      EXPECT_EQ(f[4], luma) << name;
    }
    char past[32];
    // The number after the last logged one must have no file, so no picture was written beyond the
    // range.
    std::snprintf(past, sizeof past, "shots/present_%06u.ppm", c.count);
    EXPECT_FALSE(fs::exists(dir.file(past)));
  }
}

TEST(DesktopDiagnostics, VolumeDemoStepsTheVolumeDownOnce) {
  struct Case {
    const char* frame;
    const char* volume;  // in config.ini after the run; null: the file is untouched
  };
  // The demo frame may be hexadecimal (0xA is 10) or 0. Frame 50 lies beyond the 20 frames run, so
  // that demo does not happen. One step takes the volume from 100 to 95; a second would show as
  // 90.
  const Case cases[] = {{"0xA", "Volume = 95\n"}, {"0", "Volume = 95\n"}, {"50", nullptr}};
  const std::vector<CaseRun> runs = play_cases(cases, "dorvak-volume", [](const Case& c, const kit::TempDir& dir) {
    kit::WriteFile(dir.file("config.ini"), fast_config());
    desktop::write_cart(dir.file("cart.sfc"));
    return run_program(kProgram, dir.path(), "--config config.ini cart.sfc",
                       {"CORVANE_RUN_FRAMES=20", std::string("CORVANE_VOLUME_DEMO=") + c.frame});
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.frame);
    const kit::TempDir& dir = *runs[i].dir;
    const desktop::RunResult& r = runs[i].r;
    ASSERT_EQ(r.code, 0) << r.err;
    // A changed volume is written back at shutdown.
    const std::string config = kit::ReadFile(dir.file("config.ini"));
    // With no volume change the whole file is compared, which also catches any other setting being
    // rewritten at shutdown.
    if (!c.volume) {
      // As written, but for the ROM the start remembered.
      EXPECT_EQ(config, fast_config({{"Rom = \"\"", "Rom = \"" + dir.file("cart.sfc") + "\""}}));
      continue;
    }
    EXPECT_TRUE(has(config, c.volume)) << config;
    // The old line must be gone, so the new value replaced it rather than being added beside it.
    EXPECT_FALSE(has(config, "Volume = 100")) << config;
  }
}

}  // namespace
