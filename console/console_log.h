// Diagnostic output of the console model goes through the host's buffered log writer.
#pragma once

#if __has_include("host/dorvak_log.h")
#include "host/dorvak_log.h"
#else
#include <cstdarg>
#include <cstdio>
// Until the log writer is linked in, print straight to the stream.
inline int DorvakLogPrint(FILE* stream, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
inline int DorvakLogPrint(FILE* stream, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = std::vfprintf(stream, fmt, ap);
  va_end(ap);
  return n;
}
#endif
