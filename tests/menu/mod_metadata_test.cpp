// The Mods page's metadata: package archives written by a small stored-ZIP writer, and the XML and
// BML sidecars of MSU-1 packs, in temporary folders.
#include "menu/mod_metadata.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kit/temp_dir.h"
#include "stored_zip.h"

namespace {

using menu_test::zip;

// ---- Reading -------------------------------------------------------------------------------------

struct Fields {
  // An empty string means a field that is present but empty, which the marker keeps apart from an
  // absent one. No row may use a lone hyphen as a real value, since it would compare as absent.
  std::string title, author, version, description;  // "-" when absent
  bool operator==(const Fields&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Fields. Without it a failed comparison would not show the four texts.
std::ostream& operator<<(std::ostream& os, const Fields& f) {
  return os << "{" << f.title << " | " << f.author << " | " << f.version << " | " << f.description << "}";
}

const Fields kNothing{"-", "-", "-", "-"};

// Reads `path`, checking that a false result leaves every field null.
Fields read(const std::string& path) {
  // Zeroed first, so that a reader that returns false without touching the struct still leaves
  // null pointers for the checks below.
  RecompModMetadata m{};
  const bool found = RecompModMetadataRead(path.c_str(), &m);
  const auto text = [](const char* s) { return s ? std::string(s) : std::string("-"); };
  // The texts are copied into strings here because the struct is cleared before the function
  // returns.
  const Fields f{text(m.title), text(m.author), text(m.version), text(m.description)};
  // The check runs both ways: true with four absent fields fails just as false with a field set
  // does. An empty title counts as found, since "" differs from "-".
  EXPECT_EQ(found, !(f == kNothing)) << path;
  // Clearing follows a false result too, so it has to accept a struct whose fields are all null.
  // The checks after it look at the pointers it leaves behind.
  RecompModMetadataClear(&m);
  EXPECT_EQ(m.title, nullptr);
  EXPECT_EQ(m.description, nullptr);
  return f;
}

// GoogleTest builds a new fixture object for each test, so the folder and the counter start afresh
// and no test sees another's files.
class ModMetadata : public ::testing::Test {
 protected:
  std::string archive(const std::string& bytes) {
    // The counter gives each archive of a test its own path (pack1.snesmod, pack2.snesmod and so
    // on), so a row of a table never reads the bytes of the row before.
    const std::string path = dir_.file("pack" + std::to_string(++count_) + ".snesmod");
    kit::WriteFile(path, bytes);
    return path;
  }
  std::string with_manifest(const std::string& manifest) {
    // The readme comes first, so the manifest has to be found by its name and not by being the
    // first entry.
    return archive(zip({{"readme.txt", "hello"}, {"manifest.toml", manifest}}));
  }
  kit::TempDir dir_{"dorvak-metadata"};
  int count_ = 0;
};

// One fault in a key that is looked at voids the whole manifest: with an unquoted version, the
// good name before it is lost as well. A repeated key is such a fault, unlike in the sidecars,
// where the first value wins. Key names are case-sensitive, so "Name = bad" is passed over, and a
// table header ends the reading but keeps what came before it.
TEST_F(ModMetadata, ManifestKeysAreReadStrictly) {
  const struct {
    const char* name;
    // A std::string, so that a row can carry a NUL. That row gives its length, 13, because
    // construction from the bare literal would stop at the NUL and leave an unterminated string,
    // which is a different case.
    std::string manifest;
    Fields want;
  } cases[] = {
      {"all four", "# package\nname = \"Big Fix\"\nauthor = \"Ann\"\nversion = \"1.2\"\ndescription = \"Fixes\"\n",
       {"Big Fix", "Ann", "1.2", "Fixes"}},
      {"escapes and a comment", "  name = \"a\\\"b\\\\c\\td\\n\"   # shown\r\n", {"a\"b\\c\td\n", "-", "-", "-"}},
      {"other keys are not looked at", "id = 12\nName = bad\nname = \"T\"\n", {"T", "-", "-", "-"}},
      {"a table ends the keys", "author = \"Ann\"\n[package]\nname = \"T\"\n", {"-", "Ann", "-", "-"}},
      {"table before name", "[package]\nname = \"T\"\n", kNothing},
      {"unquoted version", "name = \"T\"\nversion = 1\n", kNothing},
      {"two names", "name = \"T\"\nname = \"U\"\n", kNothing},
      {"empty value", "name =\n", kNothing},
      {"unknown escape", "name = \"a\\x\"\n", kNothing},
      {"unterminated", "name = \"abc\nauthor = \"Ann\"\n", kNothing},
      {"text after the string", "name = \"T\" x\n", kNothing},
      {"NUL inside", std::string("name = \"a\0b\"\n", 13), kNothing},
      {"no field at all", "id = \"x\"\n", kNothing},
  };
  for (const auto& c : cases) EXPECT_EQ(read(with_manifest(c.manifest)), c.want) << c.name;
}

TEST_F(ModMetadata, ArchiveMustBeStoredAndWellFormed) {
  // The manifest is valid by itself, so in the rows that use it under its proper name and expect
  // nothing, the container alone is the cause.
  const std::string manifest = "name = \"T\"\n";
  const Fields title{"T", "-", "-", "-"};
  const struct {
    const char* name;
    // An end record takes at least 22 bytes, so the row of 21 is one short of any archive. Method
    // 8 in the deflated row is only a label that must be refused: the reader takes stored entries.
    std::string bytes;
    Fields want;
  } cases[] = {
      {"stored", zip({{"manifest.toml", manifest}}), title},
      {"100-byte comment", zip({{"manifest.toml", manifest}}, {std::string(100, 'c'), "", ""}), title},
      {"bytes after the comment", zip({{"manifest.toml", manifest}}, {std::string(100, 'c'), "", "xy"}), kNothing},
      {"deflated", zip({{"manifest.toml", manifest, 8}}), kNothing},
      {"local CRC differs", zip({{"manifest.toml", manifest, 0, true}}), kNothing},
      {"bytes differ from their CRC", zip({{"manifest.toml", manifest, 0, false, true}}), kNothing},
      {"directory short of the end record", zip({{"manifest.toml", manifest}}, {"", "zz", ""}), kNothing},
      {"two manifests", zip({{"manifest.toml", manifest}, {"manifest.toml", manifest}}), kNothing},
      {"no manifest", zip({{"readme.txt", manifest}}), kNothing},
      {"manifest in a folder", zip({{"a/manifest.toml", manifest}}), kNothing},
      {"empty manifest", zip({{"manifest.toml", ""}}), kNothing},
      {"not an archive", std::string(64, 'x'), kNothing},
      {"too small", std::string(21, '\0'), kNothing},
  };
  for (const auto& c : cases) EXPECT_EQ(read(archive(c.bytes)), c.want) << c.name;
  EXPECT_EQ(read(dir_.file("missing.snesmod")), kNothing);
  // On Linux a folder can be opened for reading and fails only once it is read, so this is a
  // different path from the missing file above.
  EXPECT_EQ(read(dir_.path()), kNothing) << "a folder";
}

// ---- MSU-1 pack sidecars -------------------------------------------------------------------------

class PackSidecars : public ModMetadata {
 protected:
  std::string pack(const std::string& folder = "") {
    const std::string path = dir_.file(folder + "pack.msu");
    kit::WriteFile(path, "MSU1");
    return path;
  }
};

TEST_F(PackSidecars, FirstSidecarWithAFieldWins) {
  kit::WriteFile(dir_.file("pack.xml"), "<pack><title>From XML</title></pack>");
  kit::WriteFile(dir_.file("manifest.bml"), "author: Someone\n");
  // The author stays absent although manifest.bml has one: fields of several sidecars are not
  // merged.
  EXPECT_EQ(read(pack()), (Fields{"From XML", "-", "-", "-"}));
}

TEST_F(PackSidecars, LaterCandidatesAndTheListingAreTried) {
  // pack.xml holds no field, so manifest.xml is next.
  kit::WriteFile(dir_.file("pack.xml"), "<pack><other>x</other></pack>");
  // The element stands without a root around it, and "Name" is taken as the title.
  kit::WriteFile(dir_.file("manifest.xml"), "<Name>M</Name>");
  EXPECT_EQ(read(pack()), (Fields{"M", "-", "-", "-"}));
  // Without any named sidecar, any .bml file in the folder.
  kit::TempDir other("dorvak-metadata-list");
  // A folder of its own is needed, because the named sidecars in the first one would be taken
  // before the listing. The capital extension shows that its case does not matter.
  kit::WriteFile(other.file("notes.BML"), "information\n  version: 3\n");
  kit::WriteFile(other.file("pack.msu"), "MSU1");
  EXPECT_EQ(read(other.file("pack.msu")), (Fields{"-", "-", "3", "-"}));
}

// Values are trimmed at both ends. A reference becomes UTF-8, so &#x20AC; gives the three bytes E2
// 82 AC and &#x1F600; gives four. Those that name no usable character stay as written: D800 is a
// surrogate, 110000 lies past the last code point 10FFFF, and 0 would end the C string early.
// After an unclosed element the scan goes on inside it, which is how the name in
// "<title>open<name>Closed</name>" is found.
TEST_F(PackSidecars, XmlElementsAreDecoded) {
  const struct {
    const char* name;
    std::string xml;
    Fields want;
  } cases[] = {
      {"entities", "<title> A &amp; B &lt;&gt;&quot;&apos; &copy; </title>", {"A & B <>\"' &copy;", "-", "-", "-"}},
      {"character references", "<title>&#65;&#x42;&#X20AC;&#x1F600;</title>", {"AB\xE2\x82\xAC\xF0\x9F\x98\x80", "-", "-", "-"}},
      {"surrogate and zero stay literal", "<title>&#xD800;&#0;&#x110000;</title>", {"&#xD800;&#0;&#x110000;", "-", "-", "-"}},
      {"CDATA is not decoded", "<note><![CDATA[ a &amp; <b> ]]></note>", {"-", "-", "-", "a &amp; <b>"}},
      {"first element wins, names any case",
       "<Authors>One</Authors><author>Two</author><VERSION>\n1.0\n</VERSION>", {"-", "One", "1.0", "-"}},
      {"unclosed element is skipped", "<title>open<name>Closed</name>", {"Closed", "-", "-", "-"}},
      {"element closed at once is empty", "<title></title><title>Real</title>", {"", "-", "-", "-"}},
      {"no closing bracket ends the scan", "<title", kNothing},
  };
  for (const auto& c : cases) {
    kit::TempDir folder("dorvak-metadata-xml");
    kit::WriteFile(folder.file("pack.xml"), c.xml);
    kit::WriteFile(folder.file("pack.msu"), "MSU1");
    EXPECT_EQ(read(folder.file("pack.msu")), c.want) << c.name;
  }
}

// Indentation decides what belongs to a section. In "metadata / title / x / author", the x at
// indent 0 closes metadata, so the author indented below x is ignored. In the section row,
// information opens a section at indent 2 although game around it is none. Continuation lines of a
// description lose their indent and are joined by line feeds, with a blank line between them kept.
TEST_F(PackSidecars, BmlSectionsAndDescriptions) {
  const struct {
    const char* name;
    std::string bml;
    Fields want;
  } cases[] = {
      {"three-line description", "description: first\n    second\n    third\n", {"-", "-", "-", "first\nsecond\nthird"}},
      {"blank line inside", "note: first\n  second\n\n  third\n", {"-", "-", "-", "first\nsecond\n\nthird"}},
      {"section keys", "game\n  information\n    title: Quest\n    authors: Ann\nother: x\n",
       {"Quest", "Ann", "-", "-"}},
      {"indented keys outside a section", "game\n  title: Hidden\nversion: 2\n", {"-", "-", "2", "-"}},
      {"section ends at its own indent", "metadata\n  title: In\nx\n  author: Out\n", {"In", "-", "-", "-"}},
      {"first value wins", "title: One\ntitle: Two\n", {"One", "-", "-", "-"}},
      {"first description wins", "description: One\n  more\ndescription: Two\n", {"-", "-", "-", "One\nmore"}},
      {"no field", "just text\n", kNothing},
  };
  for (const auto& c : cases) {
    kit::TempDir folder("dorvak-metadata-bml");
    kit::WriteFile(folder.file("pack.bml"), c.bml);
    kit::WriteFile(folder.file("pack.msu"), "MSU1");
    EXPECT_EQ(read(folder.file("pack.msu")), c.want) << c.name;
  }
}

// Sidecars of the largest size, made of what each reader would otherwise go over again and again:
// unclosed tags of every accepted name (in several spellings), a run of '<' that a single '>' far
// behind closes, and a description continued on every line. Each is read whole, with the result
// the small files give.
TEST_F(PackSidecars, MebibyteSidecarsOfRepeatedTagsAndLinesAreReadWhole) {
  // 1,048,576 bytes, the largest sidecar that is read; one byte more is refused, as the next test
  // shows.
  constexpr size_t kCap = 1u << 20;
  // `unit` repeated, then `tail`, in exactly 1 MiB.
  const auto fill = [](const std::string& unit, const std::string& tail) {
    std::string text;
    while (text.size() + unit.size() + tail.size() <= kCap) text += unit;
    // Blanks fill the gap that is too small for another unit, so the tail ends on the last byte.
    // For the unclosed tags, 19,417 units of 54 bytes and the tail of 23 leave 35 blanks. The unit
    // must not be empty, or the loop above would never end.
    text += std::string(kCap - text.size() - tail.size(), ' ');
    return text + tail;
  };
  // "description: first", trailing blanks to pad, then as many "  x" lines as fit.
  const std::string head = "description: first";
  // The head takes 18 bytes and its line feed one, which leaves 1,048,557. At four bytes a line
  // that makes 262,139 lines and one byte over, which becomes a blank after "first" and is trimmed
  // from the value.
  const size_t continued = (kCap - head.size() - 1) / 4;
  std::string bml = head + std::string(kCap - head.size() - 1 - 4 * continued, ' ') + "\n";
  std::string lines = "first";
  for (size_t i = 0; i < continued; ++i) {
    bml += "  x\n";
    lines += "\nx";
  }
  const struct {
    const char* name;
    const char* file;
    std::string text;
    Fields want;
  } cases[] = {
      {"unclosed tags", "pack.xml",
       fill("<title>a<TITLE>b<Name>c<version>d<Description>e<note>f", "<author>Closed</author>"),
       {"-", "Closed", "-", "-"}},
      {"one '>' behind a run of '<'", "pack.xml", fill("<", "><version>9</version>"), {"-", "-", "9", "-"}},
      {"continued description", "pack.bml", bml, {"-", "-", "-", lines}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A smaller file would miss the limit this test is about, and a larger one would be refused
    // and give nothing for the wrong reason.
    ASSERT_EQ(c.text.size(), kCap);
    kit::TempDir folder("dorvak-metadata-large");
    kit::WriteFile(folder.file(c.file), c.text);
    kit::WriteFile(folder.file("pack.msu"), "MSU1");
    EXPECT_EQ(read(folder.file("pack.msu")), c.want);
  }
}

TEST_F(PackSidecars, UnreadableSidecarsYieldNothing) {
  const struct {
    const char* name;
    // The rows other than the empty one hold a good title line, so an absent title means the file
    // was refused as a whole. The NUL row is 8 characters and the NUL, and the long one is 9 +
    // 1,048,568 = 1,048,577 bytes.
    std::string bytes;
  } cases[] = {
      {"NUL byte", std::string("title: A\0", 9)},
      {"1 MiB and one byte", "title: A\n" + std::string((1u << 20) - 8, ' ')},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    kit::TempDir folder("dorvak-metadata-bad");
    kit::WriteFile(folder.file("pack.bml"), c.bytes);
    kit::WriteFile(folder.file("pack.msu"), "MSU1");
    EXPECT_EQ(read(folder.file("pack.msu")), kNothing) << c.name;
  }
  // Exactly 1 MiB is still read.
  kit::TempDir folder("dorvak-metadata-max");
  // The title line takes 9 bytes, so the blanks bring the file to the limit exactly. It differs
  // from the refused row by a single blank.
  kit::WriteFile(folder.file("pack.bml"), "title: A\n" + std::string((1u << 20) - 9, ' '));
  kit::WriteFile(folder.file("pack.msu"), "MSU1");
  EXPECT_EQ(read(folder.file("pack.msu")), (Fields{"A", "-", "-", "-"}));
}

}  // namespace
