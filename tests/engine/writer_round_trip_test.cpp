// Archives made by the writer, with coded blocks, through the engine: listing, both drivers
// byte-identical to the input, and the cancel request inside coded-block decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "codec/qov_exception.h"
#include "engine/qov_kvx_archive.h"
#include "engine/sfx_locator.h"
#include "engine_test_support.h"
#include "fixtures/fixture_archive.h"

namespace kvx::test {
namespace {

struct WrittenCase {
  const char* name;
  kvx::Layout layout;
  bool solid;
  bool encrypt;
  bool compress_directory;
  BlockMethod method;
};

// The cases cover each layout, both solid and per-entry storage, encryption, directory
// compression, and all three block methods.
const WrittenCase kWritten[] = {
    {"ClassicFast", kvx::Layout::kClassic, false, false, false, BlockMethod::kFast},
    {"ClassicSolidEncrypted", kvx::Layout::kClassic, true, true, true, BlockMethod::kFast},
    {"LocatedKvj1", kvx::Layout::kClassicLocated, false, true, false, BlockMethod::kClassic},
    {"ExtendedBest", kvx::Layout::kExtended, false, false, true, BlockMethod::kBest},
    {"ExtendedSolidEncrypted", kvx::Layout::kExtended, true, true, true, BlockMethod::kFast},
};

struct Input {
  std::string name;
  Bytes data;
};

// Printed with each output mismatch so that a failing input can be rebuilt.
constexpr uint32_t kSeed = 20240601;

// Text and binary, one entry spanning several blocks, an empty one; a directory first.
std::vector<Input> Inputs() {
  // big.txt is over 2 MiB, so it spans several coded blocks; "empty" has zero bytes.
  return {{"docs\\readme.txt", TextLikeBytes(kSeed, 70000)},
          {"bin\\random.dat", RandomBytes(kSeed + 1, 5000)},
          {"docs\\big.txt", TextLikeBytes(kSeed + 2, 2 * 1048576 + 333)},
          {"empty", {}},
          {"tail.txt", TextLikeBytes(kSeed + 3, 999)}};
}

class WrittenArchiveTest : public testing::TestWithParam<WrittenCase> {
 protected:
  // The docs directory is added before the inputs, so it is entry 0 and input i is entry i + 1,
  // six entries in all.
  void SetUp() override {
    const WrittenCase& c = GetParam();
    FixtureArchive fixture;
    fixture.Layout(c.layout).Solid(c.solid).EncryptEntries(c.encrypt)
        .CompressDirectory(c.compress_directory).Method(c.method).AddDirectory("docs");
    for (const Input& input : inputs_) fixture.Add(input.name, input.data);
    fixture.Write(disk_.archive_path());
    PrepareEngine(engine_, disk_.archive_path(), disk_.output());
    log_.Attach(engine_);
  }

  // Stored names use backslashes; they are turned into '/' to build the output path. No entry may
  // report a bad CRC.
  void ExpectOutputs() {
    for (const Input& input : inputs_) {
      std::string relative = input.name;
      std::replace(relative.begin(), relative.end(), '\\', '/');
      EXPECT_EQ(ReadWholeFile(disk_.Output(relative)), input.data) << input.name << " seed " << kSeed;
    }
    EXPECT_EQ(log_.Count(event::kEntryCrcBad), 0);
  }

  std::vector<Input> inputs_ = Inputs();
  ArchiveOnDisk disk_;
  QovKVXArchive engine_;
  EventLog log_;
};

TEST_P(WrittenArchiveTest, ListsWhatTheWriterStored) {
  ASSERT_EQ(engine_.GetEntryCount(), 6);
  EXPECT_EQ(engine_.GetEntryName(0), "docs");
  // Entry 0 is the one from AddDirectory, and it must carry attribute bit 0x10.
  EXPECT_EQ(engine_.GetEntryAttributes(0) & 0x10, 0x10u);
  for (size_t i = 0; i < inputs_.size(); ++i) {
    EXPECT_EQ(engine_.GetEntryName(static_cast<int>(i) + 1), inputs_[i].name);
    EXPECT_EQ(engine_.GetEntrySize(static_cast<int>(i) + 1), inputs_[i].data.size());
    EXPECT_EQ(engine_.GetEntryCrc(static_cast<int>(i) + 1), Crc32Of(inputs_[i].data));
  }
  EXPECT_EQ(engine_.IsSolid(), GetParam().solid ? 1 : 0);
}

TEST_P(WrittenArchiveTest, ExtractAllIsByteIdentical) {
  ASSERT_EQ(engine_.ExtractAll(), 1);
  ExpectOutputs();
}

TEST_P(WrittenArchiveTest, ExtractEntryIsByteIdenticalForNonSolid) {
  // A solid archive is decoded as one stream, so extracting entries one by one is not tested for
  // it.
  if (GetParam().solid) GTEST_SKIP() << "solid entries are only extracted together";
  for (int i = 0; i < engine_.GetEntryCount(); ++i) EXPECT_EQ(engine_.ExtractEntry(i), 1);
  ExpectOutputs();
}

TEST_P(WrittenArchiveTest, CheckingWalkFindsACorruptedCodedBlock) {
  // Flip one byte in the middle of the data area: decoding fails or the CRC differs.
  Bytes archive = ReadWholeFile(disk_.archive_path());
  // The archive is re-read after the rewrite. ExtractEntries reports into a MemorySink that keeps
  // no bytes; at least one outcome must fail, and the tree check shows that no output file was
  // left behind.
  archive[archive.size() / 2] ^= 0x40;
  disk_.Write(archive);
  engine_.SetArchivePath(disk_.archive_path());
  std::vector<int> every(static_cast<size_t>(engine_.GetEntryCount()));
  std::iota(every.begin(), every.end(), 0);
  MemorySink sink({.keep_bytes = false});
  engine_.ExtractEntries(every, sink);
  EXPECT_TRUE(std::any_of(sink.outcomes.begin(), sink.outcomes.end(),
                          [](const auto& o) { return !o.second.ok(); }));
  EXPECT_EQ(disk_.Tree(), (std::vector<std::string>{"archive.kvx", "out"}));
}

TEST_P(WrittenArchiveTest, CancelDuringCodedBlocks) {
  QovKVXArchive handle;
  handle.SetArchivePath(disk_.archive_path());
  handle.SetOutputDirectory(disk_.output());
  ASSERT_EQ(handle.AllocateBuffers(), 1);
  // The lambda captures nothing, so the counter is static and is reset for each parameter run.
  static int calls = 0;
  calls = 0;
  handle.SetProgressHandler([](uint64_t, uint64_t, QovKVXArchive* h) {
    // Release is called from inside the second progress callback, during coded-block decoding.
    // ExtractAll must then return 0 with the buffers gone, and tail.txt, the last input, must not
    // be written.
    if (++calls == 2) h->Release();
    return 1;
  });
  EXPECT_EQ(handle.ExtractAll(), 0);
  EXPECT_EQ(handle.BuffersReady(), 0);
  EXPECT_FALSE(FileExistsOnDisk(disk_.Output("tail.txt")));
}

INSTANTIATE_TEST_SUITE_P(Layouts, WrittenArchiveTest, testing::ValuesIn(kWritten),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WrittenArchive, SelfExtractorIsLocatedAndExtracted) {
  const Bytes data = TextLikeBytes(kSeed + 4, 12345);
  ArchiveOnDisk disk;
  FixtureArchive().Sfx(Bytes(4096, 0x4D)).Add("inside.txt", data).Write(disk.archive_path());
  const int32_t offset = LocateArchiveOffset(disk.archive_path());
  // The stub is 4096 bytes, so the archive must be found after it, not at offset 0.
  EXPECT_GT(offset, 4096);
  QovKVXArchive engine;
  PrepareEngine(engine, disk.archive_path(), disk.output());
  engine.SetArchiveOffset(offset);
  ASSERT_EQ(engine.ExtractAll(), 1);
  EXPECT_EQ(ReadWholeFile(disk.Output("inside.txt")), data);
}

}  // namespace
}  // namespace kvx::test
