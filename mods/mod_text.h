// Lexer shared by the mod files (manifest.toml, state.toml, translation.toml): comment removal,
// trimming, key = value splitting and the value parsers. The format is a small TOML subset read by
// hand: no TOML library reads it the same way (repeated keys, top-level keys after a header).
// Bytes are classified as unsigned char, never through the C library's locale.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

namespace Corvane {

// Space, tab, LF, VT, FF, CR: white space of the C locale.
bool is_space(unsigned char c);
// Removes leading and trailing C-locale white space.
std::string_view trim(std::string_view text);
// Cuts the line at the first "#" outside a double-quoted string (a backslash inside a string
// skips the byte after it).
std::string_view strip_comment(std::string_view line);
// Splits "key = value" at the first "="; both parts trimmed. False when there is no "=".
bool split_key_value(std::string_view line, std::string_view* key, std::string_view* value);
// Reads the next line up to LF (the LF dropped, a CR left for trimming). False at end of input.
bool read_line(std::istream& in, std::string* line);

// "..." with the escapes \" \\ \n \r \t; any other escape, or one that would use the closing
// quote, fails. A quote inside without a backslash is kept as it is.
bool parse_string(std::string_view raw, std::string* out);
// Optional sign and decimal digits, the whole trimmed text, within the signed 64-bit range.
bool parse_int(std::string_view raw, int64_t* out);
// Exactly "true" or "false" after trimming.
bool parse_bool(std::string_view raw, bool* out);
// Double-quoted text that parse_string reads back byte for byte.
std::string quote_toml(std::string_view text);

}  // namespace Corvane
