// Archives for the end-to-end tests, written with the archive writer (Linux builds only), and
// what the host should see of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writer/archive_writer.h"

namespace kvx::test {

struct EntrySpec {
  std::string name;  // stored, backslash-separated
  std::vector<uint8_t> bytes;
  uint32_t attributes = platform::kAttributeArchive;
  uint64_t filetime = 0;
  bool is_directory() const { return (attributes & platform::kAttributeDirectory) != 0; }
};

// FILETIME of a Unix time.
uint64_t FileTimeOfUnix(int64_t seconds);

// Files of every kind: text, random, empty, in sub-directories, read-only, a directory entry
// and a Shift_JIS name. Seeded; the seed goes into failure messages.
std::vector<EntrySpec> SampleEntries(uint32_t seed);

// Writes the archive; the records carry the packed sizes and CRCs the writer stored.
std::vector<DirectoryRecord> WriteArchive(const std::string& path, ArchiveOptions options,
                                          const std::vector<EntrySpec>& entries);

}  // namespace kvx::test
