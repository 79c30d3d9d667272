/*
 * Reads the fixture manifest into archive and entry records, drives a plugin host to extract an
 * archive the way a host would, and checks what landed on disk. ExtractEverything pairs each host
 * row with the manifest entry at the same position, so it needs the rows to arrive in manifest
 * order, one per entry. Extractable and DestinationOf decide each entry's target.
 * ExpectExtractedAsWritten makes the same decision again when checking, so both sides agree on
 * which entries were extracted.
 */
#include "fixture_manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host_expectations.h"
#include "platform/file_system.h"
#include "support/file_times.h"
#include "support/scratch_dir.h"

namespace kvx::test {

namespace fs = std::filesystem;

// A missing manifest gives an empty vector. Malformed JSON or a missing key throws from nlohmann
// instead.
std::vector<ManifestArchive> LoadManifest(const std::string& folder) {
  std::ifstream in(folder + kSeparator + "manifest.json");
  std::vector<ManifestArchive> archives;
  if (!in) return archives;
  const nlohmann::json manifest = nlohmann::json::parse(in);
  for (const auto& a : manifest.at("archives")) {
    ManifestArchive archive;
    archive.file = a.at("file").get<std::string>();
    archive.solid = a.at("solid").get<bool>();
    archive.encrypted = a.at("encrypted").get<bool>();
    archive.password = a.at("password").get<std::string>();
    archive.needs_password = a.at("needs_password").get<bool>();
    for (const auto& e : a.at("entries")) {
      ManifestEntry entry;
      // The name arrives as hex and is turned back into raw bytes, so it need not be valid text
      // inside the JSON.
      entry.name = BytesFromHex(e.at("name_hex").get<std::string>());
      entry.size = e.at("size").get<uint64_t>();
      entry.packed_size = e.at("packed_size").get<uint64_t>();
      entry.attributes = e.at("attributes").get<uint32_t>();
      entry.filetime = e.at("filetime").get<uint64_t>();
      entry.crc = e.at("crc32").get<uint32_t>();
      entry.crc_ok = e.at("crc_ok").get<bool>();
      // A null "expected" leaves the field empty, which every helper below reads as a directory.
      if (!e.at("expected").is_null()) entry.expected = e.at("expected").get<std::string>();
      archive.entries.push_back(entry);
    }
    archives.push_back(archive);
  }
  return archives;
}

// Returns the first archive with that file name, or nullptr when none matches.
const ManifestArchive* Find(const std::vector<ManifestArchive>& archives, const std::string& file) {
  for (const ManifestArchive& archive : archives) {
    if (archive.file == file) return &archive;
  }
  return nullptr;
}

// Only backslashes change: on Linux "dir\a.txt" becomes "dir/a.txt", and forward slashes stay as
// they are.
std::string NativeOf(const std::string& stored) {
  std::string path = stored;
  for (char& c : path) c = c == '\\' ? kSeparator : c;
  return path;
}

bool Extractable(const ManifestArchive& archive, const ManifestEntry& entry,
                 const std::string& destination) {
  // This archive's names are checked by a test of their own, so the generic extraction never
  // touches it.
  if (archive.file == "unsafe_names.kvx") return false;
  // A name must leave room for the field's terminating zero, so at most kNameField - 1 bytes pass.
  if (entry.name.size() >= wcx::kNameField) return false;
#ifdef _WIN32
  constexpr size_t kMaxPath = 260;  // terminating zero included
  // A 259-character destination still fits; 260 or more does not.
  if (destination.size() >= kMaxPath) return false;
#else
  (void)destination;
#endif
  for (unsigned char c : entry.name) {
    // Any byte at or above 0x80, for example part of a Shift_JIS name, rules the entry out.
    if (c >= 0x80) return false;
  }
  return true;
}

std::string DestinationOf(const std::string& out, const ManifestEntry& entry) {
  return out + kSeparator + NativeOf(entry.name);
}

HostRequest ExtractInto(const std::string& out, const ManifestEntry& entry) {
  const fs::path dest = DestinationOf(out, entry);
  // Parents are made first, so the file's own directory exists before the host asks for it.
  fs::create_directories(dest.parent_path());
  if (entry.expected.empty()) {
    fs::create_directories(dest);
    return {};
  }
  return {wcx::kExtract, dest.string()};
}

HostSession ExtractEverything(PluginHost& host, const std::string& folder,
                              const ManifestArchive& archive, const std::string& out) {
  size_t row_index = 0;
  // row_index advances once per row, which keeps each callback on the matching manifest entry.
  return host.Run(folder + kSeparator + archive.file, [&](const HostRow&) -> HostRequest {
    const ManifestEntry& entry = archive.entries[row_index++];
    // An entry that cannot be extracted gets the default request, and nothing is made for it.
    if (!Extractable(archive, entry, DestinationOf(out, entry))) return {};
    return ExtractInto(out, entry);
  });
}

void ExpectExtractedAsWritten(const HostSession& run, const std::string& folder,
                              const ManifestArchive& archive, const std::string& out) {
  // This is an ASSERT so the loop below never indexes past the run's per-request vectors.
  ASSERT_EQ(run.process_results.size(), archive.entries.size());
  EXPECT_EQ(run.stray_progress_values, 0);
  for (size_t i = 0; i < archive.entries.size(); ++i) {
    const ManifestEntry& entry = archive.entries[i];
    const std::string path = DestinationOf(out, entry);
    // Directories count as not extracted and are expected to report zero progress bytes.
    const bool extracted = Extractable(archive, entry, path) && !entry.expected.empty();
    SCOPED_TRACE(entry.name);
    // The host's byte counts of a request add up to exactly its entry's size; passing over
    // solid data counts only as percentages.
    EXPECT_EQ(run.progress_bytes[i], extracted ? entry.size : 0);
    if (!extracted) continue;
    // Each request has its own result, solid or not; a damaged file still lands.
    EXPECT_EQ(run.process_results[i], entry.crc_ok ? wcx::kSuccess : wcx::kBadData);
    const std::vector<uint8_t> expected = ReadWholeFile(folder + kSeparator + NativeOf(entry.expected));
    EXPECT_EQ(expected.size(), entry.size);
    EXPECT_TRUE(ReadWholeFile(path) == expected);
    // Times past the ends of a range have a test of their own.
    if (archive.file != "extreme_times.kvx") EXPECT_EQ(LastWriteTimeOf(path), entry.filetime);
    // Only the read-only bit is compared; other attributes may differ by platform.
    const bool read_only = (platform::GetAttributes(path) & platform::kAttributeReadOnly) != 0;
    EXPECT_EQ(read_only, (entry.attributes & platform::kAttributeReadOnly) != 0);
  }
  EXPECT_EQ(run.close_result, wcx::kSuccess);
}

}  // namespace kvx::test
