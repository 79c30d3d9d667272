// QovFileStream: opening rules, reads up to the end, sizes in read and write modes,
// 64-bit positions and closing.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "io/qov_file_stream.h"
#include "platform/file_system.h"
#include "support/scratch_dir.h"

namespace kvx {
namespace {

// Each test gets its own scratch directory and a stream that has not been opened. MakeFile writes
// the given bytes and returns the path.
class FileStreamTest : public ::testing::Test {
 protected:
  std::string MakeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = scratch_.Join(name);
    test::WriteWholeFile(path, bytes);
    return path;
  }

  // Records a failure unless exactly one byte comes back; in that case it returns 0.
  uint8_t NextByte() {
    uint8_t byte = 0;
    EXPECT_EQ(stream_.Read(&byte, 1), 1u);
    return byte;
  }

  test::ScratchDir scratch_;
  QovFileStream stream_;
};

TEST_F(FileStreamTest, FreshStreamIsClosed) {
  // A stream that was never opened reports an invalid handle, and Tell reports all ones in place
  // of a position.
  EXPECT_EQ(stream_.GetHandle(), platform::kInvalidFile);
  EXPECT_EQ(stream_.Tell(), ~uint64_t{0});
}

TEST_F(FileStreamTest, MissingFileFailsAndLeavesAnInvalidHandle) {
  std::string path = scratch_.Join("missing");
  // A failed open leaves the stream inert: Read and Write move 0 bytes, Seek fails, and Tell keeps
  // reporting all ones.
  EXPECT_EQ(stream_.OpenRead(path), 0);
  EXPECT_EQ(stream_.GetHandle(), platform::kInvalidFile);
  uint8_t byte;
  EXPECT_EQ(stream_.Read(&byte, 1), 0u);
  EXPECT_EQ(stream_.Write(&byte, 1), 0u);
  EXPECT_EQ(stream_.Seek(0), 0);
  EXPECT_EQ(stream_.Tell(), ~uint64_t{0});
}

TEST_F(FileStreamTest, ModeOutsideTheTableKeepsTheOpenHandle) {
  std::string path = MakeFile("data", {1, 2, 3});
  ASSERT_EQ(stream_.OpenRead(path), 1);
  platform::FileHandle handle = stream_.GetHandle();
  // Modes 5 and -1 are refused without touching the current handle. Its position stays at 0, so
  // the next byte read is still 1.
  EXPECT_EQ(stream_.Open(path, 5), 0);
  EXPECT_EQ(stream_.Open(path, -1), 0);
  EXPECT_EQ(stream_.GetHandle(), handle);
  EXPECT_EQ(NextByte(), 1);
}

TEST_F(FileStreamTest, EmptyFileOpensAndReadsNothing) {
  ASSERT_EQ(stream_.OpenRead(MakeFile("empty", {})), 1);
  EXPECT_EQ(stream_.GetSize(), 0u);
  uint8_t byte;
  EXPECT_EQ(stream_.Read(&byte, 1), 0u);
}

TEST_F(FileStreamTest, ReadsShortThenNothingThenAgainAfterASeek) {
  ASSERT_EQ(stream_.OpenRead(MakeFile("data", {1, 2, 3, 4, 5})), 1);
  uint8_t out[8];
  // Eight are asked for but the file holds five, so Read returns 5. The next Read, at the end,
  // returns 0.
  EXPECT_EQ(stream_.Read(out, 8), 5u);  // short but not empty
  EXPECT_EQ(stream_.Read(out, 8), 0u);
  // Seeking back from the end works, and reading resumes at offset 1 with bytes 2 and 3.
  EXPECT_EQ(stream_.Seek(1), 1);  // back from the end
  EXPECT_EQ(stream_.Tell(), 1u);
  EXPECT_EQ(stream_.Read(out, 2), 2u);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 3);
}

TEST_F(FileStreamTest, PositionsBeyondFourGiB) {
  ASSERT_EQ(stream_.OpenRead(MakeFile("data", {1})), 1);
  // far is 6 GiB + 3 = 6442450947. Seeking there on a one-byte file succeeds and Tell reports it
  // exactly, so positions are not cut to 32 bits.
  const uint64_t far = (uint64_t{6} << 30) + 3;
  EXPECT_EQ(stream_.Seek(far), 1);
  EXPECT_EQ(stream_.Tell(), far);
  // Seeking to 2^63 fails and leaves the earlier position in place.
  EXPECT_EQ(stream_.Seek(uint64_t{1} << 63), 0);
  EXPECT_EQ(stream_.Tell(), far);
}

TEST_F(FileStreamTest, WriteModesFollowTheSizeAsItGrows) {
  std::string path = scratch_.Join("out");
  // In the create-read-write mode the size starts at 0 and follows each Write: 4 + 5 = 9. Seeking
  // to 4 then reads 'a', the first byte after the four-byte prefix.
  ASSERT_EQ(stream_.Open(path, QovFileStream::ModeCreateReadWrite), 1);
  EXPECT_EQ(stream_.GetSize(), 0u);
  EXPECT_EQ(stream_.Write("\xEF\xBE\xAD\xDE", 4), 4u);
  EXPECT_EQ(stream_.Write("abcde", 5), 5u);
  EXPECT_EQ(stream_.GetSize(), 9u);
  ASSERT_EQ(stream_.Seek(4), 1);
  EXPECT_EQ(NextByte(), 'a');
  stream_.Close();
  // After Close the file on disk holds exactly the nine bytes written, in order.
  EXPECT_EQ(test::ReadWholeFile(path), (std::vector<uint8_t>{0xEF, 0xBE, 0xAD, 0xDE, 'a', 'b', 'c', 'd', 'e'}));

  // Mode 3 truncates an existing file and cannot read it.
  ASSERT_EQ(stream_.Open(path, QovFileStream::ModeCreateWrite), 1);
  // After truncation the size is 0 and Read returns nothing; two written bytes bring the size to
  // 2.
  EXPECT_EQ(stream_.GetSize(), 0u);
  uint8_t byte;
  EXPECT_EQ(stream_.Read(&byte, 1), 0u);
  EXPECT_EQ(stream_.Write("xy", 2), 2u);
  EXPECT_EQ(stream_.GetSize(), 2u);
}

#ifndef _WIN32
// Under Windows a read-mode stream shares reading only, so no other writer can grow the file.
TEST_F(FileStreamTest, ReadModeKeepsTheSizeSeenAtOpen) {
  // Another writer appends four bytes after the open. GetSize still reports the three bytes seen
  // at open, yet Read returns all 7, so reads are not limited by the stored size.
  std::string path = MakeFile("growing", {1, 2, 3});
  ASSERT_EQ(stream_.OpenRead(path), 1);
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << "more";
  }
  EXPECT_EQ(stream_.GetSize(), 3u);
  uint8_t out[16];
  EXPECT_EQ(stream_.Read(out, 16), 7u);
}
#else
TEST_F(FileStreamTest, ReadModeSharesReadingOnly) {
  std::string path = MakeFile("shared", {1, 2, 3});
  ASSERT_EQ(stream_.OpenRead(path), 1);
  // Under Windows a second reader can open the file while the stream holds it, but a writer
  // cannot.
  QovFileStream reader, writer;
  EXPECT_EQ(reader.OpenRead(path), 1);
  EXPECT_EQ(writer.Open(path, QovFileStream::ModeWrite), 0);
  EXPECT_EQ(stream_.GetSize(), 3u);
}
#endif

TEST_F(FileStreamTest, CloseTwiceKeepsTheSize) {
  std::string path = MakeFile("data", {9, 8, 7});
  ASSERT_EQ(stream_.OpenRead(path), 1);
  // A second Close also returns 1. Afterwards the handle is invalid, but GetSize still reports the
  // last known size of 3.
  EXPECT_EQ(stream_.Close(), 1);
  EXPECT_EQ(stream_.Close(), 1);
  EXPECT_EQ(stream_.GetHandle(), platform::kInvalidFile);
  EXPECT_EQ(stream_.GetSize(), 3u);
}

TEST_F(FileStreamTest, SecondOpenWithoutCloseIsReleasedByClose) {
  std::string path = MakeFile("twice", {1, 2});
  ASSERT_EQ(stream_.OpenRead(path), 1);
  // Opening again without Close gives a new handle that starts at offset 0. After Close, the
  // delete succeeds, so no handle to the file is left open.
  ASSERT_EQ(stream_.OpenRead(path), 1);
  EXPECT_EQ(NextByte(), 1);  // the new handle starts at the beginning
  stream_.Close();
  // Under Windows an open handle would keep the file from being deleted.
  EXPECT_TRUE(platform::DeleteFile(path));
}

}  // namespace
}  // namespace kvx
