/*
 * Two back ends for the save/load stream, one over memory and one over a stdio file. The init
 * functions install the callbacks, and each callback casts the base pointer back to its own stream
 * type, which works only while `base` stays the first member. The first failed transfer sets
 * `error` and later transfers then return at once, so a caller may run a whole routine and check
 * once at the end.
 */
#include "runtime/saveload_stream.h"

#include <cstring>

namespace {

void mem_transfer(SaveLoadStream* base, void* buf, size_t n) {
  auto* s = reinterpret_cast<SaveLoadMemStream*>(base);
  if (s->error) return;
  if (s->saving && !s->buf) {  // counting pass
    s->pos += n;
    return;
  }
  // Compared by subtraction so that a huge n cannot wrap: with size 10 and pos 8, n = 3 fails
  // because 2 bytes are left.
  if (s->pos > s->size || n > s->size - s->pos) {
    s->error = true;
    if (!s->saving && buf) std::memset(buf, 0, n);
    return;
  }
  if (n) {
    if (s->saving) std::memcpy(s->buf + s->pos, buf, n);
    else std::memcpy(buf, s->buf + s->pos, n);
  }
  s->pos += n;
}

bool mem_peek(SaveLoadStream* base, size_t offset, void* buf, size_t n) {
  auto* s = reinterpret_cast<SaveLoadMemStream*>(base);
  if (s->error || !s->buf || s->pos > s->size || offset > s->size - s->pos ||
      n > s->size - s->pos - offset)
    return false;
  std::memcpy(buf, s->buf + s->pos + offset, n);
  return true;
}

void file_transfer(SaveLoadStream* base, void* buf, size_t n) {
  auto* s = reinterpret_cast<SaveLoadFileStream*>(base);
  if (s->error || n == 0) return;
  size_t done = s->saving ? std::fwrite(buf, 1, n, s->file) : std::fread(buf, 1, n, s->file);
  if (done != n) {
    s->error = true;
    // Zeroes the part that was not read, so the caller never keeps stale bytes there.
    if (!s->saving) std::memset(static_cast<uint8_t*>(buf) + done, 0, n - done);
  }
}

bool file_peek(SaveLoadStream* base, size_t offset, void* buf, size_t n) {
  auto* s = reinterpret_cast<SaveLoadFileStream*>(base);
  if (s->error || s->saving) return false;
  long here = std::ftell(s->file);
  if (here < 0) return false;
  bool ok = std::fseek(s->file, here + static_cast<long>(offset), SEEK_SET) == 0 &&
            std::fread(buf, 1, n, s->file) == n;
  std::fseek(s->file, here, SEEK_SET);
  return ok;
}

}  // namespace

void saveload_mem_init(SaveLoadMemStream* s, uint8_t* buf, size_t size, bool saving) {
  *s = SaveLoadMemStream{};
  s->base.transfer = mem_transfer;
  s->base.peek = mem_peek;
  s->buf = buf;
  s->size = size;
  s->saving = saving;
}

void saveload_file_init(SaveLoadFileStream* s, FILE* file, bool saving) {
  *s = SaveLoadFileStream{};
  s->base.transfer = file_transfer;
  s->base.peek = saving ? nullptr : file_peek;
  s->file = file;
  s->saving = saving;
}
