// The stream every component's save/load routine receives. One routine serves both
// directions: `transfer` writes the bytes when saving and fills them when loading.
// It lives in the base library so the console's components can save without reaching up into
// the runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The first two fields are the same in every variant; components use only these.
struct SaveLoadStream {
  void (*transfer)(SaveLoadStream* s, void* buf, size_t n);
  // True when n bytes at the current position + offset could be copied, without moving.
  // Null when the stream does not offer it.
  bool (*peek)(SaveLoadStream* s, size_t offset, void* buf, size_t n);
};

// Memory stream. Saving into a null buffer only counts bytes (pos grows, nothing is written);
// loading from a null buffer is an error. Once `error` is set every transfer does nothing.
struct SaveLoadMemStream {
  SaveLoadStream base;
  uint8_t* buf;
  size_t size;
  size_t pos;
  bool saving;
  bool error;
};

// File stream. Writes go through the log writer; a short read or write sets `error`.
struct SaveLoadFileStream {
  SaveLoadStream base;
  FILE* file;
  bool saving;
  bool error;
};

// The stream operations (installed by the init functions below).
void memory_sli_func(SaveLoadStream* s, void* buf, size_t n);
bool memory_sli_peek(SaveLoadStream* s, size_t offset, void* buf, size_t n);
void file_sli_func(SaveLoadStream* s, void* buf, size_t n);
// Refused while saving and for positions past 2,147,483,647.
bool file_sli_peek(SaveLoadStream* s, size_t offset, void* buf, size_t n);

void saveload_mem_init(SaveLoadMemStream* s, uint8_t* buf, size_t size, bool saving);
void saveload_file_init(SaveLoadFileStream* s, FILE* file, bool saving);

// Bytes left to read: -1 for a null, saving or failed stream, an unknown variant, or a file whose
// position cannot be found.
int64_t RtlStateBytesRemaining(SaveLoadStream* s);

inline void saveload_transfer(SaveLoadStream* s, void* buf, size_t n) { s->transfer(s, buf, n); }

// Field-by-field helpers: a value's bytes are transferred in host (little-endian) order,
// never a whole struct, so padding never reaches a save block.
template <typename T>
inline void saveload_value(SaveLoadStream* s, T& v) {
  static_assert(sizeof(T) <= 8, "transfer one field at a time");
  s->transfer(s, &v, sizeof(T));
}
