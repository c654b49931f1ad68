// A small strict JSON reader for checking the report fragments the system writes.
#pragma once

#include <string>
#include <vector>

namespace kit {

struct JsonValue {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // string value, or the number exactly as written
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;  // in document order

  // Member by key (first match), or null when absent or not an object.
  const JsonValue* get(const std::string& key) const;
};

// Parses one whole document (RFC 8259: no trailing commas, no comments, only whitespace around).
// Returns false and sets *error (when given) to a message with the byte offset.
bool json_parse(const std::string& doc, JsonValue* out, std::string* error = nullptr);

}  // namespace kit
