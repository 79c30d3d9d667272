/*
 * Tests the entry decoder's three copy paths: stored chunks, block sequences and solid
 * continuation. Each runs on archives built in memory by the reference encoder, and the tests
 * check the output bytes, the running CRC and the progress reports. A subclass exposes the
 * decoder's protected state and lets ReportProgress free the work buffers and delete the archive
 * stream at a chosen report. The cancel tests use this to require that the copy stops with code 5
 * without touching what was released. Corrupt input must throw code 5 and a short write code 6,
 * both checked through ExpectCode.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codec/block_format.h"
#include "codec/qov_entry_decoder.h"
#include "codec/qov_exception.h"
#include "crypto/qov_cipher.h"
#include "io/little_endian.h"
#include "io/qov_crc32.h"
#include "reference_encoder.h"
#include "support/scratch_dir.h"
#include "vector_stream.h"

namespace kvx {
namespace {

using namespace block;
using test::VectorStream;
using Bytes = std::vector<uint8_t>;

// The driver with its state in reach, and an owner that may release the buffers and delete
// the archive stream from inside a progress report, as the engine's cancel request does.
class TestEntryDecoder : public QovEntryDecoder {
 public:
  // The allocation result is kept so that the fixture's SetUp can assert it was 1 before any test
  // body runs.
  TestEntryDecoder() { allocated = AllocateWorkBuffers(); }

  // The report is recorded before the comparison, so a release_at_report of 1 releases during the
  // very first report. The answer is 1 every time, so only the release itself can stop the copy.
  int ReportProgress(uint64_t done, uint64_t total) override {
    reports.emplace_back(done, total);
    if (reports.size() == release_at_report) {
      FreeWorkBuffers();
      // Deleting the stream the decoder is reading from means any later access is a use after
      // free, which the sanitizer reports.
      archive.reset();
    }
    return 1;
  }

  using QovEntryDecoder::BlockBytesLeft;
  using QovEntryDecoder::BlockReadOffset;
  using QovEntryDecoder::Checksummed;
  using QovEntryDecoder::Cipher;
  using QovEntryDecoder::DecryptActive;
  using QovEntryDecoder::DoneBytes;
  using QovEntryDecoder::RunningCrc;
  using QovEntryDecoder::TotalBytes;

  int allocated = 0;
  std::vector<std::pair<uint64_t, uint64_t>> reports;
  size_t release_at_report = 0;  // 1-based; 0 never releases
  // Owned here so that ReportProgress can delete it. Archive() replaces it for each run.
  std::unique_ptr<VectorStream> archive;
};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The reference encoder's coded block for data, with its header and both streams laid out as the
// decoder reads them.
Bytes CodedBlock(const Bytes& data, uint32_t flags = kFixedCoderFlags) {
  return AssembleCodedBlock(test::BuildCodedBlock(data, flags));
}

// The CRC of the whole buffer in one call, which the decoder's chunk-by-chunk RunningCrc must
// equal.
uint32_t Crc(const Bytes& data) {
  return QovCrc32().Compute(data.data(), static_cast<uint32_t>(data.size()));
}

class EntryDecoderFixture : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(decoder->allocated, 1); }
  // The returned reference stays valid only until the next Archive call or a release inside
  // ReportProgress.
  VectorStream& Archive(Bytes stored) {
    decoder->archive = std::make_unique<VectorStream>(std::move(stored));
    return *decoder->archive;
  }

  std::unique_ptr<TestEntryDecoder> decoder = std::make_unique<TestEntryDecoder>();
  VectorStream output;
};

// Passes only if action throws a QovException with this code. A normal return is a failure, and
// any other exception type propagates.
void ExpectCode(int32_t code, const std::function<void()>& action) {
  try {
    action();
    ADD_FAILURE() << "no QovException";
  } catch (const QovException& e) {
    EXPECT_EQ(e.code, code);
  }
}

TEST_F(EntryDecoderFixture, CopyStoredMovesOneMebibyteChunks) {
  // 1048576 is exactly one chunk, so it gives one report. 1048577 needs a second one-byte chunk
  // and so a second report at (size, size).
  for (size_t size : {size_t{1048576}, size_t{1048577}}) {
    SCOPED_TRACE(size);
    decoder->reports.clear();
    // The same decoder serves both sizes, so its counters and CRC start again from zero for each.
    decoder->DoneBytes = 0;
    decoder->TotalBytes = size;
    decoder->RunningCrc = 0;
    output.bytes.clear();
    const Bytes data = test::RandomBytes(31, size);
    decoder->CopyStored(output, Archive(data), size);
    EXPECT_EQ(output.bytes, data);
    EXPECT_EQ(decoder->RunningCrc, Crc(data));
    std::vector<std::pair<uint64_t, uint64_t>> expected = {{1048576, size}};
    if (size > 1048576) expected.emplace_back(size, size);
    EXPECT_EQ(decoder->reports, expected);
  }
}

TEST_F(EntryDecoderFixture, CopyBlocksDecodesEveryKindAndSkipsUnknownMagics) {
  const Bytes first = test::TextLikeBytes(41, 300);
  const Bytes coded = test::MixedSample(42, 20000);
  const Bytes last = test::RandomBytes(43, 77);
  // The header carries 1000 in its length field, yet the coded block follows right after these 8
  // bytes. The expected output shows that neither it nor the empty stored block adds anything.
  Bytes unknown(8, 0);
  StoreLe32(unknown.data(), 0x394A564Bu);  // "KVJ9"
  StoreLe32(unknown.data() + 4, 1000);
  const Bytes stored = Concat({test::StoredBlock(first), test::StoredBlock({}), unknown,
                               CodedBlock(coded, 0x91224433u), test::StoredBlock(last)});
  const Bytes expected = Concat({first, coded, last});
  decoder->TotalBytes = expected.size();
  decoder->CopyBlocks(output, Archive(stored), expected.size());
  EXPECT_EQ(output.bytes, expected);
  EXPECT_EQ(decoder->RunningCrc, Crc(expected));
  // The first report comes after the 300 bytes of the first stored block, and the last one must
  // reach the entry's full size.
  ASSERT_GE(decoder->reports.size(), 5u);
  EXPECT_EQ(decoder->reports.front(), std::make_pair(uint64_t{300}, uint64_t{expected.size()}));
  EXPECT_EQ(decoder->reports.back().first, expected.size());
}

TEST_F(EntryDecoderFixture, DecryptsEveryByteReadInStreamOrder) {
  const Bytes a = test::MixedSample(51, 9000);
  const Bytes b = test::TextLikeBytes(52, 500);
  Bytes stored = Concat({CodedBlock(a), test::StoredBlock(b)});
  QovCipher writer_cipher;
  writer_cipher.SeedFromKey("key string");
  // Headers and payloads are encrypted in one pass, so the output matches only if the decoder's
  // cipher meets the bytes in the same order as they were written.
  writer_cipher.Crypt(stored.data(), static_cast<int64_t>(stored.size()));

  decoder->Cipher.SeedFromKey("key string");
  decoder->DecryptActive = 1;
  decoder->CopyBlocks(output, Archive(stored), a.size() + b.size());
  EXPECT_EQ(output.bytes, Concat({a, b}));
}

TEST_F(EntryDecoderFixture, UncheckedEntriesLeaveTheCrcAlone) {
  // With checksumming off, the bytes are still written, but RunningCrc keeps its starting 0.
  decoder->Checksummed = 0;
  decoder->CopyBlocks(output, Archive(test::StoredBlock({1, 2, 3})), 3);
  EXPECT_EQ(output.bytes, (Bytes{1, 2, 3}));
  EXPECT_EQ(decoder->RunningCrc, 0u);
}

// Stored data that cannot be decoded, each refused with code 5 before anything of the bad
// block is written.
struct CorruptEntryCase {
  const char* name;
  std::function<Bytes()> stored;
  // The entry size passed to CopyBlocks; it can exceed what the stored bytes provide.
  uint64_t count;
};

class CorruptEntryTest : public EntryDecoderFixture,
                         public testing::WithParamInterface<CorruptEntryCase> {};

TEST_P(CorruptEntryTest, IsRefusedWithCode5) {
  const CorruptEntryCase& c = GetParam();
  // stored() builds fresh bytes for each case, and Archive hands them to the decoder.
  ExpectCode(5, [&] { decoder->CopyBlocks(output, Archive(c.stored()), c.count); });
  EXPECT_LE(output.bytes.size(), 4u);  // at most the good block in front
}

// Overwrites one little-endian header field of a copy of the block and leaves everything else as
// built.
Bytes WithField(Bytes block, uint32_t offset, uint32_t value) {
  StoreLe32(block.data() + offset, value);
  return block;
}

// Each case breaks one rule. A stored payload is cut to 50 bytes, header included. A header is
// only 3 bytes long. The entry asks for 5 bytes but only 4 are stored. A 2-byte block exceeds the
// 1 byte still owed. A stored length is one past kMaxStoredLength. A symbol stream size is far
// beyond the block. A primary index is beyond the at most 500 transformed bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorruptEntryTest,
    testing::Values(
        CorruptEntryCase{"truncated_stored_block",
                         [] { Bytes b = test::StoredBlock(Bytes(100, 7)); b.resize(50); return b; },
                         100},
        CorruptEntryCase{"truncated_header", [] { return Bytes{0x4B, 0x56, 0x4A}; }, 1},
        CorruptEntryCase{"no_more_blocks", [] { return test::StoredBlock({1, 2, 3, 4}); }, 5},
        CorruptEntryCase{"block_longer_than_entry",
                         [] { return Concat({test::StoredBlock({1, 2, 3, 4}),
                                             test::StoredBlock({5, 6})}); },
                         5},
        CorruptEntryCase{"stored_over_capacity",
                         [] { return WithField(test::StoredBlock(Bytes(16, 1)),
                                               kOutputLengthOffset, kMaxStoredLength + 1); },
                         2000000},
        CorruptEntryCase{"coded_streams_over_capacity",
                         [] { return WithField(CodedBlock(Bytes(500, 'a')),
                                               kSymbolStreamSizeOffset, 0xFFFFFFF0u); },
                         500},
        CorruptEntryCase{"coded_primary_index",
                         [] { return WithField(CodedBlock(Bytes(500, 'a')),
                                               kPrimaryIndexOffset, 0x7FFFFFFF); },
                         500}),
    [](const testing::TestParamInfo<CorruptEntryCase>& info) { return info.param.name; });

TEST_F(EntryDecoderFixture, ShortWriteThrowsCode6) {
  // The output is built with a second argument of 2, below the 3 bytes to copy, and the copy must
  // end with code 6.
  VectorStream tight({}, 2);
  ExpectCode(6, [&] { decoder->CopyStored(tight, Archive({1, 2, 3}), 3); });
}

TEST_F(EntryDecoderFixture, CopySolidContinuesInsideABlockAndDropsWithoutOutput) {
  const Bytes a = test::MixedSample(61, 5000);
  const Bytes b = test::RandomBytes(62, 3000);
  const Bytes all = Concat({a, b});
  VectorStream& archive = Archive(Concat({CodedBlock(a), test::StoredBlock(b)}));

  // Asking for 2000 bytes decodes the whole 5000-byte coded block, writes its first 2000 and keeps
  // 3000 waiting in the block.
  decoder->CopySolid(&output, archive, 2000);
  EXPECT_EQ(decoder->BlockBytesLeft, 3000u);
  EXPECT_EQ(decoder->DoneBytes, 5000u);  // the whole block counts once it is decoded
  const int reads_after_first = archive.reads;
  const uint32_t crc_of_first = decoder->RunningCrc;

  decoder->CopySolid(nullptr, archive, 1000);  // skipping: neither written nor checksummed
  EXPECT_EQ(archive.reads, reads_after_first);  // still inside the first block
  EXPECT_EQ(decoder->RunningCrc, crc_of_first);

  // 5000 here is the 2000 bytes of a still left after the 1000-byte skip, plus the 3000 bytes of
  // b.
  decoder->CopySolid(&output, archive, 5000);  // the rest of a, then all of b
  EXPECT_EQ(decoder->BlockBytesLeft, 0u);
  EXPECT_EQ(decoder->BlockReadOffset, 3000u);
  // The expected output leaves out bytes 2000 to 2999, the span that was skipped.
  Bytes expected(all.begin(), all.begin() + 2000);
  expected.insert(expected.end(), all.begin() + 3000, all.end());
  EXPECT_EQ(output.bytes, expected);
  EXPECT_EQ(decoder->RunningCrc, Crc(expected));
}

// ---- cancel: release from inside a progress report ----

enum class Copy { kStored, kBlocks, kSolid };

struct CancelCase {
  const char* name;
  Copy copy;
};

class CancelTest : public EntryDecoderFixture, public testing::WithParamInterface<CancelCase> {
 protected:
  void SetUp() override {
    EntryDecoderFixture::SetUp();
    // Three chunks or blocks; the middle block reports inside its symbol stage too.
    const Bytes c = test::TextLikeBytes(72, 1000);
    if (GetParam().copy == Copy::kStored) {
      // The stored case gives three chunks: two full 1048576-byte chunks, then 1010 bytes.
      stored = Concat({test::RandomBytes(71, 2 * 1048576 + 10), c});
      count = stored.size();
    } else {
      const Bytes coded = test::RandomBytes(73, 150000);
      stored = Concat({test::StoredBlock(c), CodedBlock(coded), test::StoredBlock(c)});
      count = 2 * c.size() + coded.size();
      // A solid entry that ends inside the last block still needs that block's bytes.
      if (GetParam().copy == Copy::kSolid) --count;
    }
  }

  void Run() {
    // Each run builds a new stream from stored, because an earlier run may have deleted the
    // previous one.
    VectorStream& archive = Archive(stored);
    switch (GetParam().copy) {
      case Copy::kStored: decoder->CopyStored(output, archive, count); break;
      case Copy::kBlocks: decoder->CopyBlocks(output, archive, count); break;
      case Copy::kSolid: decoder->CopySolid(&output, archive, count); break;
    }
  }

  Bytes stored;
  uint64_t count = 0;
};

// The archive stream is deleted with the buffers, so under the sanitizer any later use shows.
TEST_P(CancelTest, EndsAtTheNextReadWithCode5AndNeverTouchesReleasedState) {
  // release_at_report is still 0 here, so no report releases anything.
  Run();  // undisturbed, to count the reports
  const size_t reports = decoder->reports.size();
  ASSERT_GE(reports, 3u);
  for (size_t release_at = 1; release_at <= reports; ++release_at) {
    SCOPED_TRACE(testing::Message() << "release at report " << release_at);
    // A fresh decoder for each release point, since the previous one has its buffers freed.
    decoder = std::make_unique<TestEntryDecoder>();
    decoder->release_at_report = release_at;
    bool threw = false;
    try {
      Run();
    } catch (const QovException& e) {
      EXPECT_EQ(e.code, 5);
      threw = true;
    }
    // The buffers must be gone whether the copy threw or completed.
    EXPECT_EQ(decoder->BuffersReady(), 0);
    EXPECT_EQ(decoder->reports.size(), release_at);  // nothing ran on to report again
    // Only a copy with nothing left to read completes.
    const bool last = release_at == reports && GetParam().copy != Copy::kSolid;
    EXPECT_EQ(threw, !last);
  }
}

INSTANTIATE_TEST_SUITE_P(Copies, CancelTest,
                         testing::Values(CancelCase{"stored", Copy::kStored},
                                         CancelCase{"blocks", Copy::kBlocks},
                                         CancelCase{"solid", Copy::kSolid}),
                         [](const testing::TestParamInfo<CancelCase>& info) {
                           return info.param.name;
                         });

TEST_F(EntryDecoderFixture, ReadWithoutBuffersThrowsBeforeTouchingTheStream) {
  VectorStream untouched({1, 2, 3});
  uint8_t buffer[3];
  decoder->release_at_report = 1;
  // With release_at_report 1, this call is the first report and frees the buffers as a cancelling
  // owner would.
  decoder->ReportProgress(0, 0);  // the owner's release
  ExpectCode(5, [&] { decoder->ReadExact(buffer, untouched, 3); });
  // The missing buffers must be detected before the stream is read at all.
  EXPECT_EQ(untouched.reads, 0);
}

}  // namespace
}  // namespace kvx
