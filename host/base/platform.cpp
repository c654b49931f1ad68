/*
 * Wraps the Linux facilities the host needs: fault signals, a bounded mutex wait, system facts,
 * paths, clocks, threads and backtraces. On a fault, fault_handler describes it in a
 * PlatformFault, passes that to the installed callback and then lets the signal's default action
 * end the process. A separate alarm can be armed so that a report which hangs still ends. The
 * handlers are process-wide, but the alternate signal stack belongs to one thread, so each thread
 * that should survive a stack overflow long enough to report has to call platform_use_alt_stack
 * itself.
 */
#include "host/base/platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <execinfo.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr size_t kAltStackSize = 256 * 1024;  // the report writer runs on it: stdio, formatting

std::atomic<PlatformFaultFn> g_fault_fn{nullptr};
thread_local bool t_alt_stack = false;

// Set before the alarm is armed and read in the handler, hence volatile sig_atomic_t. A zero
// signal means that the process leaves through the exit code instead.
volatile sig_atomic_t g_deadline_signal = 0;
volatile sig_atomic_t g_deadline_exit = 1;

// Returns 0 for a null context or an architecture without a case here; platform_backtrace takes 0
// as having no fault position.
uint64_t context_pc(const void* context) {
  if (!context) return 0;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return uint64_t(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return uint64_t(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

// Page-fault error code: bit 1 set for a write, bit 4 for an instruction fetch.
int context_access(const void* context) {
#if defined(__x86_64__)
  const auto* uc = static_cast<const ucontext_t*>(context);
  const unsigned long long err = uc->uc_mcontext.gregs[REG_ERR];
  // The fetch bit is tested first: 0x14 gives 2 (execute), 0x6 gives 1 (write) and 0x4 gives 0
  // (read).
  if (err & 0x10) return 2;
  return (err & 0x2) ? 1 : 0;
#else
  (void)context;
  return 0;
#endif
}

// The default action must be in place before the signal is unblocked, or a pending one would enter
// the old handler again. Ending by the signal itself lets the parent process see the real cause.
void restore_default_and_raise(int sig) {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // A signal is blocked while its own handler runs, so without this raise would just leave it
  // pending.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

void fault_handler(int sig, siginfo_t* info, void* context) {
  PlatformFault fault{};
  fault.code = sig;
  fault.address = context_pc(context);
  // Stays -1 for signals other than SIGSEGV, for which platform_access_text returns null;
  // fault_addr then stays 0.
  fault.access = -1;
  fault.context = context;
  if (sig == SIGSEGV && context) {
    fault.access = context_access(context);
    fault.fault_addr = reinterpret_cast<uint64_t>(info ? info->si_addr : nullptr);
  }
  if (PlatformFaultFn fn = g_fault_fn.load()) fn(&fault);
  // Default action from here: a raised signal ends the process as soon as it is unblocked; a
  // hardware fault also repeats when the instruction runs again.
  restore_default_and_raise(sig);
}

void deadline_handler(int) {
  platform_write_stderr("\n*** crash report did not finish in time; ending the process ***\n");
  const int sig = g_deadline_signal;
  if (sig) restore_default_and_raise(sig);
  // Reached when no signal was given or raising it did not end the process. _exit runs no exit
  // handlers and flushes no stdio, either of which could block on what the report is stuck on.
  _exit(g_deadline_exit);
}

// Appends n bytes and keeps out terminated; the extra 1 is room for the terminator. When the text
// does not fit, out and len are left as they were.
bool append(char* out, size_t size, size_t* len, const char* text, size_t n) {
  if (*len + n + 1 > size) return false;
  memcpy(out + *len, text, n);
  *len += n;
  out[*len] = 0;
  return true;
}

struct ModuleWalk {
  PlatformModuleFn fn;
  void* user;
  char exe[1024];
};

int module_cb(struct dl_phdr_info* info, size_t, void* data) {
  auto* walk = static_cast<ModuleWalk*>(data);
  // The span runs from the lowest segment start to the highest end, gaps included: segments at 0
  // (size 0x1000) and 0x2000 (size 0x800) give 0x2800. Without a loadable segment lo stays above
  // hi and the module is skipped.
  uint64_t lo = UINT64_MAX, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    if (ph.p_vaddr < lo) lo = ph.p_vaddr;
    if (ph.p_vaddr + ph.p_memsz > hi) hi = ph.p_vaddr + ph.p_memsz;
  }
  if (hi <= lo) return 0;
  // The main program is listed with an empty name, so the executable's path stands in for it.
  const char* name = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : walk->exe;
  // dl_iterate_phdr stops on a nonzero result, the reverse of the callback's true for "go on".
  return walk->fn(walk->user, info->dlpi_addr + lo, hi - lo, name) ? 0 : 1;
}

}  // namespace

// ---- Fault filter ----------------------------------------------------------------------------

bool platform_use_alt_stack() {
  // After a stack overflow the normal stack has no room for a handler, so the fault handler needs
  // memory of its own. The mapping is made once per thread and stays in place after success.
  if (t_alt_stack) return true;
  void* mem = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return false;
  stack_t ss{};
  ss.ss_sp = mem;
  ss.ss_size = kAltStackSize;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(mem, kAltStackSize);
    return false;
  }
  t_alt_stack = true;
  return true;
}

bool platform_install_fault_filter(PlatformFaultFn fn) {
  // Stored before the handlers go in, so that the first fault already finds it.
  g_fault_fn.store(fn);
  platform_use_alt_stack();
  // backtrace() loads its unwinder on first use; do that now rather than inside a crash.
  void* warm[2];
  backtrace(warm, 2);
  bool ok = true;
  for (int sig : kFaultSignals) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = fault_handler;
    // SA_ONSTACK uses the alternate stack in threads that have one; other threads run the handler
    // on their normal stack.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    // One refusal does not stop the others from being installed. The result speaks for the
    // handlers alone, not for the alternate stack.
    if (sigaction(sig, &sa, nullptr) != 0) ok = false;
  }
  return ok;
}

const char* platform_access_text(int access) {
  switch (access) {
    case 0: return "read";
    case 1: return "write";
    case 2: return "execute";
    default: return nullptr;
  }
}

void platform_set_error_mode() {}

void platform_arm_crash_deadline(unsigned seconds, int raise_signal, int exit_code) {
  g_deadline_signal = raise_signal;
  g_deadline_exit = exit_code;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = deadline_handler;
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  // The calling thread may have SIGALRM blocked; unblocking it here gives the alarm at least one
  // thread to arrive in.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  // alarm(0) would cancel the timer instead of firing, so 0 becomes one second. A new call
  // replaces an earlier deadline.
  alarm(seconds ? seconds : 1);
}

// Uses bare write, which may be called from a signal handler, where stdio could block on its own
// locks. Short writes are continued, and errors other than EINTR drop the rest.
void platform_write_stderr(const char* text) {
  if (!text) return;
  size_t n = strlen(text);
  while (n > 0) {
    const ssize_t w = write(2, text, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += w;
    n -= size_t(w);
  }
}

// The timed lock takes an absolute wall-clock time, so the limit is added to now with a carry:
// 1500 ms from 10.7 s gives 11 s plus 1.2e9 ns, corrected to 12.2 s. Because the time is absolute,
// a retry does not lengthen the wait.
bool platform_lock_bounded(pthread_mutex_t* mutex, unsigned limit_ms) {
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += limit_ms / 1000;
  until.tv_nsec += long(limit_ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_nsec -= 1000000000L;
    ++until.tv_sec;
  }
  int r;
  do r = pthread_mutex_timedlock(mutex, &until);
  while (r == EINTR);
  return r == 0;
}

// ---- System facts ----------------------------------------------------------------------------

void platform_os_info(PlatformOsInfo* out) {
  // Facts that cannot be read below keep this zero; out itself must not be null.
  memset(out, 0, sizeof *out);
  struct utsname u;
  if (uname(&u) == 0) {
    // Reads up to three dotted numbers: "6.8.0-45-generic" gives 6, 8, 0, and "6.1-rc2" stops at
    // the dash with the third left at 0.
    const char* p = u.release;
    for (int i = 0; i < 3 && *p >= '0' && *p <= '9'; ++i) {
      char* end;
      out->version[i] = unsigned(strtoul(p, &end, 10));
      p = (*end == '.') ? end + 1 : end;
      if (end == p) break;
    }
  }
#if defined(__x86_64__)
  out->arch = 9;
#elif defined(__aarch64__)
  out->arch = 12;
#elif defined(__i386__)
  out->arch = 0;
#else
  out->arch = 0xFFFF;
#endif
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  out->cpus = cpus > 0 ? static_cast<unsigned long>(cpus) : 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  // Leaf 0x80000000 reports the highest extended leaf. The brand text takes three leaves of 16
  // bytes each, and it may fill all 48 without a terminator, so one is added.
  if (__get_cpuid(0x80000000u, &a, &b, &c, &d) && a >= 0x80000004u) {
    unsigned regs[12];
    for (unsigned leaf = 0; leaf < 3; ++leaf)
      __get_cpuid(0x80000002u + leaf, &regs[leaf * 4], &regs[leaf * 4 + 1], &regs[leaf * 4 + 2], &regs[leaf * 4 + 3]);
    memcpy(out->cpu_brand, regs, 48);
    out->cpu_brand[48] = 0;
  }
#endif
  if (FILE* f = fopen("/proc/meminfo", "r")) {
    char line[256];
    while (fgets(line, sizeof line, f)) {
      unsigned long long kb;
      // The file counts in units of 1024 bytes, so 16384000 kB becomes 16000 MB.
      if (sscanf(line, "MemTotal: %llu kB", &kb) == 1) out->ram_total_mb = kb >> 10;
      else if (sscanf(line, "MemAvailable: %llu kB", &kb) == 1) out->ram_avail_mb = kb >> 10;
    }
    fclose(f);
  }
}

void platform_each_module(PlatformModuleFn fn, void* user) {
  if (!fn) return;
  ModuleWalk walk{fn, user, {}};
  // The path is looked up before the walk, because module_cb falls back on it for an unnamed
  // module.
  if (!platform_exe_path(walk.exe, sizeof walk.exe)) strcpy(walk.exe, "?");
  dl_iterate_phdr(module_cb, &walk);
}

// With one of the numbers 0 to 2 closed, the next file opened would take it, and prints meant for
// the terminal would land in that file. Hence this has to run before other files are opened.
void platform_fill_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, and every lower one is open by now.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

// Marks descriptors from 3 upwards instead of closing them, so they stay usable here and vanish
// when another program is executed.
void platform_close_inherited_on_exec() {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // A kernel before 5.11 has no such call: the descriptors that /proc lists, one by one.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which do not parse as numbers, the standard streams, and the descriptor
    // of this very listing.
    if (*end != '\0' || end == entry->d_name || fd < 3 || fd == own) continue;
    const int flags = fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(dir);
}

// ---- Paths and time --------------------------------------------------------------------------

bool platform_exe_path(char* out, size_t size) {
  if (!out || size == 0) return false;
  out[0] = 0;
  const ssize_t n = readlink("/proc/self/exe", out, size);
  // readlink adds no terminator and cuts silently, so a result that fills the buffer counts as a
  // failure rather than as a partial path.
  if (n <= 0 || size_t(n) >= size) {
    out[0] = 0;
    return false;
  }
  out[n] = 0;
  return true;
}

// Works on the text alone: the path need not exist and symlinks are not resolved. From
// "/srv/game", "../saves/./a" becomes "/srv/saves/a". A result that does not fit leaves out empty
// and returns false.
bool platform_abspath(const char* path, char* out, size_t size) {
  if (!path || !*path || !out || size == 0) return false;
  char cwd[4096];
  const char* base = "";
  if (path[0] != '/') {
    if (!getcwd(cwd, sizeof cwd)) return false;
    base = cwd;
  }
  // Segments are copied one by one; ".." drops back to the previous "/".
  size_t len = 0;
  out[0] = 0;
  // For an absolute path base is empty and adds no segments.
  for (const char* part : {base, path}) {
    const char* p = part;
    while (*p) {
      while (*p == '/') ++p;
      const char* end = p;
      while (*end && *end != '/') ++end;
      const size_t n = size_t(end - p);
      if (n == 0) break;
      if (n == 1 && p[0] == '.') {
        // stays
      } else if (n == 2 && p[0] == '.' && p[1] == '.') {
        while (len > 0 && out[len - 1] != '/') --len;
        // At the root len is already 0, so a further ".." stays there.
        if (len > 0) --len;  // the separator itself
        out[len] = 0;
      } else if (!append(out, size, &len, "/", 1) || !append(out, size, &len, p, n)) {
        out[0] = 0;
        return false;
      }
      p = end;
    }
  }
  // When every segment cancelled out, as in "/srv/..", the result is the root itself.
  if (len == 0 && !append(out, size, &len, "/", 1)) return false;
  return true;
}

bool platform_utc_time(time_t t, struct tm* out) { return gmtime_r(&t, out) != nullptr; }
bool platform_local_time(time_t t, struct tm* out) { return localtime_r(&t, out) != nullptr; }

uint64_t platform_monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// ---- Threads and stacks ----------------------------------------------------------------------

int platform_list_threads(PlatformThread* out, int max) {
  // Returns -1 when the list cannot be opened, and otherwise the number of entries filled, at most
  // max.
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  int count = 0;
  while (struct dirent* e = readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    if (count >= max) break;
    PlatformThread& t = out[count++];
    t.tid = strtoull(e->d_name, nullptr, 10);
    t.name[0] = 0;
    char path[320];
    snprintf(path, sizeof path, "/proc/self/task/%s/comm", e->d_name);
    // A thread may end between the listing and this open; it is then still reported, with an empty
    // name.
    if (FILE* f = fopen(path, "r")) {
      if (fgets(t.name, sizeof t.name, f)) t.name[strcspn(t.name, "\n")] = 0;
      else t.name[0] = 0;
      fclose(f);
    }
  }
  closedir(dir);
  return count;
}

// The kernel's thread id, in the same numbering as the tid values from platform_list_threads.
uint64_t platform_current_tid() { return uint64_t(syscall(SYS_gettid)); }

__attribute__((noinline)) void platform_thread_regs(const void* context, PlatformRegs* out) {
  *out = {};
  if (context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    out->pc = uint64_t(uc->uc_mcontext.gregs[REG_RIP]);
    out->sp = uint64_t(uc->uc_mcontext.gregs[REG_RSP]);
    out->fp = uint64_t(uc->uc_mcontext.gregs[REG_RBP]);
#elif defined(__aarch64__)
    out->pc = uint64_t(uc->uc_mcontext.pc);
    out->sp = uint64_t(uc->uc_mcontext.sp);
    out->fp = uint64_t(uc->uc_mcontext.regs[29]);
#else
    (void)uc;
#endif
    return;
  }
  // Without a context the caller's position is reported: the return address as pc, and the
  // addresses of a local and of this frame as sp and fp. Inlining would remove the frame these
  // rely on, hence noinline.
  volatile char marker = 0;
  out->pc = reinterpret_cast<uint64_t>(__builtin_return_address(0));
  out->sp = reinterpret_cast<uint64_t>(&marker);
  out->fp = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
}

int platform_backtrace(const void* context, uint64_t* pcs, int max) {
  if (!pcs || max <= 0) return 0;
  void* raw[128];
  const int n = backtrace(raw, 128);
  int start = 1;  // this function
  // In a fault handler the trace starts with the handler's own frames; starting at the entry equal
  // to the faulting pc drops them. If no entry matches, just this function is left out.
  if (const uint64_t pc = context_pc(context)) {
    for (int i = 0; i < n; ++i)
      if (reinterpret_cast<uint64_t>(raw[i]) == pc) {
        start = i;
        break;
      }
  }
  int count = 0;
  for (int i = start; i < n && count < max; ++i) pcs[count++] = reinterpret_cast<uint64_t>(raw[i]);
  return count;
}

void platform_symbol_name(uint64_t pc, char* out, size_t size) {
  if (!out || size == 0) return;
  Dl_info info;
  // Stays "?" for a zero pc and for code without a dynamic symbol. Otherwise the name is the
  // symbol's raw, possibly mangled, form.
  const char* name = "?";
  if (pc && dladdr(reinterpret_cast<void*>(pc), &info) && info.dli_sname && *info.dli_sname) name = info.dli_sname;
  snprintf(out, size, "%s", name);
}

bool platform_rename_noreplace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  // Other errors, such as EEXIST for a taken name, go back to the caller in errno; these two mean
  // that the flag or the call is not supported.
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // A file system without the flag: the name was free a moment ago.
  struct stat st {};
  // lstat rather than stat, so that a dangling symlink also counts as a taken name.
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return std::rename(from, to) == 0;
}
