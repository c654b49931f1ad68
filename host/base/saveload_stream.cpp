/*
 * Implements the memory and file variants of the save/load stream. An init function clears the
 * variant's struct and installs its transfer and peek functions; callers then work through the
 * base pointer, so one routine can save or load. The position is kept in the memory struct or in
 * the FILE itself. Transfers return nothing: a failure shows only in the error flag, which turns
 * later transfers into no-ops.
 */
#include "host/base/saveload_stream.h"

#include <cstring>

#include "host/base/dorvak_log.h"

namespace {

constexpr long kMaxFileOffset = 2147483647L;

// Both casts rely on base being the first field of each variant.
SaveLoadMemStream* as_mem(SaveLoadStream* s) { return reinterpret_cast<SaveLoadMemStream*>(s); }
SaveLoadFileStream* as_file(SaveLoadStream* s) { return reinterpret_cast<SaveLoadFileStream*>(s); }

}  // namespace

void memory_sli_func(SaveLoadStream* base, void* buf, size_t n) {
  SaveLoadMemStream* s = as_mem(base);
  if (s->error) return;
  // Tested before the addition, because a wrapped sum would be small and pass the size check
  // below.
  if (n > SIZE_MAX - s->pos) {
    s->error = true;
    return;
  }
  const size_t end = s->pos + n;
  if (!s->buf) {
    if (s->saving) s->pos = end;  // size counting
    else s->error = true;
    return;
  }
  // A transfer that does not fit copies nothing and leaves pos alone: with size 10 and pos 8,
  // asking for 3 bytes fails.
  if (end > s->size) {
    s->error = true;
    return;
  }
  if (n) {
    if (s->saving) std::memcpy(s->buf + s->pos, buf, n);
    else std::memcpy(buf, s->buf + s->pos, n);
  }
  s->pos = end;
}

bool memory_sli_peek(SaveLoadStream* base, size_t offset, void* buf, size_t n) {
  SaveLoadMemStream* s = as_mem(base);
  if (s->saving || s->error || !s->buf || s->pos > s->size || offset > s->size - s->pos ||
      n > s->size - s->pos - offset)
    return false;
  std::memcpy(buf, s->buf + s->pos + offset, n);
  return true;
}

void file_sli_func(SaveLoadStream* base, void* buf, size_t n) {
  SaveLoadFileStream* s = as_file(base);
  if (s->error || n == 0) return;
  const size_t done =
      s->saving ? DorvakLogWrite(buf, 1, n, s->file) : std::fread(buf, 1, n, s->file);
  if (done != n) s->error = true;
}

bool file_sli_peek(SaveLoadStream* base, size_t offset, void* buf, size_t n) {
  SaveLoadFileStream* s = as_file(base);
  if (s->error || s->saving || !s->file) return false;
  const long here = std::ftell(s->file);
  if (here < 0 || here > kMaxFileOffset) return false;
  if (offset > static_cast<size_t>(kMaxFileOffset - here)) return false;
  bool ok = std::fseek(s->file, here + static_cast<long>(offset), SEEK_SET) == 0 &&
            std::fread(buf, 1, n, s->file) == n;
  // The position is put back even after a failed read, because the next transfer continues from
  // it.
  if (std::fseek(s->file, here, SEEK_SET) != 0) ok = false;
  return ok;
}

void saveload_mem_init(SaveLoadMemStream* s, uint8_t* buf, size_t size, bool saving) {
  *s = SaveLoadMemStream{};
  s->base.transfer = memory_sli_func;
  s->base.peek = memory_sli_peek;
  s->buf = buf;
  s->size = size;
  s->saving = saving;
}

void saveload_file_init(SaveLoadFileStream* s, FILE* file, bool saving) {
  *s = SaveLoadFileStream{};
  s->base.transfer = file_sli_func;
  s->base.peek = saving ? nullptr : file_sli_peek;
  s->file = file;
  s->saving = saving;
}

int64_t RtlStateBytesRemaining(SaveLoadStream* base) {
  if (!base) return -1;
  // The installed transfer function doubles as the type tag that makes the cast valid.
  if (base->transfer == memory_sli_func) {
    SaveLoadMemStream* s = as_mem(base);
    if (s->saving || s->error) return -1;
    return s->pos <= s->size ? static_cast<int64_t>(s->size - s->pos) : 0;
  }
  if (base->transfer == file_sli_func) {
    SaveLoadFileStream* s = as_file(base);
    if (s->saving || s->error || !s->file) return -1;
    const long here = std::ftell(s->file);
    if (here < 0 || std::fseek(s->file, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(s->file);
    // Seeks back before end is judged, so a failed ftell still restores the position.
    if (std::fseek(s->file, here, SEEK_SET) != 0 || end < 0) return -1;
    return end > here ? end - here : 0;
  }
  return -1;
}
