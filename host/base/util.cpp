/*
 * Collects helpers for fatal errors, text parsing, file reading, growable byte arrays, indexed
 * data blocks and BPS patches. The tokenising functions cut the caller's buffer in place and
 * return pointers into it, so the text must be writable and outlive the results; a cursor carries
 * their state from call to call. A failed allocation in the byte arrays or the file reader ends
 * the process through Die, while a malformed block or patch gives the caller a null result.
 */
#include "host/base/util.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "host/base/crc32.h"
#include "host/base/dorvak_log.h"

namespace {

std::atomic<HostDieFn> g_die_hook{nullptr};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Folds ASCII letters only, so comparisons do not depend on the locale and other bytes must match
// exactly.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// These readers assemble little-endian values byte by byte, so the pointer needs no alignment; the
// caller checks the bounds.
uint32_t rd16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t rd24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }
uint32_t rd32(const uint8_t* p) { return rd24(p) | uint32_t(p[3]) << 24; }

void grow_to(ByteArray* a, size_t needed) {
  if (needed <= a->capacity) return;
  // Grows by half plus 8, so repeated appends do not reallocate each time: capacity 16 becomes 32.
  // A larger request, or a sum that wrapped, falls back to exactly the needed size.
  size_t cap = a->capacity + a->capacity / 2 + 8;
  if (cap < a->capacity || cap < needed) cap = needed;
  auto* p = static_cast<uint8_t*>(realloc(a->data, cap));
  if (!p) Die("memory allocation failed");
  a->data = p;
  a->capacity = cap;
}

}  // namespace

void host_set_die_hook(HostDieFn fn) { g_die_hook.store(fn); }

void Die(const char* message) {
  // The hook runs first; if it returns, the message is still printed and the process exits.
  if (HostDieFn fn = g_die_hook.load()) fn(message);
  DorvakLogPrint(stderr, "Error: %s\n", message);
  exit(1);  // the log writer's exit handler writes what is pending
}

// Skips blanks before a token but keeps those after it. With ',' the text "a, b" gives "a", "b",
// then null; "a," gives "a", an empty token, then null, because the cursor turns null only once no
// delimiter is left.
char* NextDelim(char** cursor, int delim) {
  char* s = *cursor;
  if (!s) return nullptr;
  while (is_blank(*s)) ++s;
  char* end = strchr(s, delim);
  if (end) {
    *end = 0;
    *cursor = end + 1;
  } else {
    *cursor = nullptr;
  }
  return s;
}

bool StringEqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (fold(*a) != fold(*b)) return false;
  // True only when both strings ended together, so a mere prefix does not count as equal.
  return *a == *b;
}

const char* StringStartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (!*text || fold(*text) != fold(*prefix)) return nullptr;
  return text;
}

const char* SkipPrefix(const char* text, const char* prefix) {
  const size_t n = strlen(prefix);
  return strncmp(text, prefix, n) == 0 ? text + n : nullptr;
}

char* SplitKeyValue(char* line) {
  char* eq = strchr(line, '=');
  if (!eq) return nullptr;
  *eq = 0;
  // Trims blanks between key and '=' backwards: "key = v" leaves line as "key" and returns "v".
  // Blanks after the value stay.
  for (char* k = eq; k > line && is_blank(k[-1]);) *--k = 0;
  char* v = eq + 1;
  while (is_blank(*v)) ++v;
  return v;
}

char* NextLineStripComments(char** cursor) {
  char* s = *cursor;
  if (!s) return nullptr;
  char* lf = strchr(s, '\n');
  if (lf) {
    *lf = 0;
    *cursor = lf + 1;
  } else {
    *cursor = nullptr;
  }
  // The comment is cut before the trailing trim, so "a = 1  # x" ends as "a = 1". A '#' inside
  // quotes cuts too. Blank lines come back as empty strings; null means the text is used up.
  if (char* hash = strchr(s, '#')) *hash = 0;
  size_t n = strlen(s);
  while (n && (is_blank(s[n - 1]) || s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = 0;
  while (is_blank(*s)) ++s;
  return s;
}

// Unlike NextDelim, the cursor must not be null and never becomes null: at the end of the text it
// rests on the terminator and the token is empty.
char* NextPossiblyQuotedString(char** cursor) {
  char* s = *cursor;
  while (is_blank(*s)) ++s;
  char* token;
  char* end;
  if (*s == '"') {
    token = s + 1;
    end = strchr(token, '"');
    // Without a closing quote the token takes the rest of the text.
    if (!end) end = token + strlen(token);
  } else {
    token = s;
    end = s;
    while (*end && !is_blank(*end)) ++end;
  }
  if (*end) {
    *end++ = 0;
    while (is_blank(*end)) ++end;
  }
  *cursor = end;
  return token;
}

char* ReplaceFilenameWithNewPath(const char* path, const char* name) {
  const char* slash = strrchr(path, '/');
  const char* back = strrchr(path, '\\');
  const char* sep = slash > back ? slash : back;  // the later of the two (null compares lowest)
  // The separator is kept; a path without one gives a length of 0 and the result is just the name.
  // The caller frees it.
  const size_t dir = sep ? size_t(sep - path) + 1 : 0;
  const size_t n = strlen(name);
  char* out = static_cast<char*>(malloc(dir + n + 1));
  if (!out) return nullptr;
  memcpy(out, path, dir);
  memcpy(out + dir, name, n + 1);
  return out;
}

void StrSet(char** slot, const char* text) {
  // Copied before the old string is freed, so text may point into the slot's current value.
  char* copy = text ? strdup(text) : nullptr;
  free(*slot);
  *slot = copy;
}

int ParseBool(const char* text, bool* out) {
  static const char* const kFalse[] = {"0", "false", "no", "off"};
  static const char* const kTrue[] = {"1", "true", "yes", "on"};
  int value = -1;
  for (const char* w : kFalse)
    if (StringEqualsNoCase(text, w)) value = 0;
  for (const char* w : kTrue)
    if (StringEqualsNoCase(text, w)) value = 1;
  // With a null out the result is the value itself, and unknown words count as false. Otherwise
  // the result says whether the word was recognised, and *out stays untouched if it was not.
  if (!out) return value == 1;
  if (value < 0) return 0;
  *out = value == 1;
  return 1;
}

uint8_t* ReadWholeFile(const char* path, size_t* length) {
  FILE* f = DorvakLogOpen(path, "rb");
  if (!f) return nullptr;
  struct stat st;
  // A directory opens for reading here but is not a file to read.
  if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode) || fseek(f, 0, SEEK_END) != 0) {
    DorvakLogClose(f);
    return nullptr;
  }
  const long end = ftell(f);
  if (end < 0 || fseek(f, 0, SEEK_SET) != 0) {
    DorvakLogClose(f);
    return nullptr;
  }
  const size_t size = size_t(end);
  auto* buf = static_cast<uint8_t*>(malloc(size + 1));
  if (!buf) Die("malloc failed");
  if (fread(buf, 1, size, f) != size) Die("fread failed");
  // The extra byte ends the buffer with a NUL so text can be parsed in place; length does not
  // count it.
  buf[size] = 0;
  DorvakLogClose(f);
  if (length) *length = size;
  return buf;
}

// Shrinking keeps the memory, and bytes gained by growing are uninitialised.
void ByteArray_Resize(ByteArray* array, size_t new_size) {
  grow_to(array, new_size);
  array->size = new_size;
}

void ByteArray_AppendData(ByteArray* array, const uint8_t* data, size_t count) {
  if (count == 0) return;
  if (array->size + count < array->size) Die("memory allocation failed");
  // May move the buffer, so data must not point into this same array.
  grow_to(array, array->size + count);
  memcpy(array->data + array->size, data, count);
  array->size += count;
}

void ByteArray_Destroy(ByteArray* array) {
  free(array->data);
  array->data = nullptr;
}

// The block ends in a 16-bit trailer: the low 12 bits hold a count, 0x8000 selects 2-byte offsets
// over 4-byte ones, and 0x4000 adds a table that remaps the index. Results point into the block
// and are not copies.
MemBlk FindIndexInMemblk(MemBlk block, size_t index) {
  const MemBlk none{nullptr, 0};
  const uint8_t* p = block.ptr;
  const size_t n = block.size;
  if (!p || n < 2) return none;
  const uint32_t trailer = rd16(p + n - 2);
  size_t count;
  size_t body = n - 2;
  if (trailer & 0x4000) {
    // Here the low 12 bits are the highest valid index, and the real count sits in the word before
    // the trailer. Table entries take one byte while count is below 256.
    const size_t highest = trailer & 0xFFF;
    if (n < 4 || index > highest) return none;
    count = rd16(p + n - 4);
    const size_t entry = count < 256 ? 1 : 2;
    const size_t table_bytes = (highest + 1) * entry;
    if (table_bytes > n - 4) return none;
    const size_t table = n - 4 - table_bytes;
    index = entry == 1 ? p[table + index] : rd16(p + table + 2 * index);
    body = table;
  } else {
    count = trailer & 0xFFF;
  }
  if (index > count) return none;
  // No offsets are stored for a single item, so it fills the whole body.
  if (count == 0) return MemBlk{p, body};
  const size_t width = (trailer & 0x8000) ? 2 : 4;
  const size_t t = count * width;
  if (t > body) return none;
  auto offset = [&](size_t k) -> size_t { return width == 2 ? rd16(p + k * 2) : rd32(p + k * 4); };
  // count offsets separate count + 1 items and are relative to the end of the offset table. With
  // 2-byte offsets 3 and 5, t is 4: item 0 spans bytes 4 to 7, item 1 spans 7 to 9, and item 2
  // runs from 9 to the end of the body.
  const size_t start = index == 0 ? t : t + offset(index - 1);
  const size_t end = index == count ? body : t + offset(index);
  if (start > end || end > body) return none;
  return MemBlk{p + start, end - start};
}

// The block holds a 16-bit n, then n 3-byte keys, then n 3-byte values. The search needs the keys
// in ascending order.
const uint8_t* FindAddrInMemblk(MemBlk block, uint32_t address) {
  const uint8_t* p = block.ptr;
  if (!p || block.size < 2) return nullptr;
  const size_t n = rd16(p);
  if (block.size < 6 * n + 2 || n == 0) return nullptr;
  const uint8_t* keys = p + 2;
  const uint8_t* values = keys + 3 * n;
  if (address < rd24(keys)) return nullptr;
  size_t lo = 0, hi = n;  // greatest key <= address lies in [lo, hi)
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (rd24(keys + 3 * mid) <= address) lo = mid;
    else hi = mid;
  }
  // The distance past the key carries over to the value, which is an offset from the block's
  // start: key 0x8000 with value 0x20 maps 0x8010 to 0x30.
  const uint64_t off = uint64_t(rd24(values + 3 * lo)) + (address - rd24(keys + 3 * lo));
  if (off >= block.size) return nullptr;
  return p + off;
}

namespace {

// Reads a BPS number from [*pos, end); false when it runs past the end or beyond 32 bits.
bool bps_number(const uint8_t* patch, size_t* pos, size_t end, uint32_t* out) {
  uint64_t value = 0, shift = 1;
  for (;;) {
    if (*pos >= end) return false;
    const uint8_t x = patch[(*pos)++];
    value += (x & 0x7F) * shift;
    if (value > 0xFFFFFFFFu) return false;
    if (x & 0x80) break;
    shift <<= 7;
    // Adding the shift at each continuation gives every number a single encoding: bytes 0x00 0x81
    // yield 0 + 128 + 128 = 256.
    value += shift;
    if (value > 0xFFFFFFFFu) return false;
  }
  *out = uint32_t(value);
  return true;
}

}  // namespace

uint8_t* ApplyBps(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                  size_t* target_size) {
  if (!patch || patch_size < 4 + 12 || memcmp(patch, "BPS1", 4) != 0) return nullptr;
  if (!source && source_size) return nullptr;
  // The last 12 bytes are the CRCs of source, target and patch; the patch CRC covers everything
  // before itself.
  const size_t end = patch_size - 12;
  if (crc32_compute(source, source_size) != rd32(patch + end) ||
      crc32_compute(patch, patch_size - 4) != rd32(patch + patch_size - 4))
    return nullptr;
  size_t pos = 4;
  uint32_t src_len, dst_len, meta_len;
  if (!bps_number(patch, &pos, end, &src_len) || !bps_number(patch, &pos, end, &dst_len) ||
      !bps_number(patch, &pos, end, &meta_len) || meta_len > end - pos)
    return nullptr;
  pos += meta_len;
  if (src_len != source_size) return nullptr;
  // Set before the actions run, so it counts only when the result is not null.
  if (target_size) *target_size = dst_len;
  auto* target = static_cast<uint8_t*>(malloc(dst_len ? dst_len : 1));
  if (!target) return nullptr;

  // Every action is checked against the source, the target written so far and the patch.
  size_t out = 0;
  // Both copy positions persist from one action to the next, and each offset moves them relative
  // to where the last copy ended.
  int64_t src_rel = 0, dst_rel = 0;
  auto fail = [&]() -> uint8_t* {
    free(target);
    return nullptr;
  };
  while (pos < end) {
    uint32_t data;
    if (!bps_number(patch, &pos, end, &data)) return fail();
    // The low two bits pick the action and the rest is length minus one: 14 means action 2 with 4
    // bytes.
    const size_t len = size_t(data >> 2) + 1;
    if (len > dst_len - out) return fail();
    switch (data & 3) {
      case 0:  // SourceRead: the source bytes at the output position
        if (out + len > source_size) return fail();
        memcpy(target + out, source + out, len);
        break;
      case 1:  // TargetRead: bytes from the patch
        if (len > end - pos) return fail();
        memcpy(target + out, patch + pos, len);
        pos += len;
        break;
      case 2: {  // SourceCopy: from a moving source position
        uint32_t off;
        if (!bps_number(patch, &pos, end, &off)) return fail();
        // The lowest bit is the sign: 5 moves back by 2, 4 moves forward by 2.
        src_rel += (off & 1) ? -int64_t(off >> 1) : int64_t(off >> 1);
        if (src_rel < 0 || uint64_t(src_rel) + len > source_size) return fail();
        memcpy(target + out, source + src_rel, len);
        src_rel += int64_t(len);
        break;
      }
      default: {  // TargetCopy: from already written target bytes; may overlap, so byte by byte
        uint32_t off;
        if (!bps_number(patch, &pos, end, &off)) return fail();
        dst_rel += (off & 1) ? -int64_t(off >> 1) : int64_t(off >> 1);
        // Only the start must already be written, since the copy feeds itself: with out 1, dst_rel
        // 0 and len 4, the first byte is repeated four times.
        if (dst_rel < 0 || uint64_t(dst_rel) >= out) return fail();
        for (size_t i = 0; i < len; ++i) target[out + i] = target[size_t(dst_rel) + i];
        dst_rel += int64_t(len);
        break;
      }
    }
    out += len;
  }
  if (out != dst_len || crc32_compute(target, dst_len) != rd32(patch + patch_size - 8)) return fail();
  return target;
}
