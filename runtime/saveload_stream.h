// The stream every component's save/load routine receives. One routine serves both
// directions: `transfer` writes the bytes when saving and fills them when loading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct SaveLoadStream {
  void (*transfer)(SaveLoadStream* s, void* buf, size_t n);
  // True when n bytes at the current position + offset could be copied, without moving.
  // Null when the stream does not offer it.
  bool (*peek)(SaveLoadStream* s, size_t offset, void* buf, size_t n);
};

// Memory stream: saving into a null buffer only counts bytes (pos grows, nothing is written).
struct SaveLoadMemStream {
  SaveLoadStream base;
  uint8_t* buf;
  size_t size;
  size_t pos;
  bool saving;
  bool error;
};

struct SaveLoadFileStream {
  SaveLoadStream base;
  FILE* file;
  bool saving;
  bool error;
};

void saveload_mem_init(SaveLoadMemStream* s, uint8_t* buf, size_t size, bool saving);
void saveload_file_init(SaveLoadFileStream* s, FILE* file, bool saving);

inline void saveload_transfer(SaveLoadStream* s, void* buf, size_t n) { s->transfer(s, buf, n); }

// Field-by-field helpers: a value's bytes are transferred in host (little-endian) order,
// never a whole struct, so padding never reaches a save block.
template <typename T>
inline void saveload_value(SaveLoadStream* s, T& v) {
  static_assert(sizeof(T) <= 8, "transfer one field at a time");
  s->transfer(s, &v, sizeof(T));
}
