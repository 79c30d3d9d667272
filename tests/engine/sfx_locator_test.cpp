// The self-extractor locator: window edges, lengths that do not fit, checksums, and blocks
// that reach beyond the searched window.
#include <gtest/gtest.h>

#include "engine/sfx_locator.h"
#include "engine_test_support.h"
#include "io/little_endian.h"
#include "platform/host_text.h"

namespace kvx::test {
namespace {

constexpr uint32_t kWindow = 1048576;

struct LocatorCase {
  const char* name;
  Bytes (*make)();
  int32_t expected;
};

Bytes Padding(size_t n) { return Bytes(n, 0xCC); }

Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A marker and length, nothing else.
Bytes MarkerOnly(uint32_t length) {
  Bytes b{'K', 'V', 'X', 'S', 0, 0, 0, 0};
  StoreLe32(b.data() + 4, length);
  return b;
}

// A block of `length` bytes whose checksum does not match.
Bytes BadBlock(uint32_t length) { return Join(MarkerOnly(length), Bytes(length - 8, 0)); }

const LocatorCase kCases[] = {
    {"Empty", [] { return Bytes(); }, 0},
    {"SevenBytes", [] { return Bytes{'K', 'V', 'X', 'S', 16, 0, 0}; }, 0},
    {"PlainArchive", [] { return BuildArchive({{.name = "a", .data = {1}}}, {}); }, 0},
    {"BlockAtStart", [] { return Join(SfxBlock(16), Padding(8)); }, 16},
    {"MarkerAtLastWindowPosition",
     [] { return Join(Join(Padding(kWindow - 8), SfxBlock(16)), Padding(4)); }, kWindow + 8},
    {"MarkerOnePastLastWindowPosition",
     [] { return Join(Join(Padding(kWindow - 7), SfxBlock(16)), Padding(4)); }, 0},
    {"BlockReachingFarBeyondWindow",
     [] { return Join(Join(Padding(kWindow - 100), SfxBlock(300000)), Padding(1)); },
     kWindow - 100 + 300000},
    {"WrongChecksumThenValid",
     [] {
       Bytes wrong = SfxBlock(20);
       wrong[19] ^= 1;
       return Join(Join(Join(Padding(3), wrong), Padding(5)), Join(SfxBlock(32), Padding(1)));
     },
     3 + 20 + 5 + 32},
    {"LengthThreeSkipped", [] { return Join(Join(MarkerOnly(3), SfxBlock(12)), Padding(1)); }, 8 + 12},
    {"LengthEqualToFileSizeSkipped", [] { return SfxBlock(64); }, 0},
    {"BlockCutShortByEndOfFile",
     [] { return Join(Join(Padding(60), MarkerOnly(100)), Padding(82)); }, 0},
    {"LengthBeyondFileSkippedLaterValidFound",
     [] { return Join(Join(MarkerOnly(5000), SfxBlock(12)), Padding(1)); }, 8 + 12},
};

class LocatorTest : public testing::TestWithParam<LocatorCase> {};

TEST_P(LocatorTest, FindsTheFirstValidBlock) {
  ArchiveOnDisk disk;
  disk.Write(GetParam().make());
  EXPECT_EQ(LocateArchiveOffset(disk.archive_path()), GetParam().expected);
  EXPECT_EQ(LocateArchiveOffset(platform::NarrowToUtf16(disk.archive_path())), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocatorTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Locator, MissingFileGivesZero) {
  EXPECT_EQ(LocateArchiveOffset(ArchiveOnDisk().Scratch("none.exe")), 0);
}

TEST(Locator, OverlappingCandidatesAreEachExamined) {
  // A marker inside the filler of a bad block: the scan goes on at the next byte, not after
  // the bad block.
  Bytes bad = BadBlock(40);
  const Bytes good = SfxBlock(12);
  std::copy(good.begin(), good.end(), bad.begin() + 10);
  ArchiveOnDisk disk;
  disk.Write(Join(bad, Padding(10)));
  EXPECT_EQ(LocateArchiveOffset(disk.archive_path()), 10 + 12);
}

TEST(Locator, ThousandsOfLongInvalidCandidatesBeforeTheValidOne) {
  // Each candidate claims a block reaching to the end of a 2 MiB file; the valid block lies
  // after all of them.
  Bytes file = Padding(2 * kWindow);
  constexpr uint32_t kCandidates = 10000;
  for (uint32_t n = 0; n < kCandidates; ++n) {
    const uint32_t at = 16 * n;
    const Bytes marker = MarkerOnly(static_cast<uint32_t>(file.size()) - at - 1);
    std::copy(marker.begin(), marker.end(), file.begin() + at);
  }
  const Bytes valid = SfxBlock(16);
  std::copy(valid.begin(), valid.end(), file.begin() + 500000);
  ArchiveOnDisk disk;
  disk.Write(file);
  EXPECT_EQ(LocateArchiveOffset(disk.archive_path()), 500000 + 16);
}

TEST(Locator, ShortestBlockIsCheckedLikeAnyOther) {
  // Length 12: marker, length and checksum only; the checksum covers the first eight bytes.
  ArchiveOnDisk disk;
  disk.Write(Join(Join(Padding(9), SfxBlock(12)), Padding(3)));
  EXPECT_EQ(LocateArchiveOffset(disk.archive_path()), 9 + 12);
}

TEST(Locator, SelfExtractorOpensAtTheLocatedOffset) {
  ArchiveOnDisk disk;
  RawOptions options{.layout = RawLayout::kExtended, .sfx_stub = Bytes(5000, 'Z')};
  disk.Write(BuildArchive({{.name = "in.txt", .data = {'x'}}}, options));
  const int32_t offset = LocateArchiveOffset(disk.archive_path());
  EXPECT_EQ(offset, static_cast<int32_t>(SfxPrefixBytes(options)));
  QovKVXArchive engine;
  engine.SetArchivePath(disk.archive_path());
  engine.SetArchiveOffset(offset);
  EXPECT_EQ(engine.GetEntryName(0), "in.txt");
}

}  // namespace
}  // namespace kvx::test
