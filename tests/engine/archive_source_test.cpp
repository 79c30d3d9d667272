// The engine's way in through a source: bytes an owner supplies open, list and extract as the
// same file opened by path does, a self-extractor's archive included; a source that cannot be
// read fails as an unreadable file does, with its reason; reads come only through the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/archive_source.h"
#include "engine/qov_kvx_archive.h"
#include "engine/sfx_locator.h"
#include "engine_test_support.h"

namespace kvx::test {
namespace {

// Bytes in memory; counts the readers opened and the bytes read through them.
class MemorySource : public ArchiveSource {
 public:
  // The byte vector is moved in and held for the source's whole life; every reader this source
  // hands out reads from it directly.
  explicit MemorySource(Bytes bytes) : bytes_(std::move(bytes)) {}

  // Every call adds one to opened, a refused one included. A nonzero refuse_with is stored through
  // system_error and null is returned; otherwise each call gets a fresh Reader starting at
  // position 0, so readers never share a read position.
  std::unique_ptr<SourceStream> OpenStream(int* system_error) override {
    ++opened;
    if (refuse_with != 0) {
      *system_error = refuse_with;
      return nullptr;
    }
    return std::make_unique<Reader>(*this);
  }

  // opened counts OpenStream calls and bytes_read sums what every reader has copied out, so the
  // tests can tell that the engine really read through this source.
  int opened = 0;
  uint64_t bytes_read = 0;
  int refuse_with = 0;  // OpenStream fails with this reason when not 0

 private:
  // A Reader holds a reference to its MemorySource, so the source must outlive every stream it has
  // opened.
  class Reader : public SourceStream {
   public:
    explicit Reader(MemorySource& source) : source_(source) {}
    uint32_t Read(void* buffer, uint32_t count) override {
      const Bytes& bytes = source_.bytes_;
      // left is 0 when a Seek has put the position at or past the end, so such a read copies
      // nothing and returns 0. For example, 10 bytes at position 8 with count 5 give left 2 and n
      // 2, and the position becomes 10.
      const uint64_t left = position_ < bytes.size() ? bytes.size() - position_ : 0;
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, left));
      if (n != 0) std::memcpy(buffer, bytes.data() + position_, n);
      position_ += n;
      source_.bytes_read += n;
      return n;
    }
    // Any position is accepted, even one beyond the end, and 1 is always returned; reads from
    // there give 0 bytes.
    int Seek(uint64_t position) override {
      position_ = position;
      return 1;
    }
    uint64_t Tell() override { return position_; }
    uint64_t GetSize() override { return source_.bytes_.size(); }

   private:
    MemorySource& source_;
    uint64_t position_ = 0;
  };

  Bytes bytes_;
};

// A three-byte file, a directory entry with attribute 0x10, a 300-byte file under that directory
// with attributes 0x21, and an empty file.
std::vector<TestEntry> SomeEntries() {
  return {{.name = "a.txt", .data = {'a', 'b', 'c'}},
          {.name = "sub", .attributes = 0x10, .directory = true},
          {.name = "sub\\b.bin", .data = Bytes(300, 7), .attributes = 0x21},
          {.name = "empty", .data = {}}};
}

struct SourceCase {
  const char* name;
  RawOptions options;
};

// Each option set builds a different layout of the same entries; the last one puts a 5000-byte
// stub in front of the archive.
const SourceCase kCases[] = {
    {"Classic", {}},
    {"ClassicLocated", {.located = true}},
    {"Extended", {.layout = RawLayout::kExtended}},
    {"Solid", {.located = true, .solid = true}},
    {"EncryptedDirectory", {.layout = RawLayout::kExtended, .encrypt_entries = true,
                            .encrypt_directory = true}},
    {"SelfExtractor", {.layout = RawLayout::kExtended, .sfx_stub = Bytes(5000, 'M')}},
};

class ArchiveSourceTest : public ::testing::TestWithParam<SourceCase> {};

// The same bytes are opened twice, once from a file on disk and once from memory, and every answer
// given from memory must match the one given from the file.
TEST_P(ArchiveSourceTest, ListsAndExtractsAsThePathOpenDoes) {
  const Bytes archive = BuildArchive(SomeEntries(), GetParam().options);
  ArchiveOnDisk disk;
  disk.Write(archive);

  QovKVXArchive by_path;
  ASSERT_TRUE(by_path.Open(disk.archive_path(), OpenOptions()).ok());
  // Held as a shared_ptr because Open takes shared ownership, while the test keeps its own
  // reference so it can read bytes_read afterwards.
  auto source = std::make_shared<MemorySource>(archive);
  QovKVXArchive by_source;
  ASSERT_TRUE(by_source.Open(source, OpenOptions()).ok());

  ASSERT_EQ(by_source.GetEntryCount(), by_path.GetEntryCount());
  EXPECT_EQ(by_source.IsSolid(), by_path.IsSolid());
  EXPECT_EQ(by_source.IsEncrypted(), by_path.IsEncrypted());
  EXPECT_EQ(by_source.DirectoryEnciphered(), by_path.DirectoryEnciphered());
  EXPECT_EQ(by_source.GetDataOffset(), by_path.GetDataOffset());
  // The archive reaches from its offset to the source's end, whichever part comes last.
  EXPECT_EQ(by_source.GetArchiveOffset(), SfxPrefixBytes(GetParam().options));
  // Nothing follows the archive here, so its end is the full length of the buffer.
  EXPECT_EQ(by_source.GetArchiveEnd(), archive.size());
  std::vector<int> all;
  for (int i = 0; i < by_path.GetEntryCount(); ++i) {
    all.push_back(i);
    EXPECT_EQ(by_source.GetEntryName(i), by_path.GetEntryName(i));
    EXPECT_EQ(by_source.GetEntryCrc(i), by_path.GetEntryCrc(i));
    EXPECT_EQ(by_source.GetEntrySize(i), by_path.GetEntrySize(i));
  }
  MemorySink from_path;
  MemorySink from_source;
  // Backwards: the solid stream starts again, the non-solid entries are sought.
  std::reverse(all.begin(), all.end());
  EXPECT_TRUE(by_path.ExtractEntries(all, from_path).ok());
  EXPECT_TRUE(by_source.ExtractEntries(all, from_source).ok());
  EXPECT_EQ(from_source.bytes, from_path.bytes);
  // There is one outcome per requested index, and none of them may be a failure.
  EXPECT_EQ(from_source.outcomes.size(), all.size());
  for (const auto& [index, outcome] : from_source.outcomes) EXPECT_TRUE(outcome.ok()) << index;
  // A nonzero count shows that extraction went through this source's readers and not through some
  // file.
  EXPECT_GT(source->bytes_read, 0u);
  EXPECT_TRUE(by_source.DataLayout().path.empty());  // no file for readers of their own
}

// Each instance is named after its case, such as
// ArchiveSourceTest.ListsAndExtractsAsThePathOpenDoes/SelfExtractor.
INSTANTIATE_TEST_SUITE_P(Layouts, ArchiveSourceTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiveSource, SelfExtractorsArchiveIsFoundInTheSourcesBytes) {
  RawOptions options{.sfx_stub = Bytes(777, 'x')};
  const Bytes archive = BuildArchive(SomeEntries(), options);
  MemorySource source(archive);
  int error = 0;
  // The stream comes straight from the source, with no engine involved, so this checks the locator
  // by itself over bytes in memory.
  const std::unique_ptr<SourceStream> input = source.OpenStream(&error);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(LocateArchiveOffset(*input), static_cast<int32_t>(SfxPrefixBytes(options)));
}

TEST(ArchiveSource, AnUnreadableSourceFailsWithItsReason) {
  auto source = std::make_shared<MemorySource>(BuildArchive(SomeEntries(), {}));
  // From here on every OpenStream fails with 1234. Open must report kCannotOpen under
  // kDirectoryUnusable, pass 1234 on unchanged, and leave no entries behind.
  source->refuse_with = 1234;
  QovKVXArchive engine;
  const Status status = engine.Open(source, OpenOptions());
  EXPECT_EQ(status.code, StatusCode::kDirectoryUnusable);
  EXPECT_EQ(status.directory, DirectoryFailure::kCannotOpen);
  EXPECT_EQ(status.system_error, 1234);
  EXPECT_EQ(engine.GetEntryCount(), 0);
}

TEST(ArchiveSource, BytesAfterTheArchiveAreNotPartOfIt) {
  Bytes archive = BuildArchive(SomeEntries(), {.located = true});
  const size_t size = archive.size();
  // 100 bytes of 'j' appended after a located archive must not move the end the engine reports.
  archive.resize(size + 100, 'j');
  QovKVXArchive engine;
  ASSERT_TRUE(engine.Open(std::make_shared<MemorySource>(archive), OpenOptions()).ok());
  EXPECT_EQ(engine.GetArchiveEnd(), size);
}

TEST(ArchiveSource, BytesThatHoldNoArchiveAreNoArchive) {
  // 100 bytes with no archive in them give kNoArchive with system_error 0, which keeps this case
  // apart from the refused source above.
  auto source = std::make_shared<MemorySource>(Bytes(100, 'z'));
  QovKVXArchive engine;
  const Status status = engine.Open(source, OpenOptions());
  EXPECT_EQ(status.directory, DirectoryFailure::kNoArchive);
  EXPECT_EQ(status.system_error, 0);
}

TEST(ArchiveSource, APathOpenKeepsItsFileForReadersOfTheirOwn) {
  ArchiveOnDisk disk;
  disk.Write(BuildArchive(SomeEntries(), {}));
  QovKVXArchive engine;
  ASSERT_TRUE(engine.Open(disk.archive_path(), OpenOptions()).ok());
  // In contrast to the source-opened engine above, whose layout path is empty.
  EXPECT_EQ(engine.DataLayout().path, disk.archive_path());
}

TEST(ArchiveSource, ReopenReadsThroughTheSameSource) {
  auto source = std::make_shared<MemorySource>(
      BuildArchive(SomeEntries(), {.layout = RawLayout::kExtended, .encrypt_entries = true,
                                   .encrypt_directory = true, .key = "pw"}));
  QovKVXArchive engine;
  // The directory is encrypted with "pw" and no password is set, so the first Open fails with
  // kWrongKey.
  EXPECT_EQ(engine.Open(source, OpenOptions()).directory, DirectoryFailure::kWrongKey);
  EXPECT_TRUE(engine.Reopen("pw").ok());
  EXPECT_EQ(engine.GetEntryCount(), 4);
  // At least two opens show that Reopen got a new stream from the same source after the failed
  // Open.
  EXPECT_GE(source->opened, 2);
}

}  // namespace
}  // namespace kvx::test
