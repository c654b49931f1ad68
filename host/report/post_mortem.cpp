/*
 * Streams the JSON run report to a file member by member, so the whole document never has to be
 * built in memory. A dump takes the lock, writes a minidump if the reason is a crash, then fills
 * the document from the runtime's globals and from dump functions that append their own members.
 * After the file is closed, the tier-2 manifest is written, and a crash or a recorded fatal
 * message leads to a preserved copy. Order matters for the commas: what comes before the thread
 * list must end in one, and the thread list, written last, must not.
 */
#include "host/report/post_mortem.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "console/apu/audio_trace.h"
#include "host/base/dorvak_log.h"
#include "host/base/host_report.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/recomp_stack.h"
#include "runtime/tier2_capture.h"
#include "runtime/unresolved_abandon.h"

namespace {

constexpr char kReportName[] = "last_run_report.json";
constexpr unsigned kLockLimitMs = 2000;
constexpr int kMaxThreads = 256;
constexpr int kMaxFrames = 24;

// Recursive, so that a fault raised while this thread is already dumping can enter again instead
// of waiting for itself.
pthread_mutex_t g_dump_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
std::atomic<RecompPostMortemSectionFn> g_game_section_fn{nullptr};

// One list of the report's "wram" object: the ready-made member text, then `count` bytes of g_ram
// from `offset`.
struct WramList {
  const char* header;
  uint32_t offset;
  uint32_t count;
};

// Offsets index g_ram, which starts at guest address $7E0000, and are not guest addresses
// themselves: $7F8000 is therefore 0x18000.
constexpr WramList kWramLists[] = {
    {"    \"GameMode_0100\": ", 0x0100, 16},      {"    \"DP_0080\": ", 0x0080, 32},
    {"    \"DP_low_0000\": ", 0x0000, 32},         {"    \"sprite_type_009E\": ", 0x009E, 12},
    {"    \"sprite_status_14C8\": ", 0x14C8, 12},  {"    \"player_state_1925\": ", 0x1925, 32},
    {"    \"init_sig_7F8000\": ", 0x18000, 4},
};

void write_threads(FILE* f, const PlatformFault* fault) {
  // Static, so that the array takes no room on the crashing thread's stack, which may be nearly
  // used up.
  static PlatformThread threads[kMaxThreads];
  const int n = platform_list_threads(threads, kMaxThreads);
  if (n < 0) {
    DorvakLogFputs("  \"threads\": [],\n  \"threads_error\": \"snapshot_failed\"\n", f);
    return;
  }
  DorvakLogFputs("  \"threads\": [\n", f);
  const uint64_t self = platform_current_tid();
  char name[256 * 6 + 8];
  for (int i = 0; i < n; ++i) {
    const PlatformThread& t = threads[i];
    PlatformRegs regs{};
    uint64_t pcs[kMaxFrames];
    int frames = 0;
    // Only the calling thread can be walked here; the others list no frames.
    if (t.tid == self) {
      // During a fault the saved context is passed, so that registers and frames describe the
      // faulting code and not this handler.
      platform_thread_regs(fault ? fault->context : nullptr, &regs);
      frames = platform_backtrace(fault ? fault->context : nullptr, pcs, kMaxFrames);
    }
    DorvakLogPrint(f, "%s    {\"tid\":%llu,\"name\":\"%s\",\"rip\":%llu,\"rsp\":%llu,\"rbp\":%llu,\"frames\":[",
                   i ? ",\n" : "", static_cast<unsigned long long>(t.tid), host_json_escape(t.name, name, sizeof name),
                   static_cast<unsigned long long>(regs.pc), static_cast<unsigned long long>(regs.sp),
                   static_cast<unsigned long long>(regs.fp));
    // A zero pc ends the list, even when the walk counted more frames.
    for (int k = 0; k < frames && pcs[k] != 0; ++k) {
      char sym[256], esc[256];
      platform_symbol_name(pcs[k], sym, sizeof sym);
      DorvakLogPrint(f, "%s{\"i\":%d,\"pc\":%llu,\"name\":\"%s\",\"file\":\"?\",\"line\":0}", k ? "," : "", k,
                     static_cast<unsigned long long>(pcs[k]), host_json_escape(sym, esc, sizeof esc));
    }
    DorvakLogFputs("]}", f);
  }
  DorvakLogFputs("\n  ]\n", f);
}

void write_document(FILE* f, const char* reason, const PlatformFault* fault) {
  char esc[512];
  char stamp[32];
  struct tm tm;
  // When strftime returns 0 the buffer's content is undefined, so a placeholder replaces it.
  if (!platform_utc_time(time(nullptr), &tm) || strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0)
    strcpy(stamp, "?");
  char reason_esc[128];
  DorvakLogPrint(f, "{\n  \"reason\": \"%s\",\n  \"timestamp\": \"%s\",\n",
                 host_json_escape(reason ? reason : "unknown", reason_esc, sizeof reason_esc), stamp);
  host_report_dump_json(f);

  if (fault) {
    DorvakLogPrint(f, "  \"seh\": {\n    \"code\": %lu,\n    \"address\": %llu,\n    \"last_recomp_func\": \"%s\"",
                   static_cast<unsigned long>(fault->code), static_cast<unsigned long long>(fault->address),
                   host_json_escape(g_last_recomp_func ? g_last_recomp_func : "(none)", esc, sizeof esc));
    // These members appear only when the access kind has a text. The comma comes first because the
    // member before them was left without one.
    if (const char* access = platform_access_text(fault->access)) {
      DorvakLogPrint(f, ",\n    \"access\": \"%s\",\n    \"fault_addr\": %llu", access,
                     static_cast<unsigned long long>(fault->fault_addr));
    }
    DorvakLogFputs("\n  },\n", f);
  } else {
    DorvakLogFputs("  \"seh\": null,\n", f);
  }

  DorvakLogPrint(f,
                 "  \"status\": {\n    \"frame\": %d,\n    \"main_cycles\": %llu,\n    \"trace_write_idx\": %llu,\n"
                 "    \"dbpb_write_idx\": %llu\n  },\n",
                 int(snes_frame_counter), static_cast<unsigned long long>(g_main_cpu_cycles_estimate), 0ull, 0ull);
  DorvakLogPrint(f,
                 "  \"cpu\": {\n    \"A\": %u, \"X\": %u, \"Y\": %u, \"S\": %u, \"D\": %u,\n    \"DB\": %u, \"PB\": %u, "
                 "\"P\": %u,\n    \"m_flag\": %u, \"x_flag\": %u, \"emulation\": %u\n  },\n",
                 g_cpu.A, g_cpu.X, g_cpu.Y, g_cpu.S, g_cpu.D, g_cpu.DB, g_cpu.PB, g_cpu.P, g_cpu.flag_m, g_cpu.flag_x,
                 g_cpu.flag_e);

  DorvakLogFputs("  \"wram\": {\n", f);
  const size_t lists = sizeof kWramLists / sizeof kWramLists[0];
  for (size_t i = 0; i < lists; ++i) {
    const WramList& w = kWramLists[i];
    DorvakLogFputs(w.header, f);
    DorvakLogFputs("[", f);
    for (uint32_t k = 0; k < w.count; ++k) DorvakLogPrint(f, "%s%u", k ? "," : "", unsigned(g_ram[w.offset + k]));
    DorvakLogFputs(i + 1 < lists ? "],\n" : "]\n", f);
  }
  DorvakLogFputs("  },\n", f);

  // Read once, so that the printed top and the walk below agree. The raw value is printed even
  // when it is out of range.
  const int top = g_recomp_stack_top;
  DorvakLogPrint(f, "  \"recomp_stack\": {\n    \"top\": %d,\n    \"last_func\": \"%s\",\n    \"frames\": [", top,
                 host_json_escape(g_last_recomp_func ? g_last_recomp_func : "(none)", esc, sizeof esc));
  // Limits the walk to the array: a top of -1 lists nothing, and one above kRecompStackMax starts
  // at the last entry. A top of 3 lists entries 2, 1 and 0, highest first.
  int depth = top < 0 ? 0 : top;
  if (depth > kRecompStackMax) depth = kRecompStackMax;
  for (int i = depth - 1; i >= 0; --i) {
    char name[256];
    DorvakLogPrint(f, "%s\"%s\"", i == depth - 1 ? "" : ",",
                   host_json_escape(g_recomp_stack[i] ? g_recomp_stack[i] : "?", name, sizeof name));
  }
  DorvakLogFputs("]\n  },\n", f);

  // The pointer is loaded once, so the test and the call see the same function. This fragment and
  // those after it must end in a comma, since more members follow.
  if (RecompPostMortemSectionFn fn = g_game_section_fn.load()) fn(f);
  RecompStackBalDumpJson(f);
  CpuUnresolvedAbandonDumpJson(f);
  CpuDispatchLogDumpJson(f);
  ppudma_dump_json(f);
  Tier2CoverageDumpJson(f);
  DorvakLogFputs("  \"trace_recent\": {\"disabled\": true},\n", f);
  DorvakLogFputs("  \"dbpb_recent\": {\"disabled\": true},\n", f);
  DorvakLogFputs("  \"scoped_tripwire\": {\"disabled\": true},\n", f);
  DorvakLogFputs("  \"px_tripwire\": {\"disabled\": true},\n", f);
  write_threads(f, fault);
  DorvakLogFputs("}\n", f);
}

}  // namespace

void recomp_post_mortem_set_game_section(RecompPostMortemSectionFn fn) { g_game_section_fn.store(fn); }

void recomp_post_mortem_dump(const char* reason, const PlatformFault* fault) {
  // A dump that cannot get the lock in time goes ahead: a lost race beats a hung crash.
  const bool held = platform_lock_bounded(&g_dump_lock, kLockLimitMs);
  bool crash = false;
  // The minidump comes before the report, which reads much runtime state that a crash may have
  // damaged.
  if (reason && (strcmp(reason, "seh") == 0 || strcmp(reason, "signal") == 0)) {
    host_report_write_minidump(fault);
    crash = true;
  }
  FILE* f = DorvakLogOpen(kReportName, "w");
  if (!f) {
    DorvakLogPrint(stderr, "[post_mortem] cannot write %s: %s\n", kReportName, strerror(errno));
  } else {
    write_document(f, reason, fault);
    DorvakLogClose(f);
    Tier2CoverageWriteDefaultManifest(rtl_game_title());
    // A fatal stop can reach this point with the reason "atexit", so the recorded message is
    // checked as well as the reason. The file is already closed here, so the copy is made from the
    // finished report.
    if (crash || host_report_has_fatal()) {
      if (const char* copy = host_report_preserve_crash_copy(kReportName))
        DorvakLogPrint(stderr, "[post_mortem] crash report preserved: %s\n", copy);
    }
  }
  // A dump that went ahead without the lock must not release it, because another thread may own
  // it.
  if (held) pthread_mutex_unlock(&g_dump_lock);
}
