// Buffered file and console output. Standard output, standard error and diagnostic logs (names
// ending ".csv" or ".log", or the CORVANE_AUDIO_STATS path) are buffered in memory and written by
// the background thread "dorvak-log" every 180 frames, when the stream is closed and at shutdown,
// so producers never wait for the disk. Every other stream goes straight to the C library, and
// before DorvakLogInit / after DorvakLogShutdown every function is the plain stdio call.
// Any thread may call these.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// Starts the writer: 1 on success, 0 when it cannot be started. Also runs DorvakLogShutdown at exit.
int DorvakLogInit();
// Writes everything pending, stops the writer and falls back to plain stdio.
void DorvakLogShutdown();
// Once per emulated frame; every 180th call asks the writer for a pass.
void DorvakLogFrame();
constexpr int kDorvakLogFlushFrames = 180;

// UTF-8 path; registers the stream for buffering when it qualifies (see above).
FILE* DorvakLogOpen(const char* path, const char* mode);
size_t DorvakLogWrite(const void* data, size_t size, size_t count, FILE* stream);
int DorvakLogFputs(const char* text, FILE* stream);
int DorvakLogVprint(FILE* stream, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
int DorvakLogPrint(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int DorvakLogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int DorvakLogPuts(const char* text);
// Buffered streams (and a null stream) are flushed by the writer: 0 without doing anything.
int DorvakLogFlush(FILE* stream);
// For a buffered stream, returns once its data is written and the file closed; -1 when any
// write has failed.
int DorvakLogClose(FILE* stream);

// Crash path: writes what the buffered streams hold straight to their files when the writer's lock
// is free at this instant; never waits for it. Nothing happens when the lock is taken.
void DorvakLogCrashDrain();

// Asks the writer for a pass and returns once it is done: everything printed so far is out before
// the caller waits on the player (a file dialog). No effect when the writer is not running.
void DorvakLogWriteNow();

// Blocks until the writer has finished every pass requested so far (frame ticks, closes).
// Lets callers and tests observe a flush without sleeping. No effect when the writer is not running.
void DorvakLogWaitIdle();
