// The translation table reader on real files: what each line form adds to the record, the two
// messages it can give with their line numbers, and the value forms that refuse silently.
#include "mods/xlate/translation_table.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/temp_dir.h"

namespace {
using Corvane::Xlate::Bytes;
using Corvane::Xlate::Patch;
using Corvane::Xlate::State;

// Gives two lowercase digits per byte with no separators, high half first, so 0x1b becomes "1b".
// Expected strings must use this form however the table file spelled the hex: "0a 1B-ff" is
// compared as 0a1bff.
std::string Hex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// One line per record, in the record's order; empty fields are left out.
std::string Describe(const char* list, const Patch& p) {
  // The address is printed in decimal whatever base the file used, so 0x1f appears as @31. A patch
  // whose address was never accepted prints as @0.
  std::string out = std::string(list) + " " + p.kind + " @" + std::to_string(p.address);
  if (!p.source.empty()) out += " src=" + Hex(p.source);
  // Bytes and text for one language are held apart, so both can appear on the same line, bytes
  // first whatever the order in the file.
  for (const auto& [lang, bytes] : p.language_bytes) out += " " + lang + "_hex=" + Hex(bytes);
  for (const auto& [lang, text] : p.language_text) out += " " + lang + "='" + text + "'";
  // Either half of a guard is enough to print it; only address 0 together with no bytes counts as
  // no guard.
  if (p.guard_address || !p.guard.empty()) out += " guard@" + std::to_string(p.guard_address) + "=" + Hex(p.guard);
  return out + "\n";
}

// Groups the output by list, not by file order: default, fallbacks, glyphs, then rom, ram and vram
// patches. A case that mixes sections must write its expected text in this order.
std::string Describe(const State& st) {
  std::string out;
  // "en" is left out, so an untouched State describes as an empty string. A file that sets "en"
  // explicitly would look the same as one that sets nothing.
  if (st.default_language != "en") out += "default=" + st.default_language + "\n";
  for (const auto& [from, to] : st.fallbacks) out += "fallback " + from + "->" + to + "\n";
  for (const auto& g : st.glyphs) out += "glyph '" + g.text + "'=" + Hex(g.bytes) + "\n";
  for (const auto& p : st.rom_patches) out += Describe("rom", p);
  for (const auto& p : st.ram_patches) out += Describe("ram", p);
  for (const auto& p : st.vram_patches) out += Describe("vram", p);
  return out;
}

struct Parsed {
  bool ok;
  std::string error;
  std::string table;
};

// Each call uses a new folder and a new State, so no case sees another's records. The write is
// checked with EXPECT because gtest's ASSERT macros need a function returning void.
Parsed Parse(const std::string& text) {
  kit::TempDir dir("xlate_table");
  const std::string path = dir.file("translation.toml");
  EXPECT_TRUE(kit::WriteFile(path, text));
  State st;
  std::string error;
  bool ok = Corvane::Xlate::parse_table(path, st, error);
  // The record is described even when parsing fails, which lets a case check what was stored
  // before the bad line.
  return {ok, error, Describe(st)};
}

struct Case {
  const char* name;
  std::string text;
  bool ok;
  const char* error;
  const char* table;
};

// gtest finds this by argument-dependent lookup; without it a failing parameter would be printed
// as raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Must stay above kCases, whose entries read it during initialization: globals in one source file
// are initialized from top to bottom.
const std::string kBom = "\xEF\xBB\xBF";

// A refused value does not fail the parse. After address = 5, the line address = 4294967296 leaves
// 5 in place and ok true, while source_hex = "abc", with its odd digit count, ends up as a text
// under the key source_hex. Error line numbers count blank and comment lines: in the CR LF case
// oops is the sixth line.
const Case kCases[] = {
    {"only comments and blanks", "# c\n\n   \n\t# x\n", true, "", ""},
    {"rom patch with english bytes and text",
     "schema = 1\ndefault_lang = \"pt\"\n[[rom_patch]]\naddress = 0x1f\nsource_hex = \"0a 1B-ff\"\nen_hex = "
     "\"41:42_43\"\nes = \"Hola\"\n",
     true, "", "default=pt\nrom rom_patch @31 src=0a1bff en_hex=414243 es='Hola'\n"},
    {"section names map to their lists",
     "[[ram_patch]]\naddr = 1\n[[entry]]\naddr = 2\n[[glyph_label]]\naddr = 3\n[[vram_patch]]\naddr = 4\n"
     "guard_address = 0x10\nguard_hex = \"ff\"\n[[other]]\naddr = 5\n",
     true, "",
     "ram ram_patch @1\nram entry @2\nram glyph_label @3\nvram vram_patch @4 guard@16=ff\n"},
    {"blanks around a header's name", "[[  rom_patch  ]]\naddress = 7\n", true, "", "rom rom_patch @7\n"},
    {"an empty header returns to top-level keys", "[[rom_patch]]\n[[  ]]\ndefault_lang = \"de\"\n", true, "",
     "default=de\nrom rom_patch @0\n"},
    {"address of 2^32 is refused", "[[rom_patch]]\naddress = 5\naddress = 4294967296\n", true, "",
     "rom rom_patch @5\n"},
    {"address of 2^32 - 1 is kept", "[[rom_patch]]\naddress = 0xFFFFFFFF\n", true, "", "rom rom_patch @4294967295\n"},
    {"address with trailing letters", "[[rom_patch]]\naddress = 12x\n", true, "", "rom rom_patch @0\n"},
    {"bare 0x is no number", "[[rom_patch]]\naddress = 0x\n", true, "", "rom rom_patch @0\n"},
    {"quoted address becomes a language text", "[[rom_patch]]\naddress = \"12\"\n", true, "",
     "rom rom_patch @0 address='12'\n"},
    {"odd hex leaves the source and falls to a text", "[[rom_patch]]\nsource_hex = \"abc\"\n", true, "",
     "rom rom_patch @0 source_hex='abc'\n"},
    {"bad hex under a language falls to a text", "[[rom_patch]]\nen_hex = \"zz\"\n", true, "",
     "rom rom_patch @0 en_hex='zz'\n"},
    {"later line for a language replaces it", "[[rom_patch]]\nen = \"a\"\nen = \"b\"\nen_hex = \"01\"\nen_hex = \"02\"\n",
     true, "", "rom rom_patch @0 en_hex=02 en='b'\n"},
    {"glyph with only char disappears",
     "[[glyph]]\nchar = \"A\"\n[[glyph]]\nutf8 = \"\xC3\xA9\"\nbytes_hex = \"80\"\n[[glyph]]\nhex = \"81\"\n", true, "",
     "glyph '\xC3\xA9'=80\n"},
    {"fallback keys", "fallback_pt = \"es\"\nes_fallback = \"en\"\n_fallback = \"x\"\nfallback_pt = \"en\"\n", true, "",
     "fallback es->en\nfallback pt->en\n"},
    {"top-level key inside a patch is a language text", "[[rom_patch]]\ndefault_lang = \"fr\"\n", true, "",
     "rom rom_patch @0 default_lang='fr'\n"},
    {"hash inside quotes stays, after them it is a comment",
     "[[rom_patch]]\nen = \"a#b\" # note\npt = \"q\\\"#\" # x\n", true, "", "rom rom_patch @0 en='a#b' pt='q\"#'\n"},
    {"escapes and a bad escape", "[[rom_patch]]\nen = \"a\\tb\\\\\"\nes = \"\\q\"\nfr = \"x\\\"\n", true, "",
     "rom rom_patch @0 en='a\tb\\'\n"},
    {"unescaped inner quote is text", "[[rom_patch]]\nen = \"a\"b\"\n", true, "", "rom rom_patch @0 en='a\"b'\n"},
    {"a further equals sign belongs to the value", "[[rom_patch]]\nen = \"a=b\"\n", true, "",
     "rom rom_patch @0 en='a=b'\n"},
    {"single brackets are an invalid line", "\n[rom_patch]\n", false, "invalid translation line 2", ""},
    {"single brackets with a value are a key", "[rom_patch] = 1\n", true, "", ""},
    {"what was read before a bad line stays", "[[rom_patch]]\naddress = 3\nnonsense\n[[rom_patch]]\n", false,
     "invalid translation line 3", "rom rom_patch @3\n"},
    {"byte-order mark before a header fails at line 1", kBom + "[[rom_patch]]\n", false, "invalid translation line 1",
     ""},
    {"byte-order mark before a key hides the key", kBom + "default_lang = \"de\"\n", true, "", ""},
    {"CR LF lines count the same", "a = 1\r\n\r\n# c\r\n[[rom_patch]]\r\naddress = 9\r\noops\r\n", false,
     "invalid translation line 6", "rom rom_patch @9\n"},
    {"last line without a line feed", "[[rom_patch]]\naddress = 9", true, "", "rom rom_patch @9\n"},
};

class TranslationTable : public ::testing::TestWithParam<Case> {};

TEST_P(TranslationTable, ReadsTheFileIntoTheRecord) {
  const Case& c = GetParam();
  Parsed p = Parse(c.text);
  EXPECT_EQ(p.ok, c.ok);
  // The left side is a std::string, so this compares characters, not pointers. Successful cases
  // expect "", which also proves that no message was left behind.
  EXPECT_EQ(p.error, c.error);
  EXPECT_EQ(p.table, c.table);
}

// gtest accepts only letters, digits and underscores here and needs unique names, so "2^32 - 1"
// turns into 2_32___1. Two case names differing only in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Lines, TranslationTable, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  // The cast matters because isalnum is undefined for negative char values other than EOF.
  for (char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

TEST(TranslationTableFile, MissingFileNamesThePath) {
  kit::TempDir dir("xlate_table");
  State st;
  std::string error;
  // The folder is never created, so the open must fail, and its non-ASCII name has to come back
  // byte for byte in the message.
  const std::string path = dir.file("caf\xC3\xA9/translation.toml");
  EXPECT_FALSE(Corvane::Xlate::parse_table(path, st, error));
  EXPECT_EQ(error, "cannot open translation table: " + path);
}

TEST(TranslationTableFile, AppendsWithoutClearing) {
  kit::TempDir dir("xlate_table");
  const std::string path = dir.file("t.toml");
  ASSERT_TRUE(kit::WriteFile(path, "[[rom_patch]]\naddress = 1\n"));
  State st;
  std::string error;
  ASSERT_TRUE(Corvane::Xlate::parse_table(path, st, error));
  // The same State goes in twice and ends with two patches, so a caller that reloads a table has
  // to pass a fresh State to avoid duplicates.
  ASSERT_TRUE(Corvane::Xlate::parse_table(path, st, error));
  EXPECT_EQ(st.rom_patches.size(), 2u);
}

struct NumberCase {
  const char* text;
  bool ok;
  uint32_t value;
};

TEST(TranslationTableValues, NumbersAreWholeAndBelowTwoToThe32) {
  // 4294967296 is 2^32, one past the largest value accepted. 18446744073709551616 is 2^64, which
  // no longer fits even a 64-bit integer and must be refused too. Outer blanks are allowed, as in
  // " 17 ", but not inner ones, as in "1 2".
  const NumberCase cases[] = {
      {"8192", true, 8192},         {"0x2000", true, 0x2000},          {"0X2000", true, 0x2000},
      {" 17 ", true, 17},           {"4294967295", true, 0xFFFFFFFF},  {"4294967296", false, 0},
      {"0x100000000", false, 0},    {"18446744073709551616", false, 0}, {"", false, 0},
      {"0x", false, 0},             {"12x", false, 0},                 {"1 2", false, 0},
      {"\"12\"", false, 0},         {"0x1g", false, 0},                {"-1", true, 0xFFFFFFFF},
      {"+5", true, 5},              {"-", false, 0},                   {"0x-5", false, 0},
  };
  for (const NumberCase& c : cases) {
    uint32_t value = 0;
    EXPECT_EQ(Corvane::Xlate::parse_u32(c.text, value), c.ok) << c.text;
    // For refused input only the return value is checked; the 0 in those rows is a placeholder,
    // not a promise about the output.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

}  // namespace
