// Developer switches of the desktop host, as pieces the start-up, main loop and presentation call:
// picture files (PPM), the key-map dump, the debug-port check, the per-frame CPU state trace, the
// rewind trace, per-stage profiling and the present log. Values come in as the caller read them
// from the environment, so every piece can be driven directly. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// "P6" picture of 0x??RRGGBB pixels; pitch in bytes. 1 on success. Failures and (with announce)
// successes leave a breadcrumb.
int WritePpm(const char* path, const uint32_t* pixels, int pitch, int width, int height, uint32_t frame,
             int announce);

// Prints "[keymap] <command> = <key>" for the probed commands.
void DiagKeymapDump();
// CORVANE_DEBUG_PORT: set and not empty, it must be a whole number 1..65535 (any base prefix); else
// it is reported. Returns whether it was accepted (unset counts as accepted).
bool DiagCheckDebugPort(const char* value);

// The state trace line of the frame just run: frame, work-RAM CRC-32, A X Y S D DB PB P.
void DiagStateTraceLine(uint32_t frame, char* buffer, size_t size);
// Appends "frame,master cycles,work-RAM CRC" to `path` (opened and closed each time).
void DiagRewindTraceAppend(const char* path, uint32_t frame);

// Profiling: nine stages, timed only from the start frame on (0 counts as 1).
enum DiagStage {
  kStageGuest,
  kStageRasterCapture,
  kStageSurfaceAcquire,
  kStageCompose,
  kStageUploadPresent,
  kStageStateTrace,
  kStageGameHook,
  kStageEventPump,
  kStageDeadlineWait,
  kDiagStageCount
};
struct DiagProfileStage {
  double total, maximum;
  uint32_t count, max_frame;
};
struct DiagProfile {
  bool armed, active;
  uint32_t start_frame, frame, last_frame;
  double started;
  DiagProfileStage stages[kDiagStageCount];
};
extern const char* const kDiagStageNames[kDiagStageCount];
void DiagProfileArm(DiagProfile* p, const char* enable, const char* start_frame);
// Before running frame `frame` at time `now` (seconds).
void DiagProfileBeginFrame(DiagProfile* p, uint32_t frame, double now);
void DiagProfileAdd(DiagProfile* p, int stage, double seconds);
// The shutdown report as breadcrumbs; nothing when profiling never ran.
void DiagProfileReport(const DiagProfile* p, double now);

// Present log and per-presentation pictures, for presentations whose frame is in [from, to].
struct DiagPresentLog {
  char path[1024];
  char dir[512];
  uint32_t from, to, index;
  FILE* file;
  bool failed;
};
// Empty values count as unset. False when neither a log path nor a directory is given, or when a
// path does not fit (it is never cut).
bool DiagPresentLogOpen(DiagPresentLog* log, const char* dir, const char* log_path, const char* from,
                        const char* to);
void DiagPresentLogNote(DiagPresentLog* log, const uint32_t* pixels, int pitch, int width, int height,
                        uint32_t frame, double alpha);
void DiagPresentLogClose(DiagPresentLog* log);

// SCREENSHOT once per run at the first presentation whose frame is at least `frame` (default 1).
struct DiagScreenshot {
  char path[1024];
  uint32_t frame;
  bool done;
};
bool DiagScreenshotArm(DiagScreenshot* s, const char* path, const char* frame);
void DiagScreenshotNote(DiagScreenshot* s, const uint32_t* pixels, int pitch, int width, int height,
                        uint32_t frame);

// ---- The program's switches: read once by start-up, used by the loop, presentation and shutdown ----
struct DiagProgram {
  DiagProfile profile;
  DiagScreenshot screenshot;
  DiagPresentLog present_log;
  bool present_log_on;
  char overlay_dump[1024];
  bool overlay_dump_done;
  FILE* state_trace;
};
extern DiagProgram g_diag;

// Performance-counter seconds, the clock every profile stage is timed with.
double DiagSeconds();
// Times one profile stage from construction to destruction, while profiling is active.
class DiagStageTimer {
 public:
  explicit DiagStageTimer(int stage) : stage_(stage), start_(g_diag.profile.active ? DiagSeconds() : -1) {}
  ~DiagStageTimer() {
    if (start_ >= 0) DiagProfileAdd(&g_diag.profile, stage_, DiagSeconds() - start_);
  }
  DiagStageTimer(const DiagStageTimer&) = delete;
  DiagStageTimer& operator=(const DiagStageTimer&) = delete;

 private:
  int stage_;
  double start_;
};

// SCREENSHOT/SCREENSHOT_FRAME, SCREENSHOT_DIR/PRESENT_LOG/SCREENSHOT_FROM/SCREENSHOT_TO and OVERLAY_DUMP,
// as the caller read them (null when unset).
void DiagArmPresentation(const char* screenshot, const char* screenshot_frame, const char* dir, const char* log,
                         const char* from, const char* to, const char* overlay_dump);
// A presentation's picture, after the on-screen display was composed.
void DiagNotePresentation(const uint32_t* pixels, int pitch, int width, int height, uint32_t frame, double alpha);
// A frozen presentation that drew the save-state browser's panel: written once as a PPM.
void DiagNoteOverlayComposite(const uint32_t* pixels, int pitch, int width, int height, uint32_t frame);

// STATE_TRACE: the file is opened for writing (false when it cannot be), one line per frame, closed at
// shutdown.
bool DiagStateTraceOpen(const char* path);
void DiagStateTraceWrite(uint32_t frame);
void DiagStateTraceClose();
// Shutdown: closes the present log and the state trace.
void DiagProgramShutdown();
