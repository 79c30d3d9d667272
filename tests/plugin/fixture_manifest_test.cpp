// Every archive of the shared fixture set (written by kvx_make_fixtures on Linux, read here on
// every platform, under wine too): listed through the loaded module exactly as the manifest
// describes it, and extracted byte for byte with times and read-only attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "fixture_manifest.h"
#include "host_expectations.h"
#include "host_harness.h"
#include "platform/file_system.h"
#include "platform/host_text.h"
#include "support/file_times.h"
#include "support/scratch_dir.h"

namespace kvx::test {
namespace {

namespace fs = std::filesystem;

using FixtureManifestTest = FixtureSetTest<>;

// Without a password source the plugin has only the default key: a directory enciphered with
// another key does not open, entry data enciphered with another key do not decode.
bool OpensWithoutPassword(const ManifestArchive& archive) {
  return !archive.needs_password || archive.password.empty();
}
bool DecodesWithoutPassword(const ManifestArchive& archive) { return archive.password.empty(); }

TEST_F(FixtureManifestTest, ListsEveryArchiveAsWritten) {
  for (const ManifestArchive& archive : archives_) {
    SCOPED_TRACE(archive.file);
    std::string path = ArchivePath(archive);
    const HostSession session = host_.List(path);
    // A directory locked by a password is still recognised as an archive.
    EXPECT_EQ(host_.exports().CanYouHandleThisFile(path.data()), 1);
    if (!OpensWithoutPassword(archive)) {
      EXPECT_FALSE(session.opened);
      EXPECT_EQ(session.open_result, wcx::kBadArchive);  // an archive, its directory unreadable
      continue;
    }
    ASSERT_TRUE(session.opened);
    EXPECT_EQ(session.end_code, wcx::kEndArchive);
    ASSERT_EQ(session.rows.size(), archive.entries.size());
    for (size_t i = 0; i < archive.entries.size(); ++i) {
      const ManifestEntry& entry = archive.entries[i];
      const HostRow& row = session.rows[i];
      SCOPED_TRACE(i);
      // Cut to the record's field with its terminating zero (the long names are ASCII).
      const size_t field = host_.calls() == HostCalls::kWide ? wcx::kNameFieldEx : wcx::kNameField;
      EXPECT_EQ(row.name, ExpectedHostName(entry.name).substr(0, field - 1));
      EXPECT_EQ(row.unp_size, entry.size);
      EXPECT_EQ(row.pack_size, entry.packed_size);
      EXPECT_EQ(static_cast<int32_t>(row.attributes), ExpectedHostAttributes(entry.attributes));
      EXPECT_EQ(row.crc, entry.crc);
      EXPECT_EQ(row.file_time, ExpectedHostTime(entry.filetime));
      // Enciphered data carry the host's flag; directories and empty files have none.
      const bool has_data = (entry.attributes & platform::kAttributeDirectory) == 0 && entry.packed_size != 0;
      EXPECT_EQ(row.flags, archive.encrypted && has_data ? wcx::kHeaderEncrypted : 0);
    }
  }
}

// With nobody to ask, an archive whose entries need a password lists and fails each file as
// bad data; every other archive extracts as written.
TEST_F(FixtureManifestTest, ExtractsEveryArchiveByteForByte) {
  for (const ManifestArchive& archive : archives_) {
    if (!OpensWithoutPassword(archive)) continue;
    SCOPED_TRACE(archive.file);
    ScratchDir out;
    const HostSession run = ExtractEverything(host_, folder_, archive, out.path());
    if (DecodesWithoutPassword(archive)) {
      ExpectExtractedAsWritten(run, folder_, archive, out.path());
      continue;
    }
    for (size_t i = 0; i < archive.entries.size(); ++i) {
      if (!archive.entries[i].expected.empty() && archive.entries[i].size != 0) {
        EXPECT_EQ(run.process_results[i], wcx::kBadData) << archive.entries[i].name;
      }
    }
  }
}

TEST_F(FixtureManifestTest, DamagedEntryFailsItsTest) {
  for (const ManifestArchive& archive : archives_) {
    if (!DecodesWithoutPassword(archive)) continue;
    SCOPED_TRACE(archive.file);
    const HostSession run = host_.Run(ArchivePath(archive), [](const HostRow& row) -> HostRequest {
      if (IsHostDirectory(row.attributes)) return {};
      return {wcx::kTest, ""};
    });
    for (size_t i = 0; i < archive.entries.size(); ++i) {
      const ManifestEntry& entry = archive.entries[i];
      if (entry.attributes & platform::kAttributeDirectory) continue;
      EXPECT_EQ(run.process_results[i], entry.crc_ok ? wcx::kSuccess : wcx::kBadData)
          << entry.name;
    }
    EXPECT_EQ(run.close_result, wcx::kSuccess);
  }
}

std::vector<std::string> FilesUnder(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_directory()) files.push_back(fs::relative(item.path(), root).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(FixtureManifestTest, SkipTestAndOverwrite) {
  const ManifestArchive* archive = Find(archives_, "plain_extended.kvx");
  ASSERT_NE(archive, nullptr);
  ScratchDir out;
  WriteWholeFile(out.Join("data.bin"), {1, 2, 3});
  const HostSession run = host_.Run(ArchivePath(*archive), [&](const HostRow& row) -> HostRequest {
    if (row.name == "readme.txt") return {wcx::kTest, ""};
    if (row.name == "data.bin") return {wcx::kExtract, out.Join("data.bin")};
    return {};
  });
  EXPECT_EQ(run.process_results, std::vector<int>(archive->entries.size(), wcx::kSuccess));
  EXPECT_EQ(FilesUnder(out.path()), std::vector<std::string>{"data.bin"});
  EXPECT_EQ(ReadWholeFile(out.Join("data.bin")).size(), archive->entries[1].size);
}

TEST_F(FixtureManifestTest, StopDeletesThePartialFileOnly) {
  const ManifestArchive* archive = Find(archives_, "multi_block.kvx");
  ASSERT_NE(archive, nullptr);
  ScratchDir out;
  // The host's own file at DestName has another name than the entry and stays.
  WriteWholeFile(out.Join("renamed.txt"), {7});
  host_.StopAtProgressCall(2);
  const HostSession run = host_.Run(ArchivePath(*archive), [&](const HostRow& row) -> HostRequest {
    if (row.name == "big.txt") return {wcx::kExtract, out.Join("renamed.txt")};
    return {};
  });
  host_.StopAtProgressCall(0);
  EXPECT_EQ(run.process_results[0], wcx::kAborted);
  EXPECT_EQ(run.rows.size(), archive->entries.size());
  EXPECT_EQ(FilesUnder(out.path()), std::vector<std::string>{"renamed.txt"});
}

TEST_F(FixtureManifestTest, StopDuringSolidEntryLeavesNothingOfIt) {
  const ManifestArchive* archive = Find(archives_, "multi_block_solid.kvx");
  ASSERT_NE(archive, nullptr);
  ScratchDir out;
  host_.StopAtProgressCall(2);  // inside the first entry, several blocks long
  const HostSession run = host_.Run(ArchivePath(*archive), [&](const HostRow& row) -> HostRequest {
    return {wcx::kExtract, out.Join(row.name)};
  });
  host_.StopAtProgressCall(0);
  ASSERT_FALSE(run.process_results.empty());
  EXPECT_EQ(run.process_results[0], wcx::kAborted);
  EXPECT_EQ(run.close_result, wcx::kSuccess);
  const std::vector<std::string> files = FilesUnder(out.path());
  EXPECT_EQ(std::count(files.begin(), files.end(), run.rows[0].name), 0);
}

TEST_F(FixtureManifestTest, UnsafeNamesStayInsideDestination) {
  const ManifestArchive* archive = Find(archives_, "unsafe_names.kvx");
  ASSERT_NE(archive, nullptr);
  ScratchDir scratch;
  const std::string out = scratch.Join("out");
  fs::create_directories(out);
  int index = 0;
  const HostSession run = host_.Run(ArchivePath(*archive), [&](const HostRow&) -> HostRequest {
    return {wcx::kExtract, out + kSeparator + "file" + std::to_string(index++)};
  });
  for (const std::string& file : FilesUnder(scratch.path())) {
    EXPECT_EQ(file.rfind("out/", 0), 0u) << file;
  }
  // Every unsafe stored name is refused as "cannot create", the harmless ones extract.
  ASSERT_EQ(run.process_results.size(), archive->entries.size());
  for (size_t i = 0; i < run.process_results.size(); ++i) {
    EXPECT_TRUE(run.process_results[i] == wcx::kSuccess ||
                run.process_results[i] == wcx::kCreateError)
        << archive->entries[i].name;
  }
  EXPECT_NE(std::count(run.process_results.begin(), run.process_results.end(),
                       wcx::kCreateError),
            0);
  EXPECT_EQ(run.process_results.back(), wcx::kSuccess);  // safe.txt
  // Nothing at all is created for a refused name, not even a folder: one file per success.
  int created = 0;
  for (const auto& item : fs::recursive_directory_iterator(out)) {
    EXPECT_TRUE(item.is_regular_file()) << item.path().string();
    ++created;
  }
  EXPECT_EQ(created, std::count(run.process_results.begin(), run.process_results.end(),
                                wcx::kSuccess));
}

// Paths outside the 8-bit code page reach the plugin only through the wide functions: the
// archive opens and an entry lands at a Unicode destination.
TEST_F(FixtureManifestTest, WideFunctionsTakeUnicodePaths) {
  const ManifestArchive* archive = Find(archives_, "plain_extended.kvx");
  ASSERT_NE(archive, nullptr);
  ScratchDir scratch;
  const fs::path folder = fs::path(scratch.path()) / fs::path(u"\u0430\u0440\u0445\u0438\u0432-\u65e5\u672c");
  fs::create_directories(folder);
  const fs::path copy = folder / fs::path(u"\u0434\u0430\u043d\u043d\u044b\u0435.kvx");
  fs::copy_file(ArchivePath(*archive), copy);
  std::u16string archive_name = copy.u16string();
  std::u16string destination = (folder / fs::path(u"\u0444\u0430\u0439\u043b.bin")).u16string();

  const PluginExports& plugin = host_.exports();
  EXPECT_EQ(plugin.CanYouHandleThisFileW(archive_name.data()), 1);
  tOpenArchiveDataW data{};
  data.ArcName = archive_name.data();
  data.OpenMode = 1;
  void* handle = plugin.OpenArchiveW(&data);
  ASSERT_NE(handle, nullptr) << data.OpenResult;
  auto header = std::make_unique<tHeaderDataExW>();
  int extracted = 0;
  while (plugin.ReadHeaderExW(handle, header.get()) == wcx::kSuccess) {
    const bool wanted = std::u16string(header->FileName) == u"data.bin";
    EXPECT_EQ(plugin.ProcessFileW(handle, wanted ? wcx::kExtract : wcx::kSkip, nullptr,
                                  wanted ? destination.data() : nullptr),
              wcx::kSuccess);
    extracted += wanted;
  }
  EXPECT_EQ(plugin.CloseArchive(handle), wcx::kSuccess);
  EXPECT_EQ(extracted, 1);
  std::error_code error;
  EXPECT_EQ(fs::file_size(fs::path(destination), error), archive->entries[1].size);
}


// Every header record but the 260-byte one lists whole names (extracting them past MAX_PATH
// has tests of its own).
TEST_F(FixtureManifestTest, LongNamesListWhole) {
  const ManifestArchive* longest = Find(archives_, "longest_name.kvx");
  const ManifestArchive* nested = Find(archives_, "long_name.kvx");
  ASSERT_NE(longest, nullptr);
  ASSERT_NE(nested, nullptr);
  for (const ManifestArchive* archive : {longest, nested}) {
    for (HostCalls calls : {HostCalls::kNarrow, HostCalls::kNarrowEx, HostCalls::kWide}) {
      SCOPED_TRACE(archive->file + " calls " + std::to_string(static_cast<int>(calls)));
      host_.UseCalls(calls);
      const HostSession session = host_.List(ArchivePath(*archive));
      ASSERT_EQ(session.rows.size(), archive->entries.size());
      const size_t field = calls == HostCalls::kNarrow ? wcx::kNameField : wcx::kNameFieldEx;
      for (size_t i = 0; i < archive->entries.size(); ++i) {
        EXPECT_EQ(session.rows[i].name, ExpectedHostName(archive->entries[i].name).substr(0, field - 1));
      }
    }
  }
}

// Times past the ends of a range are clamped, never wrapped: the listing to its field, the
// disk to what the system and its file system hold, and the listing shows what the disk holds.
// An entry that names no time (0) leaves the file's time as the system made it.
TEST_F(FixtureManifestTest, TimesClampInTheListingAndOnDisk) {
  const ManifestArchive* archive = Find(archives_, "extreme_times.kvx");
  ASSERT_NE(archive, nullptr);
  ScratchDir out;
  WriteWholeFile(out.Join("reference"), {1});
  const uint64_t now = LastWriteTimeOf(out.Join("reference"));
  const HostSession run = host_.Run(ArchivePath(*archive), [&](const HostRow& row) -> HostRequest {
    return {wcx::kExtract, out.Join(row.name)};
  });
  ASSERT_EQ(run.rows.size(), archive->entries.size());
  std::map<std::string, uint64_t> stored;
  std::map<std::string, uint64_t> disk;
  std::map<std::string, int32_t> listed;
  for (size_t i = 0; i < run.rows.size(); ++i) {
    const std::string& name = run.rows[i].name;
    EXPECT_EQ(run.process_results[i], wcx::kSuccess) << name;
    stored[name] = archive->entries[i].filetime;
    disk[name] = LastWriteTimeOf(out.Join(name));
    listed[name] = run.rows[i].file_time;
  }
  for (const char* name : {"year_2100.txt", "year_1960.txt", "before_1970.txt"}) {
    EXPECT_EQ(disk[name], stored[name]) << name;
  }
  // Past the latest FILETIME is the latest; a file system may hold less, never an earlier
  // time than the ones it holds exactly.
  EXPECT_EQ(disk["beyond_latest.txt"], disk["latest.txt"]);
  EXPECT_GT(disk["latest.txt"], stored["year_2100.txt"]);
  EXPECT_LE(disk["latest.txt"], platform::kLatestFileTime);
  EXPECT_GE(disk["earliest.txt"], stored["earliest.txt"]);
  EXPECT_LT(disk["earliest.txt"], stored["year_1960.txt"]);
  constexpr uint64_t kTenMinutes = 6000000000;
  EXPECT_GE(disk["no_time.txt"], now - kTenMinutes);
  EXPECT_LE(disk["no_time.txt"], now + kTenMinutes);

  EXPECT_EQ(listed["beyond_latest.txt"], LatestHostTime());
  EXPECT_EQ(listed["latest.txt"], LatestHostTime());
  EXPECT_EQ(listed["earliest.txt"], EarliestHostTime());
  for (const auto& [name, time] : disk) {
    if (name != "no_time.txt") EXPECT_EQ(listed[name], ExpectedHostTime(time)) << name;
  }
}

// Two archives open at once, a solid one and a plain one, each driven on its own thread: no
// handle disturbs the other's rows, results or bytes.
TEST_F(FixtureManifestTest, TwoHandlesOnTwoThreads) {
  const ManifestArchive* solid = Find(archives_, "solid_extended.kvx");
  const ManifestArchive* plain = Find(archives_, "plain_classic.kvx");
  ASSERT_NE(solid, nullptr);
  ASSERT_NE(plain, nullptr);
  constexpr int kRounds = 4;
  // Per thread: every result, and the names of entries whose bytes came out wrong.
  auto drive = [&](const ManifestArchive* archive, std::vector<int>* results,
                   std::vector<std::string>* wrong) {
    for (int round = 0; round < kRounds; ++round) {
      ScratchDir out;
      size_t row_index = 0;
      const HostSession run = host_.Run(ArchivePath(*archive), [&](const HostRow&) {
        return ExtractInto(out.path(), archive->entries[row_index++]);
      });
      results->insert(results->end(), run.process_results.begin(), run.process_results.end());
      results->push_back(run.close_result);
      for (const ManifestEntry& entry : archive->entries) {
        if (entry.expected.empty()) continue;
        if (ReadWholeFile(DestinationOf(out.path(), entry)) !=
            ReadWholeFile(folder_ + kSeparator + NativeOf(entry.expected))) {
          wrong->push_back(entry.name);
        }
      }
    }
  };
  std::vector<int> results[2];
  std::vector<std::string> wrong[2];
  std::thread first(drive, solid, &results[0], &wrong[0]);
  std::thread second(drive, plain, &results[1], &wrong[1]);
  first.join();
  second.join();
  EXPECT_EQ(results[0], std::vector<int>(kRounds * (solid->entries.size() + 1), wcx::kSuccess));
  EXPECT_EQ(results[1], std::vector<int>(kRounds * (plain->entries.size() + 1), wcx::kSuccess));
  EXPECT_TRUE(wrong[0].empty());
  EXPECT_TRUE(wrong[1].empty());
}

}  // namespace
}  // namespace kvx::test
