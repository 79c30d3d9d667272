// Paths past MAX_PATH through each set of host calls: an archive stored under a folder about
// 400 characters long is recognised, opens, lists and extracts names as long as one name may
// be into that folder, through the 8-bit functions exactly as through the wide ones; long
// folders of stored names are made whether or not the host made them; a name the file system
// itself refuses still fails as "cannot create" with nothing made.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fixture_manifest.h"
#include "host_expectations.h"
#include "host_harness.h"
#include "platform/file_system.h"
#include "platform/host_text.h"
#include "support/scratch_dir.h"
#include "wide_files.h"

namespace kvx::test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxPath = 260;
constexpr size_t kLongArchivePath = 400;

class LongPathTest : public FixtureSetTest<::testing::TestWithParam<HostCalls>> {
 protected:
  void SetUp() override {
    FixtureSetTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    longest_ = Find(archives_, "longest_name.kvx");
    ASSERT_NE(longest_, nullptr);
    host_.UseCalls(GetParam());
  }

  std::string FixturePath(const std::string& file) const { return folder_ + kSeparator + file; }

  // The entry stands at `target`: a folder, or a file with the fixture's bytes and time.
  void ExpectExtracted(const ManifestEntry& entry, const std::u16string& target) {
    const uint32_t attributes = platform::GetAttributes(target);
    ASSERT_NE(attributes, platform::kInvalidAttributes);
    if (entry.expected.empty()) {
      EXPECT_NE(attributes & platform::kAttributeDirectory, 0u);
      return;
    }
    uint64_t filetime = 0;
    EXPECT_TRUE(ReadWide(target, &filetime) == ReadWholeFile(FixturePath(NativeOf(entry.expected))));
    EXPECT_EQ(filetime, entry.filetime);
  }

  int CanHandle(const std::string& archive) {
    if (GetParam() != HostCalls::kWide) {
      std::string name = archive;
      return host_.exports().CanYouHandleThisFile(name.data());
    }
    std::u16string name = platform::NarrowToUtf16(archive);
    return host_.exports().CanYouHandleThisFileW(name.data());
  }

  const ManifestArchive* longest_ = nullptr;
};

TEST_P(LongPathTest, ArchiveUnderALongFolderOpensListsAndExtracts) {
  ScratchDir scratch;
  WidePaths made;
  // Four folders of 100 characters, each made through the wide calls.
  std::string folder = scratch.path();
  for (char c : {'w', 'x', 'y', 'z'}) {
    folder += kSeparator + std::string(100, c);
    ASSERT_TRUE(made.MakeFolder(platform::NarrowToUtf16(folder))) << folder.size();
  }
  const std::string archive = folder + kSeparator + longest_->file;
  ASSERT_GT(archive.size(), kLongArchivePath);
  ASSERT_TRUE(WriteWide(platform::NarrowToUtf16(archive), ReadWholeFile(ArchivePath(*longest_))));
  made.Add(platform::NarrowToUtf16(archive));

  EXPECT_EQ(CanHandle(archive), 1);
  const HostSession listing = host_.List(archive);
  ASSERT_TRUE(listing.opened) << listing.open_result;
  EXPECT_EQ(listing.end_code, wcx::kEndArchive);
  ASSERT_EQ(listing.rows.size(), longest_->entries.size());

  std::vector<std::u16string> targets;
  const HostSession run = host_.Run(archive, [&](const HostRow& row) -> HostRequest {
    const std::string target = folder + kSeparator + row.name;
    targets.push_back(platform::NarrowToUtf16(target));
    made.Add(targets.back());
    return {wcx::kExtract, target};
  });
  ASSERT_TRUE(run.opened) << run.open_result;
  EXPECT_EQ(run.close_result, wcx::kSuccess);
  ASSERT_EQ(run.rows.size(), longest_->entries.size());
  for (size_t i = 0; i < longest_->entries.size(); ++i) {
    const ManifestEntry& entry = longest_->entries[i];
    SCOPED_TRACE(entry.name);
    ASSERT_EQ(entry.name.size(), 255u);
    EXPECT_EQ(listing.rows[i].name, ExpectedHostName(entry.name));
    EXPECT_GT(targets[i].size(), kMaxPath + entry.name.size());
    EXPECT_EQ(run.process_results[i], wcx::kSuccess);
    ExpectExtracted(entry, targets[i]);
    if (!entry.expected.empty()) EXPECT_EQ(run.progress_bytes[i], entry.size);
  }
}

// Names each within the limit, the whole far past MAX_PATH: a folder of 250 units holding a
// file of 255, and a deeper path of 200-unit names. The folder entries make the folders, the
// files land in them, and nothing of the work is left beside them.
TEST_P(LongPathTest, LongestNameInALongFolderExtracts) {
  const ManifestArchive* archive = Find(archives_, "longest_nested_name.kvx");
  ASSERT_NE(archive, nullptr);
  ScratchDir out;
  WidePaths made;
  std::vector<std::u16string> targets;
  for (const ManifestEntry& entry : archive->entries) {
    targets.push_back(platform::NarrowToUtf16(out.path() + kSeparator + NativeOf(entry.name)));
  }
  // Removed newest first: the files, then the folders from the inside out.
  for (size_t i = 0; i < targets.size(); ++i) {
    if (archive->entries[i].expected.empty()) made.Add(targets[i]);
  }
  for (size_t i = 0; i < targets.size(); ++i) {
    if (!archive->entries[i].expected.empty()) made.Add(targets[i]);
  }
  // The host names the whole destination, whatever part of the name its record could hold.
  size_t row_index = 0;
  const HostSession run = host_.Run(ArchivePath(*archive), [&](const HostRow&) -> HostRequest {
    const ManifestEntry& entry = archive->entries[row_index++];
    return {wcx::kExtract, out.path() + kSeparator + NativeOf(entry.name)};
  });
  ASSERT_TRUE(run.opened) << run.open_result;
  ASSERT_EQ(run.process_results.size(), archive->entries.size());
  for (size_t i = 0; i < archive->entries.size(); ++i) {
    const ManifestEntry& entry = archive->entries[i];
    SCOPED_TRACE(entry.name.substr(0, 8) + "... (" + std::to_string(entry.name.size()) + ")");
    EXPECT_EQ(run.process_results[i], wcx::kSuccess);
    if (!entry.expected.empty()) EXPECT_GT(targets[i].size(), 2 * kMaxPath);
    ExpectExtracted(entry, targets[i]);
  }
  EXPECT_EQ(run.close_result, wcx::kSuccess);
  // The host's folder holds the two top folders the archive names, and nothing else.
  std::vector<std::string> top;
  for (const auto& item : fs::directory_iterator(out.path())) top.push_back(item.path().filename().string());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{std::string(250, 'f'), std::string(200, 'p')}));
}

// The same files when nobody made their folders: a host whose own calls stop at MAX_PATH
// cannot, and the archive has no folder entries for them (the host skips those here). The
// plugin makes the folders of the files' stored names below the host's folder.
TEST_P(LongPathTest, FoldersTheHostCannotMakeAreMadeForTheFiles) {
  const ManifestArchive* archive = Find(archives_, "longest_nested_name.kvx");
  ASSERT_NE(archive, nullptr);
  ScratchDir out;
  WidePaths made;
  const std::string folders[] = {std::string(250, 'f'), std::string(200, 'p'),
                                 std::string(200, 'p') + kSeparator + std::string(200, 'q')};
  for (const std::string& folder : folders) made.Add(platform::NarrowToUtf16(out.Join(folder)));
  std::vector<std::u16string> files;
  size_t row_index = 0;
  const HostSession run = host_.Run(ArchivePath(*archive), [&](const HostRow&) -> HostRequest {
    const ManifestEntry& entry = archive->entries[row_index++];
    if (entry.expected.empty()) return {};
    const std::string target = out.path() + kSeparator + NativeOf(entry.name);
    files.push_back(platform::NarrowToUtf16(target));
    made.Add(files.back());
    return {wcx::kExtract, target};
  });
  ASSERT_TRUE(run.opened) << run.open_result;
  EXPECT_EQ(run.process_results, std::vector<int>(archive->entries.size(), wcx::kSuccess));
  ASSERT_EQ(files.size(), 2u);
  for (size_t i = 0, file = 0; i < archive->entries.size(); ++i) {
    const ManifestEntry& entry = archive->entries[i];
    if (entry.expected.empty()) continue;
    SCOPED_TRACE(entry.name.substr(0, 8) + "... (" + std::to_string(entry.name.size()) + ")");
    uint64_t filetime = 0;
    EXPECT_TRUE(ReadWide(files[file++], &filetime) == ReadWholeFile(FixturePath(NativeOf(entry.expected))));
    EXPECT_EQ(filetime, entry.filetime);
  }
}

// Destinations whose folder has a name no file system takes: every entry, a file's and a
// folder's, fails as "cannot create", and nothing at all appears in the host's folder.
TEST_P(LongPathTest, NamesTheFileSystemRefusesFailWithNothingMade) {
  const std::vector<std::string> refused_folders = {
      std::string(256, 'r'),  // one unit past the longest name
#ifdef _WIN32
      "pipe|in name",
      "question?mark",
#endif
  };
  for (const std::string& refused : refused_folders) {
    SCOPED_TRACE(refused);
    ScratchDir out;
    const std::string folder = out.Join(refused);
    const HostSession run = host_.Run(ArchivePath(*longest_), [&](const HostRow& row) -> HostRequest {
      return {wcx::kExtract, folder + kSeparator + row.name};
    });
    ASSERT_TRUE(run.opened) << run.open_result;
    EXPECT_EQ(run.process_results, std::vector<int>(longest_->entries.size(), wcx::kCreateError));
    EXPECT_TRUE(fs::is_empty(out.path()));
  }
}

std::string CallSetName(const ::testing::TestParamInfo<HostCalls>& info) {
  static const char* const kNames[] = {"Narrow", "NarrowEx", "Wide"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryCallSet, LongPathTest,
                         ::testing::Values(HostCalls::kNarrow, HostCalls::kNarrowEx, HostCalls::kWide),
                         CallSetName);

}  // namespace
}  // namespace kvx::test
