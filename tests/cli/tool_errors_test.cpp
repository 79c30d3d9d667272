// The built kvx over bad command lines, unusable archives and failing entries: exit status,
// the exact one-line messages, and what is (not) written.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/password_sources.h"
#include "codec/block_format.h"
#include "reference_encoder.h"
#include "support/full_disk.h"
#include "tool_test_support.h"

namespace kvx::test {
namespace {

// Seed for the generated entry contents; the second file uses kSeed + 1.
constexpr uint32_t kSeed = 0xE440C0DE;
constexpr uint64_t kTime = 132500000000000000ull;

std::vector<TestEntry> TwoFiles() {
  // The first name is stored with a backslash and shows as docs/a.txt; 0x20 is the archive
  // attribute.
  return {TestEntry{"docs\\a.txt", TextLikeBytes(kSeed, 2000), 0x20, kTime},
          TestEntry{"b.bin", RandomBytes(kSeed + 1, 5000), 0x20, kTime}};
}

// --- command line -------------------------------------------------------------------------

class UsageErrorTest : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(UsageErrorTest, ExitsTwoWithOneMessageLine) {
  ScratchDir dir;
  // A valid archive exists, so each command line below fails for its own sake and not for a
  // missing file.
  WriteArchive(dir, "a.kvx", TwoFiles(), {});
  ToolResult r = RunKvx(GetParam(), dir.path());
  EXPECT_EQ(r.status, 2) << r.err;
  // rfind at position 0 is a prefix test: the message must begin with "kvx: ".
  EXPECT_EQ(r.err.rfind("kvx: ", 0), 0u) << r.err;
  // Exactly one newline: a single-line message, with no usage text after it.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.out, "");
}

// The cases are no arguments, an unknown command, a command without its archive, an unknown
// option, two options that exclude each other, -o without a value, zero threads, an unknown
// charset and an unknown layout.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageErrorTest,
    testing::Values(std::vector<std::string>{}, std::vector<std::string>{"frobnicate", "a.kvx"},
                    std::vector<std::string>{"list"},
                    std::vector<std::string>{"list", "a.kvx", "--bogus"},
                    std::vector<std::string>{"extract", "a.kvx", "--overwrite", "--skip-existing"},
                    std::vector<std::string>{"extract", "a.kvx", "-o"},
                    std::vector<std::string>{"test", "a.kvx", "--threads", "0"},
                    std::vector<std::string>{"--charset", "NO-SUCH-CHARSET", "list", "a.kvx"},
                    std::vector<std::string>{"pack", "x.kvx", "a.kvx", "--layout", "diagonal"}));

TEST(ToolCommandLine, HelpAndVersionSucceed) {
  ScratchDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"extract", "--help"},
        std::vector<std::string>{"pack", "--help"}}) {
    ToolResult r = RunKvx(args, dir.path());
    EXPECT_EQ(r.status, 0) << args[0];
    // Help goes to standard output, both for the tool and for a single command.
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << r.out;
  }
  ToolResult version = RunKvx({"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  // The version text begins with the program name and a space.
  EXPECT_EQ(version.out.rfind("kvx ", 0), 0u) << version.out;
}

// --- archives that cannot be used: exit 3 -------------------------------------------------

TEST(ToolUnusableArchive, MissingFileAndNotAnArchive) {
  ScratchDir dir;
  std::string missing = dir.Join("missing.kvx");
  std::string text = dir.Join("notes.txt");
  WriteWholeFile(text, TextLikeBytes(kSeed, 300));
  // All three commands open the archive first and must fail the same way.
  for (const char* command : {"list", "test", "extract"}) {
    ToolResult r = RunKvx({command, missing}, dir.path());
    EXPECT_EQ(r.status, 3) << command;
    // The system's reason follows, in the system's words.
    EXPECT_EQ(r.err.rfind("kvx: " + missing + ": cannot open the file: ", 0), 0u) << r.err;
    r = RunKvx({command, text}, dir.path());
    EXPECT_EQ(r.status, 3) << command;
    // A file that exists but is not an archive gets a fixed message with no system text.
    EXPECT_EQ(r.err, Message(text + ": not a KVX archive"));
  }
  // A directory given as the archive also exits 3; only the start of its message is fixed, the
  // rest being the system's.
  ToolResult r = RunKvx({"list", dir.path()}, dir.path());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err.rfind("kvx: " + dir.path() + ": cannot ", 0), 0u) << r.err;
}

// The engine's name for each damage, word for word.
struct DirectoryDamage {
  const char* name;
  RawOptions options;
  const char* message;
};

class DamagedDirectoryTest : public testing::TestWithParam<DirectoryDamage> {};

TEST_P(DamagedDirectoryTest, NamesTheDamageAndExitsThree) {
  ScratchDir dir;
  std::string archive = WriteArchive(dir, "bad.kvx", TwoFiles(), GetParam().options);
  for (const char* command : {"list", "test"}) {
    // Both list and test stop at the directory, so standard output stays empty.
    ToolResult r = RunKvx({command, archive}, dir.path());
    EXPECT_EQ(r.status, 3) << command;
    EXPECT_EQ(r.err, Message(archive + ": " + GetParam().message));
    EXPECT_EQ(r.out, "");
  }
}

// The CRC damage is checked on both layouts; head kind 0x37 is a value the expected message calls
// unknown.
INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedDirectoryTest,
    testing::Values(
        DirectoryDamage{"ClassicCrc", {.corrupt_directory_crc = true}, "directory CRC mismatch"},
        DirectoryDamage{"ExtendedCrc",
                   {.layout = RawLayout::kExtended, .corrupt_directory_crc = true},
                   "directory CRC mismatch"},
        DirectoryDamage{"UnknownHeadKind", {.head_kind = 0x37}, "unknown kind of KVX archive"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToolUnusableArchive, TruncatedDirectory) {
  ScratchDir dir;
  RawOptions options;
  options.layout = RawLayout::kExtended;
  std::string archive = WriteArchive(dir, "cut.kvx", TwoFiles(), options);
  std::vector<uint8_t> bytes = ReadWholeFile(archive);
  // Dropping only the final byte is enough: the expected message shows that in this layout the cut
  // falls in the directory, not in entry data.
  bytes.pop_back();
  WriteWholeFile(archive, bytes);
  // extract must refuse the archive with exit 3 just as list and test do above.
  ToolResult r = RunKvx({"extract", archive, "-o", dir.Join("out")}, dir.path());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, Message(archive + ": directory truncated"));
}

// --- encrypted directories ----------------------------------------------------------------

class EncryptedDirectoryTest : public testing::TestWithParam<RawLayout> {
 protected:
  // Builds a located, block-coded archive in the layout under test, with its directory and entries
  // encrypted under the given key.
  std::string Archive(const std::string& key) {
    RawOptions options;
    options.layout = GetParam();
    options.located = true;
    options.blocks = true;
    options.encrypt_directory = true;
    options.encrypt_entries = true;
    options.key = key;
    return WriteArchive(dir_, "secret.kvx", TwoFiles(), options);
  }
  ScratchDir dir_;
};

TEST_P(EncryptedDirectoryTest, DefaultKeyOpensWithoutPassword) {
  // With this key the tool is expected to open and extract the archive with no password given, and
  // the contents must match.
  std::string archive = Archive("VelumOrchidSignet");
  ToolResult r = RunKvx({"extract", archive, "-o", dir_.Join("out")}, dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadWholeFile(dir_.Join("out") + kSep + "b.bin"), TwoFiles()[1].data);
}

TEST_P(EncryptedDirectoryTest, OtherKeyNeedsThePassword) {
  std::string archive = Archive("opensesame");
  // No terminal to ask at: exit 3 with the hint.
  ToolResult r = RunKvx({"list", archive}, dir_.path());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, Message(archive + ": the directory is encrypted; " + std::string(cli::kPasswordHint)));

  // A wrong password has a message of its own, still with exit 3.
  r = RunKvx({"list", archive, "--password", "wrong"}, dir_.path());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, Message(archive + ": wrong password"));

  // The right password works for test and extract alike, and the extracted contents must match.
  r = RunKvx({"test", archive, "--password", "opensesame"}, dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  r = RunKvx({"extract", archive, "--password", "opensesame", "-o", dir_.Join("out")}, dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadWholeFile(dir_.Join("out") + kSep + "docs/a.txt"), TwoFiles()[0].data);
}

// Both layouts must behave the same.
INSTANTIATE_TEST_SUITE_P(Layouts, EncryptedDirectoryTest,
                         testing::Values(RawLayout::kClassic, RawLayout::kExtended));

// --- failing entries: exit 1 --------------------------------------------------------------

class CrcMismatchTest : public testing::TestWithParam<bool> {};  // solid or not

TEST_P(CrcMismatchTest, ReportedByTestAndExtractOthersStillWritten) {
  ScratchDir dir;
  std::vector<TestEntry> entries = TwoFiles();
  // Only the first entry's stored CRC is wrong.
  entries[0].bad_crc = true;
  RawOptions options;
  options.solid = GetParam();
  options.blocks = true;
  std::string archive = WriteArchive(dir, "crc.kvx", entries, options);
  // One message, the same for test and extract, naming the entry with '/' although it is stored
  // with a backslash.
  std::string expected = Message(archive + ": " + "docs/a.txt" + ": CRC mismatch");

  ToolResult r = RunKvx({"test", archive}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, expected);

  r = RunKvx({"extract", archive, "-o", dir.Join("out")}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, expected);
  // In the solid stream too, the entry after the bad one is still extracted whole.
  EXPECT_EQ(ReadWholeFile(dir.Join("out") + kSep + "b.bin"), entries[1].data);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CrcMismatchTest, testing::Bool());

TEST(ToolUnsafeNames, RefusedNamesWriteNothingOutsideTheOutputDirectory) {
  ScratchDir dir;
  // Four names that would leave the output directory in different ways, and one ordinary name.
  std::vector<TestEntry> entries = {
      TestEntry{"..\\evil.txt", {'e'}, 0x20, kTime},
      TestEntry{"\\abs.txt", {'a'}, 0x20, kTime},
      TestEntry{"a\\..\\..\\up.txt", {'u'}, 0x20, kTime},
      TestEntry{"C:drive.txt", {'c'}, 0x20, kTime},
      TestEntry{"ok.txt", {'o', 'k'}, 0x20, kTime},
  };
  for (bool solid : {false, true}) {
    RawOptions options;
    options.solid = solid;
    options.blocks = true;
    std::string archive = WriteArchive(dir, "evil.kvx", entries, options);
    std::string out = dir.Join("deep") + kSep + "out";
    ToolResult r = RunKvx({"extract", archive, "-o", out}, dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    // Each refusal is reported under its display name, and the run goes on to the next entry.
    for (const char* name : {"../evil.txt", "/abs.txt", "a/../../up.txt", "C:drive.txt"}) {
      std::string line = Message(archive + ": " + name +
                                 ": unsafe name refused (it leads outside the output directory)");
      EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    }
    // Only ok.txt is written; the scratch directory holds nothing more than the archive and the
    // output path.
    EXPECT_EQ(TreeOf(dir.path()),
              (std::vector<std::string>{"deep", "deep/out", "deep/out/ok.txt", "evil.kvx"}))
        << "solid " << solid;
    // Cleared so the solid run starts from an empty tree.
    std::filesystem::remove_all(dir.Join("deep"));
  }
}

TEST(ToolExistingFiles, RefusedByDefaultSkippedOrOverwrittenOnRequest) {
  ScratchDir dir;
  std::vector<TestEntry> entries = TwoFiles();
  std::string archive = WriteArchive(dir, "a.kvx", entries, {});
  std::string out = dir.Join("out");
  std::string existing = out + kSep + "b.bin";
  std::filesystem::create_directories(out);
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  WriteWholeFile(existing, old);

  // By default the existing file is refused and kept, exit 1, and the other entry is still
  // extracted.
  ToolResult r = RunKvx({"extract", archive, "-o", out}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Message(archive + ": b.bin: exists already; give --overwrite or --skip-existing"));
  EXPECT_EQ(ReadWholeFile(existing), old);
  EXPECT_EQ(ReadWholeFile(out + kSep + "docs/a.txt"), entries[0].data);
}

TEST(ToolExistingFiles, SkipAndOverwrite) {
  ScratchDir dir;
  std::vector<TestEntry> entries = TwoFiles();
  // Read-only plus archive: the extracted copy is marked read-only, which the second overwrite run
  // must still replace.
  entries[1].attributes = 0x21;  // read-only
  std::string archive = WriteArchive(dir, "a.kvx", entries, {});
  std::string out = dir.Join("out");
  std::string existing = out + kSep + "b.bin";
  std::filesystem::create_directories(out);
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  WriteWholeFile(existing, old);

  // Skipping is no failure: exit 0, and the old bytes stay.
  ToolResult r = RunKvx({"extract", archive, "-o", out, "--skip-existing"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadWholeFile(existing), old);

  // Twice: the second run replaces the read-only copy the first one wrote.
  for (int run = 0; run < 2; ++run) {
    r = RunKvx({"extract", archive, "-o", out, "--overwrite"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadWholeFile(existing), entries[1].data);
    // The read-only attribute is applied to the written file on each run.
    EXPECT_TRUE(IsReadOnly(existing));
  }
}

TEST(ToolTruncatedArchive, FailsWithoutLeavingAPartialFile) {
  ScratchDir dir;
  // Each entry of a non-solid archive is tried; a solid stream stops at the cut, and the run
  // says how many entries it did not reach.
  std::vector<TestEntry> entries = {TestEntry{"small.txt", {'s'}, 0x20, kTime},
                                    TestEntry{"big.bin", RandomBytes(kSeed, 300000), 0x20, kTime},
                                    TestEntry{"later.txt", {'l'}, 0x20, kTime}};
  // In the solid case the cut stops the stream, so later.txt is counted as not reached; the
  // non-solid case tries it and reports it truncated.
  for (bool solid : {false, true}) {
    RawOptions options;
    options.solid = solid;
    options.blocks = true;
    // 64 KiB blocks spread big.bin's 300000 bytes over five blocks.
    options.block_bytes = 65536;
    std::vector<uint8_t> bytes = BuildArchive(entries, options);
    bytes.resize(bytes.size() - 100000);  // the directory comes first; the data are cut
    std::string archive = dir.Join("cut.kvx");
    WriteWholeFile(archive, bytes);
    std::string out = dir.Join("out");
    ToolResult r = RunKvx({"extract", archive, "-o", out}, dir.path());
    // The second line depends on the kind: a count of unreached entries for solid, a truncation of
    // later.txt otherwise; the last word follows the command.
    const auto expected = [&](const char* done) {
      return Message(archive + ": big.bin: truncated data") +
             (solid ? Message(archive + ": stopped; 1 entry not " + done)
                    : Message(archive + ": later.txt: truncated data"));
    };
    EXPECT_EQ(r.status, 1) << "solid " << solid;
    EXPECT_EQ(r.err, expected("extracted")) << "solid " << solid;
    // small.txt, whole before the cut, is the only file left: nothing partial of big.bin remains.
    EXPECT_EQ(TreeOf(out), std::vector<std::string>{"small.txt"}) << "solid " << solid;
    r = RunKvx({"test", archive}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected("tested"));
    std::filesystem::remove_all(out);
  }
}

// A full disk names the system's reason, ends the run, and leaves no partial file: the
// output goes to a small file system of its own (skipped where it cannot be mounted).
TEST(ToolFullDisk, SaysNoSpaceLeftAndLeavesNoPartialFile) {
  ScratchDir dir;
  const std::string out = dir.Join("small");
  std::filesystem::create_directory(out);
  // A 64 KiB file system, far too small for big.bin's 300000 bytes.
  const FullDisk full(out, 64 * 1024);
  if (!full.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  const std::string archive = WriteArchive(
      dir, "big.kvx",
      {TestEntry{"small.txt", {'s'}, 0x20, kTime},
       TestEntry{"big.bin", RandomBytes(kSeed, 300000), 0x20, kTime}},
      {.solid = true});
  const ToolResult r = RunKvx({"extract", archive, "-o", out}, dir.path());
  EXPECT_EQ(r.status, 1);
  // The reason is the system's text for a full device, named with the entry that met it.
  EXPECT_EQ(r.err, Message(archive + ": big.bin: write error: No space left on device"));
  // The partial big.bin is gone and small.txt stays.
  EXPECT_EQ(TreeOf(out), std::vector<std::string>{"small.txt"});
}

// Each way a block can be damaged reaches the user with its own words and the entry's name.
struct DamageCase {
  const char* label;
  std::string message;
  // Builds the bytes that replace what the archive stores for the entry.
  Bytes (*stored)();  // the entry's stored data
  bool cut = false;   // the archive loses its last bytes
};

// Assembles the fields into the bytes of one coded block.
Bytes Block(const CodedBlockFields& fields) { return AssembleCodedBlock(fields); }

CodedBlockFields Literals(const std::string& text) {
  // Coded-block fields for the text under the fixed coder flags; each damage case then changes one
  // or two of them.
  return BuildCodedBlock(Bytes(text.begin(), text.end()), block::kFixedCoderFlags);
}

const DamageCase kDamage[] = {
    {"ForwardMatchReference", "corrupt data: match reference beyond the output",
     [] {
       CodedBlockFields f = Literals("abcde");
       f.match_stream = EncodeMatchCounts({0, 0});  // a match before any byte was written
       f.output_length = 64;
       return Block(f);
     }},
    {"PrimaryIndexOutOfRange", "corrupt data: transform start index out of range",
     [] {
       CodedBlockFields f = Literals("abcde");
       // The expected message treats an index equal to the transform length as out of range.
       f.primary_index = f.transform_length;
       return Block(f);
     }},
    {"LiteralRunPastTheOutput", "corrupt data: literal run past the end of the output",
     [] {
       CodedBlockFields f = Literals("abcde");
       f.match_stream = EncodeMatchCounts({5});
       // A stored count of 5 against a 4-byte output, which the expected message reports as a
       // literal run past the end.
       f.output_length = 4;
       return Block(f);
     }},
    {"TruncatedStream", "truncated data",
     [] { return Block(Literals("abcdefgh")); }, true},
};

class DamagedBlockTest : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedBlockTest, TestNamesTheEntryAndTheDamage) {
  ScratchDir dir;
  TestEntry entry{"d\\x.bin", {'a', 'b', 'c', 'd', 'e'}, 0x20, kTime};
  // The five plain bytes are a placeholder; this replaces what the archive stores for the entry.
  entry.stored = GetParam().stored();
  RawOptions options;
  options.blocks = true;
  Bytes bytes = BuildArchive({entry}, options);
  // The directory comes first, so the entry's data end the file.
  if (GetParam().cut) bytes.resize(bytes.size() - 3);
  const std::string archive = dir.Join("damaged.kvx");
  WriteWholeFile(archive, bytes);
  // Only test is run: the message must name the entry by its display path, then the damage.
  ToolResult r = RunKvx({"test", archive}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Message(archive + ": " + "d/x.bin" + ": " + GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(Blocks, DamagedBlockTest, testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.label); });

// --- selection, flat, default directory, names --------------------------------------------

TEST(ToolSelection, UnknownNameFailsAndFlatDropsDirectories) {
  ScratchDir dir;
  std::vector<TestEntry> entries = TwoFiles();
  std::string archive = WriteArchive(dir, "a.kvx", entries, {});
  // An unknown name fails the run with exit 1, yet the named b.bin is still extracted.
  ToolResult r = RunKvx({"extract", archive, "-o", dir.Join("out"), "b.bin", "nope.txt"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Message(archive + ": nope.txt: no such entry in the archive"));
  EXPECT_EQ(TreeOf(dir.Join("out")), std::vector<std::string>{"b.bin"});

  // --flat drops stored directories: docs\a.txt lands as a.txt beside b.bin.
  r = RunKvx({"extract", archive, "--flat", "-o", dir.Join("flat")}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(TreeOf(dir.Join("flat")), (std::vector<std::string>{"a.txt", "b.bin"}));
}

TEST(ToolSelection, DefaultOutputIsTheCurrentDirectory) {
  ScratchDir dir;
  std::string archive = WriteArchive(dir, "a.kvx", TwoFiles(), {});
  // -q comes before the command and no -o is given, so output goes to the working directory.
  ToolResult r = RunKvx({"-q", "extract", "a.kvx"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");  // -q: no summary line
  EXPECT_EQ(TreeOf(dir.path()), (std::vector<std::string>{"a.kvx", "b.bin", "docs", "docs/a.txt"}));
}

TEST(ToolNames, Cp932NamesBecomeUtf8) {
  ScratchDir dir;
  // "日本\表.txt" in CP932; the second byte of 表 is 0x5C, the backslash.
  std::vector<TestEntry> entries = {TestEntry{"\x93\xFA\x96\x7B\\\x95\x5C.txt", {'j'}, 0x20, kTime}};
  std::string archive = WriteArchive(dir, "jp.kvx", entries, {});
  ToolResult r = RunKvx({"extract", archive, "-o", dir.Join("out")}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // Directory and file come out as UTF-8 names; the 0x5C inside the last character does not split
  // the name, while the stored separator does.
  EXPECT_EQ(TreeOf(dir.Join("out")),
            (std::vector<std::string>{"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC/\xE8\xA1\xA8.txt"}));
  r = RunKvx({"list", "--json", archive}, dir.path());
  EXPECT_NE(r.out.find("\"name\": \"\xE6\x97\xA5\xE6\x9C\xAC/\xE8\xA1\xA8.txt\""), std::string::npos) << r.out;
  // name_hex still gives the stored bytes, separator included.
  EXPECT_NE(r.out.find("\"name_hex\": \"93fa967b5c955c2e747874\""), std::string::npos) << r.out;
#ifndef _WIN32
  // Another charset (iconv's name) decodes the same bytes differently; bytes it cannot take
  // are escaped.
  r = RunKvx({"--charset", "ASCII", "list", "--json", archive}, dir.path());
  // Under ASCII, bytes from 0x80 up are escaped and the rest stand for themselves, so the 0x5C
  // ending the last character now splits the name.
  EXPECT_NE(r.out.find("\"name\": \"%93%FA%96{/%95/.txt\""), std::string::npos) << r.out;
#endif
}

// Latin-1 bytes are neither UTF-8 nor CP932: shown escaped; written as they are stored on
// Linux, control characters escaped on disk as well; written as shown on Windows, whose names
// are text, and said so.
TEST(ToolNames, NamesInNoCharsetAreWrittenAsTheirBytesOrSaidEscaped) {
  ScratchDir dir;
  std::vector<TestEntry> entries = {TestEntry{"d\\caf\xE9.txt", {'c'}, 0x20, kTime},
                                    TestEntry{"bell\x07\xFF.txt", {'b'}, 0x20, kTime}};
  std::string archive = WriteArchive(dir, "latin1.kvx", entries, {});
  ToolResult r = RunKvx({"extract", archive, "-o", dir.Join("out")}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
#ifdef _WIN32
  // Windows writes the escaped display names and warns once for each such entry.
  EXPECT_EQ(TreeOf(dir.Join("out")), (std::vector<std::string>{"bell%07%FF.txt", "d", "d/caf%E9.txt"}));
  for (const char* shown : {"d/caf%E9.txt", "bell%07%FF.txt"}) {
    EXPECT_NE(r.err.find(Message(archive + ": " + shown + ": the stored name is in no known charset "
                                                       "(--charset names one); written as shown")),
              std::string::npos)
        << r.err;
  }
#else
  // Linux writes the stored bytes, except control byte 0x07, escaped on disk too, and prints
  // nothing to standard error.
  EXPECT_EQ(TreeOf(dir.Join("out")), (std::vector<std::string>{"bell%07\xFF.txt", "d", "d/caf\xE9.txt"}));
  EXPECT_EQ(r.err, "");
#endif
  // list shows both names escaped on either platform.
  r = RunKvx({"list", archive}, dir.path());
  EXPECT_NE(r.out.find(" d/caf%E9.txt\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" bell%07%FF.txt\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kvx::test
