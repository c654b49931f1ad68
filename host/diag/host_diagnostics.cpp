// Developer switches (see the header).
#include "host/diag/host_diagnostics.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/base/crc32.h"
#include "host/base/dorvak_log.h"
#include "host/base/host_services.h"
#include "host/config/kyr_config.h"
#include "runtime/cpu_state.h"

// Records what the running program shows and does: pictures, trace lines, stage timings and a log
// of presentations. Most switches follow one pattern: arming parses text settings into a small
// state struct, a call per frame or presentation tests that state and returns early when the
// switch is off, and shutdown closes what was opened. The program-wide state sits in g_diag, which
// DiagArmPresentation must prepare before the first picture is noted. Screenshots, logged
// presentations and the overlay dump all end in the same PPM writer. One-time dumps mark
// themselves done before writing, so a failed write is not tried again.
int WritePpm(const char* path, const uint32_t* pixels, int pitch, int width, int height, uint32_t frame,
             int announce) {
  if (!path || !pixels || width < 1 || height < 1) return 0;
  FILE* f = std::fopen(path, "wb");
  if (!f) {
    host_report_breadcrumb("screenshot: cannot open %s", path);
    return 0;
  }
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  std::vector<uint8_t> row(size_t(width) * 3);
  bool ok = true;
  for (int y = 0; y < height && ok; ++y) {
    // Rows are stepped in bytes because pitch may exceed width * 4; the padding is never written.
    const uint32_t* src = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * pitch);
    for (int x = 0; x < width; ++x) {
      // The top byte is dropped: 0xFF112233 becomes the bytes 11 22 33.
      row[3 * size_t(x)] = uint8_t(src[x] >> 16);
      row[3 * size_t(x) + 1] = uint8_t(src[x] >> 8);
      row[3 * size_t(x) + 2] = uint8_t(src[x]);
    }
    ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
  }
  // fclose stands first so that the file is closed even after a failed write. Its result counts
  // too, because buffered data may fail only on the final flush.
  ok = std::fclose(f) == 0 && ok;
  if (ok && announce) host_report_breadcrumb("screenshot: wrote %s (%dx%d) at frame %u", path, width, height, frame);
  return ok;
}

void DiagKeymapDump() {
  struct Probe {
    const char* name;
    int command;
  };
  static const Probe kProbe[] = {{"VolumeUp", kCmdVolumeUp}, {"VolumeDown", kCmdVolumeDown},     {"Rewind", kCmdRewind},
                                 {"Screenshot", kCmdScreenshot}, {"DisplayPerf", kCmdDisplayPerf}, {"Pause", kCmdPause}};
  static const SDL_Keycode kKeys[] = {SDLK_KP_PLUS, SDLK_KP_MINUS, SDLK_F11, SDLK_F12, SDLK_F,
                                      SDLK_P,       SDLK_EQUALS,   SDLK_MINUS, SDLK_F7, SDLK_F8};
  for (const Probe& p : kProbe) {
    char found[64] = "(unbound among the probed keys)";
    for (SDL_Keycode key : kKeys) {
      // Later matches overwrite earlier ones, so the last matching key in kKeys is printed, and
      // for one key the Shift form replaces the plain one. The 3 is SDL's left and right Shift
      // bits together.
      if (FindCmdForSdlKey(key, 0) == p.command) std::snprintf(found, sizeof found, "%s", SDL_GetKeyName(key));
      if (FindCmdForSdlKey(key, 3) == p.command) std::snprintf(found, sizeof found, "Shift+%s", SDL_GetKeyName(key));
    }
    DorvakLogPrintf("[keymap] %s = %s\n", p.name, found);
  }
}

bool DiagCheckDebugPort(const char* value) {
  if (!value || !*value) return true;
  // strtol sets errno on overflow but does not clear it, so an old error would otherwise reject a
  // good value.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(value, &end, 0);
  // The end checks refuse text without digits and trailing characters such as "80x". Base 0
  // accepts "0x1F90" as 8080 and reads "010" as octal 8.
  if (errno == 0 && end != value && *end == 0 && v >= 1 && v <= 65535) return true;
  DorvakLogPrint(stderr, "[main] Ignoring invalid CORVANE_DEBUG_PORT='%s'\n", value);
  return false;
}

void DiagStateTraceLine(uint32_t frame, char* buffer, size_t size) {
  std::snprintf(buffer, size, "%u,%08x,%04x,%04x,%04x,%04x,%04x,%02x,%02x,%02x\n", frame,
                crc32_compute(g_ram, kWorkRamSize), g_cpu.A, g_cpu.X, g_cpu.Y, g_cpu.S, g_cpu.D, g_cpu.DB, g_cpu.PB,
                g_cpu.P);
}

void DiagRewindTraceAppend(const char* path, uint32_t frame) {
  if (!path || !*path) return;
  // Append mode keeps lines from earlier runs. If the file cannot be opened, the line is dropped
  // silently.
  FILE* f = std::fopen(path, "a");
  if (!f) return;
  std::fprintf(f, "%u,%llu,%08x\n", frame, static_cast<unsigned long long>(g_cpu.master_cycles),
               crc32_compute(g_ram, kWorkRamSize));
  std::fclose(f);
}

// Indexed by DiagStage, so the order must follow the enum.
const char* const kDiagStageNames[kDiagStageCount] = {"guest",      "raster-capture", "surface-acquire",
                                                      "compose",    "upload-present", "state-trace",
                                                      "game-hook",  "event-pump",     "deadline-wait"};

void DiagProfileArm(DiagProfile* p, const char* enable, const char* start_frame) {
  *p = DiagProfile{};
  // Text that does not start with a number parses as 0 and leaves profiling off.
  p->armed = enable && std::strtol(enable, nullptr, 10) != 0;
  const unsigned long start = start_frame ? std::strtoul(start_frame, nullptr, 10) : 0;
  p->start_frame = start == 0 ? 1 : uint32_t(start);
}

void DiagProfileBeginFrame(DiagProfile* p, uint32_t frame, double now) {
  // Stored before the early return, because DiagProfileAdd labels its samples with this frame even
  // when profiling is already active.
  p->frame = frame;
  // Activation happens once, at the first frame at or past start_frame, and then lasts; started
  // therefore marks the beginning of the whole window.
  if (!p->armed || p->active || frame < p->start_frame) return;
  p->active = true;
  p->started = now;
}

void DiagProfileAdd(DiagProfile* p, int stage, double seconds) {
  if (!p->active || stage < 0 || stage >= kDiagStageCount) return;
  DiagProfileStage& s = p->stages[stage];
  s.total += seconds;
  ++s.count;
  // The count test lets a first sample of 0 seconds, which is not greater than the initial
  // maximum, still record its frame.
  if (seconds > s.maximum || s.count == 1) {
    s.maximum = seconds;
    s.max_frame = p->frame;
  }
  p->last_frame = p->frame;
}

void DiagProfileReport(const DiagProfile* p, double now) {
  if (!p->active) return;
  host_report_breadcrumb("video profile window: first=%u last=%u seconds=%.6f presentations=%u", p->start_frame,
                         p->last_frame, now - p->started, p->stages[kStageUploadPresent].count);
  // Times are kept in seconds and printed in milliseconds: 0.05 s over 10 samples gives a mean of
  // 5.000. Stages without samples print 0 instead of dividing by zero.
  for (int i = 0; i < kDiagStageCount; ++i) {
    const DiagProfileStage& s = p->stages[i];
    host_report_breadcrumb("video profile: stage=%s count=%u total_ms=%.3f mean_ms=%.3f max_ms=%.3f max_frame=%u",
                           kDiagStageNames[i], s.count, s.total * 1000.0, s.count ? s.total * 1000.0 / s.count : 0.0,
                           s.maximum * 1000.0, s.max_frame);
  }
}

namespace {
__attribute__((format(printf, 3, 4))) bool fits(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(out, size, format, args);
  va_end(args);
  // vsnprintf returns the full length without the terminator, so a 512-byte buffer takes 511
  // characters and 512 are refused. Refusal empties the buffer, which callers read as unset.
  if (n >= 0 && size_t(n) < size) return true;
  out[0] = 0;
  return false;
}
// The fallback covers only null or empty text; text without digits gives 0.
uint32_t parse_u32(const char* text, uint32_t fallback, int base) {
  if (!text || !*text) return fallback;
  return uint32_t(std::strtoul(text, nullptr, base));
}
}  // namespace

// Only prepares the settings; the file is created by the first presentation in range. The struct
// is overwritten without closing its file, so a log in use must be closed first.
bool DiagPresentLogOpen(DiagPresentLog* log, const char* dir, const char* log_path, const char* from,
                        const char* to) {
  *log = DiagPresentLog{};
  // A path that does not fit is refused, never cut.
  if (dir && *dir && !fits(log->dir, sizeof log->dir, "%s", dir)) return false;
  // An explicit log path wins over the directory's presents.csv. With a path but no directory,
  // only the table is written and no pictures.
  if (log_path && *log_path) {
    if (!fits(log->path, sizeof log->path, "%s", log_path)) return false;
  } else if (log->dir[0] && !fits(log->path, sizeof log->path, "%s/presents.csv", log->dir)) {
    return false;
  }
  log->from = parse_u32(from, 0, 10);
  log->to = parse_u32(to, 2147483647u, 10);
  return log->path[0] != 0;
}

void DiagPresentLogNote(DiagPresentLog* log, const uint32_t* pixels, int pitch, int width, int height,
                        uint32_t frame, double alpha) {
  if (!log->path[0] || log->failed || !pixels || frame < log->from || frame > log->to) return;
  if (!log->file) {
    log->file = std::fopen(log->path, "w");
    if (!log->file) {
      // Remembers the failure so that later presentations do not retry the open.
      log->failed = true;
      return;
    }
    std::fputs("present,frame,alpha,crc32,luma\n", log->file);
  }
  uint32_t crc = 0;
  double sum = 0;
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * pitch);
    // Chaining row by row over width * 4 bytes keeps padding out, so equal pictures give equal
    // checksums at different pitches. The top byte of each pixel does count here, unlike in luma.
    crc = crc32_update(crc, row, size_t(width) * 4);
    for (int x = 0; x < width; ++x) sum += ((row[x] >> 16) & 0xFF) + ((row[x] >> 8) & 0xFF) + (row[x] & 0xFF);
  }
  // A plain mean of the three channels from 0 to 255, without weighting: a fully red picture gives
  // 85.
  const double luma = width > 0 && height > 0 ? sum / (3.0 * width * height) : 0.0;
  std::fprintf(log->file, "%u,%u,%.4f,%08x,%.3f\n", log->index, frame, alpha, crc, luma);
  // Flushing each row hands it to the system at once, so it outlasts a crash of the program.
  std::fflush(log->file);
  if (log->dir[0]) {
    // Large enough for a full dir: 511 characters, 9 for "/present_", up to 10 digits, 4 for
    // ".ppm" and the terminator make 535.
    char path[600];
    if (fits(path, sizeof path, "%s/present_%06u.ppm", log->dir, log->index))
      WritePpm(path, pixels, pitch, width, height, frame, 0);
  }
  // Counts only logged presentations, from 0, so a row's first column matches the number in its
  // picture's name.
  ++log->index;
}

void DiagPresentLogClose(DiagPresentLog* log) {
  if (log->file) std::fclose(log->file);
  log->file = nullptr;
}

bool DiagScreenshotArm(DiagScreenshot* s, const char* path, const char* frame) {
  *s = DiagScreenshot{};
  if (!path || !*path) {
    // Done also serves as the off state, so DiagScreenshotNote needs no separate test for an unset
    // path.
    s->done = true;
    return false;
  }
  if (!fits(s->path, sizeof s->path, "%s", path)) {
    s->done = true;
    return false;
  }
  // Base 0 accepts a prefix, so "0x10" means frame 16; the present log's range is read as plain
  // decimal.
  s->frame = parse_u32(frame, 1, 0);
  return true;
}

void DiagScreenshotNote(DiagScreenshot* s, const uint32_t* pixels, int pitch, int width, int height,
                        uint32_t frame) {
  if (s->done || frame < s->frame) return;
  s->done = true;
  WritePpm(s->path, pixels, pitch, width, height, frame, 1);
}

// Zeroed state leaves both done flags false, which means a dump is pending; arming is what turns
// off the switches that are not set.
DiagProgram g_diag = {};

double DiagSeconds() {
  return static_cast<double>(SDL_GetPerformanceCounter()) / static_cast<double>(SDL_GetPerformanceFrequency());
}

void DiagArmPresentation(const char* screenshot, const char* screenshot_frame, const char* dir, const char* log,
                         const char* from, const char* to, const char* overlay_dump) {
  DiagScreenshotArm(&g_diag.screenshot, screenshot, screenshot_frame);
  g_diag.present_log_on = DiagPresentLogOpen(&g_diag.present_log, dir, log, from, to);
  g_diag.overlay_dump[0] = 0;
  // A path that does not fit is refused, never cut.
  g_diag.overlay_dump_done = !overlay_dump || !*overlay_dump ||
                             !fits(g_diag.overlay_dump, sizeof g_diag.overlay_dump, "%s", overlay_dump);
}

void DiagNotePresentation(const uint32_t* pixels, int pitch, int width, int height, uint32_t frame, double alpha) {
  // A null picture must not get further, or the one screenshot would be marked done with nothing
  // written.
  if (!pixels) return;
  DiagScreenshotNote(&g_diag.screenshot, pixels, pitch, width, height, frame);
  if (g_diag.present_log_on) DiagPresentLogNote(&g_diag.present_log, pixels, pitch, width, height, frame, alpha);
}

void DiagNoteOverlayComposite(const uint32_t* pixels, int pitch, int width, int height, uint32_t frame) {
  if (g_diag.overlay_dump_done || !pixels) return;
  g_diag.overlay_dump_done = true;
  if (WritePpm(g_diag.overlay_dump, pixels, pitch, width, height, frame, 0))
    DorvakLogPrintf("[overlay_dump] wrote %s (%dx%d, %s)\n", g_diag.overlay_dump, width, height, "save-state browser");
}

bool DiagStateTraceOpen(const char* path) {
  // Closes an earlier trace first, so its handle is not lost; an empty path then simply leaves
  // tracing off.
  DiagStateTraceClose();
  if (!path || !*path) return false;
  g_diag.state_trace = DorvakLogOpen(path, "w");
  if (!g_diag.state_trace) DorvakLogPrint(stderr, "[state_trace] cannot open %s\n", path);
  return g_diag.state_trace != nullptr;
}

void DiagStateTraceWrite(uint32_t frame) {
  if (!g_diag.state_trace) return;
  // At the printed widths and with a ten-digit frame, a line takes 54 characters, newline
  // included.
  char line[96];
  DiagStateTraceLine(frame, line, sizeof line);
  DorvakLogFputs(line, g_diag.state_trace);
}

void DiagStateTraceClose() {
  if (g_diag.state_trace) DorvakLogClose(g_diag.state_trace);
  g_diag.state_trace = nullptr;
}

void DiagProgramShutdown() {
  DiagStateTraceClose();
  DiagPresentLogClose(&g_diag.present_log);
  // Closing keeps the log's path, so a later note would reopen the file with "w" and empty it;
  // clearing the flag prevents that.
  g_diag.present_log_on = false;
}
