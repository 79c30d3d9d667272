// Damaged archives through the tool: a plain run goes on past the damage, `--salvage` gets
// back every entry outside the damaged blocks byte for byte, writes the damaged one at its
// full size, names it, reports it as JSON and exits 1.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "raw_archive_builder.h"
#include "support/scratch_dir.h"
#include "tool_test_support.h"

namespace kvx::test {
namespace {

constexpr uint32_t kSeed = 3030;
constexpr uint32_t kBlock = 4096;

struct SalvageToolCase {
  const char* label;
  bool solid;
  bool cut;  // 100 bytes cut out of the damaged block; else one byte flipped
};

class ToolSalvageTest : public testing::TestWithParam<SalvageToolCase> {
 protected:
  // Six entries of one stored block each; the third is damaged in its middle.
  void SetUp() override {
    for (uint32_t i = 0; i < 6; ++i) {
      entries_.push_back(TestEntry{std::string(1, static_cast<char>('a' + i)) + ".txt",
                                   TextLikeBytes(kSeed + i, kBlock)});
    }
    RawOptions options;
    options.solid = GetParam().solid;
    options.blocks = true;
    options.block_bytes = kBlock;
    Bytes bytes = BuildArchive(entries_, options);
    // The directory leads, the data end the file: block i lies (8 + kBlock) * (6 - i) from it.
    const size_t middle = bytes.size() - 3 * (8 + kBlock) - kBlock / 2;
    if (GetParam().cut) {
      bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(middle),
                  bytes.begin() + static_cast<std::ptrdiff_t>(middle + 100));
    } else {
      bytes[middle] ^= 0x20;
    }
    archive_ = dir_.Join("damaged.kvx");
    WriteWholeFile(archive_, bytes);
  }

  void ExpectSoundEntries(const std::string& out) {
    for (size_t i : {0u, 1u, 3u, 4u, 5u}) {
      EXPECT_TRUE(ReadWholeFile(out + "/" + entries_[i].name) == entries_[i].data)
          << entries_[i].name << " seed " << kSeed;
    }
  }

  ScratchDir dir_;
  std::vector<TestEntry> entries_;
  std::string archive_;
};

TEST_P(ToolSalvageTest, RecoversEveryEntryOutsideTheDamagedBlock) {
  const std::string out = dir_.Join("salvaged");
  const std::string report_path = dir_.Join("report.json");
  ToolResult r = RunKvx({"extract", "--salvage", "--report", report_path, archive_, "-o", out},
                        dir_.path());
  EXPECT_EQ(r.status, 1) << r.err;
  ExpectSoundEntries(out);
  EXPECT_EQ(ReadWholeFile(out + "/c.txt").size(), kBlock);  // written at its full size
  EXPECT_NE(r.err.find("c.txt: "), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("5 of 6 entries intact; 1 damaged"), std::string::npos) << r.out;

  std::ifstream in(report_path);
  const nlohmann::json report = nlohmann::json::parse(in);
  ASSERT_EQ(report["entries"].size(), 6u);
  for (const auto& entry : report["entries"]) {
    const bool damaged = entry["name"] == "c.txt";
    SCOPED_TRACE(entry.dump());
    EXPECT_EQ(entry["size"], kBlock);
    EXPECT_EQ(entry["lost"].empty(), !damaged);
    EXPECT_EQ(entry["status"] == "ok", !damaged);
    for (const auto& range : entry["lost"]) {
      EXPECT_LT(range[0].get<uint64_t>(), range[1].get<uint64_t>());
      EXPECT_LE(range[1].get<uint64_t>(), kBlock);
    }
  }
  EXPECT_EQ(report["summary"]["intact"], 5);

  // The forecast writes nothing and says the same.
  r = RunKvx({"test", "--salvage", archive_}, dir_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("5 of 6 entries intact; 1 damaged"), std::string::npos) << r.out;
}

TEST_P(ToolSalvageTest, PlainRunGoesOnPastAFlippedByte) {
  if (GetParam().cut) GTEST_SKIP() << "bytes cut out need --salvage";
  const std::string out = dir_.Join("plain");
  ToolResult r = RunKvx({"extract", archive_, "-o", out}, dir_.path());
  EXPECT_EQ(r.status, 1);
  ExpectSoundEntries(out);
  r = RunKvx({"test", archive_}, dir_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("5 of 6 entries intact; 1 damaged"), std::string::npos) << r.out;
}

// A directory that fails its CRC check but still reads: refused by a plain run, used by
// salvage with a warning, every entry checked by its own CRC; the run still exits 1.
TEST(ToolSalvage, UsesADirectoryThatFailsItsCheckButReads) {
  ScratchDir dir;
  const std::vector<TestEntry> entries = {TestEntry{"a.txt", TextLikeBytes(kSeed, 3000)},
                                          TestEntry{"b.txt", TextLikeBytes(kSeed + 1, 5000)}};
  RawOptions options;
  options.blocks = true;
  options.block_bytes = 1000;
  options.corrupt_directory_crc = true;
  const std::string archive = dir.Join("crc.kvx");
  WriteWholeFile(archive, BuildArchive(entries, options));
  ToolResult r = RunKvx({"extract", archive, "-o", dir.Join("plain")}, dir.path());
  EXPECT_EQ(r.status, 3) << r.err;
  r = RunKvx({"extract", "--salvage", archive, "-o", dir.Join("out")}, dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("the directory fails its CRC check"), std::string::npos) << r.err;
  for (const TestEntry& entry : entries) {
    EXPECT_TRUE(ReadWholeFile(dir.Join("out") + "/" + entry.name) == entry.data) << entry.name;
  }
  EXPECT_NE(r.out.find("2 of 2 entries intact; 0 damaged"), std::string::npos) << r.out;
}

// No directory left at all: the blocks are found by scanning and their stream is written as
// recovered-<archive offset>.bin; the forecast writes nothing; a plain run refuses the file.
class ToolScanTest : public testing::TestWithParam<bool> {};  // solid or not

TEST_P(ToolScanTest, ScansForBlocksWhenTheDirectoryIsDestroyed) {
  ScratchDir dir;
  std::vector<TestEntry> entries;
  for (uint32_t i = 0; i < 4; ++i) {
    entries.push_back(TestEntry{"f" + std::to_string(i), TextLikeBytes(kSeed + i, 3000 + 700 * i)});
  }
  RawOptions options;
  options.solid = GetParam();
  options.blocks = true;
  options.block_bytes = 1000;
  Bytes bytes = BuildArchive(entries, options);
  const uint32_t data_start = bytes[12] | bytes[13] << 8 | bytes[14] << 16 | bytes[15] << 24;
  std::fill(bytes.begin(), bytes.begin() + data_start, 0);
  const std::string archive = dir.Join("nodir.kvx");
  WriteWholeFile(archive, bytes);
  Bytes all;
  for (const TestEntry& entry : entries) all.insert(all.end(), entry.data.begin(), entry.data.end());

  const std::string name = "recovered-" + std::to_string(data_start) + ".bin";
  ToolResult r = RunKvx({"test", "--salvage", archive}, dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("no readable directory; scanning"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(name + ": " + std::to_string(all.size()) + " bytes"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("1 stream of blocks recovered by scanning"), std::string::npos) << r.out;
  EXPECT_FALSE(FileExistsOnDisk(dir.Join(name)));

  const std::string out = dir.Join("scanned");
  const std::string report_path = dir.Join("scan.json");
  r = RunKvx({"extract", "--salvage", "--report", report_path, archive, "-o", out}, dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(ReadWholeFile(out + "/" + name) == all);
  std::ifstream in(report_path);
  const nlohmann::json report = nlohmann::json::parse(in);
  EXPECT_EQ(report["directory"], "unreadable");
  ASSERT_EQ(report["recovered"].size(), 1u);
  EXPECT_EQ(report["recovered"][0]["file"], name);
  EXPECT_EQ(report["recovered"][0]["archive_from"], data_start);
  EXPECT_EQ(report["recovered"][0]["archive_to"], bytes.size());
  EXPECT_EQ(report["recovered"][0]["size"], all.size());
  EXPECT_TRUE(report["recovered"][0]["lost"].empty());

  // A second run refuses to replace what the first wrote.
  r = RunKvx({"extract", "--salvage", archive, "-o", out}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(name + ": exists already"), std::string::npos) << r.err;

  r = RunKvx({"extract", archive, "-o", dir.Join("plain")}, dir.path());
  EXPECT_EQ(r.status, 3) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Layouts, ToolScanTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Solid" : "Entries"; });

TEST(ToolSalvage, RandomBytesHoldNoBlock) {
  ScratchDir dir;
  const std::string noise = dir.Join("noise.kvx");
  WriteWholeFile(noise, RandomBytes(kSeed, 200000));
  ToolResult r = RunKvx({"extract", "--salvage", noise, "-o", dir.Join("out")}, dir.path());
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.out.find("no block found by scanning"), std::string::npos) << r.out;
}

const SalvageToolCase kCases[] = {
    {"SolidFlip", true, false},
    {"SolidCut", true, true},
    {"EntriesFlip", false, false},
    {"EntriesCut", false, true},
};

INSTANTIATE_TEST_SUITE_P(Damages, ToolSalvageTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace kvx::test
