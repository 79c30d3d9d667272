// End to end through the loaded module with archives written by the writer: listing of every
// layout, extraction byte for byte with times and attributes, and the host's requests to skip,
// test, overwrite and stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "host_expectations.h"
#include "host_harness.h"
#include "platform/file_system.h"
#include "plugin_archives.h"
#include "support/file_times.h"
#include "support/full_disk.h"
#include "support/scratch_dir.h"

namespace kvx::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSeed = 20240601;

std::string NativeOf(const std::string& stored) {
  std::string path = stored;
  for (char& c : path) c = c == '\\' ? '/' : c;
  return path;
}

// What a host does with a row when extracting into root: directories are the host's own
// business, files get their full destination name with the parent folders already made.
HostRequest ExtractInto(const std::string& root, const HostRow& row) {
  const fs::path dest = fs::path(root) / NativeOf(row.name);
  fs::create_directories(dest.parent_path());
  if (IsHostDirectory(row.attributes)) {
    fs::create_directories(dest);
    return {};
  }
  return {wcx::kExtract, dest.string()};
}

void ExpectListing(const HostSession& session, const std::vector<EntrySpec>& entries,
                   const std::vector<DirectoryRecord>& records) {
  ASSERT_TRUE(session.opened) << "open result " << session.open_result;
  EXPECT_EQ(session.open_result, wcx::kSuccess);
  EXPECT_EQ(session.end_code, wcx::kEndArchive);
  ASSERT_EQ(session.rows.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const HostRow& row = session.rows[i];
    SCOPED_TRACE(entries[i].name);
    EXPECT_EQ(row.name, ExpectedHostName(entries[i].name));
    EXPECT_EQ(row.unp_size, entries[i].bytes.size());
    EXPECT_EQ(row.pack_size, records[i].packed_size);
    EXPECT_EQ(row.crc, records[i].crc);
    EXPECT_EQ(static_cast<int32_t>(row.attributes), ExpectedHostAttributes(entries[i].attributes));
    EXPECT_EQ(row.file_time, ExpectedHostTime(entries[i].filetime));
  }
}

void ExpectExtracted(const std::string& root, const std::vector<EntrySpec>& entries) {
  for (const EntrySpec& entry : entries) {
    SCOPED_TRACE(entry.name);
    const std::string path = root + "/" + NativeOf(ExpectedHostName(entry.name));
    if (entry.is_directory()) {
      EXPECT_TRUE(fs::is_directory(path));
      continue;
    }
    ASSERT_TRUE(fs::exists(path));
    EXPECT_TRUE(ReadWholeFile(path) == entry.bytes) << "seed " << kSeed;
    EXPECT_EQ(LastWriteTimeOf(path), entry.filetime);
    const bool read_only = (platform::GetAttributes(path) & platform::kAttributeReadOnly) != 0;
    EXPECT_EQ(read_only, (entry.attributes & platform::kAttributeReadOnly) != 0);
  }
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.loaded()) << host_.error();
    host_.StopAtProgressCall(0);
    out_ = scratch_.Join("out");
    fs::create_directories(out_);
  }

  HostSession ExtractAll(const std::string& archive) {
    return host_.Run(archive, [&](const HostRow& row) { return ExtractInto(out_, row); });
  }

  PluginHost host_;
  ScratchDir scratch_;
  std::string out_;
};

struct LayoutCase {
  const char* label;
  Layout layout;
  bool solid = false;
  bool compress_entries = true;
  bool compress_directory = false;
  bool encrypt_entries = false;
  bool directory_crc = true;
  bool sfx = false;
};

class LayoutTest : public HostTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTest, ListsAndExtractsEveryEntry) {
  const LayoutCase& c = GetParam();
  ArchiveOptions options;
  options.layout = c.layout;
  options.solid = c.solid;
  options.compress_entries = c.compress_entries;
  options.compress_directory = c.compress_directory;
  options.encrypt_entries = c.encrypt_entries;
  options.directory_crc = c.directory_crc;
  if (c.sfx) options.sfx_stub = RandomBytes(kSeed, 3000);
  const std::vector<EntrySpec> entries = SampleEntries(kSeed);
  const std::string archive = scratch_.Join(c.sfx ? "setup.exe" : "sample.kvx");
  const std::vector<DirectoryRecord> records = WriteArchive(archive, options, entries);

  ExpectListing(host_.List(archive), entries, records);
  const HostSession run = ExtractAll(archive);
  ExpectListing(run, entries, records);
  ASSERT_EQ(run.progress_bytes.size(), entries.size());
  for (size_t i = 0; i < run.process_results.size(); ++i) {
    EXPECT_EQ(run.process_results[i], wcx::kSuccess) << entries[i].name;
    // The host's byte counts of one request add up to exactly that entry's size.
    EXPECT_EQ(run.progress_bytes[i], entries[i].bytes.size()) << entries[i].name;
  }
  EXPECT_EQ(run.stray_progress_values, 0);
  EXPECT_EQ(run.close_result, wcx::kSuccess);
  ExpectExtracted(out_, entries);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutTest,
    ::testing::Values(
        LayoutCase{"classic", Layout::kClassic},
        LayoutCase{"classic_solid", Layout::kClassic, true},
        LayoutCase{"classic_located", Layout::kClassicLocated},
        LayoutCase{"classic_located_solid", Layout::kClassicLocated, true},
        LayoutCase{"classic_no_crc", Layout::kClassic, false, true, false, false, false},
        LayoutCase{"classic_compressed_directory", Layout::kClassic, false, true, true},
        LayoutCase{"extended", Layout::kExtended},
        LayoutCase{"extended_solid", Layout::kExtended, true},
        LayoutCase{"extended_compressed_directory", Layout::kExtended, true, true, true},
        LayoutCase{"stored_entries", Layout::kExtended, false, false},
        LayoutCase{"encrypted_entries", Layout::kExtended, false, true, false, true},
        LayoutCase{"encrypted_solid", Layout::kClassic, true, true, false, true},
        LayoutCase{"self_extractor", Layout::kExtended, false, true, false, false, true, true},
        LayoutCase{"self_extractor_solid", Layout::kClassic, true, true, false, false, true,
                   true}),
    [](const auto& info) { return std::string(info.param.label); });

std::vector<EntrySpec> Files(std::initializer_list<std::pair<std::string, size_t>> files) {
  std::vector<EntrySpec> entries;
  uint32_t seed = kSeed;
  for (const auto& [name, size] : files) {
    entries.push_back({name, RandomBytes(seed++, size), platform::kAttributeArchive, FileTimeOfUnix(1600000000)});
  }
  return entries;
}

ArchiveOptions Options(Layout layout, bool solid, bool compress = true) {
  ArchiveOptions options;
  options.layout = layout;
  options.solid = solid;
  options.compress_entries = compress;
  return options;
}

// Every file under root, as paths relative to it.
std::vector<std::string> FilesUnder(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_directory()) files.push_back(fs::relative(item.path(), root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The data are read from where the directory was found, whatever the file's name.
TEST_F(HostTest, SelfExtractorExtractsUnderAnyName) {
  ArchiveOptions options = Options(Layout::kExtended, false);
  options.sfx_stub = RandomBytes(kSeed, 2000);
  const std::vector<EntrySpec> entries = Files({{"a.bin", 1000}});
  const std::string sfx = scratch_.Join("setup.bin");
  const std::vector<DirectoryRecord> records = WriteArchive(sfx, options, entries);
  ExpectListing(host_.List(sfx), entries, records);
  HostSession run = ExtractAll(sfx);
  EXPECT_EQ(run.process_results, std::vector<int>{wcx::kSuccess});
  ExpectExtracted(out_, entries);

  const std::string plain = scratch_.Join("plain.EXE");
  WriteArchive(plain, Options(Layout::kExtended, false), entries);
  fs::remove_all(out_);
  fs::create_directories(out_);
  run = ExtractAll(plain);
  EXPECT_EQ(run.process_results, std::vector<int>{wcx::kSuccess});
  ExpectExtracted(out_, entries);
}

TEST_F(HostTest, EmptyArchiveOpensWithNoRows) {
  const std::string archive = scratch_.Join("empty.kvx");
  WriteArchive(archive, Options(Layout::kExtended, false), {});
  const PluginExports& plugin = host_.exports();
  std::string name = archive;
  tOpenArchiveData data{};
  data.ArcName = name.data();
  void* handle = plugin.OpenArchive(&data);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(data.OpenResult, wcx::kSuccess);
  tHeaderData header{};
  EXPECT_EQ(plugin.ReadHeader(handle, &header), wcx::kEndArchive);
  EXPECT_EQ(plugin.ReadHeader(handle, &header), wcx::kEndArchive);
  EXPECT_EQ(plugin.CloseArchive(handle), wcx::kSuccess);
}

// Nobody to ask for the password: the directory stays locked, yet the file is recognised.
TEST_F(HostTest, DirectoryEncryptedWithPasswordDoesNotOpenWithoutAnAnswer) {
  ArchiveOptions options = Options(Layout::kClassic, false);
  options.encrypt_directory = true;
  options.password = "not the default key";
  const std::string archive = scratch_.Join("secret.kvx");
  WriteArchive(archive, options, Files({{"a.bin", 100}}));
  const HostSession session = host_.List(archive);
  EXPECT_FALSE(session.opened);
  EXPECT_EQ(session.open_result, wcx::kBadArchive);  // an archive, but its directory unreadable
  std::string name = archive;
  EXPECT_EQ(host_.exports().CanYouHandleThisFile(name.data()), 1);
}

class SolidityTest : public HostTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SolidityTest, SkipAndTestWriteNothingAndOverwriteReplaces) {
  const std::vector<EntrySpec> entries =
      Files({{"skip.bin", 3000}, {"test.bin", 4000}, {"keep.bin", 5000}, {"over.bin", 6000}});
  const std::string archive = scratch_.Join("mixed.kvx");
  WriteArchive(archive, Options(Layout::kExtended, GetParam()), entries);
  WriteWholeFile(out_ + "/over.bin", {1, 2, 3});
  const HostSession run = host_.Run(archive, [&](const HostRow& row) -> HostRequest {
    if (row.name == "skip.bin") return {};
    if (row.name == "test.bin") return {wcx::kTest, ""};
    return {wcx::kExtract, out_ + "/" + row.name};
  });
  EXPECT_EQ(run.process_results, std::vector<int>(4, wcx::kSuccess));
  EXPECT_EQ(run.close_result, wcx::kSuccess);
  EXPECT_EQ(FilesUnder(out_), (std::vector<std::string>{"keep.bin", "over.bin"}));
  EXPECT_TRUE(ReadWholeFile(out_ + "/keep.bin") == entries[2].bytes);
  EXPECT_TRUE(ReadWholeFile(out_ + "/over.bin") == entries[3].bytes);
}

TEST_P(SolidityTest, DamagedEntryIsBadDataWhetherTestedOrExtracted) {
  const std::vector<EntrySpec> entries = Files({{"first.bin", 4000}, {"second.bin", 4000}});
  const std::string archive = scratch_.Join("damaged.kvx");
  // Raw entry data right after the 16-byte locator: flip a byte of the first entry.
  WriteArchive(archive, Options(Layout::kExtended, GetParam(), false), entries);
  std::vector<uint8_t> bytes = ReadWholeFile(archive);
  bytes[16 + 1234] ^= 0x5A;
  WriteWholeFile(archive, bytes);

  for (int operation : {wcx::kTest, wcx::kExtract}) {
    SCOPED_TRACE(operation);
    const HostSession run = host_.Run(archive, [&](const HostRow& row) -> HostRequest {
      return {operation, out_ + "/" + row.name};
    });
    // The damaged entry reports itself; a solid stream goes on to the next one.
    EXPECT_EQ(run.process_results, (std::vector<int>{wcx::kBadData, wcx::kSuccess}));
    EXPECT_EQ(run.close_result, wcx::kSuccess);
  }
  // Asking only for the sound entry reports no error.
  const HostSession sound = host_.Run(archive, [&](const HostRow& row) -> HostRequest {
    if (row.name == "first.bin") return {};
    return {wcx::kTest, ""};
  });
  EXPECT_EQ(sound.process_results, std::vector<int>(2, wcx::kSuccess));
  EXPECT_EQ(sound.close_result, wcx::kSuccess);
}

// A clear directory over data enciphered with a password, in one solid stream: the first
// entry with data fails with the default key, the host's prompt gives the password, and every
// entry comes back, the first one included: in a located classic archive with a compressed,
// CRC-checked directory behind a self-extractor's stub too, where the stream restarted after
// the answer begins at the archive's start, not the file's. Listing asks for nothing.
TEST_F(HostTest, PasswordFromThePromptOpensEverySolidEntry) {
  const std::vector<EntrySpec> entries = SampleEntries(kSeed);
  struct Case {
    Layout layout;
    bool sfx;
    bool compress_directory;
  };
  for (const Case c : {Case{Layout::kClassic, false, false}, Case{Layout::kExtended, false, false},
                       Case{Layout::kClassicLocated, false, true},
                       Case{Layout::kClassicLocated, true, true}, Case{Layout::kExtended, true, false}}) {
    SCOPED_TRACE(testing::Message() << "layout " << static_cast<int>(c.layout) << ", self-extractor "
                                    << c.sfx);
    const std::string archive = scratch_.Join(c.sfx ? "locked.exe" : "locked.kvx");
    ArchiveOptions options;
    options.layout = c.layout;
    options.solid = true;
    options.encrypt_entries = true;
    options.compress_directory = c.compress_directory;
    options.password = "pw";
    if (c.sfx) options.sfx_stub = RandomBytes(kSeed, 3000);
    WriteArchive(archive, options, entries);
    host_.Reload();  // no key remembered from the case before
    host_.ForgetQuestions();
    EXPECT_TRUE(host_.List(archive).opened) << "listed without a password";
    EXPECT_TRUE(host_.questions().prompts.empty());
    ASSERT_TRUE(host_.OfferPrompt({"pw"}));
    fs::remove_all(out_);
    fs::create_directories(out_);
    const HostSession run = ExtractAll(archive);
    ASSERT_EQ(run.process_results.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(run.process_results[i], wcx::kSuccess) << entries[i].name;
      EXPECT_EQ(run.progress_bytes[i], entries[i].bytes.size()) << entries[i].name;
    }
    EXPECT_EQ(host_.questions().prompts.size(), 1u);
    ExpectExtracted(out_, entries);
  }
}

// A full disk gives the host its write-error code for the entry that did not fit, and leaves
// no partial file; the output goes to a small file system of its own (skipped where it cannot be mounted).
TEST_F(HostTest, FullDiskIsAWriteErrorAndLeavesNoPartialFile) {
  const std::string small = scratch_.Join("small");
  fs::create_directories(small);
  const FullDisk full(small, 64 * 1024);
  if (!full.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  const std::vector<EntrySpec> entries = Files({{"small.bin", 100}, {"big.bin", 300000}});
  const std::string archive = scratch_.Join("big.kvx");
  WriteArchive(archive, Options(Layout::kExtended, true), entries);
  const HostSession run =
      host_.Run(archive, [&](const HostRow& row) { return ExtractInto(small, row); });
  EXPECT_EQ(run.process_results, (std::vector<int>{wcx::kSuccess, wcx::kWriteError}));
  std::vector<std::string> left;
  for (const fs::directory_entry& item : fs::directory_iterator(small)) {
    left.push_back(item.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"small.bin"});
}

// A damaged entry of an archive keyed with the default key is no question of passwords: the
// archive's other data decode with that key, so nobody is asked.
TEST_F(HostTest, DamagedEntryUnderTheDefaultKeyAsksForNoPassword) {
  const std::vector<EntrySpec> entries = Files({{"first.bin", 4000}, {"second.bin", 3000}});
  const std::string archive = scratch_.Join("damaged.kvx");
  ArchiveOptions options = Options(Layout::kExtended, false, false);
  options.encrypt_entries = true;
  WriteArchive(archive, options, entries);
  std::vector<uint8_t> bytes = ReadWholeFile(archive);
  bytes[16 + 1234] ^= 0x5A;  // raw data of the first entry, after the locator
  WriteWholeFile(archive, bytes);
  ASSERT_TRUE(host_.OfferPrompt({"anything"}));
  const HostSession run = ExtractAll(archive);
  EXPECT_EQ(run.process_results, (std::vector<int>{wcx::kBadData, wcx::kSuccess}));
  EXPECT_TRUE(host_.questions().prompts.empty());
}

TEST_P(SolidityTest, UnsafeNamesWriteNothingOutsideDestination) {
  const std::vector<EntrySpec> entries =
      Files({{"..\\escape.bin", 100}, {"\\rooted.bin", 100}, {"C:\\drive.bin", 100},
             {"stream.bin:hidden", 100}, {"sub\\..\\..\\up.bin", 100}, {"safe.bin", 100}});
  const std::string archive = scratch_.Join("unsafe.kvx");
  WriteArchive(archive, Options(Layout::kExtended, GetParam()), entries);
  int index = 0;
  const HostSession run = host_.Run(archive, [&](const HostRow&) -> HostRequest {
    return {wcx::kExtract, out_ + "/file" + std::to_string(index++)};
  });
  ASSERT_EQ(run.rows.size(), entries.size());
  // Only the destination may have been written to.
  std::vector<std::string> outside = FilesUnder(scratch_.path());
  std::erase_if(outside, [](const std::string& f) { return f.rfind("out/", 0) == 0; });
  EXPECT_EQ(outside, std::vector<std::string>{"unsafe.kvx"});
  // Each refused name is the host's "cannot create"; nothing at all is created for it.
  const std::vector<int> expected(5, wcx::kCreateError);
  EXPECT_EQ(std::vector<int>(run.process_results.begin(), run.process_results.end() - 1), expected);
  EXPECT_EQ(run.process_results.back(), wcx::kSuccess);
  EXPECT_EQ(run.close_result, wcx::kSuccess);
  std::vector<std::string> created;
  for (const auto& item : fs::recursive_directory_iterator(out_)) {
    created.push_back(fs::relative(item.path(), out_).string());
  }
  EXPECT_EQ(created, std::vector<std::string>{"file5"});
}

#ifndef _WIN32
// Folder entries are made the way the tool makes directories: the host's folder as the host
// named it, the entry's own components below it never through a link the request did not
// make, whether the link is on the way or is the folder itself. A file's folders the same way.
TEST_P(SolidityTest, FolderEntriesAreNotMadeThroughALink) {
  const uint32_t folder = platform::kAttributeDirectory;
  const std::vector<EntrySpec> entries = {{"link\\inner", {}, folder, FileTimeOfUnix(1600000000)},
                                          {"link", {}, folder, FileTimeOfUnix(1600000000)},
                                          {"own\\inner", {}, folder, FileTimeOfUnix(1600000000)},
                                          {"link\\file.bin", {1, 2, 3}},
                                          {"new\\file.bin", {4, 5, 6}}};
  const std::string archive = scratch_.Join("folders.kvx");
  WriteArchive(archive, Options(Layout::kExtended, GetParam()), entries);
  const std::string elsewhere = scratch_.Join("elsewhere");
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, out_ + "/link");
  const HostSession run = host_.Run(archive, [&](const HostRow& row) -> HostRequest {
    return {wcx::kExtract, out_ + "/" + NativeOf(row.name)};
  });
  EXPECT_EQ(run.process_results, (std::vector<int>{wcx::kCreateError, wcx::kCreateError, wcx::kSuccess,
                                                    wcx::kCreateError, wcx::kSuccess}));
  EXPECT_EQ(run.close_result, wcx::kSuccess);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::is_directory(out_ + "/own/inner"));
  EXPECT_EQ(ReadWholeFile(out_ + "/new/file.bin"), (std::vector<uint8_t>{4, 5, 6}));
}
#endif

TEST_P(SolidityTest, DestinationThatCannotBeWrittenIsReported) {
  const std::vector<EntrySpec> entries = Files({{"a.bin", 500}});
  const std::string archive = scratch_.Join("a.kvx");
  WriteArchive(archive, Options(Layout::kExtended, GetParam()), entries);
  const HostSession run = host_.Run(archive, [&](const HostRow& row) -> HostRequest {
    return {wcx::kExtract, out_ + "/missing-folder/" + row.name};
  });
  EXPECT_EQ(run.process_results, std::vector<int>{wcx::kCreateError});
  EXPECT_EQ(run.close_result, wcx::kSuccess);
  EXPECT_EQ(FilesUnder(out_), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Archives, SolidityTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "solid" : "non_solid"; });

TEST_F(HostTest, StopDuringEntryDeletesOnlyItsPartialFile) {
  const std::vector<EntrySpec> entries = Files({{"big.bin", 3 << 20}, {"next.bin", 700}});
  const std::string archive = scratch_.Join("big.kvx");
  // Stored data report progress chunk by chunk and are quick to write.
  WriteArchive(archive, Options(Layout::kExtended, false, false), entries);
  // A file of the host's at DestName differs from the entry's name and must survive.
  WriteWholeFile(out_ + "/renamed.bin", {7, 7, 7});
  host_.StopAtProgressCall(2);
  const HostSession run = host_.Run(archive, [&](const HostRow& row) -> HostRequest {
    return {wcx::kExtract, out_ + "/" + (row.name == "big.bin" ? "renamed.bin" : row.name)};
  });
  EXPECT_EQ(run.process_results[0], wcx::kAborted);
  EXPECT_EQ(run.rows.size(), 2u);  // the listing goes on after the stop
  EXPECT_EQ(FilesUnder(out_), (std::vector<std::string>{"next.bin", "renamed.bin"}));
  EXPECT_EQ(ReadWholeFile(out_ + "/renamed.bin"), (std::vector<uint8_t>{7, 7, 7}));
}

// A stop ends the entry it came in; the host may go on, and the stream starts over for it.
TEST_F(HostTest, StopDuringSolidEntryEndsOnlyThatEntry) {
  const std::vector<EntrySpec> entries =
      Files({{"first.bin", 1500000}, {"second.bin", 3 << 20}, {"third.bin", 900}});
  const std::string archive = scratch_.Join("solid.kvx");
  WriteArchive(archive, Options(Layout::kExtended, true, false), entries);
  host_.StopAtProgressCall(4);
  const HostSession run = host_.Run(archive, [&](const HostRow& row) -> HostRequest {
    return {wcx::kExtract, out_ + "/" + row.name};
  });
  EXPECT_EQ(run.process_results, (std::vector<int>{wcx::kSuccess, wcx::kAborted, wcx::kSuccess}));
  EXPECT_EQ(run.close_result, wcx::kSuccess);
  EXPECT_EQ(FilesUnder(out_), (std::vector<std::string>{"first.bin", "third.bin"}));
  EXPECT_TRUE(ReadWholeFile(out_ + "/first.bin") == entries[0].bytes);
  EXPECT_TRUE(ReadWholeFile(out_ + "/third.bin") == entries[2].bytes);
}

// A damaged middle block of a solid archive, coded or stored, each entry its own block: the
// stream steps over that block by its header, so only its entry reports bad data and the
// entries before and after it come back.
TEST_F(HostTest, SolidDamageIsTheDamagedEntrysOwnResult) {
  std::vector<EntrySpec> entries;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    entries.push_back({name, TextLikeBytes(kSeed + static_cast<uint32_t>(entries.size()), 6000),
                       platform::kAttributeArchive, FileTimeOfUnix(1600000000)});
  }
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "stored");
    const std::string archive = scratch_.Join(compress ? "coded.kvx" : "stored.kvx");
    ArchiveOptions options = Options(Layout::kExtended, true, compress);
    options.block_bytes = 6000;
    const std::vector<DirectoryRecord> records = WriteArchive(archive, options, entries);
    std::vector<uint8_t> bytes = ReadWholeFile(archive);
    // Entry data start right after the 16-byte locator; each block is counted to its entry.
    const uint64_t b_middle = 16 + records[0].packed_size + records[1].packed_size / 2;
    for (uint64_t k = 0; k < 16; ++k) bytes[b_middle + k] ^= 0x5A;
    WriteWholeFile(archive, bytes);
    for (int operation : {wcx::kTest, wcx::kExtract}) {
      SCOPED_TRACE(operation);
      fs::remove_all(out_);
      fs::create_directories(out_);
      const HostSession run = host_.Run(archive, [&](const HostRow& row) -> HostRequest {
        return {operation, out_ + "/" + row.name};
      });
      EXPECT_EQ(run.process_results,
                (std::vector<int>{wcx::kSuccess, wcx::kBadData, wcx::kSuccess}));
      EXPECT_EQ(run.close_result, wcx::kSuccess);
      if (operation == wcx::kExtract) {
        EXPECT_TRUE(ReadWholeFile(out_ + "/a.txt") == entries[0].bytes);
        EXPECT_TRUE(ReadWholeFile(out_ + "/c.txt") == entries[2].bytes);
      }
    }
  }
}

// Two archives open at once, driven on two threads: neither disturbs the other.
TEST_F(HostTest, TwoHandlesOnTwoThreads) {
  const std::vector<EntrySpec> first = Files({{"one.bin", 200000}, {"two.bin", 90000}});
  const std::vector<EntrySpec> second =
      Files({{"three.bin", 150000}, {"four.bin", 1000}, {"five.bin", 70000}});
  const std::string archive1 = scratch_.Join("first.kvx");
  const std::string archive2 = scratch_.Join("second.kvx");
  WriteArchive(archive1, Options(Layout::kExtended, true), first);
  WriteArchive(archive2, Options(Layout::kClassic, false), second);
  const std::string out1 = scratch_.Join("out1");
  const std::string out2 = scratch_.Join("out2");
  fs::create_directories(out1);
  fs::create_directories(out2);
  constexpr int kRounds = 8;
  std::vector<int> results1;
  std::vector<int> results2;
  auto drive = [&](const std::string& archive, const std::string& out, std::vector<int>* results) {
    for (int round = 0; round < kRounds; ++round) {
      const HostSession run = host_.Run(archive, [&](const HostRow& row) -> HostRequest {
        return {wcx::kExtract, out + "/" + row.name};
      });
      results->insert(results->end(), run.process_results.begin(), run.process_results.end());
      results->push_back(run.close_result);
    }
  };
  std::thread thread1(drive, archive1, out1, &results1);
  std::thread thread2(drive, archive2, out2, &results2);
  thread1.join();
  thread2.join();
  EXPECT_EQ(results1, std::vector<int>(kRounds * 3, wcx::kSuccess));
  EXPECT_EQ(results2, std::vector<int>(kRounds * 4, wcx::kSuccess));
  ExpectExtracted(out1, first);
  ExpectExtracted(out2, second);
}

// One thread, two handles, calls interleaved row by row: each handle keeps its own place.
TEST_F(HostTest, InterleavedHandlesKeepTheirOwnPlace) {
  const std::vector<EntrySpec> first = Files({{"a.bin", 5000}, {"b.bin", 6000}});
  const std::vector<EntrySpec> second = Files({{"c.bin", 7000}, {"d.bin", 8000}});
  const std::string archive1 = scratch_.Join("first.kvx");
  const std::string archive2 = scratch_.Join("second.kvx");
  WriteArchive(archive1, Options(Layout::kExtended, true), first);
  WriteArchive(archive2, Options(Layout::kExtended, true), second);
  const PluginExports& plugin = host_.exports();
  std::string name1 = archive1;
  std::string name2 = archive2;
  tOpenArchiveData open1{};
  open1.ArcName = name1.data();
  tOpenArchiveData open2{};
  open2.ArcName = name2.data();
  void* handle1 = plugin.OpenArchive(&open1);
  void* handle2 = plugin.OpenArchive(&open2);
  ASSERT_NE(handle1, nullptr);
  ASSERT_NE(handle2, nullptr);
  for (int row = 0; row < 2; ++row) {
    for (void* handle : {handle1, handle2}) {
      tHeaderData header{};
      ASSERT_EQ(plugin.ReadHeader(handle, &header), wcx::kSuccess);
      std::string dest = out_ + "/" + header.FileName;
      EXPECT_EQ(plugin.ProcessFile(handle, wcx::kExtract, nullptr, dest.data()), wcx::kSuccess);
    }
  }
  tHeaderData header{};
  EXPECT_EQ(plugin.ReadHeader(handle1, &header), wcx::kEndArchive);
  EXPECT_EQ(plugin.CloseArchive(handle1), wcx::kSuccess);
  EXPECT_EQ(plugin.ReadHeader(handle2, &header), wcx::kEndArchive);
  EXPECT_EQ(plugin.CloseArchive(handle2), wcx::kSuccess);
  ExpectExtracted(out_, first);
  ExpectExtracted(out_, second);
}

// Passing over entries of a solid archive reports only percentages; the one asked for its
// own bytes.
TEST_F(HostTest, SolidSkipsReportPercentagesOnly) {
  const std::vector<EntrySpec> entries =
      Files({{"big.bin", 3 << 20}, {"middle.bin", 2 << 20}, {"wanted.bin", 50000}});
  const std::string archive = scratch_.Join("solid.kvx");
  WriteArchive(archive, Options(Layout::kExtended, true), entries);
  const HostSession run = host_.Run(archive, [&](const HostRow& row) -> HostRequest {
    if (row.name != "wanted.bin") return {};
    return {wcx::kExtract, out_ + "/" + row.name};
  });
  EXPECT_EQ(run.process_results, std::vector<int>(3, wcx::kSuccess));
  EXPECT_EQ(run.progress_bytes, (std::vector<uint64_t>{0, 0, 50000}));
  EXPECT_EQ(run.stray_progress_values, 0);
  EXPECT_GT(host_.progress_calls(), 1);  // the pass over the first two was reported too
  EXPECT_TRUE(ReadWholeFile(out_ + "/wanted.bin") == entries[2].bytes);
}

}  // namespace
}  // namespace kvx::test
