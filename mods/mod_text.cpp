/*
 * Turns lines of the mod files into keys and typed values, and quotes text for writing back. A
 * line goes through read_line, strip_comment and split_key_value, then one of the parsers; the
 * comment has to go first, because the parsers reject trailing text. The views returned on the way
 * point into the caller's line, which must outlive them. The splitter and the parsers write their
 * outputs only on success.
 */
#include "mods/mod_text.h"

namespace Corvane {

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && is_space(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && is_space(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

std::string_view strip_comment(std::string_view line) {
  bool in_string = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      in_string = !in_string;
    } else if (in_string && c == '\\') {
      // Steps over the escaped byte, so \" does not end the string and a later # in it is kept.
      ++i;
    } else if (!in_string && c == '#') {
      return line.substr(0, i);
    }
  }
  return line;
}

bool split_key_value(std::string_view line, std::string_view* key, std::string_view* value) {
  // Taking the first "=" lets a value contain more of them: a = "b=c" splits into a and "b=c".
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *key = trim(line.substr(0, eq));
  *value = trim(line.substr(eq + 1));
  return true;
}

bool read_line(std::istream& in, std::string* line) {
  // A last line without LF is still returned, since getline fails at the end only when it
  // extracted nothing.
  return static_cast<bool>(std::getline(in, *line));
}

bool parse_string(std::string_view raw, std::string* out) {
  std::string_view t = trim(raw);
  // The size test keeps a lone quote from counting as both the opening and the closing one.
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') return false;
  std::string_view inner = t.substr(1, t.size() - 2);
  std::string result;
  result.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c != '\\') {
      result.push_back(c);
      continue;
    }
    if (++i == inner.size()) return false;  // the escape would take the closing quote
    switch (inner[i]) {
      case '"': result.push_back('"'); break;
      case '\\': result.push_back('\\'); break;
      case 'n': result.push_back('\n'); break;
      case 'r': result.push_back('\r'); break;
      case 't': result.push_back('\t'); break;
      default: return false;
    }
  }
  *out = std::move(result);
  return true;
}

bool parse_int(std::string_view raw, int64_t* out) {
  std::string_view t = trim(raw);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return false;
  // Accumulate the magnitude unsigned so INT64_MIN is reachable without signed overflow.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  for (char ch : t) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < '0' || c > '9') return false;
    uint64_t digit = c - '0';
    // Tests before multiplying, so magnitude never passes limit. With the positive limit
    // 9223372036854775807 and magnitude 922337203685477580, digit 7 passes, but digit 8 lowers the
    // bound to 922337203685477579 and is refused.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool parse_bool(std::string_view raw, bool* out) {
  std::string_view t = trim(raw);
  if (t == "true") *out = true;
  else if (t == "false") *out = false;
  else return false;
  return true;
}

// Escapes just the five bytes parse_string can undo; other control bytes are written raw, because
// it would reject any other escape.
std::string quote_toml(std::string_view text) {
  std::string q;
  q.reserve(text.size() + 2);
  q.push_back('"');
  for (char c : text) {
    switch (c) {
      case '\t': q += "\\t"; break;
      case '\n': q += "\\n"; break;
      case '\r': q += "\\r"; break;
      case '"': q += "\\\""; break;
      case '\\': q += "\\\\"; break;
      default: q.push_back(c);
    }
  }
  q.push_back('"');
  return q;
}

}  // namespace Corvane
