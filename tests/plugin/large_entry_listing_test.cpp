// Entries of more than 4 GiB as the host lists them: the 64-bit header functions carry both
// halves of the sizes, the 32-bit one the low half. Listing reads only the directory, so the
// archive is a few hundred bytes whose extended directory claims the large sizes.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/container_format.h"
#include "host_harness.h"
#include "io/little_endian.h"
#include "io/qov_crc32.h"
#include "support/scratch_dir.h"

namespace kvx::test {
namespace {

namespace c = container;

constexpr uint64_t kGiB = 1ull << 30;

struct ClaimedEntry {
  std::string name;
  uint64_t unpacked_size;
  uint64_t packed_size;
};

const std::vector<ClaimedEntry> kEntries = {
    {"huge.bin", 5 * kGiB + 123, 4 * kGiB + 77},
    {"edge.bin", 4 * kGiB, 0xFFFFFFFFull},  // low half 0; all bits set without a high half
    {"small.txt", 10, 10},
};

void Append(std::vector<uint8_t>& out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A locator and an extended directory right behind it, no entry data at all.
std::vector<uint8_t> ClaimingArchive() {
  std::vector<uint8_t> directory(c::kExtendedHeadBytes);
  for (const ClaimedEntry& e : kEntries) {
    Append(directory, 0x12345678, 4);             // EntryCrc
    Append(directory, 0x20, 4);                   // archive attribute
    Append(directory, 132000000000000000ull, 8);  // a FILETIME in 2019
    Append(directory, e.unpacked_size, 8);
    Append(directory, e.packed_size, 8);
  }
  for (const ClaimedEntry& e : kEntries) {
    Append(directory, e.name.size(), c::kExtNameLengthBytes);
    directory.insert(directory.end(), e.name.begin(), e.name.end());
  }
  uint8_t* head = directory.data();
  StoreLe32(head + c::kExtMagicOffset, c::kMagicExtended);
  StoreLe64(head + c::kExtBlockSizeOffset, directory.size());
  StoreLe32(head + c::kExtEntryCountOffset, static_cast<uint32_t>(kEntries.size()));
  StoreLe32(head + c::kExtBlockCrcOffset,
            QovCrc32().Update(head, static_cast<uint32_t>(directory.size()), 0));

  std::vector<uint8_t> archive(c::kLocatorRecordBytes + directory.size());
  StoreLe32(archive.data() + c::kLocatorMagicOffset, c::kMagicLocator);
  StoreLe64(archive.data() + c::kLocatorDirectoryPositionOffset, c::kLocatorRecordBytes);
  std::copy(directory.begin(), directory.end(), archive.begin() + c::kLocatorRecordBytes);
  return archive;
}

class LargeEntryListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.loaded()) << host_.error();
    WriteWholeFile(archive_, ClaimingArchive());
  }

  HostSession ListWith(HostCalls calls) {
    host_.UseCalls(calls);
    return host_.List(archive_);
  }

  PluginHost host_;
  ScratchDir scratch_;
  std::string archive_ = scratch_.Join("claims-large-entries.kvx");
};

TEST_F(LargeEntryListingTest, SixtyFourBitHeadersCarryBothHalves) {
  for (const HostCalls calls : {HostCalls::kNarrowEx, HostCalls::kWide}) {
    const char* label = calls == HostCalls::kWide ? "ReadHeaderExW" : "ReadHeaderEx";
    const HostSession session = ListWith(calls);
    ASSERT_TRUE(session.opened) << label;
    EXPECT_EQ(session.end_code, wcx::kEndArchive) << label;
    ASSERT_EQ(session.rows.size(), kEntries.size()) << label;
    for (size_t i = 0; i < kEntries.size(); ++i) {
      EXPECT_EQ(session.rows[i].name, kEntries[i].name) << label;
      EXPECT_EQ(session.rows[i].unp_size, kEntries[i].unpacked_size)
          << label << " " << kEntries[i].name;
      EXPECT_EQ(session.rows[i].pack_size, kEntries[i].packed_size)
          << label << " " << kEntries[i].name;
    }
  }
}

TEST_F(LargeEntryListingTest, ThirtyTwoBitHeaderCarriesLowHalf) {
  const HostSession session = ListWith(HostCalls::kNarrow);
  ASSERT_TRUE(session.opened);
  EXPECT_EQ(session.end_code, wcx::kEndArchive);
  ASSERT_EQ(session.rows.size(), kEntries.size());
  for (size_t i = 0; i < kEntries.size(); ++i) {
    EXPECT_EQ(session.rows[i].unp_size, kEntries[i].unpacked_size & 0xFFFFFFFFu)
        << kEntries[i].name;
    EXPECT_EQ(session.rows[i].pack_size, kEntries[i].packed_size & 0xFFFFFFFFu) << kEntries[i].name;
  }
}

}  // namespace
}  // namespace kvx::test
