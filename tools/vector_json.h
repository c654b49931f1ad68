// A small JSON reader for the per-instruction test vectors (one object per line): objects,
// arrays, integers, strings, true/false/null. Shared by the conformance runners.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace vectors {

struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  int64_t num = 0;
  std::string str;
  std::vector<Json> items;                               // array
  std::vector<std::pair<std::string, Json>> members;     // object, in order

  const Json* get(const std::string& key) const {
    for (const auto& m : members)
      if (m.first == key) return &m.second;
    return nullptr;
  }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}

  bool parse(Json& out) {
    if (!value(out, 0)) return false;
    ws();
    return pos_ == s_.size();
  }

 private:
  void ws() {
    while (pos_ < s_.size() && isspace((unsigned char)s_[pos_])) pos_++;
  }
  bool lit(const char* w) {
    size_t n = strlen(w);
    if (s_.compare(pos_, n, w) != 0) return false;
    pos_ += n;
    return true;
  }
  bool value(Json& out, int depth) {
    if (depth > 64) return false;
    ws();
    if (pos_ >= s_.size()) return false;
    char ch = s_[pos_];
    if (ch == '{') {
      out.kind = Json::kObject;
      pos_++;
      ws();
      if (pos_ < s_.size() && s_[pos_] == '}') {
        pos_++;
        return true;
      }
      for (;;) {
        ws();
        Json key;
        if (pos_ >= s_.size() || s_[pos_] != '"' || !string(key.str)) return false;
        ws();
        if (pos_ >= s_.size() || s_[pos_] != ':') return false;
        pos_++;
        Json v;
        if (!value(v, depth + 1)) return false;
        out.members.emplace_back(std::move(key.str), std::move(v));
        ws();
        if (pos_ < s_.size() && s_[pos_] == ',') {
          pos_++;
          continue;
        }
        if (pos_ < s_.size() && s_[pos_] == '}') {
          pos_++;
          return true;
        }
        return false;
      }
    }
    if (ch == '[') {
      out.kind = Json::kArray;
      pos_++;
      ws();
      if (pos_ < s_.size() && s_[pos_] == ']') {
        pos_++;
        return true;
      }
      for (;;) {
        Json v;
        if (!value(v, depth + 1)) return false;
        out.items.push_back(std::move(v));
        ws();
        if (pos_ < s_.size() && s_[pos_] == ',') {
          pos_++;
          continue;
        }
        if (pos_ < s_.size() && s_[pos_] == ']') {
          pos_++;
          return true;
        }
        return false;
      }
    }
    if (ch == '"') {
      out.kind = Json::kString;
      return string(out.str);
    }
    if (lit("null")) {
      out.kind = Json::kNull;
      return true;
    }
    if (lit("true")) {
      out.kind = Json::kBool;
      out.num = 1;
      return true;
    }
    if (lit("false")) {
      out.kind = Json::kBool;
      return true;
    }
    return number(out);
  }
  bool string(std::string& out) {
    pos_++;  // opening quote
    while (pos_ < s_.size()) {
      char ch = s_[pos_++];
      if (ch == '"') return true;
      if (ch == '\\') {
        if (pos_ >= s_.size()) return false;
        char e = s_[pos_++];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'u':
            if (pos_ + 4 > s_.size()) return false;
            out += '?';  // names are for humans; no need to decode
            pos_ += 4;
            break;
          default: out += e; break;
        }
      } else {
        out += ch;
      }
    }
    return false;
  }
  bool number(Json& out) {
    size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') pos_++;
    size_t digits = pos_;
    while (pos_ < s_.size() && isdigit((unsigned char)s_[pos_])) pos_++;
    if (pos_ == digits || pos_ - digits > 18) return false;  // integers only, no overflow
    if (pos_ < s_.size() && (s_[pos_] == '.' || s_[pos_] == 'e' || s_[pos_] == 'E')) return false;
    out.kind = Json::kNumber;
    out.num = strtoll(s_.c_str() + start, nullptr, 10);
    return true;
  }

  const std::string& s_;
  size_t pos_ = 0;
};

// A case's listed memory: (address, byte) pairs in the vectors' order, repeats kept.
using Ram = std::vector<std::pair<uint32_t, uint32_t>>;

// One register of a case's state: its key, where it goes and its largest value.
struct Field {
  const char* key;
  uint32_t* dst;
  int64_t max;
};

// A state object: every field a number in 0..max, and "ram" a list of [address, byte] pairs with
// addresses up to max_address. False when anything is missing or out of range.
inline bool read_state(const Json* j, std::initializer_list<Field> fields, int64_t max_address, Ram& ram) {
  if (!j || j->kind != Json::kObject) return false;
  for (const Field& f : fields) {
    const Json* v = j->get(f.key);
    if (!v || v->kind != Json::kNumber || v->num < 0 || v->num > f.max) return false;
    *f.dst = (uint32_t)v->num;
  }
  const Json* list = j->get("ram");
  if (!list || list->kind != Json::kArray) return false;
  for (const Json& pair : list->items) {
    if (pair.kind != Json::kArray || pair.items.size() != 2) return false;
    const Json& a = pair.items[0];
    const Json& v = pair.items[1];
    if (a.kind != Json::kNumber || v.kind != Json::kNumber) return false;
    if (a.num < 0 || a.num > max_address || v.num < 0 || v.num > 0xFF) return false;
    ram.emplace_back((uint32_t)a.num, (uint32_t)v.num);
  }
  return true;
}

// One case line: its "initial" and "final" states through read(const Json*, State&), the length of
// its "cycles" list and its "name" (name is left as it is when the case has none). False when the
// line is not such an object.
template <class State, class ReadState>
bool read_case(const std::string& line, ReadState read, State& initial, State& final_state, size_t& cycles,
               std::string& name) {
  Json j;
  if (!JsonReader(line).parse(j) || j.kind != Json::kObject || !read(j.get("initial"), initial) ||
      !read(j.get("final"), final_state))
    return false;
  const Json* c = j.get("cycles");
  if (!c || c->kind != Json::kArray) return false;
  cycles = c->items.size();
  const Json* nm = j.get("name");
  if (nm && nm->kind == Json::kString) name = nm->str;
  return true;
}

// Per-file and total tallies of a runner.
struct Counts {
  int run = 0, passed = 0, failed = 0, excluded = 0;
};

inline std::string hex(uint32_t v, int w) {
  char b[16];
  snprintf(b, sizeof b, "%0*X", w, v);
  return b;
}

// The runner's ".jsonl" files in name order; false (after saying so) when the folder is absent.
inline bool list_vector_files(const char* runner, const std::string& folder,
                              std::vector<std::filesystem::path>& files) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    printf("%s: no vector folder at %s, skipping\n", runner, folder.c_str());
    return false;
  }
  for (const auto& de : std::filesystem::directory_iterator(folder, ec))
    if (de.is_regular_file() && de.path().extension() == ".jsonl") files.push_back(de.path());
  std::sort(files.begin(), files.end());
  return true;
}

}  // namespace vectors
