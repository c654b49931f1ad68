// The save/load stream: memory counting, bounds and error latching, file transfers and peeks, and
// the bytes-remaining query.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/base/saveload_stream.h"
#include "kit/temp_dir.h"

namespace {

// A saving stream with a null buffer only counts: pos moves on by the size of the value, 4 + 4 =
// 8, and nothing is stored.
TEST(MemoryStream, CountsWithoutBufferAndCopiesWithinBounds) {
  SaveLoadMemStream count;
  saveload_mem_init(&count, nullptr, 0, true);
  uint32_t v = 0x11223344;
  saveload_value(&count.base, v);
  saveload_value(&count.base, v);
  EXPECT_EQ(count.pos, 8u);
  EXPECT_FALSE(count.error);

  uint8_t buf[6] = {};
  SaveLoadMemStream out;
  saveload_mem_init(&out, buf, sizeof buf, true);
  saveload_value(&out.base, v);
  // The low byte comes first in the stream, so 0x11223344 starts with 0x44.
  EXPECT_EQ(buf[0], 0x44);
  saveload_value(&out.base, v);  // does not fit: error, nothing more written
  EXPECT_TRUE(out.error);
  EXPECT_EQ(out.pos, 4u);
  // One byte would still fit at offset 4 of 6. That pos stays at 4 shows the error latches and
  // blocks a later transfer even when there is room for it.
  uint8_t one = 7;
  saveload_value(&out.base, one);
  EXPECT_EQ(out.pos, 4u);
  EXPECT_EQ(buf[4], 0);
}

TEST(MemoryStream, LoadingWithoutBufferAndCountingOverflowSetTheError) {
  SaveLoadMemStream in;
  // Counting works for saving alone: a load with a null buffer fails even though a size of 100 is
  // given, and the destination keeps its value.
  saveload_mem_init(&in, nullptr, 100, false);
  uint8_t b = 5;
  saveload_value(&in.base, b);
  EXPECT_TRUE(in.error);
  EXPECT_EQ(b, 5);

  SaveLoadMemStream count;
  saveload_mem_init(&count, nullptr, 0, true);
  // Adding 4 here would wrap pos round to 1, which would pass for a tiny stream.
  count.pos = SIZE_MAX - 2;
  uint32_t v = 0;
  saveload_value(&count.base, v);
  EXPECT_TRUE(count.error);
  EXPECT_EQ(count.pos, SIZE_MAX - 2);
}

TEST(MemoryStream, PeekIsRefusedWhileSavingAndPastTheEnd) {
  uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  SaveLoadMemStream in;
  saveload_mem_init(&in, data, sizeof data, false);
  uint8_t got[2] = {};
  // Offset 6 plus 2 bytes ends exactly at 8, so it is allowed; offset 7 would need a ninth byte.
  EXPECT_TRUE(in.base.peek(&in.base, 6, got, 2));
  EXPECT_EQ(got[0], 7);
  EXPECT_FALSE(in.base.peek(&in.base, 7, got, 2));
  EXPECT_EQ(in.pos, 0u);
  SaveLoadMemStream out;
  saveload_mem_init(&out, data, sizeof data, true);
  EXPECT_FALSE(out.base.peek(&out.base, 0, got, 1));
}

TEST(FileStream, TransfersPeeksAndReportsShortReads) {
  kit::TempDir dir;
  const std::string path = dir.file("s.bin");
  FILE* f = std::fopen(path.c_str(), "wb");
  SaveLoadFileStream out;
  saveload_file_init(&out, f, true);
  // A saving file stream has no peek function at all, while a saving memory stream has one that
  // returns false, so callers must test the pointer first.
  EXPECT_EQ(out.base.peek, nullptr);
  uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  saveload_transfer(&out.base, bytes, sizeof bytes);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(RtlStateBytesRemaining(&out.base), -1);
  std::fclose(f);

  f = std::fopen(path.c_str(), "rb");
  SaveLoadFileStream in;
  saveload_file_init(&in, f, false);
  uint8_t got[4] = {};
  saveload_transfer(&in.base, got, 3);
  EXPECT_EQ(RtlStateBytesRemaining(&in.base), 7);
  // The offset counts from the current position: 3 bytes are read, so offset 5 is file byte 8, and
  // bytes 8 and 9 are the last two.
  ASSERT_TRUE(in.base.peek(&in.base, 5, got, 2));
  EXPECT_EQ(got[0], 8);
  EXPECT_FALSE(in.base.peek(&in.base, 6, got, 2));
  EXPECT_FALSE(in.base.peek(&in.base, size_t{1} << 31, got, 1));  // past 2,147,483,647
  EXPECT_EQ(RtlStateBytesRemaining(&in.base), 7);  // peeks never move
  uint8_t rest[8] = {};
  saveload_transfer(&in.base, rest, sizeof rest);  // only 7 left
  EXPECT_TRUE(in.error);
  // After the short read the answer is -1 for unknown, not 0 for a clean end.
  EXPECT_EQ(RtlStateBytesRemaining(&in.base), -1);
  std::fclose(f);
}

TEST(BytesRemaining, AnswersPerVariant) {
  EXPECT_EQ(RtlStateBytesRemaining(nullptr), -1);
  uint8_t data[16] = {};
  SaveLoadMemStream in;
  saveload_mem_init(&in, data, sizeof data, false);
  in.pos = 10;
  EXPECT_EQ(RtlStateBytesRemaining(&in.base), 6);
  SaveLoadMemStream out;
  saveload_mem_init(&out, data, sizeof data, true);
  EXPECT_EQ(RtlStateBytesRemaining(&out.base), -1);
  SaveLoadStream other{[](SaveLoadStream*, void*, size_t) {}, nullptr};
  EXPECT_EQ(RtlStateBytesRemaining(&other), -1);
}

}  // namespace
