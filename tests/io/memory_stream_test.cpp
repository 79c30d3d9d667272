// QovMemoryStream: bounds of reads and writes, the position as it moves, and seeking.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "io/qov_memory_stream.h"

namespace kvx {
namespace {

class MemoryStreamTest : public ::testing::Test {
 protected:
  // Before each test, the four-byte block holding 1 to 4 is attached. The stream reads and writes
  // that block in place.
  void SetUp() override { stream_.Attach(block_, sizeof block_); }
  uint8_t block_[4] = {1, 2, 3, 4};
  QovMemoryStream stream_;
};

TEST(MemoryStreamDetached, MovesNothing) {
  // A detached stream moves nothing: byte keeps its 7, Seek fails, Tell is 0, and NextByte gives
  // 0.
  QovMemoryStream stream;
  uint8_t byte = 7;
  EXPECT_EQ(stream.Read(&byte, 1), 0u);
  EXPECT_EQ(stream.Write(&byte, 1), 0u);
  EXPECT_EQ(stream.Seek(0), 0);
  EXPECT_EQ(stream.Tell(), 0u);
  EXPECT_EQ(stream.NextByte(), 0);
  EXPECT_EQ(byte, 7);
}

TEST_F(MemoryStreamTest, ReadStopsAtTheBlock) {
  uint8_t out[10] = {};
  // Ten bytes are asked for but only the block's four come back. The position ends at 4, and a
  // further Read returns 0.
  EXPECT_EQ(stream_.Read(out, 10), 4u);
  EXPECT_EQ(std::memcmp(out, block_, 4), 0);
  EXPECT_EQ(stream_.Tell(), 4u);
  EXPECT_EQ(stream_.Read(out, 10), 0u);
}

TEST_F(MemoryStreamTest, ReadTakesTheLastByteThenNothing) {
  uint8_t out[4];
  EXPECT_EQ(stream_.Read(out, 3), 3u);
  EXPECT_EQ(stream_.Read(out, 1), 1u);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(stream_.Read(out, 1), 0u);
}

TEST_F(MemoryStreamTest, NextByteGivesZeroBeyondTheEnd) {
  for (uint8_t expected : block_) EXPECT_EQ(stream_.NextByte(), expected);
  // Past the end NextByte returns 0 without moving the position, so a stored 0 and the end look
  // alike to a caller.
  EXPECT_EQ(stream_.NextByte(), 0);
  EXPECT_EQ(stream_.Tell(), 4u);
}

TEST_F(MemoryStreamTest, WriteNeverGrowsTheBlock) {
  // The two 0xEE bytes lie past the four-byte window and would show any write beyond it.
  uint8_t guarded[6] = {0, 0, 0, 0, 0xEE, 0xEE};
  stream_.Attach(guarded, 4);
  const uint8_t data[6] = {9, 8, 7, 6, 5, 4};
  EXPECT_EQ(stream_.Write(data, 2), 2u);
  // Six bytes are offered, but only two fit in positions 2 and 3. The block ends as 9 8 9 8, and
  // the guard bytes are untouched.
  EXPECT_EQ(stream_.Write(data, 6), 2u);
  EXPECT_EQ(stream_.Write(data, 1), 0u);  // full
  EXPECT_EQ(std::vector<uint8_t>(guarded, guarded + 6), (std::vector<uint8_t>{9, 8, 9, 8, 0xEE, 0xEE}));
}

TEST_F(MemoryStreamTest, SeekAcceptsOnlyPositionsInsideTheBlock) {
  uint8_t out[4];
  stream_.Read(out, 4);
  // Seek accepts 0 to size - 1 only. Read can leave the position at 4, but seeking to 4 fails and
  // keeps the position at 3.
  EXPECT_EQ(stream_.Seek(3), 1);  // size - 1 is the last position
  EXPECT_EQ(stream_.Tell(), 3u);
  EXPECT_EQ(stream_.Seek(4), 0);  // the exact end fails
  EXPECT_EQ(stream_.Tell(), 3u);

  ASSERT_EQ(stream_.Seek(1), 1);
  // Positions with high bits, or negative as 32-bit values, fail and leave the position.
  for (uint64_t bad : {uint64_t{1} << 32, uint64_t{0x80000000}, ~uint64_t{0}}) {
    EXPECT_EQ(stream_.Seek(bad), 0) << bad;
    EXPECT_EQ(stream_.Tell(), 1u);
  }
  EXPECT_EQ(stream_.NextByte(), 2);
}

TEST_F(MemoryStreamTest, AttachRestartsOnAnotherBlock) {
  uint8_t out[4];
  stream_.Read(out, 4);
  uint8_t other[2] = {0xAA, 0xBB};
  // Attach returns 1, resets the position to 0, and makes Size and Start report the new block.
  EXPECT_EQ(stream_.Attach(other, 2), 1);
  EXPECT_EQ(stream_.Tell(), 0u);
  EXPECT_EQ(stream_.Size(), 2u);
  EXPECT_EQ(stream_.Start(), other);
  EXPECT_EQ(stream_.NextByte(), 0xAA);
  EXPECT_EQ(stream_.NextByte(), 0xBB);
}

}  // namespace
}  // namespace kvx
