// The archive reader's parts on their own: the member-name rule with the name it normalises to,
// raw deflate within declared sizes (block types in sequence, hand-made broken streams, every
// truncation), and the whole-file read.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/temp_dir.h"
#include "mods/mod_archive.h"
#include "zip_builder.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Writes deflate bits: plain fields least significant bit first, Huffman codes most significant first.
class BitWriter {
 public:
  void Put(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
  }
  void Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
  }
  // A stored block from the next byte boundary.
  void Stored(const std::string& data, bool final) {
    Put(final ? 1 : 0, 1);
    Put(0, 2);
    Align();
    Put(static_cast<uint32_t>(data.size()), 16);
    Put(static_cast<uint32_t>(~data.size()) & 0xFFFF, 16);
    for (char ch : data) Put(static_cast<uint8_t>(ch), 8);
  }
  void Align() {
    while (used_ != 0) Bit(0);
  }
  std::string bytes() const { return out_; }

 private:
  void Bit(uint32_t b) {
    if (used_ == 0) out_ += '\0';
    out_.back() = static_cast<char>(out_.back() | (b << used_));
    used_ = (used_ + 1) & 7;
  }
  std::string out_;
  int used_ = 0;
};

// One raw deflate stream ended with a sync flush (a byte-aligned, non-final block sequence).
std::string FlushedBlock(const std::string& data, int strategy) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_SYNC_FLUSH), Z_OK);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

bool Inflate(const std::string& stream, size_t size, std::string* out = nullptr) {
  std::vector<uint8_t> bytes;
  const bool ok = Corvane::inflate_deflate(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), size, &bytes);
  if (out) out->assign(bytes.begin(), bytes.end());
  return ok;
}

TEST(ArchiveNames, SafeNamesAndWhatTheyNormaliseTo) {
  const struct {
    std::string name;
    bool safe;
    const char* normalized;
  } cases[] = {
      {"a", true, "a"},
      {"a/./b", true, "a/b"},
      {"a/../b", true, "b"},
      {"dir/../f", true, "f"},
      {"a//b", true, "a/b"},
      {"./a", true, "a"},
      {"a\\b", true, "a/b"},
      {"x/d:y", true, "x/d:y"},  // a colon past the first two bytes is only a name
      {"1:x", true, "1:x"},
      {std::string(512, 'n'), true, nullptr},
      {"caf\xC3\xA9/\xF0\x9F\x8E\xAE", true, "caf\xC3\xA9/\xF0\x9F\x8E\xAE"},
      {"", false, nullptr},
      {".", false, nullptr},
      {"..", false, nullptr},
      {"../a", false, nullptr},
      {"a/..", false, nullptr},
      {"a/b/..", false, nullptr},
      {"a/.", false, nullptr},
      {"a/", false, nullptr},
      {"a/../..", false, nullptr},
      {"/a", false, nullptr},
      {"\\a", false, nullptr},
      {"C:x", false, nullptr},
      {"z:", false, nullptr},
      {std::string(513, 'n'), false, nullptr},
      {std::string("a\0b", 3), false, nullptr},
      {"\xFF", false, nullptr},
      {"\xC0\xAF", false, nullptr},        // overlong "/"
      {"\xED\xA0\x80", false, nullptr},    // a surrogate
      {"\xF4\x90\x80\x80", false, nullptr},  // above U+10FFFF
      {"\xE2\x82", false, nullptr},        // cut sequence
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    std::string normalized = "stale";
    EXPECT_EQ(Corvane::safe_archive_name(c.name, &normalized), c.safe);
    if (c.normalized) {
      EXPECT_EQ(normalized, c.normalized);
    }
  }
}

TEST(Inflate, FixedDynamicAndStoredBlocksInSequence) {
  const std::string part1 = "fixed fixed fixed block";
  std::string part2;
  for (int i = 0; i < 200; ++i) part2 += "dynamic text " + std::to_string(i * 7919 % 1000) + " ";
  const std::string part3 = "stored tail";
  const std::string fixed = FlushedBlock(part1, Z_FIXED);
  const std::string dynamic = FlushedBlock(part2, Z_DEFAULT_STRATEGY);
  ASSERT_EQ(fixed[0] & 7, 2) << "first block is not a fixed one";
  ASSERT_EQ(dynamic[0] & 7, 4) << "first block is not a dynamic one";
  BitWriter tail;
  tail.Stored(part3, true);
  const std::string stream = fixed + dynamic + tail.bytes();
  const std::string whole = part1 + part2 + part3;

  std::string out;
  ASSERT_TRUE(Inflate(stream, whole.size(), &out));
  EXPECT_EQ(out, whole);
  EXPECT_TRUE(Inflate(stream + "trailing bytes are ignored", whole.size()));
  EXPECT_FALSE(Inflate(stream, whole.size() - 1));
  EXPECT_FALSE(Inflate(stream, whole.size() + 1));
  // Cut anywhere, the stream fails cleanly (under the sanitizers: no read past the cut).
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    std::vector<uint8_t> exact(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    std::vector<uint8_t> bytes;
    ASSERT_FALSE(Corvane::inflate_deflate(exact.data(), exact.size(), whole.size(), &bytes)) << cut;
  }
}

TEST(Inflate, HandMadeStreams) {
  BitWriter empty_fixed;  // final fixed block holding only the end-of-block code
  empty_fixed.Put(1, 1);
  empty_fixed.Put(1, 2);
  empty_fixed.Code(0, 7);
  BitWriter literal_fixed;  // "A" then end of block
  literal_fixed.Put(1, 1);
  literal_fixed.Put(1, 2);
  literal_fixed.Code(0x30 + 'A', 8);
  literal_fixed.Code(0, 7);
  BitWriter overlap;  // "ab" then a match of length 6 at distance 2: "abababab"
  overlap.Put(1, 1);
  overlap.Put(1, 2);
  overlap.Code(0x30 + 'a', 8);
  overlap.Code(0x30 + 'b', 8);
  overlap.Code(4, 7);  // length symbol 260: 6
  overlap.Code(1, 5);  // distance symbol 1: 2
  overlap.Code(0, 7);
  BitWriter before_start;  // a match as the very first symbol
  before_start.Put(1, 1);
  before_start.Put(1, 2);
  before_start.Code(1, 7);  // length 3
  before_start.Code(0, 5);  // distance 1
  before_start.Code(0, 7);
  BitWriter type3;
  type3.Put(1, 1);
  type3.Put(3, 2);
  BitWriter bad_nlen;
  bad_nlen.Put(1, 1);
  bad_nlen.Put(0, 2);
  bad_nlen.Align();
  bad_nlen.Put(3, 16);
  bad_nlen.Put(0x1234, 16);
  bad_nlen.Put(0x636261, 24);
  BitWriter repeat_first;  // dynamic block whose first code length is a repeat (16)
  repeat_first.Put(1, 1);
  repeat_first.Put(2, 2);
  repeat_first.Put(0, 5);   // HLIT 257
  repeat_first.Put(0, 5);   // HDIST 1
  repeat_first.Put(0, 4);   // HCLEN 4: lengths of code-length symbols 16, 17, 18, 0
  repeat_first.Put(1, 3);   // 16: length 1
  repeat_first.Put(0, 3);
  repeat_first.Put(0, 3);
  repeat_first.Put(1, 3);   // 0: length 1
  repeat_first.Code(1, 1);  // code 1 is symbol 16 (code 0 is symbol 0)
  repeat_first.Put(0, 2);
  repeat_first.Put(0, 32);
  BitWriter not_final;  // a non-final empty block and then nothing
  not_final.Put(0, 1);
  not_final.Put(1, 2);
  not_final.Code(0, 7);

  const struct {
    const char* name;
    std::string stream;
    size_t size;
    bool ok;
    const char* out;
  } cases[] = {
      {"empty block, size 0", empty_fixed.bytes(), 0, true, ""},
      {"empty block, size 1", empty_fixed.bytes(), 1, false, nullptr},
      {"one literal", literal_fixed.bytes(), 1, true, "A"},
      {"one literal into size 0", literal_fixed.bytes(), 0, false, nullptr},
      {"overlapping match repeats the pattern", overlap.bytes(), 8, true, "abababab"},
      {"match past the declared size", overlap.bytes(), 7, false, nullptr},
      {"distance before the start", before_start.bytes(), 3, false, nullptr},
      {"block type 3", type3.bytes(), 0, false, nullptr},
      {"stored length check", bad_nlen.bytes(), 3, false, nullptr},
      {"stored block longer than declared", [] {
         BitWriter w;
         w.Stored("abc", true);
         return w.bytes();
       }(), 2, false, nullptr},
      {"repeat with no previous length", repeat_first.bytes(), 0, false, nullptr},
      {"input ends before the final block", not_final.bytes(), 0, false, nullptr},
      {"no input", "", 0, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(Inflate(c.stream, c.size, &out), c.ok);
    if (c.out) {
      EXPECT_EQ(out, c.out);
    }
  }
}

TEST(ReadFile, WholeFilesAndTheirMessages) {
  kit::TempDir dir("readfile");
  kit::WriteFile(dir.file("some"), std::string("a\0b", 3));
  kit::WriteFile(dir.file("empty"), "");
  std::vector<uint8_t> out{9};
  std::string error;
  ASSERT_TRUE(Corvane::read_file(dir.file("some"), &out, &error));
  EXPECT_EQ(out, Bytes(std::string("a\0b", 3)));
  ASSERT_TRUE(Corvane::read_file(dir.file("empty"), &out, nullptr));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(Corvane::read_file(dir.file("missing"), &out, &error));
  EXPECT_EQ(error, "cannot open " + dir.file("missing"));
  // A sparse file one byte over the limit is refused by its size, without reading it.
  {
    std::filesystem::path big = dir.file("big");
    kit::WriteFile(big.string(), "");
    std::filesystem::resize_file(big, Corvane::kArchiveByteLimit + 1);
  }
  EXPECT_FALSE(Corvane::read_file(dir.file("big"), &out, &error));
  EXPECT_EQ(error, "archive is too large");
  std::filesystem::resize_file(dir.file("big"), 0);
}

}  // namespace
