// Every archive of the shared fixture set (written by kvx_make_fixtures on Linux, read here on
// every platform, under wine too): listed through the loaded module exactly as the manifest
// describes it, and extracted byte for byte with times and read-only attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "host_expectations.h"
#include "host_harness.h"
#include "platform/file_system.h"
#include "support/file_times.h"
#include "support/scratch_dir.h"

namespace kvx::test {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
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
  std::string password;
  bool needs_password = false;
  std::vector<ManifestEntry> entries;
};

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::vector<ManifestArchive> LoadManifest(const std::string& folder) {
  std::ifstream in(folder + kSeparator + "manifest.json");
  std::vector<ManifestArchive> archives;
  if (!in) return archives;
  const nlohmann::json manifest = nlohmann::json::parse(in);
  for (const auto& a : manifest.at("archives")) {
    ManifestArchive archive;
    archive.file = a.at("file").get<std::string>();
    archive.solid = a.at("solid").get<bool>();
    archive.password = a.at("password").get<std::string>();
    archive.needs_password = a.at("needs_password").get<bool>();
    for (const auto& e : a.at("entries")) {
      ManifestEntry entry;
      entry.name = FromHex(e.at("name_hex").get<std::string>());
      entry.size = e.at("size").get<uint64_t>();
      entry.packed_size = e.at("packed_size").get<uint64_t>();
      entry.attributes = e.at("attributes").get<uint32_t>();
      entry.filetime = e.at("filetime").get<uint64_t>();
      entry.crc = e.at("crc32").get<uint32_t>();
      entry.crc_ok = e.at("crc_ok").get<bool>();
      if (!e.at("expected").is_null()) entry.expected = e.at("expected").get<std::string>();
      archive.entries.push_back(entry);
    }
    archives.push_back(archive);
  }
  return archives;
}

std::string NativeOf(const std::string& stored) {
  std::string path = stored;
  for (char& c : path) c = c == '\\' ? kSeparator : c;
  return path;
}

// Names the host cannot pass back unchanged on every system: cut to the record's field,
// double-byte characters outside the code page, or refused as unsafe.
bool Extractable(const ManifestArchive& archive, const ManifestEntry& entry) {
  if (archive.file == "unsafe_names.kvx") return false;
  if (entry.name.size() >= wcx::kNameField) return false;
  for (unsigned char c : entry.name) {
    if (c >= 0x80) return false;
  }
  return true;
}

class FixtureManifestTest : public ::testing::Test {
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

// The plugin reads enciphered directories with the default key only.
bool Opens(const ManifestArchive& archive) {
  return !archive.needs_password || archive.password.empty();
}

TEST_F(FixtureManifestTest, ListsEveryArchiveAsWritten) {
  for (const ManifestArchive& archive : archives_) {
    SCOPED_TRACE(archive.file);
    std::string path = ArchivePath(archive);
    const HostSession session = host_.List(path);
    EXPECT_EQ(host_.exports().CanYouHandleThisFile(path.data()), Opens(archive) ? 1 : 0);
    if (!Opens(archive)) {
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
    }
  }
}

TEST_F(FixtureManifestTest, ExtractsEveryArchiveByteForByte) {
  for (const ManifestArchive& archive : archives_) {
    if (!Opens(archive)) continue;
    SCOPED_TRACE(archive.file);
    ScratchDir out;
    size_t row_index = 0;
    const HostSession run = host_.Run(ArchivePath(archive), [&](const HostRow&) -> HostRequest {
      const ManifestEntry& entry = archive.entries[row_index++];
      const fs::path dest = fs::path(out.path()) / NativeOf(entry.name);
      if (!Extractable(archive, entry)) return {};
      fs::create_directories(dest.parent_path());
      if (entry.expected.empty()) {
        fs::create_directories(dest);
        return {};
      }
      return {wcx::kExtract, dest.string()};
    });
    ASSERT_EQ(run.process_results.size(), archive.entries.size());
    for (size_t i = 0; i < archive.entries.size(); ++i) {
      const ManifestEntry& entry = archive.entries[i];
      if (!Extractable(archive, entry) || entry.expected.empty()) continue;
      SCOPED_TRACE(entry.name);
      // Each request has its own result, solid or not; a damaged file still lands.
      EXPECT_EQ(run.process_results[i], entry.crc_ok ? wcx::kSuccess : wcx::kBadData);
      const std::string path = out.path() + kSeparator + NativeOf(entry.name);
      const std::vector<uint8_t> expected = ReadWholeFile(folder_ + kSeparator + NativeOf(entry.expected));
      EXPECT_EQ(expected.size(), entry.size);
      EXPECT_TRUE(ReadWholeFile(path) == expected);
      EXPECT_EQ(LastWriteTimeOf(path), entry.filetime);
      const bool read_only = (platform::GetAttributes(path) & platform::kAttributeReadOnly) != 0;
      EXPECT_EQ(read_only, (entry.attributes & platform::kAttributeReadOnly) != 0);
    }
    EXPECT_EQ(run.close_result, wcx::kSuccess);
  }
}

TEST_F(FixtureManifestTest, DamagedEntryFailsItsTest) {
  for (const ManifestArchive& archive : archives_) {
    if (!Opens(archive)) continue;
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

const ManifestArchive* Find(const std::vector<ManifestArchive>& archives, const std::string& file) {
  for (const ManifestArchive& archive : archives) {
    if (archive.file == file) return &archive;
  }
  return nullptr;
}

std::vector<std::string> FilesUnder(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_directory()) files.push_back(fs::relative(item.path(), root).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Temporary folders of the plugin in the system's temporary folder; other runs may own some.
int LeftoverTempDirectories() {
  int count = 0;
  for (const auto& item : fs::directory_iterator(platform::TempDirectory())) {
    if (item.path().filename().string().rfind("_kvxwcx_", 0) == 0) ++count;
  }
  return count;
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
  const int temp_before = LeftoverTempDirectories();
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
  EXPECT_LE(LeftoverTempDirectories(), temp_before);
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

}  // namespace
}  // namespace kvx::test
