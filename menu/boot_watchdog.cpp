// The boot watchdog: the first process supervises, rerunning the program as a child that reports
// its progress through a status file, and falls back to older configurations when a child crashes,
// fails or stops reporting. Also the autosave a restarted child resumes from.
#include "menu/boot_watchdog.h"

#include <SDL3/SDL.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/mman.h>
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "host/base/keep_notices.h"
#include "host/base/platform.h"
#include "host/config/kyr_config.h"
#include "host/menu_services.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "host/recomp_menu_service_table.h"
#include "host/report/message_box.h"
#include "menu/menu_commands.h"
#include "menu/menu_paths.h"
#include "menu/menu_relaunch.h"
#include "host/audio/host_audio.h"
#include "runtime/battery_save.h"
#include "runtime/common_rtl.h"
#include "runtime/save_order.h"
#include "runtime/snapshot.h"

namespace {

constexpr size_t kPathMax = 4096;
constexpr int kHistoryMax = 5;
constexpr uint32_t kStableFrames = 120;
constexpr uint64_t kStableMs = 3000;
constexpr uint32_t kPollMs = 100;
// A status file is one word padded with NULs to this size.
constexpr size_t kStatusSize = 32;
// After the word, room for the reason a child that cannot start leaves: made with the channel, so a
// full disk, or a channel in memory, still carries it.
constexpr size_t kReasonSize = 1024;
constexpr size_t kChannelSize = kStatusSize + kReasonSize;
// How long a parent asked to end waits for its child to save and quit before ending it.
constexpr uint64_t kSignalGraceMs = 5000;
// A gap between two of the parent's polls longer than this means the parent itself was stopped
// or frozen: that time is not the game's.
constexpr uint64_t kPollGapMs = 2000;

bool resume = false;
bool stable = false;
bool shader_armed = false;
uint64_t started = 0;
uint32_t frames = 0;
char live_path[kPathMax];
char restore_path[kPathMax];
char status_path[kPathMax];
// The parent's: the padded status file on disk, and the one in memory used when the disk has no
// block to give it (-1 until needed).
char disk_status_path[kPathMax];
int memory_status_fd = -1;
char autosave_directory[kPathMax];
char autosave_path[kPathMax];
// What the copy a relaunch replaced kept as its window closed, for the screen here: handed on to each
// child until one plays stably. Built on first use, whatever order statics are made in.
std::string& carried() {
  static std::string notices;
  return notices;
}

uint64_t (*clock_ms)() = nullptr;
time_t (*wall_clock)() = nullptr;

uint64_t now_ms() { return clock_ms ? clock_ms() : SDL_GetTicks(); }

const RecompMenuServiceTable& services() { return *RecompMenuServices(); }

bool supervised() { return status_path[0] != '\0'; }

void trace(const char* what, int candidate, int code) {
  const char* path = std::getenv(services().env_boot_trace);
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "ab")) {
    std::fprintf(f, "%s candidate=%d code=%d\n", what, candidate, code);
    std::fclose(f);
  }
}

// The pid whose /proc entry the status path goes through (a status file in that parent's memory),
// or 0 for a path of the file system.
long memory_channel_owner() {
  long pid = 0;
  int fd = 0;
  char rest = 0;
  return std::sscanf(status_path, "/proc/%ld/fd/%d%c", &pid, &fd, &rest) == 2 ? pid : 0;
}

// A status file in the parent's memory is reached through the parent's /proc entry; once that
// parent is gone its pid may name another process, whose files are not to be written.
bool status_reachable() {
  const long owner = memory_channel_owner();
  return !owner || owner == static_cast<long>(getppid());
}

// The watching parent named in the status path (its /proc entry, or the pid that ends the name of
// the file it made), when that is still this process's parent; 0 otherwise (a path of someone else's).
pid_t watching_parent() {
  long pid = memory_channel_owner();
  if (!pid) {
    const char* name = std::strrchr(status_path, '/');
    name = name ? name + 1 : status_path;
    unsigned long long ticks = 0;
    int end = 0;
    if (std::sscanf(name, ".boot-%llu-%ld%n", &ticks, &pid, &end) != 2 || name[end] != '\0') return 0;
  }
  return pid > 0 && pid == static_cast<long>(getppid()) ? static_cast<pid_t>(pid) : 0;
}

// A channel this game cannot open (a /proc that refuses it the parent's entry, say) would have the
// parent take its silence for a hang: the parent is told so by a signal, and stops timing it out.
void status_unreachable(int error) {
  static bool said = false;
  if (said) return;
  said = true;
  std::fprintf(stderr, "[boot] The watchdog's status channel cannot be opened (%s: %s): the game runs without the start-up watch\n",
               status_path, std::strerror(error));
  if (const pid_t parent = watching_parent()) kill(parent, RecompMenuBootUnwatchedSignal());
}

// The status channel for writing (made here when the parent could not make it); -1, said once, when
// it cannot be opened, or when its parent is gone.
int open_status() {
  if (!status_reachable()) return -1;
  const int fd = open(status_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) status_unreachable(errno);
  return fd;
}

// Written in place over the padded file the parent made, never truncated: a full disk has no block
// to give, and this needs none. A file the parent could not make is made here.
void write_status(const char* word) {
  const int fd = open_status();
  if (fd < 0) return;
  char record[kStatusSize] = {};
  std::strncpy(record, word, sizeof record - 1);
  const ssize_t written = pwrite(fd, record, sizeof record, 0);
  (void)written;
  close(fd);
}

// Beside the status file, the few words a child that cannot start leaves for its parent (a status
// file in memory has no folder beside it: its disk had no room for words either).
std::string reason_path_of(const char* status) { return std::string(status) + ".reason"; }

// The parent's side of the above, before each child: the word's room, all padding. False when the
// file could not be made whole (a full disk has no block for it).
bool make_status_file(const char* path) {
  std::remove(path);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const char record[kChannelSize] = {};
  const bool written = write(fd, record, sizeof record) == static_cast<ssize_t>(sizeof record);
  return close(fd) == 0 && written;
}

// The same record in memory, which needs no disk. SDL closes every descriptor a child would inherit,
// so the child opens it by the parent's /proc entry (the descriptor itself is close-on-exec);
// that needs a parent whose entries its children may open, i.e. a dumpable one.
bool make_memory_status() {
#ifdef __linux__
  if (prctl(PR_GET_DUMPABLE) != 1) return false;
  if (memory_status_fd < 0) memory_status_fd = memfd_create("dorvak-boot-status", MFD_CLOEXEC);
  if (memory_status_fd < 0) return false;
  const char record[kChannelSize] = {};
  if (pwrite(memory_status_fd, record, sizeof record, 0) != static_cast<ssize_t>(sizeof record)) return false;
  std::snprintf(status_path, sizeof status_path, "/proc/%ld/fd/%d", static_cast<long>(getpid()), memory_status_fd);
  return access(status_path, R_OK | W_OK) == 0;
#else
  return false;
#endif
}

// The channel for the next child, all padding: the file on disk, or the one in memory when the disk
// cannot take it. False when neither could be made: the child is then not watched at all, since a
// game that cannot report must not be taken for one that stopped.
bool make_status_channel() {
  std::snprintf(status_path, sizeof status_path, "%s", disk_status_path);
  if (make_status_file(disk_status_path)) return true;
  std::remove(disk_status_path);
  if (make_memory_status()) return true;
  std::snprintf(status_path, sizeof status_path, "%s", disk_status_path);
  return false;
}

// The word up to the padding. Anything after it but padding, or a file longer than the record,
// counts as no progress.
std::string read_status(const char* path) {
  char buffer[kChannelSize + 1];
  size_t n = 0;
  if (FILE* f = std::fopen(path, "rb")) {
    n = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
  }
  if (n > kChannelSize) return std::string();
  const size_t record = std::min(n, kStatusSize);
  const size_t word = strnlen(buffer, record);
  for (size_t i = word; i < record; ++i)
    if (buffer[i] != '\0') return std::string();
  return std::string(buffer, word);
}

bool read_file(const char* path, std::string* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  out->clear();
  char buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool write_file(const char* path, const std::string& data) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) std::remove(path);
  return written && closed;
}

bool copy_file(const char* from, const char* to) {
  std::string data;
  return read_file(from, &data) && write_file(to, data);
}

// Writes through "<to>.boot-tmp" and a rename, so `to` is never half written.
bool write_replace(const char* to, const std::string& data) {
  char tmp[kPathMax + 16];
  std::snprintf(tmp, sizeof tmp, "%s.boot-tmp", to);
  if (!write_file(tmp, data)) return false;
  if (std::rename(tmp, to) != 0) {
    std::remove(tmp);
    return false;
  }
  return true;
}

bool copy_replace(const char* from, const char* to) {
  std::string data;
  return read_file(from, &data) && write_replace(to, data);
}

bool regular_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool history_name(const char* name) {
  if (std::strlen(name) != 26 || std::strncmp(name, "config_", 7) != 0 || name[15] != '_' ||
      std::strcmp(name + 22, ".ini") != 0)
    return false;
  for (int i = 7; i < 22; ++i)
    if (i != 15 && (name[i] < '0' || name[i] > '9')) return false;
  return true;
}

std::string history_path(const std::string& name) { return "fallback/" + name; }

bool same_file(const char* a, const char* b) {
  std::string x, y;
  return read_file(a, &x) && read_file(b, &y) && x == y;
}

std::string snapshot_name() {
  const time_t t = wall_clock ? wall_clock() : std::time(nullptr);
  struct tm local;
  char name[64] = "";
  if (platform_local_time(t, &local)) std::strftime(name, sizeof name, "fallback/config_%Y%m%d_%H%M%S.ini", &local);
  return name;
}

// ---- Parent --------------------------------------------------------------------------------

// The parent moves into the executable's folder, so the player's paths are made absolute against
// the folder the player started in first. Rewritten arguments live as long as the process.
std::deque<std::string> absolute_args;

bool path_switch(const char* arg) {
  for (const char* name : {"--rom", "--config", "--script", "--framedump"})
    if (std::strcmp(arg, name) == 0) return true;
  return false;
}

void make_absolute(const char* cwd, char** arg) {
  if (!**arg || **arg == '/') return;
  std::string path = cwd;
  if (path.empty() || path.back() != '/') path += '/';
  absolute_args.push_back(path + *arg);
  *arg = absolute_args.back().data();
}

// A switch's path value and every argument that is no switch (the ROM).
void absolute_paths(int argc, char** argv) {
  char cwd[kPathMax];
  if (!getcwd(cwd, sizeof cwd)) return;
  for (int i = 1; i < argc; ++i) {
    if (path_switch(argv[i])) {
      if (i + 1 < argc) make_absolute(cwd, &argv[++i]);
    } else if (argv[i][0] != '-') {
      make_absolute(cwd, &argv[i]);
    }
  }
}

struct ParentArgs {
  int argc;
  char** argv;
};

void child_args(const ParentArgs& parent, const char* program, const char* config, bool restore,
                std::vector<const char*>* out) {
  const RecompMenuServiceTable& s = services();
  *out = {program, "--config", config, s.flag_boot_status, status_path};
  if (restore) {
    out->push_back(s.flag_restore_config);
    out->push_back(live_path);
  }
  if (resume) out->push_back(s.flag_resume_autosave);
  if (!carried().empty()) {
    out->push_back(kMenuKeptNoticesFlag);
    out->push_back(carried().c_str());
  }
  for (int i = 1; i < parent.argc; ++i) {
    const char* arg = parent.argv[i];
    const bool paired = std::strcmp(arg, "--config") == 0 || (resume && std::strcmp(arg, "--script") == 0);
    if (paired) {
      if (i + 1 >= parent.argc) {
        out->push_back(arg);
        break;
      }
      ++i;
      continue;
    }
    out->push_back(arg);
  }
  out->push_back(nullptr);
}

// A running child: SDL's handle and its pid, which also names the process group it leads.
struct Child {
  SDL_Process* process = nullptr;
  pid_t pid = 0;
};

Child start_child(const std::vector<const char*>& args) {
  SDL_Environment* env = SDL_CreateEnvironment(true);
  SDL_PropertiesID props = SDL_CreateProperties();
  SDL_SetPointerProperty(props, SDL_PROP_PROCESS_CREATE_ARGS_POINTER, const_cast<const char**>(args.data()));
  SDL_SetPointerProperty(props, SDL_PROP_PROCESS_CREATE_ENVIRONMENT_POINTER, env);
  SDL_SetNumberProperty(props, SDL_PROP_PROCESS_CREATE_STDIN_NUMBER, SDL_PROCESS_STDIO_INHERITED);
  SDL_SetNumberProperty(props, SDL_PROP_PROCESS_CREATE_STDOUT_NUMBER, SDL_PROCESS_STDIO_INHERITED);
  SDL_SetNumberProperty(props, SDL_PROP_PROCESS_CREATE_STDERR_NUMBER, SDL_PROCESS_STDIO_INHERITED);
  Child child;
  child.process = SDL_CreateProcessWithProperties(props);
  SDL_DestroyProperties(props);
  SDL_DestroyEnvironment(env);
  if (child.process)
    child.pid = static_cast<pid_t>(
        SDL_GetNumberProperty(SDL_GetProcessProperties(child.process), SDL_PROP_PROCESS_PID_NUMBER, 0));
  return child;
}

// The child's group: what it opened (SDL's X11 message box is a fork of it, a file dialog a program
// it runs) ends with it. A child that has not made its group yet is signalled alone.
void signal_group(const Child& child, int sig) {
  if (child.pid <= 0) return;
  if (kill(-child.pid, sig) != 0) kill(child.pid, sig);
}

// SDL answers a death by signal with the negated signal; as a shell reports it, that is a failure
// with 128 + the signal. A negative code must never leave the parent: its caller would run the game.
int exit_status(int code) {
  if (code >= 0) return code;
  return -code < 128 ? 128 - code : 1;
}

// How an ended child ended, as the player is told: the kernel's word, not a code to guess from.
std::string ending_reason(const siginfo_t& info) {
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
    const char* name = strsignal(info.si_status);
    return "killed by signal " + std::to_string(info.si_status) + (name ? std::string(" (") + name + ")" : "");
  }
  return "exit code " + std::to_string(info.si_status);
}

// Looked at without reaping first: while the ended child is unreaped its pid, and so its group's
// id, cannot be given to another process, so what it left behind is ended safely.
bool child_ended(const Child& child, int* code, std::string* why = nullptr) {
  siginfo_t info{};
  if (child.pid > 0 && (waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                        info.si_pid == 0))
    return false;
  if (child.pid > 0) kill(-child.pid, SIGKILL);
  if (!SDL_WaitProcess(child.process, child.pid > 0, code)) return false;
  if (why) *why = child.pid > 0 ? ending_reason(info) : "exit code " + std::to_string(exit_status(*code));
  *code = exit_status(*code);
  return true;
}

}  // namespace

bool RecompMenuBootCgroupFrozen(const std::string& cgroups, const std::string& root) {
  size_t start = 0;
  while (start < cgroups.size()) {
    size_t end = cgroups.find('\n', start);
    if (end == std::string::npos) end = cgroups.size();
    const std::string line = cgroups.substr(start, end - start);
    start = end + 1;
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string group = line.substr(second + 1);
    std::string state;
    if (controllers.empty()) {
      for (const std::string& hierarchy : {root, root + "/unified"})
        if (read_file((hierarchy + group + "/cgroup.events").c_str(), &state) &&
            state.find("frozen 1") != std::string::npos)
          return true;
    } else if (controllers == "freezer" && group != "/") {
      if (read_file((root + "/freezer" + group + "/freezer.state").c_str(), &state) && !state.empty() &&
          state.rfind("THAWED", 0) != 0)
        return true;
    }
  }
  return false;
}

namespace {

// The game's cgroups, in the hierarchies as this machine mounts them.
bool cgroup_frozen(pid_t pid) {
  std::string text;
  return read_file(("/proc/" + std::to_string(pid) + "/cgroup").c_str(), &text) &&
         RecompMenuBootCgroupFrozen(text, "/sys/fs/cgroup");
}

// Whether the game is held still: stopped (SIGSTOP, a terminal's stop), or in a frozen cgroup.
bool child_held(pid_t pid) {
  if (pid <= 0) return false;
  std::string text;
  if (read_file(("/proc/" + std::to_string(pid) + "/stat").c_str(), &text)) {
    const size_t close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && (text[close + 2] == 'T' || text[close + 2] == 't'))
      return true;
  }
  return cgroup_frozen(pid);
}

// The time toward a timeout: what passed between the parent's polls while the game could run.
// A poll that finds the game held, or that comes long after the one before (the parent itself was
// stopped or frozen, as when a cgroup of both is), adds nothing.
class RunClock {
 public:
  explicit RunClock(pid_t pid) : pid_(pid), last_(SDL_GetTicks()) {}
  void restart() {
    elapsed_ = 0;
    last_ = SDL_GetTicks();
  }
  uint64_t tick() {
    const uint64_t now = SDL_GetTicks();
    const uint64_t gap = now - last_;
    last_ = now;
    if (gap <= kPollGapMs && !child_held(pid_)) elapsed_ += gap;
    return elapsed_;
  }

 private:
  pid_t pid_;
  uint64_t last_;
  uint64_t elapsed_ = 0;
};

int kill_child(const Child& child) {
  int code = 0;
  signal_group(child, SIGKILL);
  SDL_KillProcess(child.process, true);
  SDL_WaitProcess(child.process, true, &code);
  return exit_status(code);
}

// SIGINT, SIGTERM and SIGHUP ask the parent to end; it ends its child first. One the program was
// started to ignore (nohup, or a shell's background job) stays ignored, as it does in the game.
volatile sig_atomic_t stop_signal = 0;
// The pid of a child that said it cannot open its status channel (0: none did).
volatile sig_atomic_t unwatched_child = 0;

void on_stop_signal(int sig) { stop_signal = sig; }

void on_unwatched(int, siginfo_t* info, void*) {
  if (info && (info->si_code == SI_USER || info->si_code == SI_QUEUE)) unwatched_child = info->si_pid;
}

class StopSignals {
 public:
  StopSignals() {
    stop_signal = 0;
    unwatched_child = 0;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kCount; ++i) {
      installed_[i] = sigaction(kSignals[i], nullptr, &previous_[i]) == 0 &&
                      ((previous_[i].sa_flags & SA_SIGINFO) || previous_[i].sa_handler != SIG_IGN) &&
                      sigaction(kSignals[i], &action, nullptr) == 0;
    }
    struct sigaction told {};
    told.sa_sigaction = on_unwatched;
    told.sa_flags = SA_SIGINFO;
    sigemptyset(&told.sa_mask);
    sigaction(RecompMenuBootUnwatchedSignal(), &told, &previous_told_);
  }
  ~StopSignals() {
    for (size_t i = 0; i < kCount; ++i)
      if (installed_[i]) sigaction(kSignals[i], &previous_[i], nullptr);
    sigaction(RecompMenuBootUnwatchedSignal(), &previous_told_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static constexpr size_t kCount = 3;
  static constexpr int kSignals[kCount] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction previous_[kCount];
  bool installed_[kCount] = {};
  struct sigaction previous_told_ {};
};

// The signal goes on to the child's group (SDL makes SIGINT and SIGTERM a quit: a playing game saves
// and ends), which gets a while to do so; then the group is ended. The parent's code is a shell's.
int end_on_signal(const Child& child) {
  const int sig = stop_signal;
  signal_group(child, sig);
  const uint64_t since = SDL_GetTicks();
  int code = 0;
  while (!child_ended(child, &code)) {
    if (SDL_GetTicks() - since > kSignalGraceMs) {
      kill_child(child);
      break;
    }
    SDL_Delay(10);
  }
  return 128 + sig;
}

void delete_history_before(const std::vector<std::string>& history, int candidate, int size) {
  for (int i = 0; i < candidate && i < size && i < static_cast<int>(history.size()); ++i)
    std::remove(history_path(history[i]).c_str());
}

// 0 when a file can be made and removed in `folder` ("" or a path ending in '/'), else the reason.
// access(2) would say yes to root on a read-only file system, so the folder is really written.
int folder_write_error(const char* folder) {
  char probe[kPathMax];
  std::snprintf(probe, sizeof probe, "%s.write-probe-XXXXXX", folder);
  const int fd = mkstemp(probe);
  if (fd < 0) return errno;
  close(fd);
  return unlink(probe) == 0 ? 0 : errno;
}

// A child reports into "fallback" and keeps every setting and save beside the program: in a folder
// the player cannot write it would be killed for its silence, so none is started and the player
// is told why.
bool folders_writable() {
  const char* base = RecompMenuWritableDirectory();
  for (const char* folder : {"", "fallback/"}) {
    const int error = folder_write_error(folder);
    if (!error) continue;
    char text[2 * kPathMax];
    std::snprintf(text, sizeof text,
                  "The program cannot write to the folder %s%s: %s\n"
                  "Settings and saves are kept beside the program.\n"
                  "Move it to a folder you may write to, or allow writing to this one.",
                  base, folder, std::strerror(error));
    std::fprintf(stderr, "%s\n", text);
    host_message_box(HostBoxKind::Error, "Folder not writable", text);
    return false;
  }
  return true;
}

// A start that cannot go on says why, on stderr and in a box, before the run ends with 1.
int refuse_start(const char* title, const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  host_message_box(HostBoxKind::Error, title, text.c_str());
  return 1;
}

// Why the configuration file could not be selected (made from the defaults when missing).
std::string config_refusal(const char* path) {
  const std::string shown = path[0] == '/' ? path : std::string(RecompMenuWritableDirectory()) + path;
  return "The program cannot make or read its settings file " + shown + ": " + RecompMenuConfigWriteReason() +
         "\nSettings and saves are kept beside the program: make room there, or move the program to a "
         "folder you may write to.";
}

// A file of the program's folder as the player finds it: absolute.
std::string shown_path(const std::string& path) {
  return path[0] == '/' ? path : std::string(RecompMenuWritableDirectory()) + path;
}

// The settings a candidate starts on, as the player is told.
std::string settings_named(int candidate, int size, const std::vector<std::string>& history) {
  if (candidate < 0) return "the settings in " + shown_path(live_path);
  if (candidate < size) return "the older settings " + shown_path(history_path(history[candidate]));
  return "the default settings";
}

// "5 s", "4.5 s".
std::string seconds_text(uint32_t ms) {
  char text[32];
  if (ms % 1000 == 0) std::snprintf(text, sizeof text, "%u s", ms / 1000);
  else std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
  return text;
}

// What a child that cannot start left for its parent (see RecompMenuBootStartFailed), or "".
std::string child_reason(const char* status) {
  std::string text;
  if (FILE* f = std::fopen(status, "rb")) {
    char area[kReasonSize] = {};
    const size_t n = std::fseek(f, kStatusSize, SEEK_SET) == 0 ? std::fread(area, 1, sizeof area, f) : 0;
    std::fclose(f);
    text.assign(area, strnlen(area, n));
  }
  if (text.empty() && !read_file(reason_path_of(status).c_str(), &text)) return std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}

// A start that ended before stability: on which settings, and why.
struct Failure {
  std::string settings;
  std::string reason;
};

// For a "Cannot start" box that names the last such start: the first one, when it ended otherwise,
// read before it. Later starts (on other settings, or on a disk that ran full meanwhile) may hide its
// reason, often the real one, and their advice may not be the player's (the defaults' sound).
std::string first_failure_line(const Failure& first, const std::string& last_reason) {
  if (first.reason.empty() || first.reason == last_reason) return std::string();
  return "\nThe first start, on " + first.settings + ", ended: " + first.reason;
}

// For a "Cannot start" box: room is what the start needs when a write found none (`error`) or the
// disk of the program's folder has not one block left (one that tells its size: some report none).
std::string room_advice(int error) {
  struct statvfs st {};
  const bool full = statvfs(".", &st) == 0 && st.f_blocks > 0 && st.f_bavail == 0;
  if (error != ENOSPC && error != EDQUOT && !full) return std::string();
  return std::string("\nThere is no room left on the disk of ") + RecompMenuWritableDirectory() +
         ": free some space there, then start the game again.";
}

// For the "Cannot start" box when the defaults' attempt file cannot be written: the player's own
// start leads, as in the box where there is room, then why the defaults were not tried, then the last
// start before them where that was another one that ended otherwise.
std::string defaults_unwritten_text(const Failure& first, const std::string& last_reason, const std::string& attempt,
                                    int error) {
  std::string text;
  if (!first.reason.empty()) text = "The first start, on " + first.settings + ", ended: " + first.reason + "\n";
  text += "The game cannot be started: its default settings cannot be written to " + attempt + ": " +
          std::strerror(error);
  if (!last_reason.empty() && last_reason != first.reason) text += "\nThe last start before them ended: " + last_reason;
  return text + room_advice(error);
}

// ---- One copy per folder ---------------------------------------------------------------------
// Two copies in one folder would write over each other's saves. The first process holds a lock on
// the folder itself from before its first game to its end, and every game it starts holds one on
// "fallback" while it runs, so a game whose first process was killed keeps others out too. Both are
// flock(2)s of each process's own descriptor (SDL's process start closes any a game would inherit):
// they end with their processes, however those end, and leave no file behind.

// How long a start waits for a copy that is ending: a player's, and a relaunch's, whose old copy
// ends right after starting it.
constexpr uint64_t kPlayerStartWaitMs = 2000;
constexpr uint64_t kRelaunchWaitMs = 30000;
constexpr uint32_t kFolderPollMs = 50;

// Whether a relaunch started this copy (its mark, taken out of the arguments).
bool relaunched = false;

enum class FolderLock { Taken, Held, Unsupported };

FolderLock lock_folder(int fd, int how) {
  if (flock(fd, how | LOCK_NB) == 0) return FolderLock::Taken;
  return errno == EWOULDBLOCK || errno == EINTR ? FolderLock::Held : FolderLock::Unsupported;
}

// Whether a game plays here whose first process is gone: it holds "fallback". Only a start that
// holds the folder asks, and lets go at once.
bool game_playing_here() {
  const int fd = open("fallback", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = lock_folder(fd, LOCK_EX) == FolderLock::Held;
  close(fd);
  return held;
}

// The first process's hold on its folder (the working one), let go when run_parent returns: tests run
// several parents in one process.
class FolderClaim {
 public:
  FolderClaim() = default;
  FolderClaim(const FolderClaim&) = delete;
  FolderClaim& operator=(const FolderClaim&) = delete;
  ~FolderClaim() {
    if (fd_ >= 0) close(fd_);
  }
  // False when another copy still plays here after `wait_ms`. A file system that takes no locks
  // (ENOLCK, EOPNOTSUPP, EINVAL), or a folder that cannot be opened, lets the start go on as before.
  bool take(uint64_t wait_ms) {
    const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    const uint64_t since = SDL_GetTicks();
    for (;;) {
      const FolderLock lock = lock_folder(fd, LOCK_EX);
      if (lock == FolderLock::Unsupported) break;
      if (lock == FolderLock::Taken && !game_playing_here()) {
        fd_ = fd;
        return true;
      }
      if (SDL_GetTicks() - since >= wait_ms) {
        close(fd);
        return false;
      }
      SDL_Delay(kFolderPollMs);
    }
    close(fd);
    return true;
  }

 private:
  int fd_ = -1;
};

int refuse_second_copy() {
  const std::string text = std::string("Another copy of the game is playing in ") + RecompMenuWritableDirectory() +
                           ": this one does not start, so that neither writes over the other's saves. Close the other "
                           "copy first, or run this one from a folder of its own.";
  std::fprintf(stderr, "[boot] %s\n", text.c_str());
  host_message_box(HostBoxKind::Error, "Already playing", text.c_str());
  return 1;
}

// The game's side: "fallback" held shared for the rest of its life. Only a start that holds the
// folder tests it, for a moment, so a short wait sees that through.
void hold_folder_while_playing() {
  const int fd = open("fallback", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  FolderLock lock = FolderLock::Held;
  for (int tries = 0; tries < 100 && lock == FolderLock::Held; ++tries) {
    lock = lock_folder(fd, LOCK_SH);
    if (lock == FolderLock::Held) SDL_Delay(10);
  }
  if (lock != FolderLock::Taken) close(fd);
}

int run_parent(const ParentArgs& args) {
  const RecompMenuServiceTable& s = services();
  if (chdir(RecompMenuWritableDirectory()) != 0)
    return refuse_start("Cannot start", std::string("The program cannot enter its folder ") +
                                            RecompMenuWritableDirectory() + ": " + std::strerror(errno));
  // Before anything is written here, and before any game is started.
  FolderClaim claim;
  if (!claim.take(relaunched ? kRelaunchWaitMs : kPlayerStartWaitMs)) return refuse_second_copy();
  std::snprintf(live_path, sizeof live_path, "config.ini");
  for (int i = 1; i + 1 < args.argc; ++i)
    if (std::strcmp(args.argv[i], "--config") == 0) std::snprintf(live_path, sizeof live_path, "%s", args.argv[i + 1]);
  mkdir("fallback", 0777);
  if (!folders_writable()) return 1;
  SDL_ClearError();
  if (!s.config_select(live_path)) return refuse_start("Settings not written", config_refusal(live_path));

  char program[kPathMax];
  errno = 0;
  if (!platform_exe_path(program, sizeof program))
    return refuse_start("Cannot start", std::string("The program cannot find its own file (/proc/self/exe: ") +
                                            std::strerror(errno ? errno : ENOENT) +
                                            "), which it runs again to play the game.\n"
                                            "It needs the /proc file system mounted.");
  std::vector<std::string> history = RecompMenuBootHistory();
  int size = std::min(static_cast<int>(history.size()), kHistoryMax);
  // Named by the start's tick count and this process: where the folder's file system takes no locks,
  // copies started together in one folder must not read each other's children.
  std::snprintf(disk_status_path, sizeof disk_status_path, "fallback/.boot-%llu-%ld",
                static_cast<unsigned long long>(SDL_GetTicksNS()), static_cast<long>(getpid()));
  char attempt_path[kPathMax + 16];
  std::snprintf(attempt_path, sizeof attempt_path, "%s.attempt.ini", disk_status_path);
  const std::string reason_path = reason_path_of(disk_status_path);
  const uint32_t timeout = RecompMenuBootTimeoutMs();
  int candidate = -1;
  int result = 1;
  bool restarted = false;
  bool said_unwatched = false;
  // Why the last child that ended before stability did: the run's last word when none starts.
  std::string last_failure;
  // The first start that ended before stability since the last stable one.
  Failure first_failure;
  const StopSignals stop_signals;

  while (candidate <= size) {
    if (stop_signal) {
      result = 128 + stop_signal;
      break;
    }
    trace("attempt", candidate, 0);
    const char* config = live_path;
    if (candidate >= 0 && candidate < size) {
      if (!copy_file(history_path(history[candidate]).c_str(), attempt_path)) {
        ++candidate;
        continue;
      }
      config = attempt_path;
    } else if (candidate == size) {
      errno = 0;
      if (!write_file(attempt_path, s.default_config_ini)) {
        const int error = errno ? errno : EIO;
        refuse_start("Cannot start", defaults_unwritten_text(first_failure, last_failure, shown_path(attempt_path), error));
        result = 1;
        break;
      }
      s.config_select(attempt_path);
      config = attempt_path;
    }
    bool watched = make_status_channel();
    if (!watched && !said_unwatched) {
      std::fprintf(stderr, "[boot] No status file can be made (%s): the game runs without the start-up watch\n",
                   disk_status_path);
      said_unwatched = true;
    }
    std::remove(reason_path.c_str());
    std::vector<const char*> argv;
    child_args(args, program, config, candidate >= 0, &argv);
    const Child child = start_child(argv);
    if (!child.process) {
      refuse_start("Cannot start", std::string("The game could not be started: ") + SDL_GetError());
      result = 1;
      break;
    }

    // Before stability: progress or the timeout. A child whose battery save failed as the player
    // ended it has ended the run: it is waited for, however long its box stays open.
    RunClock clock(child.pid);
    int code = 0;
    std::string why;
    bool reached = false;
    bool save_failed = false;
    bool stopped = false;
    for (;;) {
      SDL_Delay(kPollMs);
      const uint64_t ran = clock.tick();
      if (stop_signal) {
        stopped = true;
        break;
      }
      // A game that cannot reach its channel is not taken for one that stopped.
      if (watched && child.pid > 0 && unwatched_child == child.pid) {
        watched = false;
        trace("unwatched", candidate, 0);
      }
      const std::string status = read_status(status_path);
      if (status == "stable" || status == "shader-ready") {
        reached = true;
        break;
      }
      if (status == "fail") {
        if (!child_ended(child, &code, &why)) {
          kill_child(child);
          code = 72;
          why = "it reported a failure";
        }
        break;
      }
      // A child may end while waiting: without this check its parent would wait for ever. Its last
      // word may have come after the one read above.
      if (child_ended(child, &code, &why)) {
        save_failed = read_status(status_path) == "save-failed";
        break;
      }
      if (status == "wait" || status == "save-failed" || !watched) {
        clock.restart();
      } else if (ran > timeout) {
        kill_child(child);
        code = 72;
        why = (status.empty() ? "no frame within " : "no progress within ") + seconds_text(timeout);
        break;
      }
    }
    if (stopped) {
      result = end_on_signal(child);
      SDL_DestroyProcess(child.process);
      break;
    }

    if (!reached) {
      SDL_DestroyProcess(child.process);
      trace("failed", candidate, code);
      // An unwatched child's failure says nothing about its configuration.
      if (code == 0 || save_failed || !watched) {
        result = code;
        break;
      }
      const std::string detail = child_reason(status_path);
      last_failure = why + (detail.empty() ? "" : "\n" + detail);
      const std::string tried = settings_named(candidate, size, history);
      if (first_failure.reason.empty()) first_failure = {tried, last_failure};
      const std::string next = candidate < size ? "Trying " + settings_named(candidate + 1, size, history) + " next."
                                                : "No other settings are left to try.";
      std::fprintf(stderr, "[boot] The game did not start on %s (%s)%s%s\n[boot] %s\n", tried.c_str(), why.c_str(),
                   detail.empty() ? "" : ": ", detail.c_str(), next.c_str());
      ++candidate;
      resume = true;  // every later child resumes from the autosave
      // Every candidate failed: the run's code stays (1, or a stable child's that a restart followed).
      if (candidate > size)
        refuse_start("Cannot start", "The game could not be started on any of its settings." +
                                         first_failure_line(first_failure, last_failure) + "\nThe last start, on " +
                                         tried + ", ended: " + last_failure + room_advice(0));
      continue;
    }

    // Stable: keep what worked, then watch the child until it ends.
    trace("stable", candidate, 0);
    if (!last_failure.empty())
      std::fprintf(stderr, "[boot] The game plays on %s\n", settings_named(candidate, size, history).c_str());
    last_failure.clear();
    first_failure = {};
    if (candidate >= 0) delete_history_before(history, candidate, size);
    carried().clear();
    RecompMenuBootSnapshot(live_path);
    bool restart = false;
    bool applying = false;
    RunClock applying_clock(child.pid);
    for (;;) {
      if (stop_signal) {
        result = end_on_signal(child);
        break;
      }
      if (child_ended(child, &code)) {
        result = code;
        const std::string status = read_status(status_path);
        restart = code != 0 && (status == "applying" || status == "shader-ready");
        break;
      }
      // "save-failed" is final too: its box may stay open as long as the player likes.
      const std::string status = read_status(status_path);
      if (status == "applying") {
        if (!applying) applying_clock.restart();
        applying = true;
        if (applying_clock.tick() > timeout) {
          result = kill_child(child);
          restart = true;
          break;
        }
      } else {
        applying = false;
      }
      SDL_Delay(kPollMs);
    }
    SDL_DestroyProcess(child.process);
    if (!restart) break;
    resume = true;
    history = RecompMenuBootHistory();
    size = std::min(static_cast<int>(history.size()), kHistoryMax);
    candidate = restarted ? candidate + 1 : -1;
    restarted = true;
  }
  std::remove(disk_status_path);
  std::remove(attempt_path);
  std::remove(reason_path.c_str());
  if (memory_status_fd >= 0) close(memory_status_fd);
  memory_status_fd = -1;
  return result;
}

}  // namespace

// ---- Shared steps ----------------------------------------------------------------------------

uint32_t RecompMenuBootTimeoutMs() {
  const char* text = std::getenv(services().env_boot_timeout_ms);
  if (!text) return 30000;
  const unsigned long long value = std::strtoull(text, nullptr, 10);
  return value < 1000 ? 1000u : static_cast<uint32_t>(std::min<unsigned long long>(value, UINT32_MAX));
}

std::vector<std::string> RecompMenuBootHistory() {
  std::vector<std::string> names;
  if (DIR* dir = opendir("fallback")) {
    while (const dirent* entry = readdir(dir))
      if (history_name(entry->d_name) && regular_file(history_path(entry->d_name).c_str()))
        names.emplace_back(entry->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return a > b; });
  return names;
}

void RecompMenuBootSnapshot(const char* live) {
  const std::vector<std::string> history = RecompMenuBootHistory();
  if (!history.empty() && same_file(live, history_path(history[0]).c_str())) return;
  std::string name = snapshot_name();
  // Two starts within one second would share a name: wait for the next one, three names at most.
  for (int formed = 1; formed < 3 && regular_file(name.c_str()); ++formed) {
    SDL_Delay(1000);
    name = snapshot_name();
  }
  if (name.empty() || !copy_replace(live, name.c_str())) return;
  if (history.size() >= static_cast<size_t>(kHistoryMax))
    for (size_t i = 4; i < history.size(); ++i) std::remove(history_path(history[i]).c_str());
}

const char* RecompMenuAutosavePath() { return autosave_path; }

void RecompMenuBootSetClock(uint64_t (*now)()) { clock_ms = now; }
void RecompMenuBootSetWallClock(time_t (*now)()) { wall_clock = now; }

void RecompMenuBootReset() {
  resume = stable = shader_armed = false;
  started = 0;
  frames = 0;
  live_path[0] = restore_path[0] = status_path[0] = '\0';
}

// ---- Entry and child -------------------------------------------------------------------------

int RecompMenuBootEnter(int* argc, char*** argv) {
  const RecompMenuServiceTable& s = services();
  char** list = *argv;
  bool child = false;
  relaunched = false;
  carried().clear();
  if (*argc >= 2) {
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
      const char* arg = list[i];
      const bool has_value = i + 1 < *argc;
      if (has_value && std::strcmp(arg, s.flag_boot_status) == 0) {
        std::snprintf(status_path, sizeof status_path, "%s", list[++i]);
        child = true;
      } else if (has_value && std::strcmp(arg, s.flag_restore_config) == 0) {
        std::snprintf(restore_path, sizeof restore_path, "%s", list[++i]);
      } else if (std::strcmp(arg, s.flag_resume_autosave) == 0 || std::strcmp(arg, s.flag_graphics_restart) == 0) {
        resume = true;
      } else if (std::strcmp(arg, kMenuRelaunchedFlag) == 0) {
        relaunched = true;
      } else if (has_value && std::strcmp(arg, kMenuKeptNoticesFlag) == 0) {
        carried() = list[++i];
      } else {
        list[kept++] = list[i];
      }
    }
    *argc = kept;
    list[kept] = nullptr;
  }
  if (child) {
    KeepNoticeCarried(carried().c_str());
    return -1;
  }
  absolute_paths(*argc, list);
  const int code = run_parent({*argc, list});
  return code < 0 ? 1 : code;
}

// Its parent ends the whole group, with any box or dialog the child opened (SDL's X11 message box is
// a fork of it, a file dialog a program it runs), and a Ctrl+C in the terminal reaches the parent
// alone, which passes it on. A parent that dies unasked leaves a SIGTERM, which SDL makes a quit.
void RecompMenuBootLeadGroup() {
  if (!supervised()) return;
  const pid_t parent = getppid();
  // Before the look at the parent below: a game whose parent died before the hold was taken ends.
  hold_folder_while_playing();
  setpgid(0, 0);
  // A group of its own is a background one to the terminal: with "stty tostop" the game's first
  // line would stop it. Its output is never a reason to stop (what it opens inherits this).
  signal(SIGTTOU, SIG_IGN);
  // The channel is tried before anything else, so a parent that cannot hear this game knows it at
  // once rather than after its timeout.
  const int fd = open_status();
  if (fd >= 0) close(fd);
#ifdef __linux__
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) raise(SIGTERM);  // it died before it could be asked for
#else
  (void)parent;
#endif
}

namespace {

std::string shown_live() { return shown_path(restore_path); }

// A start on older settings that cannot go on: said on stderr and left for the parent, which tries
// the next older settings. The player's file is as it was.
[[noreturn]] void restore_failed(const std::string& why) {
  const std::string text = "Your settings file " + shown_live() + " did not start the game, and the older settings "
                           "that did cannot take its place: " + why;
  std::fprintf(stderr, "[boot] %s\n", text.c_str());
  RecompMenuBootStartFailed(text.c_str());
  write_status("fail");
  std::exit(73);
}

// The older settings that played replace the player's file, which is first kept beside it under a
// name of its own, never one that an earlier start kept: a link where the folder allows one (it
// needs no room), else a copy. Said on stderr and on screen.
void restore_live_settings() {
  const char* selected = services().config_path();
  std::string kept;
  if (regular_file(restore_path) && !same_file(selected, restore_path)) {
    int error = 0;
    for (int n = 1; n < 1000 && kept.empty(); ++n) {
      const std::string name = std::string(restore_path) + ".kept-" + std::to_string(n);
      if (link(restore_path, name.c_str()) == 0) {
        kept = name;
        break;
      }
      if (errno == EEXIST) continue;
      // No links here (or none allowed): a copy, made only where no file stands.
      std::string data;
      if (!read_file(restore_path, &data)) {
        error = errno ? errno : EIO;
        break;
      }
      const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) {
        error = errno;
        break;
      }
      const bool written = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
      error = written ? 0 : (errno ? errno : ENOSPC);
      if (close(fd) != 0 && !error) error = errno;
      if (error) {
        unlink(name.c_str());
        break;
      }
      kept = name;
    }
    if (kept.empty())
      restore_failed("your file cannot be kept beside it (" + std::string(std::strerror(error ? error : EEXIST)) + ")");
  }
  errno = 0;
  if (!copy_replace(selected, restore_path)) {
    const int error = errno ? errno : EIO;
    if (!kept.empty()) unlink(kept.c_str());
    restore_failed(std::strerror(error));
  }
  services().config_select(restore_path);
  if (kept.empty()) return;
  const char* base = std::strrchr(kept.c_str(), '/');
  base = base ? base + 1 : kept.c_str();
  KeepNoticeSay("[boot] Your settings file " + shown_live() +
                    " did not start the game; the older settings that did are now in it, and yours are kept as " +
                    shown_path(kept),
                std::string("Older settings in use. Yours are kept as ") + base);
}

}  // namespace

void RecompMenuBootPresent(bool waiting) {
  if (!supervised() || stable) return;
  if (waiting) {
    write_status("wait");
    started = 0;
    frames = 0;
    return;
  }
  const uint64_t now = now_ms();
  if (!started) {
    started = now;
    write_status("running");
  }
  ++frames;
  if (frames < kStableFrames || now - started < kStableMs) return;
  if (restore_path[0]) restore_live_settings();
  stable = true;
  write_status(shader_armed ? "shader-ready" : "stable");
}

void RecompMenuBootApplying(bool applying) {
  if (applying) shader_armed = true;
  if (stable && supervised()) write_status(applying ? "applying" : "shader-ready");
}

void RecompMenuBootShaderFailure() {
  if (!supervised() || stable) return;
  write_status("fail");
  std::exit(72);
}

bool RecompMenuBootStable() { return stable; }
bool RecompMenuBootResume() { return resume; }
bool RecompMenuBootOnPlayersSettings() { return restore_path[0] == '\0'; }
int RecompMenuBootUnwatchedSignal() { return SIGRTMIN; }

// A failed exit before stability, or after a shader was applied, would make the parent start the
// game again, bringing back the window the player closed, and "stable" would make it keep the
// configuration as one that worked. "save-failed" is a word of its own: the run ends with the
// child's code, and nothing is snapshot, deleted or restored because of it.
void RecompMenuBootQuitFailed() {
  if (supervised()) write_status("save-failed");
}

void RecompMenuBootStartFailed(const char* reason) {
  if (!supervised() || !reason) return;
  // In the channel's own room first, which needs no block of the disk; a channel made without it (by
  // this child) takes the file beside it. Opened without making it, and without the word to the
  // parent that a channel cannot be opened: a start that fails still falls back to older settings.
  const int channel = status_reachable() ? open(status_path, O_WRONLY | O_CLOEXEC) : -1;
  struct stat made;
  if (channel >= 0 && (fstat(channel, &made) != 0 || made.st_size < static_cast<off_t>(kChannelSize))) {
    close(channel);
  } else if (channel >= 0) {
    char area[kReasonSize] = {};
    std::strncpy(area, reason, sizeof area - 1);
    const bool written = pwrite(channel, area, sizeof area, kStatusSize) == static_cast<ssize_t>(sizeof area);
    close(channel);
    if (written) return;
  }
  if (memory_channel_owner()) return;
  const int fd = open(reason_path_of(status_path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const ssize_t written = write(fd, reason, std::strlen(reason));
  (void)written;
  close(fd);
}

void RecompMenuBootResumed(int ok) { trace(ok ? "resume-ok" : "resume-unavailable", -1, 0); }

// ---- Autosave --------------------------------------------------------------------------------

namespace {

// What the records tell of the autosave's battery RAM against the battery save's the start played.
enum class AutosaveAge { Newer, Older, Untold };

AutosaveAge autosave_age(const std::string& autosave_digest, const std::string& played_digest, const char* battery_path,
                         std::string* why) {
  RtlSaveOrder autosave, battery;
  // The battery save played is save.srm, or the backup a damaged one gave way to, with its own record.
  if (!RtlSramPlayedOrder(&battery) || battery.digest != played_digest) {
    *why = std::string(battery_path) + " has no record of its own that matches it";
    return AutosaveAge::Untold;
  }
  if (!RtlSaveOrderRead(autosave_path, &autosave) || autosave.digest != autosave_digest) {
    *why = "the autosave has no record of its own that matches it";
    return AutosaveAge::Untold;
  }
  // Records of an earlier version carry no token: they are this folder's own.
  if (!autosave.numbering.empty() && !battery.numbering.empty() && autosave.numbering != battery.numbering) {
    *why = "their records are of different folders";
    return AutosaveAge::Untold;
  }
  // Numbers alone never tell: a copy of the folder played apart counts on in the same numbering, and
  // a save put in place with a record of an earlier version (no line) may be the player's newest.
  // Older: the battery save's play went on from this very autosave write.
  if (!battery.line_digest.empty() && battery.line_sequence == autosave.sequence &&
      battery.line_digest == autosave.digest)
    return AutosaveAge::Older;
  // Newer: the autosave was written over this very battery save, and its record says no battery save
  // followed it at its quit (that write failed). A record without that field cannot say so.
  if (autosave.lineage && autosave.battery_on_disk == played_digest && autosave.sequence > battery.sequence &&
      autosave.then_saved == 0)
    return AutosaveAge::Newer;
  if (!battery.lineage || !autosave.lineage) {
    *why = "a record of an earlier version tells no more than its number";
    return AutosaveAge::Untold;
  }
  *why = autosave.then_saved > battery.sequence
             ? std::string(battery_path) + " was put in place after the quit that wrote the autosave wrote a newer one"
             : "neither record shows that the other's battery RAM came after it";
  return AutosaveAge::Untold;
}

// The play goes on from the autosave resumed, where its record speaks for it.
void follow_autosave() {
  RtlSaveOrder autosave;
  if (g_sram && RtlSaveOrderRead(autosave_path, &autosave) &&
      autosave.digest == RtlSaveOrderDigest(g_sram, g_sram_size))
    RtlSaveOrderSetLine(autosave.sequence, autosave.digest);
}

// The machine as the start left it, to go back to after a look at the autosave.
bool take_machine(std::vector<uint8_t>* before) {
  before->assign(RtlSaveSnapshotToMemory(nullptr, 0), 0);
  return !before->empty() && RtlSaveSnapshotToMemory(before->data(), before->size()) != 0;
}

void put_machine_back(const std::vector<uint8_t>& before, const std::vector<uint8_t>& played) {
  DorvakHostStateLoadBegin();
  const bool restored = RtlLoadSnapshotFromMemory(before.data(), before.size()) != 0;
  DorvakHostStateLoadEnd();
  if (restored) return;
  // The machine now holds neither: the safe way on is a new start from the battery save.
  std::memcpy(g_sram, played.data(), played.size());
  std::fprintf(stderr, "[autosave] unable to go back to the state before %s\n", autosave_path);
}

constexpr int kKeptNames = 1000;

// "<name>.kept-N.sav" beside the autosave.
std::string kept_autosave_name(int n) {
  std::string stem = autosave_path;
  std::string extension;
  if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".sav") == 0) {
    extension = ".sav";
    stem.resize(stem.size() - 4);
  }
  return stem + ".kept-" + std::to_string(n) + extension;
}

// The autosave under a name no later write takes ("<name>.kept-N.sav", which the File page loads),
// moved there with its record: a rename needs no room, so a keep never takes what the saves need, and
// the write that follows puts this run's autosave in its place. Where a kept file already holds its
// bytes (`*already`), nothing is moved. "" with `error` set when it cannot be kept.
std::string keep_autosave(int* error, bool* already) {
  *already = false;
  std::string bytes;
  struct stat own {};
  errno = 0;
  if (!read_file(autosave_path, &bytes) || stat(autosave_path, &own) != 0) {
    *error = errno ? errno : EIO;
    return "";
  }
  *error = 0;
  for (int n = 1; n < kKeptNames; ++n) {
    const std::string name = kept_autosave_name(n);
    struct stat st {};
    if (lstat(name.c_str(), &st) == 0) {
      // A link to the autosave (an earlier version kept them so) is no keeping.
      std::string kept;
      if (S_ISREG(st.st_mode) && !(st.st_dev == own.st_dev && st.st_ino == own.st_ino) &&
          read_file(name.c_str(), &kept) && kept == bytes) {
        *already = true;
        return name;
      }
      continue;
    }
    if (errno != ENOENT) continue;
    if (platform_rename_noreplace(autosave_path, name.c_str())) {
      RtlSaveOrderMove(autosave_path, name.c_str());
      // The numbers given out next go on past its record's.
      RtlSaveOrderTrack(name.c_str());
      return name;
    }
    if (errno == EEXIST) continue;
    *error = errno;
    return "";
  }
  *error = EEXIST;
  return "";
}

const char* base_name(const std::string& path) {
  const char* slash = std::strrchr(path.c_str(), '/');
  return slash ? slash + 1 : path.c_str();
}

// The autosave not resumed though it may hold play no other file has: its bytes are kept, and the
// player told where, on stderr and on screen (`screen_lead` and the kept file's name: the screen
// takes 63 characters).
void keep_autosave_and_say(const std::string& stderr_text, const char* screen_lead, bool quiet_when_kept = false) {
  int error = 0;
  bool already = false;
  const std::string kept = keep_autosave(&error, &already);
  if (kept.empty()) {
    KeepNoticeSay(stderr_text + "; the autosave could not be kept beside it (" + std::strerror(error) + ").",
                  std::string("Autosave not resumed, not kept: ") + std::strerror(error));
    return;
  }
  // A start that plays nothing of it need not say again on screen what an earlier one said.
  KeepNoticeSay(stderr_text + "; the autosave is kept as " + kept + ".",
                already && quiet_when_kept ? std::string() : std::string(screen_lead) + base_name(kept));
}

// The autosave is resumed where it brings no battery RAM older than the battery save the start read:
// when both hold the same, or when the records tell the autosave was written after that save (its
// quit wrote it and failed on save.srm). Where they tell it is older, the start goes on from the
// battery save and the autosave stays as it was (its battery RAM is an ancestor of the save). Where
// they cannot tell (no record matches a file: a save put back by hand, records lost; records of
// another folder), the start goes on from the battery save and the autosave is kept aside.
bool load_autosave_not_older() {
  if (!g_sram || g_sram_size == 0 || !RtlSramPlayedFile()) return RtlLoadSnapshot(autosave_path);
  const std::vector<uint8_t> played(g_sram, g_sram + g_sram_size);
  std::vector<uint8_t> before;
  if (!take_machine(&before)) return false;
  if (!RtlLoadSnapshot(autosave_path)) return false;
  if (std::memcmp(g_sram, played.data(), played.size()) == 0) return true;
  char battery_path[kPathMax];
  RtlSramFilePath(battery_path, sizeof battery_path);
  std::string why;
  const AutosaveAge age = autosave_age(RtlSaveOrderDigest(g_sram, g_sram_size),
                                       RtlSaveOrderDigest(played.data(), played.size()), battery_path, &why);
  if (age == AutosaveAge::Newer) return true;
  put_machine_back(before, played);
  if (age == AutosaveAge::Older) {
    std::fprintf(stderr, "[autosave] Left %s as it was: its battery RAM is older than %s. Starting from %s.\n",
                 autosave_path, battery_path, battery_path);
    return false;
  }
  keep_autosave_and_say("[autosave] Not resumed: which of " + std::string(autosave_path) + " and " + battery_path +
                            " is newer cannot be told (" + why + "). Starting from " + battery_path,
                        "Autosave not resumed. Kept as ");
  return false;
}

// A start with Autosave = 0 loads no autosave. Where the records tell it holds newer battery RAM
// than the battery save (its quit failed on save.srm), or cannot tell which is newer, or no battery
// save was played at all, the player is told and its bytes are kept: the next quits would make it
// look older, and a reset or the menu's restart writes over it.
void say_autosave_not_resumed() {
  if (!g_sram || g_sram_size == 0 || !regular_file(autosave_path)) return;
  const bool played_file = RtlSramPlayedFile();
  const std::vector<uint8_t> played(g_sram, g_sram + g_sram_size);
  std::vector<uint8_t> before;
  if (!take_machine(&before)) return;
  if (!RtlLoadSnapshot(autosave_path)) {
    put_machine_back(before, played);
    return;
  }
  const bool same = std::memcmp(g_sram, played.data(), played.size()) == 0;
  char battery_path[kPathMax];
  RtlSramFilePath(battery_path, sizeof battery_path);
  std::string why;
  const AutosaveAge age = same           ? AutosaveAge::Older
                          : !played_file ? AutosaveAge::Newer
                                         : autosave_age(RtlSaveOrderDigest(g_sram, g_sram_size),
                                                        RtlSaveOrderDigest(played.data(), played.size()),
                                                        battery_path, &why);
  put_machine_back(before, played);
  // The play goes on from the battery RAM the autosave holds too (records of the previous version
  // name no line of their own).
  if (same) follow_autosave();
  if (age == AutosaveAge::Older) return;
  const std::string lead = "[autosave] Not resumed, as Autosave = 0 in config.ini: " + std::string(autosave_path);
  const std::string rest = ". Set Autosave = 1 to have the autosave resumed at a start. Starting from " +
                           std::string(battery_path);
  if (age == AutosaveAge::Newer && !played_file)
    keep_autosave_and_say(lead + " holds battery RAM, and no " + std::string(battery_path) + " was played" + rest,
                          "Autosave = 0: autosave kept as ");
  else if (age == AutosaveAge::Newer)
    keep_autosave_and_say(lead + " holds newer battery RAM than " + battery_path + rest,
                          "Autosave = 0: newer autosave kept as ");
  else
    keep_autosave_and_say(lead + ": which of it and " + battery_path + " is newer cannot be told (" + why + ")" + rest,
                          "Autosave = 0: autosave kept as ", true);
}

// Kept autosaves an earlier version made as hard links of the autosave (and their records, of its
// record) become files of their own: a copy over the autosave in place would change them too.
void separate_kept_links() {
  for (const bool record : {false, true}) {
    const std::string own_path = std::string(autosave_path) + (record ? ".order" : "");
    struct stat own {};
    if (stat(own_path.c_str(), &own) != 0 || own.st_nlink < 2) continue;
    for (int n = 1; n < kKeptNames; ++n) {
      const std::string name = kept_autosave_name(n) + (record ? ".order" : "");
      struct stat st {};
      if (lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != own.st_dev || st.st_ino != own.st_ino)
        continue;
      std::string bytes;
      errno = 0;
      if (read_file(name.c_str(), &bytes) && write_replace(name.c_str(), bytes)) {
        std::fprintf(stderr, "[autosave] %s was a link to %s (an earlier version kept it so): it is a file of its own now.\n",
                     name.c_str(), own_path.c_str());
        continue;
      }
      std::fprintf(stderr,
                   "[autosave] %s is a link to %s (an earlier version kept it so) and cannot be made a file of its own "
                   "(%s): a copy over %s changes it too.\n",
                   name.c_str(), own_path.c_str(), std::strerror(errno ? errno : EIO), own_path.c_str());
    }
  }
}

// The autosave as this run last read or wrote it. A write that finds other bytes or another record
// there (copied in while the game played, by the player or a sync tool) keeps them first.
struct AutosaveOnDisk {
  bool exists = false;
  std::string digest;  // of the whole file
  std::string record;  // its record's text, "" when there is none
};
AutosaveOnDisk autosave_seen;

AutosaveOnDisk autosave_on_disk() {
  AutosaveOnDisk now;
  std::string bytes;
  if (regular_file(autosave_path) && read_file(autosave_path, &bytes)) {
    now.exists = true;
    now.digest = RtlSaveOrderDigest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  now.record = RtlSaveOrderText(autosave_path);
  return now;
}

void note_autosave() { autosave_seen = autosave_on_disk(); }

// Other bytes or another record at the autosave than this run last read or wrote.
bool autosave_changed_in_play() {
  const AutosaveOnDisk now = autosave_on_disk();
  if (!now.exists) return false;
  std::string record = autosave_seen.record;
  RtlSaveOrderWritten(autosave_path, &record);
  return !(autosave_seen.exists && now.digest == autosave_seen.digest && now.record == record);
}

// False (errno set) where the autosave is not this run's and could not be kept: it must not be
// written over then.
bool keep_autosave_changed_in_play() {
  if (!autosave_changed_in_play()) return true;
  int error = 0;
  bool already = false;
  const std::string kept = keep_autosave(&error, &already);
  if (kept.empty()) {
    std::fprintf(stderr, "[autosave] %s changed while the game played and cannot be kept (%s): it is not written over.\n",
                 autosave_path, std::strerror(error));
    errno = error;
    return false;
  }
  KeepNoticeSay(std::string("[autosave] ") + autosave_path + " changed while the game played: it is kept as " + kept + ".",
                std::string("Autosave changed in play. Kept as ") + base_name(kept));
  return true;
}

}  // namespace

void RecompMenuAutosaveConfigure(const char* directory, const char* name) {
  std::snprintf(autosave_directory, sizeof autosave_directory, "%s", directory ? directory : "");
  const int n = std::snprintf(autosave_path, sizeof autosave_path, "%s%s", autosave_directory, name ? name : "");
  if (n < 0 || static_cast<size_t>(n) >= sizeof autosave_path) autosave_path[0] = '\0';
  RtlSaveOrderTrack(autosave_path);
  if (!autosave_path[0]) return;
  separate_kept_links();
  note_autosave();
}

int RecompMenuAutosaveForced(int save) {
  if (!autosave_path[0]) return 0;
  if (!save) {
    const bool resumed = regular_file(autosave_path) && load_autosave_not_older();
    if (resumed) follow_autosave();
    note_autosave();
    return resumed ? 1 : 0;
  }
  struct stat st;
  if (autosave_directory[0] && mkdir(autosave_directory, 0777) != 0 &&
      !(stat(autosave_directory, &st) == 0 && S_ISDIR(st.st_mode)))
    return 0;
  char tmp[kPathMax];
  const int n = std::snprintf(tmp, sizeof tmp, "%s.tmp", autosave_path);
  if (n < 0 || static_cast<size_t>(n) >= sizeof tmp) return 0;
  const RtlSaveOrderPending order = RtlSaveOrderPrepare(autosave_path, g_sram, g_sram ? g_sram_size : 0, true);
  std::string bytes;
  bool written = RtlSaveSnapshot(tmp) && read_file(tmp, &bytes);
  // An autosave changed in play moves aside only for a whole one of this run's: a failed write
  // leaves it where it was.
  if (written && !keep_autosave_changed_in_play()) {
    const int error = errno;
    std::remove(tmp);
    errno = error;
    RtlSaveOrderFinish(order, false);
    return 0;
  }
  written = written && std::rename(tmp, autosave_path) == 0;
  if (!written) std::remove(tmp);
  RtlSaveOrderFinish(order, written);
  if (written) {
    autosave_seen.exists = true;
    autosave_seen.digest = RtlSaveOrderDigest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  return written ? 1 : 0;
}

bool RecompMenuAutosaveFreesNoRoom() {
  if (!autosave_path[0]) return false;
  struct stat st {};
  if (lstat(autosave_path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) return true;
  return autosave_changed_in_play();
}

int RecompMenuAutosave(int save) {
  if (!g_config.autosave) {
    if (!save && autosave_path[0]) {
      say_autosave_not_resumed();
      note_autosave();
    }
    return 0;
  }
  return RecompMenuAutosaveForced(save);
}
