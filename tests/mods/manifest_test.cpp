// The manifest reader on real files: every message it can give, the records it fills, and the
// shared value parsers (option ranges across the whole 64-bit span, string quoting).
#include "mods/mod_package.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "kit/temp_dir.h"
#include "mods/mod_text.h"

namespace {

const std::string kSha(64, 'a');
// The first line with its line end is 19 characters long. Cases that drop or replace
// format_version use substr(19), so that line must stay first and keep its length.
const std::string kHead = "format_version = 1\nid = \"demo\"\nversion = \"1.0\"\nname = \"Demo\"\n";
// Built from kSha, which therefore has to be defined above it: constants in one file are
// initialised in order of definition. The digest is lowercase hex because the reader refuses
// uppercase.
const std::string kBody = "[[target]]\ngame_id = \"dorvak\"\nrom_sha256 = \"" + kSha +
                          "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n";
// Head on lines 1-4, target on 5-7, feature on 8-10; tails start on line 11.
std::string WithTail(const std::string& tail) { return kHead + kBody + tail; }
// Repeats the head with another id, so a change to kHead belongs here too. The id is inserted
// without escaping.
std::string WithId(const std::string& id) {
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"1.0\"\nname = \"Demo\"\n" + kBody;
}
std::string IntOption(const std::string& range) {
  return WithTail("[[option]]\nfeature = \"main\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\n" + range);
}

struct Read {
  bool ok = false;
  std::string error;
  Corvane::Package pkg;
};

// Goes through a real file in a new folder, with a new package and an empty error text each time,
// so nothing carries over from one case to the next.
Read ReadText(const std::string& text) {
  kit::TempDir dir("manifest");
  std::string path = dir.file("manifest.toml");
  EXPECT_TRUE(kit::WriteFile(path, text));
  Read r;
  r.ok = Corvane::read_manifest(path, &r.pkg, &r.error);
  return r;
}

// Also the answer when the package id is present but malformed, or when no target is given, and
// not just for absent keys.
const std::string kMissing = "manifest is missing required package fields";
const std::string kSelectFail = "invalid or unsupported manifest field ";

TEST(Manifest, EveryMessageAndRecord) {
  using Check = std::function<void(const Corvane::Package&)>;
  // Line numbers in the expected errors count blank and comment lines: after the ten lines of head
  // and body, an empty line is 11, a comment 12 and "[feature]" 13. Neighbouring rows often show
  // both sides of one rule: an id of 96 bytes passes and one of 97 does not, and a plugin must
  // come after its feature while an option may name a later one.
  const struct {
    const char* name;
    std::string text;
    std::string error;  // empty: the read succeeds
    // Called for successful reads only; null means that the result of the read is all there is to
    // check.
    Check check;
  } cases[] = {
      {"minimal", WithTail(""), "",
       [](const Corvane::Package& p) {
         EXPECT_EQ(p.id, "demo");
         // ASSERT returns from this function when the count is wrong, before the first element is
         // indexed.
         ASSERT_EQ(p.features.size(), 1u);
         // The file names no group, so this is the default for features. Options differ: theirs
         // stays empty.
         EXPECT_EQ(p.features[0].group, "General");
         EXPECT_EQ(p.targets[0].rom_sha256, std::string(64, 'a'));
       }},
      {"hash inside a string, comment after it", kHead + "author = \"A # B\" # trailing\n" + kBody, "",
       [](const Corvane::Package& p) { EXPECT_EQ(p.author, "A # B"); }},
      {"escaped quote and hash after it stay in the string", kHead + "author = \"a\\\"#b\"\n" + kBody, "",
       [](const Corvane::Package& p) { EXPECT_EQ(p.author, "a\"#b"); }},
      {"unknown escape", kHead + "author = \"\\q\"\n" + kBody, kSelectFail + "'author' on line 5", nullptr},
      {"lone backslash before the closing quote", kHead + "author = \"x\\\"\n" + kBody,
       kSelectFail + "'author' on line 5", nullptr},
      {"repeated key takes the later value", kHead + "author = \"one\"\nauthor = \"two\"\n" + kBody, "",
       [](const Corvane::Package& p) { EXPECT_EQ(p.author, "two"); }},
      {"top-level key after a header joins that record", WithTail("[[feature]]\nname = \"Second\"\nid = \"second\"\n"), "",
       [](const Corvane::Package& p) {
         // The second feature gives its name before its id, so key order inside a record is free.
         // Its id must not overwrite the package's, which uses the same key before the first
         // header.
         ASSERT_EQ(p.features.size(), 2u);
         EXPECT_EQ(p.id, "demo");
         EXPECT_EQ(p.features[1].id, "second");
       }},
      {"blanks inside the double brackets", WithTail("[[ feature ]]\nid = \"x\"\nname = \"X\"\n"), "",
       [](const Corvane::Package& p) { EXPECT_EQ(p.features.size(), 2u); }},
      {"capitalised section", WithTail("[[Feature]]\n"), "unsupported manifest section [[Feature]]", nullptr},
      {"single brackets", WithTail("\n# comment\n[feature]\n"), "invalid manifest line 13", nullptr},
      {"line without equals", WithTail("junk\n"), "invalid manifest line 11", nullptr},
      {"unknown key", WithTail("colour = \"red\"\n"), kSelectFail + "'colour' on line 11", nullptr},
      {"format_version 2", "format_version = 2\n" + kHead.substr(19) + kBody, kSelectFail + "'format_version' on line 1",
       nullptr},
      {"format_version as a string", "format_version = \"1\"\n" + kHead.substr(19) + kBody,
       kSelectFail + "'format_version' on line 1", nullptr},
      {"no format_version", kHead.substr(19) + kBody, kMissing, nullptr},
      {"resolver other than declarative", kHead + "resolver = \"greedy\"\n" + kBody, kSelectFail + "'resolver' on line 5",
       nullptr},
      {"resolver declarative, save_compatibility any", kHead + "resolver = \"declarative\"\nsave_compatibility = \"x\"\n" + kBody,
       "", nullptr},
      {"id of 96 bytes", WithId(std::string(96, 'a')), "", nullptr},
      {"id of 97 bytes", WithId(std::string(97, 'a')), kMissing, nullptr},
      {"id with an uppercase letter", WithId("Demo"), kMissing, nullptr},
      {"id starting with a dot", WithId(".demo"), kMissing, nullptr},
      {"id ending with a dot", WithId("demo."), kMissing, nullptr},
      {"id with a dot inside, digits, dash and underscore", WithId("a.b-c_9"), "", nullptr},
      {"no target", kHead + "[[feature]]\nid = \"main\"\nname = \"Main\"\n", kMissing, nullptr},
      {"uppercase digest", kHead + "[[target]]\ngame_id = \"g\"\nrom_sha256 = \"" + std::string(64, 'A') +
           "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n",
       "manifest has an invalid target", nullptr},
      {"duplicate feature", WithTail("[[feature]]\nid = \"main\"\nname = \"Again\"\n"),
       "manifest has an invalid or duplicate feature", nullptr},
      {"feature without name", WithTail("[[feature]]\nid = \"other\"\n"), "manifest has an invalid or duplicate feature",
       nullptr},
      {"boolean True", WithTail("[[feature]]\nid = \"x\"\nname = \"X\"\ndefault_enabled = True\n"),
       kSelectFail + "'default_enabled' on line 14", nullptr},
      {"plugin after its feature", WithTail("[[plugin]]\nfeature = \"main\"\nid = \"p.one\"\n[[plugin]]\nfeature = \"main\"\nid = \"p.one\"\n"),
       "", [](const Corvane::Package& p) { EXPECT_EQ(p.features[0].plugins, (std::vector<std::string>{"p.one", "p.one"})); }},
      {"plugin before its feature", kHead + "[[target]]\ngame_id = \"g\"\nrom_sha256 = \"" + kSha +
           "\"\n[[plugin]]\nfeature = \"main\"\nid = \"p\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n",
       "plugin has an invalid feature or id", nullptr},
      {"plugin with an invalid id at the end of the file", WithTail("[[plugin]]\nfeature = \"main\"\nid = \"P\"\n"),
       "plugin has an invalid feature or id", nullptr},
      {"plugin record without keys", WithTail("[[plugin]]\n"), "", nullptr},
      {"choice before any option", WithTail("[[option.choice]]\n"), "option.choice appears before option", nullptr},
      {"option with no type is boolean false", WithTail("[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\n"), "",
       [](const Corvane::Package& p) {
         // With neither type nor default in the file, the option still ends up with a usable
         // boolean value.
         EXPECT_EQ(p.options[0].type, kOptionBoolean);
         // Defaults are kept as text whatever the option's type, so the boolean is the word
         // "false" and an integer written 007 is stored as "7".
         EXPECT_EQ(p.options[0].default_, "false");
         EXPECT_EQ(p.options[0].group, "");
       }},
      {"option naming a later feature",
       WithTail("[[option]]\nfeature = \"late\"\nid = \"o\"\nlabel = \"O\"\n[[feature]]\nid = \"late\"\nname = \"L\"\n"), "",
       nullptr},
      {"duplicate option", WithTail("[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\n[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\n"),
       "manifest has an invalid option", nullptr},
      {"option of an unknown feature", WithTail("[[option]]\nfeature = \"none\"\nid = \"o\"\nlabel = \"O\"\n"),
       "manifest has an invalid option", nullptr},
      {"unknown option type", WithTail("[[option]]\ntype = \"float\"\n"), kSelectFail + "'type' on line 12", nullptr},
      {"boolean option with a string default", WithTail("[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"Sound\"\ndefault = \"yes\"\n"),
       "Sound must be true or false", nullptr},
      {"0..10 step 5 with default 7", IntOption("min = 0\nmax = 10\nstep = 5\ndefault = 7\n"),
       "Speed is outside its allowed range", nullptr},
      {"0..10 step 5 with default 10", IntOption("min = 0\nmax = 10\nstep = 5\ndefault = 10\n"), "", nullptr},
      {"integer default 007 stored as 7", IntOption("min = 0\nmax = 10\nstep = 1\ndefault = 007\n"), "",
       [](const Corvane::Package& p) { EXPECT_EQ(p.options[0].default_, "7"); }},
      {"integer option without a default", IntOption("min = 0\nmax = 10\n"), "Speed is outside its allowed range", nullptr},
      {"step 0 refuses everything", IntOption("min = 0\nmax = 10\nstep = 0\ndefault = 0\n"),
       "Speed is outside its allowed range", nullptr},
      {"whole 64-bit range", IntOption("min = -9223372036854775808\nmax = 9223372036854775807\nstep = 1\ndefault = 9223372036854775807\n"),
       "", nullptr},
      {"integer beyond 64 bits", IntOption("max = 9223372036854775808\n"), kSelectFail + "'max' on line 16", nullptr},
      {"choice default names a choice",
       WithTail("[[option]]\nfeature = \"main\"\nid = \"c\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"b\"\n"
                "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n"),
       "", [](const Corvane::Package& p) { EXPECT_EQ(p.options[0].choices.size(), 2u); }},
      {"choice default unknown",
       WithTail("[[option]]\nfeature = \"main\"\nid = \"c\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"z\"\n"
                "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n"),
       "Mode has an unknown choice", nullptr},
      {"choice without a label",
       WithTail("[[option]]\nfeature = \"main\"\nid = \"c\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"a\"\n"
                "[[option.choice]]\nvalue = \"a\"\n"),
       "choice option has no valid choices", nullptr},
      {"resource size 0", WithTail("[[resource]]\nsize = 0\n"), kSelectFail + "'size' on line 12", nullptr},
      {"resource defaults: file, n64, folder",
       WithTail("[[resource]]\nfeature = \"main\"\nid = \"f\"\nlabel = \"F\"\nsize = 12\n"
                "[[external_rom]]\nfeature = \"main\"\nid = \"rom\"\nlabel = \"R\"\nformat = \"n64\"\nrequired = false\n"
                "[[resource]]\nfeature = \"main\"\nid = \"pack\"\nlabel = \"P\"\nformat = \"folder\"\n"),
       "", [](const Corvane::Package& p) {
         // Sections [[resource]] and [[external_rom]] fill one list in file order, so the ROM is
         // element 1 between the two resources. That shared list is also why a later row finds a
         // duplicate id across the two kinds of section.
         ASSERT_EQ(p.resources.size(), 3u);
         // No format is given, so the record counts as a file and gets a pattern that matches
         // everything.
         EXPECT_EQ(p.resources[0].file_patterns, "*");
         EXPECT_EQ(p.resources[0].file_description, "Owner resource");
         EXPECT_EQ(p.resources[0].size, 12);
         // Resources are required unless the file says otherwise; the ROM below turns it off with
         // required = false.
         EXPECT_TRUE(p.resources[0].required);
         // The n64 format brings its own patterns and description, although the file gives
         // neither.
         EXPECT_EQ(p.resources[1].file_patterns, "*.z64,*.v64,*.n64");
         EXPECT_EQ(p.resources[1].file_description, "Nintendo 64 ROM");
         EXPECT_FALSE(p.resources[1].required);
         // A folder is picked as a whole, so it gets no file patterns and no description.
         EXPECT_EQ(p.resources[2].file_patterns, "");
         EXPECT_EQ(p.resources[2].file_description, "");
         EXPECT_TRUE(Corvane::resource_is_directory(p.resources[2]));
       }},
      {"duplicate resource", WithTail("[[resource]]\nfeature = \"main\"\nid = \"f\"\nlabel = \"F\"\n[[external_rom]]\nfeature = \"main\"\nid = \"f\"\nlabel = \"G\"\n"),
       "manifest has an invalid resource", nullptr},
      {"resource with a bad sha1", WithTail("[[resource]]\nfeature = \"main\"\nid = \"f\"\nlabel = \"F\"\nnormalized_sha1 = \"abc\"\n"),
       "manifest has an invalid resource sha1", nullptr},
      {"CR LF line ends", [] {
         // The unquoted true ends its line. A carriage return left on the value would make it
         // something other than a boolean, so this option proves that the reader removes it.
         std::string t = WithTail("[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\ndefault = true\n");
         std::string crlf;
         // Both branches have to be std::string, because a line feed turns into two characters and
         // any other character stays one.
         for (char c : t) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }(), "", [](const Corvane::Package& p) {
         EXPECT_EQ(p.name, "Demo");
         EXPECT_EQ(p.options[0].default_, "true");
       }},
      {"byte-order mark", "\xEF\xBB\xBF" + WithTail(""), kSelectFail + "'\xEF\xBB\xBF" "format_version' on line 1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Read r = ReadText(c.text);
    EXPECT_EQ(r.ok, c.error.empty());
    // Compared on success too: a manifest that reads well must leave the error text empty.
    EXPECT_EQ(r.error, c.error);
    if (r.ok && c.check) c.check(r.pkg);
  }
}

TEST(Manifest, MissingFileNamesThePath) {
  kit::TempDir dir("manifest");
  Corvane::Package pkg;
  std::string error;
  // Neither the folder nor the file exists. The message has to repeat the path exactly as it was
  // passed in, folder included.
  EXPECT_FALSE(Corvane::read_manifest(dir.file("none/manifest.toml"), &pkg, &error));
  EXPECT_EQ(error, "cannot open manifest: " + dir.file("none/manifest.toml"));
}

TEST(Manifest, StaleErrorTextDoesNotHideTheMessage) {
  kit::TempDir dir("manifest");
  ASSERT_TRUE(kit::WriteFile(dir.file("m.toml"),
                             WithTail("[[option]]\nfeature = \"none\"\nid = \"o\"\nlabel = \"O\"\n")));
  Corvane::Package pkg;
  // The caller's text is not empty beforehand. A reader that filled in its message only when the
  // text was empty would leave "left over" here.
  std::string error = "left over";
  EXPECT_FALSE(Corvane::read_manifest(dir.file("m.toml"), &pkg, &error));
  EXPECT_EQ(error, "manifest has an invalid option");
}

// An integer option for the value checks. It sets no default, because the value under test is
// passed separately.
Corvane::Option Integer(int64_t min, int64_t max, int64_t step) {
  Corvane::Option o;
  o.label = "N";
  o.type = kOptionInteger;
  o.min = min;
  o.max = max;
  o.step = step;
  return o;
}

TEST(OptionValue, ChecksByType) {
  // No type is set, so these rows also rely on a new Option being boolean.
  Corvane::Option boolean;
  boolean.label = "B";
  Corvane::Option choice;
  choice.label = "C";
  choice.type = kOptionChoice;
  // Each pair is a value and its label. "A" is the label of the first choice and is still refused,
  // so it is the value that gets compared, with case.
  choice.choices = {{"a", "A"}, {"b", "B"}};
  // The full range spans 2^64 - 1, more than an int64_t can hold, so max - min or value - min in
  // signed arithmetic would overflow. Steps count from min. 2^64 - 1 divides by 3, so with step 3
  // the top is allowed and the number below it is not. With step INT64_MAX, -1 lies exactly one
  // step above the bottom and 0 one past that.
  const int64_t lo = INT64_MIN, hi = INT64_MAX;
  const struct {
    const char* name;
    Corvane::Option option;
    std::string value;
    std::string message;  // empty: accepted
  } cases[] = {
      {"true", boolean, "true", ""},
      {"True", boolean, "True", "B must be true or false"},
      {"space before true", boolean, " true", "B must be true or false"},
      {"known choice", choice, "b", ""},
      {"choice differs in case", choice, "A", "C has an unknown choice"},
      {"9 with spaces, step 3", Integer(0, 10, 3), " 9 ", ""},
      {"10, step 3", Integer(0, 10, 3), "10", "N is outside its allowed range"},
      {"9x", Integer(0, 10, 3), "9x", "N is outside its allowed range"},
      {"below min", Integer(0, 10, 1), "-1", "N is outside its allowed range"},
      {"full range, top", Integer(lo, hi, 1), "9223372036854775807", ""},
      {"full range, bottom", Integer(lo, hi, 1), "-9223372036854775808", ""},
      {"full range, step 3 at the top", Integer(lo, hi, 3), "9223372036854775807", ""},
      {"full range, step 3 one below the top", Integer(lo, hi, 3), "9223372036854775806", "N is outside its allowed range"},
      {"full range, step INT64_MAX", Integer(lo, hi, hi), "-1", ""},
      {"full range, step INT64_MAX, 0", Integer(lo, hi, hi), "0", "N is outside its allowed range"},
      {"full range, past the top", Integer(lo, hi, 1), "9223372036854775808", "N is outside its allowed range"},
      {"negative step", Integer(lo, hi, -1), "0", "N is outside its allowed range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message;
    // A row without a message is one that must be accepted, so a single field gives both the
    // expected result and the expected text.
    EXPECT_EQ(Corvane::validate_option_value(c.option, c.value, &message), c.message.empty());
    // Also checks that an accepted value writes no message.
    EXPECT_EQ(message, c.message);
  }
}

TEST(ValueParsers, StringsAndIntegers) {
  // The first and the last quote delimit the string, so a bare quote between them is taken as
  // text: "a"b" reads as a"b. When the last quote is escaped there is no closing one, and a single
  // quote mark cannot serve as both ends. Blanks around the quotes are ignored, and an unknown
  // escape refuses the whole value.
  const struct {
    const char* raw;
    bool ok;
    const char* text;
  } strings[] = {
      {"\"plain\"", true, "plain"},     {"  \"x\"  ", true, "x"},         {"\"a\\\"b\"", true, "a\"b"},
      {"\"a\"b\"", true, "a\"b"},       {"\"\\t\\n\\r\\\\\"", true, "\t\n\r\\"},
      {"\"\"", true, ""},               {"\"", false, ""},                {"x\"", false, ""},
      {"\"ab\\\"", false, ""},          {"\"\\q\"", false, ""},           {"'single'", false, ""},
  };
  for (const auto& c : strings) {
    SCOPED_TRACE(c.raw);
    std::string out;
    EXPECT_EQ(Corvane::parse_string(c.raw, &out), c.ok);
    // After a refusal the output is not looked at, so callers should not rely on what it holds.
    if (c.ok) {
      EXPECT_EQ(out, c.text);
    }
  }
  // INT64_MIN must read, although its digits without the sign are one more than INT64_MAX. The
  // refused numbers start one past each end. One sign is allowed, so "+-1" fails, as do a sign or
  // an empty text without digits.
  const struct {
    const char* raw;
    bool ok;
    int64_t value;
  } ints[] = {
      {"0", true, 0},     {"+7", true, 7},  {" -12 ", true, -12}, {"-9223372036854775808", true, INT64_MIN},
      {"", false, 0},     {"-", false, 0},  {"+-1", false, 0},    {"1e3", false, 0},
      {"9223372036854775808", false, 0},    {"-9223372036854775809", false, 0}, {"99999999999999999999", false, 0},
  };
  for (const auto& c : ints) {
    SCOPED_TRACE(c.raw);
    int64_t v = 0;
    EXPECT_EQ(Corvane::parse_int(c.raw, &v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(ValueParsers, QuotedRandomBytesReadBack) {
  // The seed is fixed and the standard defines the generator's output, so a failure comes back
  // with the same strings on every run.
  std::mt19937 rng(40);
  for (int i = 0; i < 4000; ++i) {
    // Lengths run from 0 to 47, so empty strings take part as well.
    std::string s(rng() % 48, '\0');
    // Any byte value can occur, among them zero, line feed, quote, backslash and '#', which are
    // the ones quoting has to get right.
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    std::string back;
    // quote_toml and parse_string have to be exact inverses; a byte that one escapes and the other
    // does not undo fails here or in the comparison below.
    ASSERT_TRUE(Corvane::parse_string(Corvane::quote_toml(s), &back));
    ASSERT_EQ(back, s);
    // Inside a file line the comment cut must not bite into a quoted value.
    std::string line = "k = " + Corvane::quote_toml(s) + " # c";
    // "k = " is four characters, hence substr(4). The comment has to be cut at the '#' outside the
    // quotes and not at one inside the value, and trim then removes the blank left in front of it.
    // Blanks inside the value are kept because the quotes stand around them.
    ASSERT_TRUE(Corvane::parse_string(Corvane::trim(Corvane::strip_comment(line)).substr(4), &back));
    ASSERT_EQ(back, s);
  }
}

}  // namespace
