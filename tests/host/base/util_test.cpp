// Text tokenizers, booleans, whole-file reads, byte arrays and packed-block lookups.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/base/util.h"

namespace {

// An empty piece between two delimiters comes back as an empty string, not as null. Only the
// cursor turning null after the last piece ends the loop.
TEST(UtilTokens, NextDelimSplitsAndSkipsLeadingBlanks) {
  char text[] = "  a, b,,c";
  char* cur = text;
  std::vector<std::string> got;
  while (char* t = NextDelim(&cur, ',')) got.emplace_back(t);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(cur, nullptr);
  EXPECT_EQ(NextDelim(&cur, ','), nullptr);
}

// The comment goes first and the blanks before it after that, so "key = 1 # comment" leaves no
// trailing space. The carriage return of a CRLF line end is trimmed as well.
TEST(UtilTokens, NextLineStripCommentsTrimsLine) {
  char text[] = "key = 1 # comment\r\n\t  second\t\nlast  ";
  char* cur = text;
  EXPECT_STREQ(NextLineStripComments(&cur), "key = 1");
  EXPECT_STREQ(NextLineStripComments(&cur), "second");
  EXPECT_STREQ(NextLineStripComments(&cur), "last");
  EXPECT_EQ(cur, nullptr);
  EXPECT_EQ(NextLineStripComments(&cur), nullptr);
}

TEST(UtilTokens, NextPossiblyQuotedStringHandlesQuotes) {
  char text[] = "  \"a b\" c\t\"open";
  char* cur = text;
  EXPECT_STREQ(NextPossiblyQuotedString(&cur), "a b");
  EXPECT_STREQ(NextPossiblyQuotedString(&cur), "c");
  EXPECT_STREQ(NextPossiblyQuotedString(&cur), "open");  // unterminated quote runs to the end
  // Unlike the two tokenizers above, this one signals the end with an empty string and never a
  // null here, so a loop that waits for null would not stop.
  char* end = cur;
  EXPECT_STREQ(NextPossiblyQuotedString(&cur), "");
  EXPECT_EQ(cur, end);  // at the end the cursor stays
}

// The key is cut off inside the caller's buffer, which is why line itself reads "name" afterwards.
// Blanks around the equals sign go, but those after the value are the caller's to trim. Without an
// equals sign the buffer must stay unchanged.
TEST(UtilTokens, SplitKeyValueKeepsTrailingBlanksOfValue) {
  char line[] = "name  =  value  ";
  char* value = SplitKeyValue(line);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(line, "name");
  EXPECT_STREQ(value, "value  ");
  char no_eq[] = "just text";
  EXPECT_EQ(SplitKeyValue(no_eq), nullptr);
  EXPECT_STREQ(no_eq, "just text");
}

TEST(UtilText, CaseInsensitiveComparisonsFoldAsciiOnly) {
  EXPECT_TRUE(StringEqualsNoCase("Hello", "hELLO"));
  EXPECT_FALSE(StringEqualsNoCase("Hello", "Hell"));
  // These are the UTF-8 bytes of an upper and a lower case letter. They differ only by 0x20 in the
  // second byte, the same bit that separates ASCII cases, so folding by that bit alone would
  // wrongly match them.
  EXPECT_FALSE(StringEqualsNoCase("\xC3\x84", "\xC3\xA4"));  // not ASCII: no folding
  // The result points just past the prefix and keeps the text's own case. SkipPrefix below returns
  // the same kind of pointer but compares case exactly.
  EXPECT_STREQ(StringStartsWithNoCase("KeyMap.Save", "keymap."), "Save");
  EXPECT_EQ(StringStartsWithNoCase("Key", "keymap"), nullptr);
  EXPECT_STREQ(SkipPrefix("--config=x", "--config="), "x");
  EXPECT_EQ(SkipPrefix("--CONFIG=x", "--config="), nullptr);
}

// Either slash counts as a separator and the last one in the path wins, whichever kind it is. A
// path without one gives the bare new name.
TEST(UtilText, ReplaceFilenameKeepsDirectory) {
  struct Case {
    const char* path;
    const char* name;
    const char* want;
  } cases[] = {
      {"dir/sub\\file.glslp", "x.png", "dir/sub\\x.png"},
      {"dir\\sub/file.glslp", "x.png", "dir\\sub/x.png"},
      {"file.glslp", "x.png", "x.png"},
      {"dir/", "x.png", "dir/x.png"},
  };
  for (const auto& c : cases) {
    char* r = ReplaceFilenameWithNewPath(c.path, c.name);
    EXPECT_STREQ(r, c.want);
    // The result is a heap string owned by the caller, even when it equals the new name.
    free(r);
  }
}

TEST(UtilText, StrSetReplacesOwnedCopy) {
  char* slot = nullptr;
  std::string src = "first";
  StrSet(&slot, src.c_str());
  // Changing the source afterwards proves that the slot holds its own copy and not the caller's
  // pointer.
  src[0] = 'X';
  EXPECT_STREQ(slot, "first");
  StrSet(&slot, "second");
  EXPECT_STREQ(slot, "second");
  // Setting null empties the slot, so the test has nothing left to free.
  StrSet(&slot, nullptr);
  EXPECT_EQ(slot, nullptr);
}

// The return value has two meanings. With an out pointer it says whether the word was recognised,
// so "false" returns 1 and stores false. With a null pointer it is the boolean itself, so "false"
// and an unknown word both return 0.
TEST(UtilText, ParseBoolWords) {
  struct Case {
    const char* text;
    int value;  // -1: not recognised
  } cases[] = {{"0", 0}, {"false", 0}, {"No", 0}, {"OFF", 0}, {"1", 1}, {"TRUE", 1}, {"YES", 1},
               {"on", 1}, {"2", -1}, {"onx", -1}, {"", -1}, {"yes ", -1}};
  for (const auto& c : cases) {
    bool out = true;
    const int r = ParseBool(c.text, &out);
    if (c.value < 0) {
      EXPECT_EQ(r, 0) << c.text;
      EXPECT_TRUE(out) << c.text << " must leave out alone";
      // A second run starting from false catches a parser that stores true for unknown words,
      // which the first run could not show.
      bool f = false;
      ParseBool(c.text, &f);
      EXPECT_FALSE(f);
    } else {
      EXPECT_EQ(r, 1) << c.text;
      EXPECT_EQ(out, c.value == 1) << c.text;
    }
    EXPECT_EQ(ParseBool(c.text, nullptr), c.value == 1 ? 1 : 0) << c.text;
  }
}

// Gives each file test a fresh directory of its own and removes it with its contents afterwards.
// mkdtemp writes the final name into its argument, so the template must be a writable array.
class UtilFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dorvak_util_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string dir_;
};

TEST_F(UtilFile, ReadWholeFileTerminatesAndMeasures) {
  const std::string path = dir_ + "/data.bin";
  // The zero byte in the middle makes strlen useless here: the length has to come from the file.
  const char bytes[] = {'a', 0, 'b', '\n'};
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes, 1, sizeof bytes, f);
  fclose(f);
  size_t len = 99;
  uint8_t* buf = ReadWholeFile(path.c_str(), &len);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(len, sizeof bytes);
  EXPECT_EQ(memcmp(buf, bytes, sizeof bytes), 0);
  // One zero byte follows the contents and is not counted in len, so text files can be used as C
  // strings.
  EXPECT_EQ(buf[sizeof bytes], 0);
  free(buf);
  buf = ReadWholeFile(path.c_str(), nullptr);  // length not asked
  EXPECT_NE(buf, nullptr);
  free(buf);
}

TEST_F(UtilFile, ReadWholeFileEmptyMissingAndDirectory) {
  const std::string empty = dir_ + "/empty";
  fclose(fopen(empty.c_str(), "wb"));
  size_t len = 99;
  uint8_t* buf = ReadWholeFile(empty.c_str(), &len);
  // An empty file is a success: the buffer holds just the terminator, whereas a missing file gives
  // null.
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(buf[0], 0);
  free(buf);
  // The odd start value shows that a failed read does not touch the length.
  len = 99;
  EXPECT_EQ(ReadWholeFile((dir_ + "/missing").c_str(), &len), nullptr);
  EXPECT_EQ(len, 99u);
  // On Linux fopen can open a directory for reading and only the read fails, so a successful open
  // is not proof of a file.
  EXPECT_EQ(ReadWholeFile(dir_.c_str(), &len), nullptr);
}

TEST(UtilByteArray, GrowsAndKeepsContents) {
  ByteArray a{};
  std::vector<uint8_t> expect;
  for (int i = 0; i < 300; ++i) {
    // The second byte keeps chunks distinct once i passes 255, so data misplaced by a reallocation
    // would show up.
    const uint8_t chunk[3] = {uint8_t(i), uint8_t(i >> 8), 0xEE};
    ByteArray_AppendData(&a, chunk, sizeof chunk);
    expect.insert(expect.end(), chunk, chunk + 3);
    ASSERT_GE(a.capacity, a.size);
  }
  ASSERT_EQ(a.size, expect.size());
  EXPECT_EQ(memcmp(a.data, expect.data(), a.size), 0);
  ByteArray_Resize(&a, 5);
  EXPECT_EQ(a.size, 5u);
  const size_t cap = a.capacity;
  // One byte more than the capacity forces a reallocation; byte 4, the last one kept by the shrink
  // to 5, must survive it.
  ByteArray_Resize(&a, cap + 1);  // grows past capacity
  EXPECT_GE(a.capacity, cap + cap / 2 + 8);
  EXPECT_EQ(a.data[4], expect[4]);
  ByteArray_Destroy(&a);
  EXPECT_EQ(a.data, nullptr);
}

TEST(UtilByteArray, FirstGrowthFollowsRule) {
  ByteArray a{};
  ByteArray_Resize(&a, 1);
  EXPECT_EQ(a.capacity, 8u);  // 0 + 0 + 8
  ByteArray_Resize(&a, 9);
  EXPECT_EQ(a.capacity, 20u);  // 8 + 4 + 8
  ByteArray_Destroy(&a);
}

// Block of c elements with 16-bit offsets, body then trailer.
std::vector<uint8_t> offset_block(const std::vector<std::string>& elems, bool wide16 = true) {
  std::vector<uint8_t> b;
  // An element's stored offset is its end; the first starts at 0 and the last runs to the trailer,
  // so c offsets describe c + 1 elements. "ab", "", "cde", "f" store 2, 2, 5. The list must not be
  // empty, or c would wrap.
  const size_t c = elems.size() - 1;
  size_t acc = 0;
  for (size_t k = 0; k < c; ++k) {
    acc += elems[k].size();
    b.push_back(uint8_t(acc));
    b.push_back(uint8_t(acc >> 8));
    if (!wide16) {
      b.push_back(0);
      b.push_back(0);
    }
  }
  for (const auto& e : elems) b.insert(b.end(), e.begin(), e.end());
  // The low bits of the trailer hold c, and 0x8000 marks 2-byte offsets; without it each offset
  // takes 4 bytes.
  const uint16_t trailer = uint16_t(c | (wide16 ? 0x8000 : 0));
  b.push_back(uint8_t(trailer));
  b.push_back(uint8_t(trailer >> 8));
  return b;
}

// Keeps a failed lookup apart from an empty element, which has size 0 but a pointer that is not
// null.
std::string view(MemBlk m) { return m.ptr ? std::string(reinterpret_cast<const char*>(m.ptr), m.size) : "<null>"; }

TEST(UtilMemblk, IndexLooksUpElements) {
  for (bool wide16 : {true, false}) {
    auto b = offset_block({"ab", "", "cde", "f"}, wide16);
    MemBlk blk{b.data(), b.size()};
    EXPECT_EQ(view(FindIndexInMemblk(blk, 0)), "ab");
    EXPECT_EQ(view(FindIndexInMemblk(blk, 1)), "");
    EXPECT_EQ(view(FindIndexInMemblk(blk, 2)), "cde");
    EXPECT_EQ(view(FindIndexInMemblk(blk, 3)), "f");
    EXPECT_EQ(FindIndexInMemblk(blk, 4).ptr, nullptr);
  }
  const uint8_t single[] = {'x', 'y', 0, 0};  // c = 0: the whole body
  EXPECT_EQ(view(FindIndexInMemblk({single, 4}, 0)), "xy");
  EXPECT_EQ(FindIndexInMemblk({single, 4}, 1).ptr, nullptr);
}

TEST(UtilMemblk, IndexRemapTable) {
  // Elements "A","BB","CCC" (c = 2, 16-bit offsets), remap of 3 indices {2, 0, 2}, count, trailer.
  std::vector<uint8_t> b = {1, 0, 3, 0, 'A', 'B', 'B', 'C', 'C', 'C', 2, 0, 2, 2, 0};
  // 0x4000 marks the remap table. Both stored numbers are 2, one less than the three elements and
  // the three remap entries. Index 0 reads entry 2 and so gives "CCC"; no index leads to "BB".
  b.push_back(uint8_t(0x4000 | 0x8000 | 2));
  b.push_back(uint8_t((0x4000 | 0x8000 | 2) >> 8));
  MemBlk blk{b.data(), b.size()};
  EXPECT_EQ(view(FindIndexInMemblk(blk, 0)), "CCC");
  EXPECT_EQ(view(FindIndexInMemblk(blk, 1)), "A");
  EXPECT_EQ(view(FindIndexInMemblk(blk, 2)), "CCC");
  EXPECT_EQ(FindIndexInMemblk(blk, 3).ptr, nullptr);  // above the highest remapped index
}

TEST(UtilMemblk, IndexRefusesMalformedBlocks) {
  struct Case {
    std::vector<uint8_t> block;
    size_t index;
  };
  // Each index is chosen so that the lookup meets the damage. In the fifth block, element 1 would
  // start at 2 and end at 1, and an unchecked subtraction would give a huge size.
  const Case bad[] = {
      {{}, 0},
      {{5}, 0},
      {{0, 0, 3, 0x80}, 0},                  // 3 offsets of 2 bytes in a 2-byte body
      {{9, 0, 'a', 1, 0x80}, 0},             // span past the body
      {{2, 0, 1, 0, 'a', 'b', 2, 0x80}, 1},  // span runs backwards
      {{0x02, 0x40}, 0},                     // remap without room for the count
      {{0, 0, 0x05, 0x40}, 0},               // remap table of 6 entries does not fit
  };
  for (const auto& c : bad)
    EXPECT_EQ(FindIndexInMemblk({c.block.data(), c.block.size()}, c.index).ptr, nullptr) << c.block.size();
}

// The block starts with a 2-byte count, then 3-byte keys, then 3-byte values, all low byte first:
// 2 + 9 + 9 = 20 bytes. An address maps to the value plus its distance from the key, so 0x103
// gives 20 + 3 = 23.
TEST(UtilMemblk, AddrFindsGreatestKeyNotAbove) {
  // keys 0x100, 0x200, 0x300 -> values 20, 24, 28 in a 32-byte block
  std::vector<uint8_t> b = {3, 0, 0x00, 0x01, 0, 0x00, 0x02, 0, 0x00, 0x03, 0, 20, 0, 0, 24, 0, 0, 28, 0, 0};
  b.resize(32, 0xAA);
  MemBlk blk{b.data(), b.size()};
  // An address below the first key belongs to no entry.
  EXPECT_EQ(FindAddrInMemblk(blk, 0xFF), nullptr);
  EXPECT_EQ(FindAddrInMemblk(blk, 0x100), b.data() + 20);
  EXPECT_EQ(FindAddrInMemblk(blk, 0x103), b.data() + 23);
  EXPECT_EQ(FindAddrInMemblk(blk, 0x201), b.data() + 25);
  EXPECT_EQ(FindAddrInMemblk(blk, 0x303), b.data() + 31);
  EXPECT_EQ(FindAddrInMemblk(blk, 0x304), nullptr);  // offset reaches the block size
  EXPECT_EQ(FindAddrInMemblk({b.data(), 19}, 0x100), nullptr);  // smaller than 6n + 2
  EXPECT_EQ(FindAddrInMemblk({b.data(), 1}, 0x100), nullptr);
}

}  // namespace
