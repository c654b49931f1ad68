// Text and file helpers shared by the configuration parsers, the shader-preset loader and start-up,
// plus a growable byte array, two packed-block lookups and a BPS patch applier.
// The tokenizers never allocate: they write terminators into the caller's buffer and move a cursor.
// Comparisons "without case" fold only ASCII A-Z.
#pragma once

#include <cstddef>
#include <cstdint>

// Cuts the next token at `delim` (leading blanks and tabs skipped). Null when *cursor is null;
// without a further delimiter the token is the rest and *cursor becomes null.
char* NextDelim(char** cursor, int delim);
bool StringEqualsNoCase(const char* a, const char* b);
// The text after `prefix` when `text` starts with it (without case / exactly), else null.
const char* StringStartsWithNoCase(const char* text, const char* prefix);
const char* SkipPrefix(const char* text, const char* prefix);
// Cuts "key = value": the line becomes the key (trailing blanks removed); returns the value with
// leading blanks skipped, or null when there is no "=".
char* SplitKeyValue(char* line);
// The next line with any "#" comment and trailing blanks/CR/LF removed and leading blanks skipped.
char* NextLineStripComments(char** cursor);
// The next blank-separated token, or the text between double quotes (quotes excluded).
char* NextPossiblyQuotedString(char** cursor);
// Directory part of `path` (through its last "/" or "\") followed by `name`; malloc'd, caller frees.
char* ReplaceFilenameWithNewPath(const char* path, const char* name);
// Replaces the malloc'd text in *slot with a copy of `text` (null clears it).
void StrSet(char** slot, const char* text);
// 0/false/no/off and 1/true/yes/on, without case. With `out`: stores the value and returns 1, or
// returns 0 (out untouched) for anything else. Without `out`: returns the value (0 if unknown).
int ParseBool(const char* text, bool* out);
// Whole file plus a terminating 0 (malloc'd, caller frees), or null when it cannot be opened.
uint8_t* ReadWholeFile(const char* path, size_t* length);

struct ByteArray {
  uint8_t* data;
  size_t size;
  size_t capacity;
};
void ByteArray_Resize(ByteArray* array, size_t new_size);
void ByteArray_AppendData(ByteArray* array, const uint8_t* data, size_t count);
void ByteArray_Destroy(ByteArray* array);

// View of a packed block; never owns data.
struct MemBlk {
  const uint8_t* ptr;
  size_t size;
};
// Element `index` of an offset-table block (trailer-described), or {null, 0}.
MemBlk FindIndexInMemblk(MemBlk block, size_t index);
// Address lookup in a block of sorted 24-bit keys and 24-bit values, or null.
const uint8_t* FindAddrInMemblk(MemBlk block, uint32_t address);

// Applies a BPS patch to `source`. Returns the target (malloc'd, caller frees) and stores its size,
// or null for a malformed, mismatching or out-of-bounds patch.
uint8_t* ApplyBps(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                  size_t* target_size);

// Fatal stop: passes the message to the installed hook (the desktop host records it for the run
// report and shows it), writes "Error: <message>" to standard error and exits with code 1.
[[noreturn]] void Die(const char* message);
using HostDieFn = void (*)(const char* message);
void host_set_die_hook(HostDieFn fn);
