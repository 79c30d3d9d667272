// The shared fixture set as the plugin tests read it: the manifest kvx_make_fixtures wrote, and
// what a host does to extract one of its archives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host_harness.h"
#include "support/scratch_dir.h"

namespace kvx::test {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

struct ManifestEntry {
  std::string name;
  uint64_t size = 0;
  uint64_t packed_size = 0;
  uint32_t attributes = 0;
  uint64_t filetime = 0;
  uint32_t crc = 0;
  bool crc_ok = true;
  std::string expected;  // file with the extracted bytes; empty for directories
};

struct ManifestArchive {
  std::string file;
  bool solid = false;
  bool encrypted = false;  // entry data enciphered
  std::string password;    // empty: the format's default key, or no encryption
  bool needs_password = false;
  std::vector<ManifestEntry> entries;
};

// Empty when the folder has no manifest.
std::vector<ManifestArchive> LoadManifest(const std::string& folder);
const ManifestArchive* Find(const std::vector<ManifestArchive>& archives, const std::string& file);

std::string NativeOf(const std::string& stored);

// Tests over the fixture set through the loaded module; skipped when no fixture folder is set.
template <typename Base = ::testing::Test>
class FixtureSetTest : public Base {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.loaded()) << host_.error();
    folder_ = FixturesDir();
    if (folder_.empty()) GTEST_SKIP() << "KVX_FIXTURES is not set";
    archives_ = LoadManifest(folder_);
    ASSERT_FALSE(archives_.empty()) << "no manifest.json in " << folder_
                                    << " (run kvx_make_fixtures)";
  }

  std::string ArchivePath(const ManifestArchive& archive) const {
    return folder_ + kSeparator + archive.file;
  }

  PluginHost host_;
  std::string folder_;
  std::vector<ManifestArchive> archives_;
};

// Names the host cannot pass back unchanged on every system: cut to the record's field,
// double-byte characters outside the code page, refused as unsafe, or on Windows a
// destination past MAX_PATH, which the 8-bit functions cannot reach (the wide ones are tested
// on their own).
bool Extractable(const ManifestArchive& archive, const ManifestEntry& entry,
                 const std::string& destination);

// Where an entry lands under out, in the host's form.
std::string DestinationOf(const std::string& out, const ManifestEntry& entry);

// What a host does with an entry when extracting into out: folders are the host's own work,
// files are asked for at their full name with their parents made.
HostRequest ExtractInto(const std::string& out, const ManifestEntry& entry);

// Runs the host over the archive in the fixture folder and extracts every extractable file
// under out, making the folders first as a host does.
HostSession ExtractEverything(PluginHost& host, const std::string& folder,
                              const ManifestArchive& archive, const std::string& out);

// Every extractable file of the run has the result the manifest says and, when it was
// extracted, the expected bytes, time and read-only attribute.
void ExpectExtractedAsWritten(const HostSession& run, const std::string& folder,
                              const ManifestArchive& archive, const std::string& out);

}  // namespace kvx::test
