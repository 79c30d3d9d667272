// The loaded module as the host meets it: its exports, capabilities, detection of files that
// are not archives, and the open failures it reports.
#include <gtest/gtest.h>

#include "host_harness.h"
#include "support/scratch_dir.h"

namespace kvx::test {
namespace {

class HostProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.loaded()) << host_.error(); }

  int CanHandle(const std::string& path) {
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    return host_.exports().CanYouHandleThisFile(name.data());
  }

  PluginHost host_;
};

TEST_F(HostProtocolTest, ReadsByContentAndNeverPacks) {
  EXPECT_EQ(host_.exports().GetPackerCaps(), 0xC0);
  for (const char* name : {"PackFiles", "PackFilesW", "DeleteFiles", "DeleteFilesW",
                           "StartMemPack", "PackToMem", "DoneMemPack", "ConfigurePacker"}) {
    EXPECT_EQ(host_.Resolve(name), nullptr) << name;
  }
}

// Each refusal says why: no archive in the file at all (14), a damaged one (13), a file that
// cannot be read (15).
TEST_F(HostProtocolTest, FilesThatAreNotArchivesAreRefused) {
  ScratchDir scratch;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int open_result;
  };
  const uint32_t seed = 0x6b7678;
  const std::vector<Case> cases = {
      {"empty.kvx", {}, wcx::kUnknownFormat},
      {"short.kvx", {'K', 'V', 'X'}, wcx::kBadArchive},
      {"random.kvx", RandomBytes(seed, 5000), wcx::kUnknownFormat},
      {"text.exe", TextLikeBytes(seed, 70000), wcx::kUnknownFormat},
      // A head magic with nothing behind it.
      {"head-only.kvx", {'K', 'V', 'X', '0', 0, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F},
       wcx::kBadArchive},
  };
  for (const Case& c : cases) {
    const std::string path = scratch.Join(c.name);
    WriteWholeFile(path, c.bytes);
    EXPECT_EQ(CanHandle(path), 0) << c.name << " seed " << seed;
    const HostSession session = host_.List(path);
    EXPECT_FALSE(session.opened) << c.name;
    EXPECT_EQ(session.open_result, c.open_result) << c.name;
  }
  EXPECT_EQ(CanHandle(scratch.Join("missing.kvx")), 0);
  EXPECT_EQ(host_.List(scratch.Join("missing.kvx")).open_result, wcx::kOpenError);
}

TEST_F(HostProtocolTest, OpenWithoutNameFails) {
  tOpenArchiveData data{};
  data.OpenResult = -1;
  EXPECT_EQ(host_.exports().OpenArchive(&data), nullptr);
  EXPECT_EQ(data.OpenResult, wcx::kOpenError);
  EXPECT_EQ(host_.exports().OpenArchive(nullptr), nullptr);
  EXPECT_EQ(host_.exports().CanYouHandleThisFile(nullptr), 0);
}

TEST_F(HostProtocolTest, NothingOpenMeansNothingToRead) {
  tHeaderData header{};
  EXPECT_EQ(host_.exports().ReadHeader(nullptr, &header), wcx::kEndArchive);
  EXPECT_EQ(host_.exports().ProcessFile(nullptr, wcx::kSkip, nullptr, nullptr), wcx::kSuccess);
  EXPECT_EQ(host_.exports().ProcessFile(nullptr, wcx::kTest, nullptr, nullptr), wcx::kNoFiles);
  EXPECT_EQ(host_.exports().CloseArchive(nullptr), wcx::kSuccess);
}

}  // namespace
}  // namespace kvx::test
