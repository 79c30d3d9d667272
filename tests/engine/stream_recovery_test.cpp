// Archives whose directory cannot be read: the scan finds the data's blocks, and every block
// the damage did not touch comes back, at its place in the stream it belongs to.
#include <gtest/gtest.h>

#include <algorithm>

#include "codec/block_salvage.h"
#include "crypto/qov_cipher.h"
#include "engine/container_format.h"
#include "engine/stream_recovery.h"
#include "engine_test_support.h"
#include "fixtures/fixture_archive.h"
#include "io/little_endian.h"
#include "io/qov_memory_stream.h"

namespace kvx::test {
namespace {

// Seed handed to RandomBytes and TextLikeBytes, so every run builds the same archive and the same
// expected_ bytes.
constexpr uint32_t kSeed = 3099;
// With entries of about 7000 to 47000 bytes, 16 KiB blocks give several blocks per entry, which
// MapBlocks needs in order to pass its check of more than six blocks.
constexpr uint32_t kBlockBytes = 16 * 1024;
// Bytes erased by Wreck::kLocatorOff; Intact adds this back to every offset at or after the cut.
constexpr uint64_t kCut = 300;

enum class Wreck {
  kZeroDirectory,  // the directory block zeroed whole (leading or located)
  kLocatorOff,     // bytes cut out of the data: the locator points past the directory
};

// layout decides where the directory sits: kClassic puts it before data_start_, any other layout
// puts it at data_end_, after the data.
struct ScanCase {
  const char* name;
  bool solid;
  bool encrypt;
  kvx::Layout layout;
  Wreck wreck;
  bool flip = false;  // and one byte flipped in the middle of the data
};

// Half-open ranges: where a block lies in the intact archive, and where its decoded bytes lie in
// expected_.
struct BlockSpan {
  uint64_t archive_from, archive_to, output_from, output_to;
};

// Collects each stream's bytes.
class MemoryStreams : public StreamOutput {
 public:
  // A write-only stream: Write appends, Read yields nothing, and Tell is the count of bytes
  // appended so far.
  class Sink : public QovStream {
   public:
    uint32_t Read(void*, uint32_t) override { return 0; }
    uint32_t Write(const void* data, uint32_t count) override {
      bytes.insert(bytes.end(), static_cast<const uint8_t*>(data),
                   static_cast<const uint8_t*>(data) + count);
      return count;
    }
    int Seek(uint64_t) override { return 0; }
    uint64_t Tell() override { return bytes.size(); }
    Bytes bytes;
  };
  // One Sink per recovered stream, in call order, so streams[s] is paired by index with
  // report.streams[s] in the test.
  QovStream* Begin(uint64_t) override {
    streams.emplace_back();
    return &streams.back();
  }
  bool End(const RecoveredStream&) override { return true; }
  std::vector<Sink> streams;
};

class StreamRecoveryTest : public testing::TestWithParam<ScanCase> {
 protected:
  // The eight entries are added in order and expected_ is their concatenation, so expected_ is the
  // output space of the whole data area. For example, i = 2 gives size 7000 + 15838 = 22838, and
  // since 2 % 3 == 2 it stores 7612 random bytes.
  void SetUp() override {
    const ScanCase& c = GetParam();
    FixtureArchive fixture;
    fixture.Layout(c.layout).Solid(c.solid).EncryptEntries(c.encrypt)
        .Method(BlockMethod::kFast).BlockBytes(kBlockBytes).AddDirectory("dir");
    for (uint32_t i = 0; i < 8; ++i) {
      const size_t size = 7000 + (i * 7919) % 40000;
      Bytes data = i % 3 == 2 ? RandomBytes(kSeed + i, size / 3) : TextLikeBytes(kSeed + i, size);
      expected_.insert(expected_.end(), data.begin(), data.end());
      fixture.Add("dir\\f" + std::to_string(i), std::move(data));
    }
    archive_ = fixture.Bytes();
    key_ = fixture.options().default_key;
    // A located layout has data after the locator record, ending at the directory position stored
    // in the locator. Classic data starts after the head block, whose size is read from the
    // archive, and runs to the end of the file.
    const bool located = c.layout != kvx::Layout::kClassic;
    data_start_ = located ? container::kLocatorRecordBytes
                          : LoadLe32(archive_.data() + container::kHeadBlockSizeOffset);
    data_end_ = located ? LoadLe64(archive_.data() + container::kLocatorDirectoryPositionOffset)
                        : archive_.size();
    // Encrypted non-solid archives are not mapped, because the test returns before it uses blocks_
    // for them.
    if (!c.encrypt || c.solid) MapBlocks();
  }

  // The intact archive's blocks, chained from the data's start (one keystream when solid).
  void MapBlocks() {
    Bytes data(archive_.begin() + static_cast<std::ptrdiff_t>(data_start_),
               archive_.begin() + static_cast<std::ptrdiff_t>(data_end_));
    // A single cipher over the whole data area, because a solid archive runs one keystream across
    // all its blocks.
    if (GetParam().encrypt) {
      QovCipher cipher;
      cipher.SeedFromKey(key_);
      cipher.Crypt(data.data(), static_cast<int64_t>(data.size()));
    }
    uint64_t at = 0, out = 0;
    while (at < data.size()) {
      // The header slice is clamped to the bytes left. Each block's archive size and output size
      // then advance at and out, so the spans tile the data area without gaps.
      const BlockShape shape = BlockSalvager::Probe(
          data.data() + at,
          static_cast<uint32_t>(std::min<uint64_t>(BlockSalvager::kHeaderBytes, data.size() - at)),
          data.size() - at);
      ASSERT_TRUE(shape.plausible);
      blocks_.push_back({data_start_ + at, data_start_ + at + shape.size, out, out + shape.output});
      at += shape.size;
      out += shape.output;
    }
    // The decoded sizes must add up to exactly the bytes that were added, or the map does not
    // match the archive.
    ASSERT_EQ(out, expected_.size());
    ASSERT_GT(blocks_.size(), 6u);
  }

  // Wrecks the directory (and flips a byte); the intact archive's bytes that were hit.
  std::pair<uint64_t, uint64_t> Apply() {
    const ScanCase& c = GetParam();
    // The byte just past the middle of the data area; the +5 keeps it off the exact midpoint.
    const uint64_t middle = data_start_ + (data_end_ - data_start_) / 2 + 5;
    std::pair<uint64_t, uint64_t> hit{0, 0};
    // Zeroes [0, data_start_) for classic and [data_end_, end) otherwise, which wipes the head
    // block or the directory.
    if (c.wreck == Wreck::kZeroDirectory) {
      const bool leading = c.layout == kvx::Layout::kClassic;
      std::fill(archive_.begin() + static_cast<std::ptrdiff_t>(leading ? 0 : data_end_),
                leading ? archive_.begin() + static_cast<std::ptrdiff_t>(data_start_)
                        : archive_.end(),
                0);
    }
    if (c.flip) {
      archive_[middle] ^= 0x08;
      hit = {middle, middle + 1};
    }
    // The locator is left as it was, so its stored position is now kCut bytes off. If flip were
    // also set, this hit would replace the flip's hit.
    if (c.wreck == Wreck::kLocatorOff) {
      const auto at = archive_.begin() + static_cast<std::ptrdiff_t>(middle);
      archive_.erase(at, at + kCut);
      cut_at_ = middle;
      hit = {middle, middle + kCut};
    }
    return hit;
  }

  // An offset of the damaged archive in the intact one.
  uint64_t Intact(uint64_t offset) const { return offset >= cut_at_ ? offset + kCut : offset; }

  Bytes archive_, expected_;
  std::string key_;
  uint64_t data_start_ = 0, data_end_ = 0;
  uint64_t cut_at_ = ~uint64_t{0};
  std::vector<BlockSpan> blocks_;
};

TEST_P(StreamRecoveryTest, RecoversEveryBlockOutsideTheDamage) {
  const ScanCase& c = GetParam();
  const auto [hit_from, hit_to] = Apply();
  QovMemoryStream file;
  file.Attach(archive_.data(), static_cast<uint32_t>(archive_.size()));
  StreamScanOptions options;
  options.key = key_;
  MemoryStreams output;
  StreamScanReport report;
  ASSERT_TRUE(RecoverStreams(file, archive_.size(), options, output, &report));
  ASSERT_EQ(report.streams.size(), output.streams.size());

  // With no stream found, output.streams is also empty, as the size check above showed.
  if (c.encrypt && !c.solid) {
    // Each entry's keystream is keyed with its name, which went with the directory.
    EXPECT_TRUE(report.streams.empty());
    return;
  }
  ASSERT_FALSE(report.streams.empty());
  // Output ranges recovered (not lost), in the intact archive's output space.
  std::vector<std::pair<uint64_t, uint64_t>> recovered;
  for (size_t s = 0; s < report.streams.size(); ++s) {
    const RecoveredStream& stream = report.streams[s];
    const Bytes& got = output.streams[s].bytes;
    SCOPED_TRACE("stream at " + std::to_string(stream.archive_from));
    ASSERT_EQ(got.size(), stream.size);
    EXPECT_EQ(stream.enciphered, c.encrypt);
    // A stream starts at a block of the intact archive: that block's output is its place.
    const auto first = std::find_if(blocks_.begin(), blocks_.end(), [&](const BlockSpan& b) {
      return b.archive_from == Intact(stream.archive_from);
    });
    ASSERT_NE(first, blocks_.end()) << "a stream starts where no block did";
    const uint64_t base = first->output_from;
    ASSERT_LE(base + got.size(), expected_.size());
    // Lost ranges are in stream-output coordinates: from <= p < to.
    auto lost_at = [&](uint64_t p) {
      return std::any_of(stream.lost.begin(), stream.lost.end(),
                         [&](const LostRange& r) { return r.from <= p && p < r.to; });
    };
    for (uint64_t p = 0; p < got.size(); ++p) {
      if (lost_at(p)) {
        ASSERT_EQ(got[p], 0) << "lost bytes are zero-filled";
      } else {
        ASSERT_EQ(got[p], expected_[base + p]) << "wrong byte outside the lost ranges at " << p;
      }
    }
    // The gaps between lost ranges count as recovered. This relies on stream.lost being in
    // ascending order.
    uint64_t from = 0;
    for (const LostRange& r : stream.lost) {
      // A lost block lies where the damage hit.
      EXPECT_LT(Intact(r.archive_from), hit_to);
      EXPECT_GT(Intact(r.archive_to), hit_from);
      recovered.push_back({base + from, base + r.from});
      from = r.to;
    }
    recovered.push_back({base + from, base + got.size()});
  }
  // Blocks that overlap the hit may be lost. Every other block's output must lie wholly inside one
  // recovered range.
  for (const BlockSpan& b : blocks_) {
    if (b.archive_from < hit_to && hit_from < b.archive_to) continue;
    const bool back = std::any_of(recovered.begin(), recovered.end(), [&](auto r) {
      return r.first <= b.output_from && b.output_to <= r.second;
    });
    EXPECT_TRUE(back) << "block at " << b.archive_from << " outside the damage not recovered";
  }
}

using kvx::Layout;
const ScanCase kCases[] = {
    {"SolidLeadingZeroed", true, false, Layout::kClassic, Wreck::kZeroDirectory},
    {"SolidLeadingZeroedAndFlip", true, false, Layout::kClassic, Wreck::kZeroDirectory, true},
    {"SolidLocatedZeroed", true, false, Layout::kExtended, Wreck::kZeroDirectory},
    {"SolidLocatorOff", true, false, Layout::kExtended, Wreck::kLocatorOff},
    {"SolidEncryptedLeadingZeroed", true, true, Layout::kClassic, Wreck::kZeroDirectory},
    {"SolidEncryptedLeadingZeroedAndFlip", true, true, Layout::kClassic, Wreck::kZeroDirectory,
     true},
    {"SolidEncryptedLocatedZeroed", true, true, Layout::kClassicLocated, Wreck::kZeroDirectory},
    {"SolidEncryptedLocatorOff", true, true, Layout::kExtended, Wreck::kLocatorOff},
    {"EntriesLeadingZeroed", false, false, Layout::kClassic, Wreck::kZeroDirectory},
    {"EntriesLeadingZeroedAndFlip", false, false, Layout::kClassic, Wreck::kZeroDirectory, true},
    {"EntriesLocatorOff", false, false, Layout::kExtended, Wreck::kLocatorOff},
    {"EntriesEncryptedLeadingZeroed", false, true, Layout::kClassic, Wreck::kZeroDirectory},
};

INSTANTIATE_TEST_SUITE_P(Directories, StreamRecoveryTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file of random bytes holds no block: the scan finds nothing and ends.
TEST(StreamRecovery, FindsNothingInRandomBytes) {
  // 3 MiB of random bytes.
  Bytes noise = RandomBytes(kSeed, 3u << 20);
  QovMemoryStream file;
  file.Attach(noise.data(), static_cast<uint32_t>(noise.size()));
  StreamScanOptions options;
  options.key = std::string(container::kDefaultKey);
  uint64_t last_done = 0;
  // Returns 1 on every call. last_done > 0 below shows that progress was reported while the scan
  // ran.
  options.progress = [&](uint64_t done, uint64_t) {
    last_done = done;
    return 1;
  };
  MemoryStreams output;
  StreamScanReport report;
  ASSERT_TRUE(RecoverStreams(file, noise.size(), options, output, &report));
  EXPECT_TRUE(report.streams.empty());
  EXPECT_GT(last_done, 0u);
}

}  // namespace
}  // namespace kvx::test
