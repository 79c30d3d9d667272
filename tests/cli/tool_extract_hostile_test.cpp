// kvx extract over archives that try to write where they should not: over the archive being
// read, onto device names, onto another entry's file under another name, or over good files
// with entries that do not check out. Each archive is made here.
#include <gtest/gtest.h>

#include <filesystem>

#include "tool_test_support.h"

namespace kvx::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSeed = 0x4057113E;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

TEST(ToolExtractHostile, NeverWritesOverTheArchiveBeingRead) {
  ScratchDir dir;
  std::vector<TestEntry> entries = {TestEntry{"a.kvx", {'x'}}, TestEntry{"ok.txt", {'o'}}};
  std::string archive = WriteArchive(dir, "a.kvx", entries, {});
  const std::vector<uint8_t> before = ReadWholeFile(archive);
  ToolResult r = RunKvx({"extract", "a.kvx", "--overwrite"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Message("a.kvx: a.kvx: would replace the archive being read; refused"));
  EXPECT_EQ(ReadWholeFile(archive), before);
  EXPECT_EQ(ReadWholeFile(dir.Join("ok.txt")), std::vector<uint8_t>{'o'});
}

TEST(ToolExtractHostile, DeviceNamesAreRefusedOnWindows) {
  ScratchDir dir;
  std::vector<TestEntry> entries = {TestEntry{"CON", {'c'}}, TestEntry{"aux.txt", {'a'}},
                                    TestEntry{"sub\\com1.log", {'1'}}, TestEntry{"fine.txt", {'f'}}};
  std::string archive = WriteArchive(dir, "dev.kvx", entries, {});
  ToolResult r = RunKvx({"extract", archive, "-o", dir.Join("out")}, dir.path());
  if (!kWindows) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(TreeOf(dir.Join("out")), (std::vector<std::string>{"CON", "aux.txt", "fine.txt", "sub", "sub/com1.log"}));
    return;
  }
  EXPECT_EQ(r.status, 1);
  for (const char* name : {"CON", "aux.txt", "sub/com1.log"}) {
    EXPECT_NE(r.err.find(Message(archive + ": " + name + ": a reserved device name on Windows; refused")),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(TreeOf(dir.Join("out")), std::vector<std::string>{"fine.txt"});
}

// Names that the file system takes for one file: the later one is refused, naming the first.
TEST(ToolExtractHostile, DifferentNamesOnOneFileCollide) {
  ScratchDir dir;
  std::vector<TestEntry> entries = {TestEntry{"report", {'1'}}, TestEntry{"report.", {'2'}},
                                    TestEntry{"REPORT ", {'3'}}};
  std::string archive = WriteArchive(dir, "c.kvx", entries, {});
  ToolResult r = RunKvx({"extract", archive, "-o", dir.Join("out"), "--overwrite"}, dir.path());
  if (!kWindows) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(TreeOf(dir.Join("out")), (std::vector<std::string>{"REPORT ", "report", "report."}));
    return;
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Message(archive + ": report.: lands on the same file as report; refused") +
                       Message(archive + ": REPORT : lands on the same file as report; refused"));
  EXPECT_EQ(ReadWholeFile(dir.Join("out") + "\\report"), std::vector<uint8_t>{'1'});
}

// The same stored name twice is not a collision: the later entry replaces the earlier.
TEST(ToolExtractHostile, TheSameNameTwiceKeepsTheLater) {
  ScratchDir dir;
  for (bool solid : {false, true}) {
    RawOptions options;
    options.solid = solid;
    options.blocks = true;
    std::vector<TestEntry> entries = {TestEntry{"d\\dup.txt", {'o', 'l', 'd'}}, TestEntry{"d\\dup.txt", {'n', 'e', 'w'}}};
    std::string archive = WriteArchive(dir, "dup.kvx", entries, options);
    std::string out = dir.Join(solid ? "solid" : "plain");
    ToolResult r = RunKvx({"extract", archive, "-o", out}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadWholeFile(out + kSep + "d/dup.txt"), (std::vector<uint8_t>{'n', 'e', 'w'}));
  }
}

// --overwrite replaces a file only with an entry that checked out; a new file keeps what the
// failing entry gave.
TEST(ToolExtractHostile, AFailingEntryNeverReplacesAGoodFile) {
  ScratchDir dir;
  std::vector<TestEntry> entries = {TestEntry{"good.txt", TextLikeBytes(kSeed, 100)},
                                    TestEntry{"bad.txt", TextLikeBytes(kSeed + 1, 100)},
                                    TestEntry{"new-bad.txt", TextLikeBytes(kSeed + 2, 100)}};
  entries[1].bad_crc = true;
  entries[2].bad_crc = true;
  std::string archive = WriteArchive(dir, "a.kvx", entries, {});
  std::string out = dir.Join("out");
  fs::create_directories(out);
  const std::vector<uint8_t> kept = {'k', 'e', 'p', 't'};
  WriteWholeFile(out + kSep + "good.txt", kept);
  WriteWholeFile(out + kSep + "bad.txt", kept);
  ToolResult r = RunKvx({"extract", archive, "-o", out, "--overwrite"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Message(archive + ": bad.txt: CRC mismatch") +
                       Message(archive + ": bad.txt: the existing file was left as it was") +
                       Message(archive + ": new-bad.txt: CRC mismatch"));
  EXPECT_EQ(ReadWholeFile(out + kSep + "good.txt"), entries[0].data);
  EXPECT_EQ(ReadWholeFile(out + kSep + "bad.txt"), kept);
  EXPECT_EQ(ReadWholeFile(out + kSep + "new-bad.txt"), entries[2].data);
}

// A wrong password: every entry fails, says why, and no good file is lost.
TEST(ToolExtractHostile, AWrongPasswordKeepsGoodFiles) {
  ScratchDir dir;
  std::vector<TestEntry> entries = {TestEntry{"a.txt", TextLikeBytes(kSeed + 3, 100)},
                                    TestEntry{"b.txt", TextLikeBytes(kSeed + 4, 100)}};
  RawOptions options;
  options.encrypt_entries = true;
  options.key = "right";
  std::string archive = WriteArchive(dir, "a.kvx", entries, options);
  std::string out = dir.Join("out");
  fs::create_directories(out);
  const std::vector<uint8_t> kept = {'k', 'e', 'p', 't'};
  for (const char* name : {"a.txt", "b.txt"}) WriteWholeFile(out + kSep + name, kept);
  ToolResult r = RunKvx({"extract", archive, "-o", out, "--overwrite", "--password", "wrong"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(Message(archive + ": a.txt: CRC mismatch (the password may be wrong)")), std::string::npos)
      << r.err;
  for (const char* name : {"a.txt", "b.txt"}) EXPECT_EQ(ReadWholeFile(out + kSep + name), kept) << name;
}

}  // namespace
}  // namespace kvx::test
