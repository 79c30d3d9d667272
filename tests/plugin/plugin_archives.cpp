/*
 * Builds archives for the plugin tests. A sample set of entries (text, random and empty data,
 * folders, attributes and FILETIME stamps) is fed to the archive writer, which writes them to a
 * path and returns its directory records.
 */
#include "plugin_archives.h"

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace kvx::test {

uint64_t FileTimeOfUnix(int64_t seconds) {
  constexpr int64_t kUnixEpoch = 116444736000000000;
  // Whole seconds become 100-nanosecond ticks, plus the offset named for the Unix epoch; for
  // example, 1 second gives 10000000 ticks past that offset.
  return static_cast<uint64_t>(seconds * 10000000 + kUnixEpoch);
}

std::vector<EntrySpec> SampleEntries(uint32_t seed) {
  const uint64_t t0 = FileTimeOfUnix(1614834368);  // 2021-03-04 05:06:08 UTC
  // Entry times step by 20000000 ticks, two seconds each, after t0; folder entries carry no bytes.
  return {
      {"readme.txt", TextLikeBytes(seed, 40000), platform::kAttributeArchive, t0},
      {"docs", {}, platform::kAttributeDirectory, t0 + 20000000},
      {"docs\\manual.txt", TextLikeBytes(seed + 1, 150000), platform::kAttributeArchive, t0 + 40000000},
      {"docs\\deep\\noise.bin", RandomBytes(seed + 2, 70000), platform::kAttributeArchive, t0 + 60000000},
      {"empty.dat", {}, platform::kAttributeArchive, t0 + 80000000},
      {"locked.txt", TextLikeBytes(seed + 3, 5000), platform::kAttributeReadOnly | platform::kAttributeArchive,
       t0 + 100000000},
      {"\x93\xfa\x96\x7b.txt", TextLikeBytes(seed + 4, 3000), platform::kAttributeArchive,
       FileTimeOfUnix(946684800)},  // 2000-01-01
  };
}

std::vector<DirectoryRecord> WriteArchive(const std::string& path, ArchiveOptions options,
                                          const std::vector<EntrySpec>& entries) {
  ArchiveWriter writer(std::move(options));
  // Entries reach the writer in the given order, and is_directory sends folders to AddDirectory
  // without data.
  for (const EntrySpec& entry : entries) {
    if (entry.is_directory()) {
      writer.AddDirectory(entry.name, entry.attributes, entry.filetime);
    } else {
      writer.AddBytes(entry.name, entry.bytes, entry.attributes, entry.filetime);
    }
  }
  // A failed Finish marks the test failed, but the records are still returned.
  EXPECT_TRUE(writer.Finish(path)) << writer.Error();
  return writer.Records();
}

}  // namespace kvx::test
