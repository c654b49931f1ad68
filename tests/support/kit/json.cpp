/*
 * Reads JSON text into a tree of JsonValue by recursive descent, with one cursor, pos_, shared by
 * the whole parse. A reader is entered with the cursor on its first character and, on success,
 * leaves it just past its last; the callers skip whitespace around values. A failure returns false
 * up through the call chain without moving the cursor back, so document() can report where reading
 * stopped. The output may then hold a partly built tree.
 */
#include "kit/json.h"

#include <cstdlib>

namespace kit {

// Linear search in document order. The pointer refers into members, so it lasts only while this
// value and its list stay unchanged.
const JsonValue* JsonValue::get(const std::string& key) const {
  if (type != Type::Object) return nullptr;
  for (const auto& [k, v] : members) {
    if (k == key) return &v;
  }
  return nullptr;
}

namespace {

class Parser {
 public:
  explicit Parser(const std::string& s) : s_(s) {}

  bool document(JsonValue* out, std::string* error) {
    skip_ws();
    bool ok = value(out, 0);
    if (ok) {
      skip_ws();
      if (pos_ != s_.size()) ok = fail("trailing characters");
    }
    if (!ok && error) *error = error_ + " at offset " + std::to_string(pos_);
    return ok;
  }

 private:
  // Held by reference: the text must outlive the parser.
  const std::string& s_;
  size_t pos_ = 0;
  std::string error_;

  bool fail(const char* what) {
    // The first message wins, so a caller that fails again on the way out cannot hide the more
    // exact cause.
    if (error_.empty()) error_ = what;
    return false;
  }
  bool at_end() const { return pos_ >= s_.size(); }
  // The '\0' at the end matches no token, so callers can test peek() without a separate end check.
  char peek() const { return at_end() ? '\0' : s_[pos_]; }
  void skip_ws() {
    while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool literal(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    // compare() clips the range at the end of the text, so a cut-off "tru" is a mismatch and not
    // an overrun.
    if (s_.compare(pos_, n, word) != 0) return fail("bad literal");
    pos_ += n;
    return true;
  }

  bool value(JsonValue* out, int depth) {
    // Bounds the recursion, and so the stack. The root has depth 0: 65 nested arrays pass if the
    // innermost is empty, but a value inside it has depth 65 and fails.
    if (depth > 64) return fail("nesting too deep");
    switch (peek()) {
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      case '"': out->type = JsonValue::Type::String; return string(&out->text);
      case 't': out->type = JsonValue::Type::Bool; out->boolean = true; return literal("true");
      case 'f': out->type = JsonValue::Type::Bool; out->boolean = false; return literal("false");
      case 'n': out->type = JsonValue::Type::Null; return literal("null");
      // Takes whatever is left, including the end of the text and a ']' after a trailing comma;
      // number() rejects these as "unexpected character".
      default: return number(out);
    }
  }

  bool object(JsonValue* out, int depth) {
    out->type = JsonValue::Type::Object;
    ++pos_;
    skip_ws();
    if (peek() == '}') { ++pos_; return true; }
    for (;;) {
      skip_ws();
      if (peek() != '"') return fail("expected member name");
      std::string key;
      if (!string(&key)) return false;
      skip_ws();
      if (peek() != ':') return fail("expected ':'");
      ++pos_;
      skip_ws();
      JsonValue v;
      if (!value(&v, depth + 1)) return false;
      // Duplicate keys are all kept; get() then finds the earliest.
      out->members.emplace_back(std::move(key), std::move(v));
      skip_ws();
      if (peek() == ',') { ++pos_; continue; }
      if (peek() == '}') { ++pos_; return true; }
      return fail("expected ',' or '}'");
    }
  }

  bool array(JsonValue* out, int depth) {
    out->type = JsonValue::Type::Array;
    ++pos_;
    skip_ws();
    if (peek() == ']') { ++pos_; return true; }
    for (;;) {
      skip_ws();
      JsonValue v;
      if (!value(&v, depth + 1)) return false;
      out->items.push_back(std::move(v));
      skip_ws();
      if (peek() == ',') { ++pos_; continue; }
      if (peek() == ']') { ++pos_; return true; }
      return fail("expected ',' or ']'");
    }
  }

  bool hex4(unsigned* out) {
    if (pos_ + 4 > s_.size()) return fail("short \\u escape");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      // Each digit shifts the earlier ones up four bits, so "00e9" gives 0xE9.
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return fail("bad \\u escape");
    }
    *out = v;
    return true;
  }

  // The lead byte carries the length mark and the top bits, each later byte six more: 0xE9 becomes
  // 0xC3 0xA9.
  static void put_utf8(std::string* s, unsigned cp) {
    if (cp < 0x80) {
      s->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s->push_back(static_cast<char>(0xC0 | cp >> 6));
      s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s->push_back(static_cast<char>(0xE0 | cp >> 12));
      s->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s->push_back(static_cast<char>(0xF0 | cp >> 18));
      s->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      s->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool string(std::string* out) {
    ++pos_;  // opening quote
    for (;;) {
      if (at_end()) return fail("unterminated string");
      // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and fail the control
      // character test below.
      unsigned char c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return fail("control character in string");
      if (c != '\\') { out->push_back(static_cast<char>(c)); continue; }
      if (at_end()) return fail("unterminated escape");
      char e = s_[pos_++];
      switch (e) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          unsigned cp;
          if (!hex4(&cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned lo;
            if (s_.compare(pos_, 2, "\\u") != 0) return fail("lone surrogate");
            pos_ += 2;
            if (!hex4(&lo) || lo < 0xDC00 || lo > 0xDFFF) return fail("bad surrogate pair");
            // Each half gives ten bits: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("lone surrogate");
          }
          put_utf8(out, cp);
          break;
        }
        default: return fail("bad escape");
      }
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool number(JsonValue* out) {
    size_t start = pos_;
    if (peek() == '-') ++pos_;
    // A leading zero ends the integer part, so "01" stops after the 0 and the caller rejects the 1
    // that is left.
    if (peek() == '0') {
      ++pos_;
    } else if (digit(peek())) {
      while (digit(peek())) ++pos_;
    } else {
      return fail("unexpected character");
    }
    if (peek() == '.') {
      ++pos_;
      if (!digit(peek())) return fail("bad fraction");
      while (digit(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!digit(peek())) return fail("bad exponent");
      while (digit(peek())) ++pos_;
    }
    out->type = JsonValue::Type::Number;
    // The spelling is kept because a double cannot hold every long integer or decimal exactly.
    out->text = s_.substr(start, pos_ - start);
    out->number = strtod(out->text.c_str(), nullptr);
    return true;
  }
};

}  // namespace

// Clears *out first, since the parser appends to members, items and text and would otherwise add
// to an earlier result.
bool json_parse(const std::string& doc, JsonValue* out, std::string* error) {
  *out = JsonValue{};
  return Parser(doc).document(out, error);
}

}  // namespace kit
