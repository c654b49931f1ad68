// The operating-system layer of the host (Linux): the fault filter and crash deadline, facts about
// the system and the process for the run report, executable paths, time, and the thread list with
// stack walks. Everything here is SDL-free; the parts of the host that need a window (message box,
// file dialog) live in the desktop host library.
//
// What Linux does not give: minidumps, a PE timestamp, stack walks of other threads, source file
// and line of a frame, and a system fault dialog to suppress (the error mode is a no-op).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include <pthread.h>

// ---- Fault filter ----------------------------------------------------------------------------

// What the report says about a fault. "code" is the signal number, "address" the instruction
// pointer; for SIGSEGV "access" is 0 read, 1 write, 2 execute (from the page-fault error code) and
// "fault_addr" is si_addr; other signals have access -1.
struct PlatformFault {
  int code;
  uint64_t address;
  int access;
  uint64_t fault_addr;
  const void* context;  // the faulting thread's ucontext_t
};

// Called once per fault on the faulting thread (on the alternate stack when it has one). When it
// returns, the signal's default action is restored and the signal raised again.
using PlatformFaultFn = void (*)(const PlatformFault* fault);
// SIGSEGV, SIGBUS, SIGILL and SIGFPE. Also gives the calling thread an alternate signal stack.
bool platform_install_fault_filter(PlatformFaultFn fn);
// An alternate signal stack for the calling thread (kept for the life of the process), so a
// stack overflow still reaches the filter. True when one is in place.
bool platform_use_alt_stack();
// "read" / "write" / "execute", or null for access -1.
const char* platform_access_text(int access);
// The Windows error mode that hides fault dialogs: nothing to do here.
void platform_set_error_mode();

// Crash deadline: after `seconds`, whatever the crashing thread is doing, a line goes to file
// descriptor 2 and the process ends - by `raise_signal` with its default action when non-zero,
// else by _exit(exit_code). Re-arming replaces the earlier deadline.
void platform_arm_crash_deadline(unsigned seconds, int raise_signal, int exit_code);
// Writes the text straight to file descriptor 2 (no locks, no allocation). Async-signal-safe.
void platform_write_stderr(const char* text);

// Locks on the crash path never wait without a limit: a recursive mutex (initialise with
// PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP) taken with a bounded wait. False when the limit passed;
// the caller then goes on without the lock and must not unlock.
bool platform_lock_bounded(pthread_mutex_t* mutex, unsigned limit_ms);

// ---- System facts ----------------------------------------------------------------------------

struct PlatformOsInfo {
  unsigned version[3];  // kernel release major.minor.patch
  unsigned arch;        // Windows processor-architecture code: 9 x86-64, 12 ARM64, 0 x86
  unsigned long cpus;   // online CPUs
  char cpu_brand[49];   // CPUID brand string, empty when the processor has none
  uint64_t ram_total_mb;
  uint64_t ram_avail_mb;
};
void platform_os_info(PlatformOsInfo* out);

// Loaded modules (the executable and shared objects): base address, size of the mapped image and
// path. Stops early when the callback returns false.
using PlatformModuleFn = bool (*)(void* user, uint64_t base, uint64_t size, const char* path);
void platform_each_module(PlatformModuleFn fn, void* user);

// Standard input, output and error that a start left closed (`<&- >&- 2>&-`) are opened on
// /dev/null: otherwise the next file the process opens takes their number, and what is written to
// stdout or stderr lands in it.
void platform_fill_standard_streams();

// Every descriptor from 3 up that the start left open is made close-on-exec. A program started
// from here inherits none of them anyway (SDL's process start closes them), but SDL refuses to
// start any program while one sits at or above the open-file limit (`exec 40</dev/null; ulimit -n
// 16`): a descriptor that closes by itself on exec is one it leaves alone.
void platform_close_inherited_on_exec();

// ---- Paths and time --------------------------------------------------------------------------

// The running executable's path (/proc/self/exe): true when it fits in size (with terminator).
bool platform_exe_path(char* out, size_t size);
// Absolute form of `path`: relative paths are taken from the working directory, then "." and ".."
// are resolved lexically and repeated "/" collapsed; the file need not exist. True when it fits.
bool platform_abspath(const char* path, char* out, size_t size);
bool platform_utc_time(time_t t, struct tm* out);
bool platform_local_time(time_t t, struct tm* out);
// Renames `from` to `to` only where nothing (no file, folder or link) is at `to`: false with EEXIST
// there, so a kept file of the player's is never written over. Needs no room.
bool platform_rename_noreplace(const char* from, const char* to);
// Milliseconds of a monotonic clock.
uint64_t platform_monotonic_ms();

// ---- Threads and stacks ----------------------------------------------------------------------

struct PlatformThread {
  uint64_t tid;
  char name[128];  // from /proc/self/task/<tid>/comm, empty when unreadable
};
// Threads of this process in /proc/self/task order; -1 when the list cannot be read.
int platform_list_threads(PlatformThread* out, int max);
uint64_t platform_current_tid();

struct PlatformRegs {
  uint64_t pc, sp, fp;
};
// From a fault's context, or (null context) the caller's own.
void platform_thread_regs(const void* context, PlatformRegs* out);
// Return addresses of the calling thread, innermost first. With a fault context the walk starts
// at the faulting instruction (the handler's own frames are dropped).
int platform_backtrace(const void* context, uint64_t* pcs, int max);
// Symbol name of a code address ("?" when unknown); the name is cut to fit.
void platform_symbol_name(uint64_t pc, char* out, size_t size);
