// The Mods page's metadata reader. It reads only what it can read safely: an archive must hold a
// stored, CRC-checked manifest.toml in a well-formed central directory; sidecars are small text
// files. Anything else means no metadata, and the page shows the bare file name.
#include "menu/mod_metadata.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/crc32.h"

namespace {

// Turns the path of one mod file into up to four heap-allocated strings. The path's suffix picks
// the route: a pack tries a series of sidecar files until one yields a field, while an archive is
// loaded whole, searched for its manifest and then parsed. The parsers work on views into the
// loaded bytes, so that buffer must stay alive and unchanged until they return. Values reach the
// result through one setter that keeps the first value given. The entry point clears the result
// before reading and again on failure, so a half-filled result never reaches the caller.
constexpr size_t kArchiveMin = 22;
// 16u << 20 is 16,777,216 bytes; load_file holds the whole archive in memory, so this also bounds
// the allocation.
constexpr size_t kArchiveMax = 16u << 20;
constexpr size_t kManifestMax = 65536;
constexpr size_t kSidecarMax = 1u << 20;
constexpr size_t kEndRecord = 22;
// 22 bytes of end record plus the longest comment a 16-bit length can give: 22 + 65535 = 65557.
constexpr size_t kEndScan = 65557;
constexpr size_t kCentralHeader = 46;
constexpr size_t kLocalHeader = 30;
constexpr size_t kPathMax = 4096;

// The first four values index seen[4] in read_manifest, so kNone has to stay last and a new field
// needs a larger array there.
enum Field { kTitle, kAuthor, kVersion, kDescription, kNone };

// Gives the address of the member so callers can both test and fill it. The result is null for
// kNone, so callers rule that value out before they dereference.
char** slot(RecompModMetadata* m, Field f) {
  switch (f) {
    case kTitle: return &m->title;
    case kAuthor: return &m->author;
    case kVersion: return &m->version;
    case kDescription: return &m->description;
    default: return nullptr;
  }
}

// Tests pointers, not text: a field stored as an empty string still counts as found.
bool any_field(const RecompModMetadata* m) { return m->title || m->author || m->version || m->description; }

// Sets the field unless it already holds a value; false only when memory runs out.
bool set_field(RecompModMetadata* m, Field f, std::string_view value) {
  char** p = slot(m, f);
  // The first value wins, and a later one counts as success so that the parser carries on.
  if (*p) return true;
  // The extra byte holds the terminator, because a view has none. An empty value still allocates
  // one byte and so differs from an absent field.
  char* copy = static_cast<char*>(std::malloc(value.size() + 1));
  if (!copy) return false;
  std::memcpy(copy, value.data(), value.size());
  copy[value.size()] = '\0';
  *p = copy;
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }
// The line readers split on the newline themselves and use is_space; trim needs this wider set for
// XML content that spans lines.
bool is_value_space(char c) { return is_space(c) || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_value_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_value_space(s.back())) s.remove_suffix(1);
  return s;
}

// The length test comes first because the pointer arithmetic would otherwise start before the
// string.
bool ends_with_ci(std::string_view s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && strncasecmp(s.data() + s.size() - n, tail, n) == 0;
}

bool equals_ci(std::string_view s, const char* word) {
  return s.size() == std::strlen(word) && strncasecmp(s.data(), word, s.size()) == 0;
}

// Sidecar field names, case-insensitive.
Field sidecar_field(std::string_view name) {
  if (equals_ci(name, "name") || equals_ci(name, "title")) return kTitle;
  if (equals_ci(name, "author") || equals_ci(name, "authors")) return kAuthor;
  if (equals_ci(name, "version")) return kVersion;
  if (equals_ci(name, "description") || equals_ci(name, "note")) return kDescription;
  return kNone;
}

// Manifest keys, exactly.
Field manifest_field(std::string_view key) {
  if (key == "name") return kTitle;
  if (key == "author") return kAuthor;
  if (key == "version") return kVersion;
  if (key == "description") return kDescription;
  return kNone;
}

// A regular file of `min`..`max` bytes, whole.
bool load_file(const char* path, size_t min, size_t max, std::string* out) {
  struct stat st;
  // Checked before opening, so a directory or a pipe is turned away without fopen touching it.
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const size_t size = static_cast<size_t>(st.st_size);
  if (size < min || size > max) return false;
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  out->resize(size);
  // The extra fgetc must hit the end of the file: one that grew after stat is refused, as is one
  // that shrank. On failure the output string may hold partial data.
  const bool ok = std::fread(out->data(), 1, size, f) == size && std::fgetc(f) == EOF;
  std::fclose(f);
  return ok;
}

// ---- Package archive ---------------------------------------------------------------------------

uint32_t u16(const std::string& d, size_t at) {
  // Little-endian: bytes 50 4B give 0x4B50. The casts to uint8_t stop a negative char from
  // spreading sign bits. Nothing is checked here, so callers must know that both bytes exist.
  return static_cast<uint8_t>(d[at]) | static_cast<uint32_t>(static_cast<uint8_t>(d[at + 1])) << 8;
}
uint32_t u32(const std::string& d, size_t at) { return u16(d, at) | u16(d, at + 2) << 16; }

// The stored manifest's bytes, or false when the archive is not one this reader trusts.
bool find_manifest(const std::string& d, std::string_view* manifest) {
  const size_t size = d.size();
  const size_t lowest = size > kEndScan ? size - kEndScan : 0;
  size_t end = SIZE_MAX;
  // The search runs backwards from the last place a record fits. The subtraction can't wrap
  // because load_file has already required at least 22 bytes.
  for (size_t at = size - kEndRecord;; --at) {
    // The record's comment must end exactly at the end of the file, so a stray signature is passed
    // over. In a 1000-byte file with the record at 978, the comment length must be 1000 - 978 - 22
    // = 0.
    if (u32(d, at) == 0x06054b50 && u16(d, at + 20) == size - at - kEndRecord) {
      end = at;
      break;
    }
    // Tested after the body because the index is unsigned: with a lowest position of 0, another
    // decrement would wrap around.
    if (at == lowest) break;
  }
  if (end == SIZE_MAX) return false;
  const uint32_t entries = u16(d, end + 10);
  const uint64_t dir_size = u32(d, end + 12), dir_at = u32(d, end + 16);
  // Accepts only a single-disk archive: both disk numbers are zero and the two entry counts agree.
  if (u16(d, end + 4) != 0 || u16(d, end + 6) != 0 || u16(d, end + 8) != entries || entries < 1) return false;
  // The directory must run right up to the end record. The sum is 64-bit, so two large 32-bit
  // values can't wrap into a match.
  if (dir_at > end || dir_at + dir_size != end || dir_size < kCentralHeader) return false;

  bool found = false;
  size_t at = static_cast<size_t>(dir_at);
  for (uint32_t i = 0; i < entries; ++i) {
    // The position never passes the end, by the check above and the length check below, so this
    // subtraction can't wrap.
    if (end - at < kCentralHeader || u32(d, at) != 0x02014b50) return false;
    const size_t name_len = u16(d, at + 28), extra_len = u16(d, at + 30), comment_len = u16(d, at + 32);
    if (end - at - kCentralHeader < name_len + extra_len + comment_len) return false;
    const std::string_view name(d.data() + at + kCentralHeader, name_len);
    if (name == "manifest.toml") {
      // A second manifest refuses the whole archive instead of leaving the choice to entry order.
      // The loop keeps going after the first one for this reason, and so that later entries are
      // checked too.
      if (found) return false;
      found = true;
      const uint32_t crc = u32(d, at + 16), packed = u32(d, at + 20), length = u32(d, at + 24);
      // Flags, compression method and starting disk must be zero, which leaves only stored,
      // unencrypted data that can be used in place.
      if (u16(d, at + 8) != 0 || u16(d, at + 10) != 0 || u16(d, at + 34) != 0) return false;
      if (packed != length || length < 1 || length > kManifestMax) return false;
      const uint64_t local = u32(d, at + 42);
      // Keeps the fixed part of the local header in front of the directory, so the reads below
      // stay inside the data.
      if (local + kLocalHeader > dir_at) return false;
      const size_t l = static_cast<size_t>(local);
      // 13 is the length of "manifest.toml"; the name itself is compared once the entry's full
      // extent has been checked.
      if (u32(d, l) != 0x04034b50 || u16(d, l + 6) != 0 || u16(d, l + 8) != 0 || u16(d, l + 26) != 13) return false;
      // The local header repeats the checksum and sizes, and both copies must agree.
      if (u32(d, l + 14) != crc || u32(d, l + 18) != packed || u32(d, l + 22) != length) return false;
      // The local header has its own extra length, which may differ from the directory's. With the
      // header at 0 and no extra bytes, the data starts at 0 + 30 + 13 = 43.
      const uint64_t data_at = local + kLocalHeader + 13 + u16(d, l + 28);
      if (data_at + length > dir_at) return false;
      if (d.compare(l + kLocalHeader, 13, "manifest.toml") != 0) return false;
      const void* data = d.data() + data_at;
      if (crc32_compute(data, length) != crc) return false;
      *manifest = std::string_view(d.data() + data_at, length);
    }
    at += kCentralHeader + name_len + extra_len + comment_len;
  }
  // The entries must use up the directory exactly; bytes left over refuse the archive even when a
  // manifest was found.
  return found && at == end;
}

// A basic string in double quotes and nothing after it but whitespace or a comment.
bool toml_string(std::string_view line, std::string* out) {
  size_t i = 0;
  while (i < line.size() && is_space(line[i])) ++i;
  // Numbers, arrays and single-quoted strings fail here, and read_manifest then gives up on the
  // whole file.
  if (i == line.size() || line[i] != '"') return false;
  out->clear();
  for (++i;; ++i) {
    // A string has to close on its own line. A zero byte is refused because it would cut the
    // stored C string short.
    if (i == line.size() || line[i] == '\0') return false;
    const char c = line[i];
    if (c == '"') break;
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (++i == line.size()) return false;
    switch (line[i]) {
      case '"': out->push_back('"'); break;
      case '\\': out->push_back('\\'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      default: return false;
    }
  }
  for (++i; i < line.size(); ++i) {
    if (line[i] == '#') return true;
    // This also refuses triple-quoted strings: the first two quotes read as an empty string and
    // the third is stray text.
    if (!is_space(line[i])) return false;
  }
  return true;
}

// Reads only the keys ahead of the first table header. Lines with unknown keys or no equals sign
// are skipped unchecked, but a repeated or malformed known key fails the file;
// RecompModMetadataRead then clears what was already stored.
bool read_manifest(std::string_view text, RecompModMetadata* out) {
  bool seen[4] = {};
  std::string value;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    // Keys below a table header belong to that table, so a "name" there must not be taken for the
    // mod's own.
    if (line.front() == '[') break;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && is_space(key.back())) key.remove_suffix(1);
    const Field f = manifest_field(key);
    if (f == kNone) continue;
    // set_field would quietly ignore a repeat, so duplicates have to be caught here.
    if (seen[f]) return false;
    seen[f] = true;
    if (!toml_string(line.substr(eq + 1), &value) || !set_field(out, f, value)) return false;
  }
  return any_field(out);
}

// The manifest is a view into data, so both live in this function until read_manifest has copied
// the values out.
bool read_archive(const char* path, RecompModMetadata* out) {
  std::string data;
  std::string_view manifest;
  return load_file(path, kArchiveMin, kArchiveMax, &data) && find_manifest(data, &manifest) &&
         read_manifest(manifest, out);
}

// ---- Sidecars ----------------------------------------------------------------------------------

void put_utf8(uint32_t cp, std::string* out) {
  // The ranges choose one to four bytes: 0xE9 takes the second branch and becomes C3 A9.
  // char_reference has already refused surrogates and values above 0x10FFFF.
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | cp >> 6));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | cp >> 12));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | cp >> 18));
    out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The length of a character reference at the start of `s` ("&#...;") and its code point, or 0
// when it is not one this reader turns into a character.
size_t char_reference(std::string_view s, uint32_t* cp) {
  // The shortest reference, "&#1;", has four characters, which also makes s[2] readable below.
  if (s.size() < 4 || s[0] != '&' || s[1] != '#') return 0;
  size_t i = 2;
  const bool hex = s[i] == 'x' || s[i] == 'X';
  if (hex) ++i;
  const size_t digits = i;
  uint32_t value = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    // Checked after every digit, so the value stays small enough that the next multiplication
    // can't overflow 32 bits.
    if (value > 0x10FFFF) return 0;
  }
  if (i == digits || i == s.size() || s[i] != ';') return 0;
  // Zero would end the stored string early, and surrogates are not characters in UTF-8.
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  // The count includes the semicolon: "&#65;" stops at index 4 and returns 5.
  return i + 1;
}

// Decodes in a single pass and never looks at its own output again, so "&amp;lt;" becomes "&lt;"
// and not "<".
std::string xml_decode(std::string_view s) {
  static const struct {
    const char* entity;
    char c;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out.push_back(s[i++]);
      continue;
    }
    const std::string_view rest = s.substr(i);
    size_t used = 0;
    for (const auto& e : kEntities)
      if (rest.substr(0, std::strlen(e.entity)) == e.entity) {
        out.push_back(e.c);
        used = std::strlen(e.entity);
        break;
      }
    uint32_t cp = 0;
    if (!used && (used = char_reference(rest, &cp)) != 0) put_utf8(cp, &out);
    // An ampersand that starts nothing known is kept as text, and stepping over it guarantees
    // progress.
    if (!used) {
      out.push_back('&');
      used = 1;
    }
    i += used;
  }
  return out;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Where every closing tag of an accepted field name stands, by the name as written, in one pass:
// looking each one up again after every opening tag makes a file of unclosed tags quadratic.
class ClosingTags {
 public:
  explicit ClosingTags(std::string_view text) {
    for (size_t at = text.find("</"); at != std::string_view::npos; at = text.find("</", at + 2)) {
      size_t n = at + 2;
      while (n < text.size() && is_name_char(text[n])) ++n;
      const std::string_view name = text.substr(at + 2, n - at - 2);
      // The '>' must follow the name directly. Positions are added in rising order, which the
      // binary search in find depends on.
      if (n < text.size() && text[n] == '>' && name.size() <= 32 && sidecar_field(name) != kNone)
        at_[name].push_back(at);
    }
  }
  // The first "</name>" at or after `from`, or npos.
  size_t find(std::string_view name, size_t from) const {
    // The lookup is case-sensitive, so "<Name>" is closed by "</Name>" but not by "</name>".
    const auto it = at_.find(name);
    if (it == at_.end()) return std::string_view::npos;
    const auto pos = std::lower_bound(it->second.begin(), it->second.end(), from);
    return pos == it->second.end() ? std::string_view::npos : *pos;
  }

 private:
  // The keys are views into the text given to the constructor, which must outlive this object.
  std::map<std::string_view, std::vector<size_t>> at_;
};

bool read_xml(std::string_view text, RecompModMetadata* out) {
  static constexpr std::string_view kCdataOpen = "<![CDATA[", kCdataClose = "]]>";
  const ClosingTags closing_tags(text);
  size_t gt = 0;  // the first '>' at or after the current name's end, reused while still ahead
  bool have_gt = false;
  for (size_t lt = text.find('<'); lt != std::string_view::npos;) {
    size_t n = lt + 1;
    while (n < text.size() && is_name_char(text[n])) ++n;
    const std::string_view name = text.substr(lt + 1, n - lt - 1);
    // The last '>' found is searched for again only once the scan has passed it, so many '<'
    // before one distant '>' don't each rescan the text.
    if (!have_gt || gt < n) {
      gt = text.find('>', n);
      have_gt = true;
    }
    if (gt == std::string_view::npos) break;
    // By default the scan steps just inside the tag, so fields nested in container elements are
    // found too.
    size_t next = lt + 1;
    const Field f = sidecar_field(name);
    // kNone is tested first because slot returns null for it. A field that already has a value is
    // not read again.
    if (f != kNone && !*slot(out, f) && name.size() <= 32) {
      const size_t close = closing_tags.find(name, gt + 1);
      if (close != std::string_view::npos) {
        const std::string_view content = text.substr(gt + 1, close - gt - 1);
        bool ok;
        // The opening marker has 9 characters and the closing one 3, so 12 is the least length at
        // which they don't overlap. Text between them is stored without decoding entities.
        if (content.size() >= 12 && content.substr(0, kCdataOpen.size()) == kCdataOpen &&
            content.substr(content.size() - kCdataClose.size()) == kCdataClose) {
          ok = set_field(out, f, trim(content.substr(9, content.size() - 12)));
        } else {
          // Trimmed before decoding, so a space or newline written as a character reference at
          // either end survives.
          ok = set_field(out, f, xml_decode(trim(content)));
        }
        if (!ok) return false;
        // Skips the name plus the three characters of "</" and ">": a four-letter name closing at
        // 20 resumes at 27.
        next = close + name.size() + 3;
      }
    }
    lt = text.find('<', next);
  }
  return true;
}

// The description is gathered here and stored once at the end, so a long run of continuation
// lines costs no more than its own bytes.
bool read_bml(std::string_view text, RecompModMetadata* out) {
  constexpr size_t kUnset = SIZE_MAX;
  // Both hold the indent of the line that opened them, or kUnset when none is open.
  size_t section = kUnset, description = kUnset;
  bool have_description = out->description != nullptr;
  std::string gathered;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    size_t indent = 0;
    while (indent < line.size() && is_space(line[indent])) ++indent;
    if (indent == line.size()) {
      // Blank lines count only once there is text: "a", a blank line and "b" gather as "a", two
      // newlines, "b".
      if (description != kUnset && !gathered.empty()) gathered += '\n';
      continue;
    }
    // Tested before any key is looked for, so a deeper line with a colon in it remains part of the
    // description.
    if (description != kUnset && indent > description) {
      if (!gathered.empty()) gathered += '\n';
      gathered += trim(line);
      continue;
    }
    description = kUnset;
    // A line at or left of the section's own indent closes the section.
    if (section != kUnset && indent <= section) section = kUnset;
    const std::string_view body = line.substr(indent);
    if (body == "information" || body == "metadata") {
      section = indent;
      continue;
    }
    // Keys count at the left margin or inside a section; indented lines under other nodes are
    // ignored.
    if (indent != 0 && section == kUnset) continue;
    const size_t colon = body.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = body.substr(0, colon);
    while (!key.empty() && is_space(key.back())) key.remove_suffix(1);
    const Field f = sidecar_field(key);
    if (f == kNone) continue;
    const std::string_view value = trim(body.substr(colon + 1));
    if (f == kDescription) {
      if (have_description) continue;
      have_description = true;
      gathered = value;
      // Remembering this indent is what makes the deeper lines that follow count as continuations.
      description = indent;
      continue;
    }
    if (*slot(out, f)) continue;
    if (!set_field(out, f, value)) return false;
  }
  // Stores the text only if this file supplied it; otherwise there is nothing left that could
  // fail.
  return !have_description || out->description || set_field(out, kDescription, gathered);
}

bool read_sidecar(const char* path, RecompModMetadata* out) {
  std::string text;
  // A zero byte marks the file as something other than plain text, UTF-16 for example, and would
  // cut values short.
  if (!load_file(path, 1, kSidecarMax, &text) || text.find('\0') != std::string::npos) return false;
  const bool xml = std::strlen(path) >= 5 && ends_with_ci(path, ".xml");
  // The parsers fail only when memory runs out. Clearing here, and having no fields when the last
  // line returns false, lets the next candidate start empty.
  if (!(xml ? read_xml(text, out) : read_bml(text, out))) {
    RecompModMetadataClear(out);
    return false;
  }
  return any_field(out);
}

// Relies on the caller having matched the four-character ".msu" ending, which len - 4 cuts off
// below.
bool read_pack(const char* path, RecompModMetadata* out) {
  const size_t len = std::strlen(path);
  if (len >= kPathMax) return false;
  const char* slash = std::strrchr(path, '/');
  const char* backslash = std::strrchr(path, '\\');
  const char* last = slash > backslash ? slash : backslash;
  // Keeps the trailing separator so a file name can be appended directly: "packs/a.msu" gives
  // "packs/".
  const std::string dir = last ? std::string(path, static_cast<size_t>(last - path) + 1) : std::string("./");
  char candidate[kPathMax + 32];
  // For "packs/a.msu" the order is a.xml, manifest.xml, a.bml, manifest.bml, and the first with
  // any field wins.
  for (const char* ext : {"xml", "bml"}) {
    std::snprintf(candidate, sizeof candidate, "%.*s.%s", static_cast<int>(len - 4), path, ext);
    if (read_sidecar(candidate, out)) return true;
    std::snprintf(candidate, sizeof candidate, "%smanifest.%s", dir.c_str(), ext);
    if (read_sidecar(candidate, out)) return true;
  }
  // The last resort is any sidecar in the folder, in the order readdir returns them, which is not
  // sorted.
  DIR* listing = opendir(dir.c_str());
  if (!listing) return false;
  bool found = false;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.size() <= 4 || !(ends_with_ci(name, ".xml") || ends_with_ci(name, ".bml"))) continue;
    const int n = std::snprintf(candidate, sizeof candidate, "%s%s", dir.c_str(), entry->d_name);
    // A cut path would name a different file, so the entry is skipped.
    if (n < 0 || static_cast<size_t>(n) >= sizeof candidate) continue;
    if ((found = read_sidecar(candidate, out))) break;
  }
  closedir(listing);
  return found;
}

}  // namespace

// Frees whatever the pointers hold, so each must be null or come from malloc; resetting them makes
// a second call harmless.
void RecompModMetadataClear(RecompModMetadata* metadata) {
  if (!metadata) return;
  for (char** p : {&metadata->title, &metadata->author, &metadata->version, &metadata->description}) {
    std::free(*p);
    *p = nullptr;
  }
}

bool RecompModMetadataRead(const char* path, RecompModMetadata* out) {
  if (!out) return false;
  // Releases the result of an earlier read, so a new struct must be zeroed before its first use
  // here.
  RecompModMetadataClear(out);
  if (!path) return false;
  const size_t len = std::strlen(path);
  // Five characters means at least one before ".msu", so a bare ".msu" is treated as an archive.
  const bool pack = len >= 5 && ends_with_ci(path, ".msu");
  if (pack ? read_pack(path, out) : read_archive(path, out)) return true;
  RecompModMetadataClear(out);
  return false;
}
