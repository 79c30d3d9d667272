// The archives written for the Windows tests read back through the engine as their manifest
// says: names, sizes, attributes, times, CRCs and extracted bytes (the damaged entry with a
// CRC event).
#include <gtest/gtest.h>

#include "fixtures/fixture_set.h"
#include "support/scratch_dir.h"

namespace kvx {
namespace {

TEST(FixtureSet, EveryArchiveReadsBackAsRecorded) {
  test::ScratchDir folder;
  for (test::FixtureItem& item : test::WindowsFixtureSet()) {
    SCOPED_TRACE(item.file);
    const auto expected = test::WriteFixture(item, folder.path());
    const auto read =
        test::ReadArchive(folder.Join(item.file), item.password, item.needs_password);
    ASSERT_TRUE(read.opened);
    EXPECT_EQ(read.solid, item.archive.options().solid);
    const auto& records = item.archive.records();
    ASSERT_EQ(read.entries.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(read.entries[i].name, records[i].name);
      EXPECT_EQ(read.entries[i].size, records[i].unpacked_size);
      EXPECT_EQ(read.entries[i].packed_size, records[i].packed_size);
      EXPECT_EQ(read.entries[i].attributes, records[i].attributes);
      EXPECT_EQ(read.entries[i].filetime, records[i].filetime);
      EXPECT_EQ(read.entries[i].crc, records[i].crc);
    }
    if (item.file == "unsafe_names.kvx") continue;  // the engine refuses most of them
    EXPECT_TRUE(read.extracted);
    EXPECT_EQ(read.crc_events, item.damaged_entry >= 0 ? 1 : 0);
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_TRUE(read.entries[i].data == expected[i]) << "entry " << i;
    }
  }
}

TEST(FixtureSet, EncryptedDirectoriesNeedTheirKey) {
  test::ScratchDir folder;
  for (test::FixtureItem& item : test::WindowsFixtureSet()) {
    if (!item.needs_password) continue;
    SCOPED_TRACE(item.file);
    test::WriteFixture(item, folder.path());
    EXPECT_FALSE(test::ReadArchive(folder.Join(item.file)).opened);
    EXPECT_FALSE(test::ReadArchive(folder.Join(item.file), "wrong").opened);
  }
}

}  // namespace
}  // namespace kvx
