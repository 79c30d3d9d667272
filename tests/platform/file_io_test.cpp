// Opening, reading, writing, seeking and timestamping files through the platform layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/scratch_dir.h"

namespace kvx::platform {
namespace {

using test::ScratchDir;

class FileIoTest : public ::testing::Test {
 protected:
  std::string MakeFile(const std::string& name, const std::string& text) {
    std::string path = scratch_.Join(name);
    test::WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path;
  }
  // Makes one ReadFile call for up to count bytes and trims the text to what came back. A read at
  // the end of the file must still report success, with zero bytes done.
  static std::string ReadAll(FileHandle file, uint32_t count) {
    std::string text(count, '\0');
    uint32_t done = 0;
    EXPECT_TRUE(ReadFile(file, text.data(), count, &done));
    text.resize(done);
    return text;
  }

  ScratchDir scratch_;
};

TEST_F(FileIoTest, WriteThenReadBackWithSizeSeekAndTell) {
  std::string path = scratch_.Join("data.bin");
  FileHandle file = OpenFile(path, kOpenCreateReadWrite);
  ASSERT_NE(file, kInvalidFile);
  uint32_t done = 0;
  ASSERT_TRUE(WriteFile(file, "hello world", 11, &done));
  EXPECT_EQ(done, 11u);
  uint64_t size = 0, position = 0;
  ASSERT_TRUE(GetFileSize(file, &size));
  EXPECT_EQ(size, 11u);
  ASSERT_TRUE(TellFile(file, &position));
  EXPECT_EQ(position, 11u);
  // From offset 6 of the 11-byte "hello world" only the 5 bytes of "world" remain. The next read
  // starts at the end and gets nothing.
  ASSERT_TRUE(SeekFile(file, 6));
  EXPECT_EQ(ReadAll(file, 100), "world");  // a read past the end returns what is there
  EXPECT_EQ(ReadAll(file, 100), "");
  CloseFile(file);
  EXPECT_EQ(test::ReadWholeFile(path).size(), 11u);
}

TEST_F(FileIoTest, ModesTruncateOnlyWhenCreating) {
  struct Case {
    int mode;
    bool opens_missing;
    uint64_t size_after_open;
  };
  // Each mode is tried on an existing 5-byte file and on a missing one. Only the create modes open
  // a missing file, and only they cut an existing file to 0 bytes.
  const Case cases[] = {{kOpenRead, false, 5},        {kOpenWrite, false, 5},
                        {kOpenReadWrite, false, 5},   {kOpenCreateWrite, true, 0},
                        {kOpenCreateReadWrite, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The file is rewritten on every pass, so a truncation in one case does not carry into the
    // next.
    std::string path = MakeFile("existing", "12345");
    FileHandle file = OpenFile(path, c.mode);
    ASSERT_NE(file, kInvalidFile);
    uint64_t size = 99;
    ASSERT_TRUE(GetFileSize(file, &size));
    EXPECT_EQ(size, c.size_after_open);
    CloseFile(file);

    FileHandle missing = OpenFile(scratch_.Join("missing"), c.mode);
    EXPECT_EQ(missing != kInvalidFile, c.opens_missing);
    // This is called even when the open failed; closing the invalid handle is expected to do
    // nothing.
    CloseFile(missing);
    // Removes the file a create mode made, so the next case finds it missing again.
    DeleteFile(scratch_.Join("missing"));
  }
  // Raw mode numbers that match no named mode must be refused.
  EXPECT_EQ(OpenFile(MakeFile("x", "x"), 5), kInvalidFile);
  EXPECT_EQ(OpenFile(MakeFile("x", "x"), -1), kInvalidFile);
}

TEST_F(FileIoTest, ReadOnlyModeRefusesWrites) {
  FileHandle file = OpenFile(MakeFile("ro", "abc"), kOpenRead);
  ASSERT_NE(file, kInvalidFile);
  // Starts done off non-zero so the test shows a failed write resets it to 0.
  uint32_t done = 7;
  EXPECT_FALSE(WriteFile(file, "x", 1, &done));
  EXPECT_EQ(done, 0u);
  CloseFile(file);
}

TEST_F(FileIoTest, PositionsBeyondFourGiBUseTheHighPart) {
  FileHandle file = OpenFile(MakeFile("small", "abc"), kOpenRead);
  ASSERT_NE(file, kInvalidFile);
  // This is 5 × 2^30 + 7 = 5368709127, past the 3-byte file and above 32 bits. The seek must
  // succeed and Tell must report it back whole.
  const uint64_t far = (uint64_t{5} << 30) + 7;
  ASSERT_TRUE(SeekFile(file, far));
  uint64_t position = 0;
  ASSERT_TRUE(TellFile(file, &position));
  EXPECT_EQ(position, far);
  EXPECT_FALSE(SeekFile(file, ~uint64_t{0}));  // a negative distance
  CloseFile(file);
}

TEST_F(FileIoTest, InvalidHandleFailsEveryCall) {
  uint8_t byte = 0;
  // Starts done off non-zero so the test shows a failed read clears it, and even a zero-byte read
  // fails.
  uint32_t done = 9;
  uint64_t value = 0;
  EXPECT_FALSE(ReadFile(kInvalidFile, &byte, 1, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(ReadFile(kInvalidFile, &byte, 0, &done));
  EXPECT_FALSE(WriteFile(kInvalidFile, &byte, 1, &done));
  EXPECT_FALSE(SeekFile(kInvalidFile, 0));
  EXPECT_FALSE(TellFile(kInvalidFile, &value));
  EXPECT_FALSE(GetFileSize(kInvalidFile, &value));
  EXPECT_FALSE(SetLastWriteTime(kInvalidFile, 0));
  EXPECT_FALSE(GetLastWriteTime(kInvalidFile, &value));
  CloseFile(kInvalidFile);  // harmless
}

TEST_F(FileIoTest, LastWriteTimeRoundTrips) {
  // 1601-01-01 + ticks; the values cover before and after 1970 and odd 100 ns steps.
  const uint64_t times[] = {
      132223104000000000,  // 2020-01-01 00:00:00
      132223104012345670,  // with a fraction of a second
      116444736000000000,  // 1970-01-01
      125911584000000000,  // 2000-01-01
      112000000000000000,  // 1955-12-01, before the Unix epoch
  };
  // Every pass reuses one path. The create-write open empties it, the time is set through that
  // handle, and then the time is read back through a fresh read-only handle and by path. Both must
  // match to the exact 100 ns tick.
  for (uint64_t time : times) {
    SCOPED_TRACE(time);
    std::string path = scratch_.Join("timed");
    FileHandle file = OpenFile(path, kOpenCreateWrite);
    ASSERT_NE(file, kInvalidFile);
    ASSERT_TRUE(SetLastWriteTime(file, time));
    CloseFile(file);
    file = OpenFile(path, kOpenRead);
    uint64_t read_back = 0;
    ASSERT_TRUE(GetLastWriteTime(file, &read_back));
    CloseFile(file);
    EXPECT_EQ(read_back, time);
    uint64_t by_path = 0;
    ASSERT_TRUE(GetLastWriteTime(path, &by_path));
    EXPECT_EQ(by_path, time);
  }
}

#ifdef _WIN32
// While a file is open for reading, another reader may open it, but an open for writing and a
// delete are both refused. The delete succeeds once both handles are closed.
TEST_F(FileIoTest, OpenFilesShareReadingOnly) {
  std::string path = MakeFile("shared", "abc");
  FileHandle first = OpenFile(path, kOpenRead);
  ASSERT_NE(first, kInvalidFile);
  FileHandle reader = OpenFile(path, kOpenRead);
  EXPECT_NE(reader, kInvalidFile);
  EXPECT_EQ(OpenFile(path, kOpenWrite), kInvalidFile);
  EXPECT_FALSE(DeleteFile(path));
  CloseFile(reader);
  CloseFile(first);
  EXPECT_TRUE(DeleteFile(path));
}
#endif

}  // namespace
}  // namespace kvx::platform
