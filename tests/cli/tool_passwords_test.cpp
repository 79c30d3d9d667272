// Passwords across systems: the same text has other bytes where the archive was made. The
// tool tries the password as given, then its forms in the name charsets, then the default
// key, and -v says which one opened the archive; a directory check or the first entry
// decides.
#include <gtest/gtest.h>

#include "tool_test_support.h"

namespace kvx::test {
namespace {

constexpr uint32_t kSeed = 0x0A55C0DE;
const std::string kCafe = "caf\xC3\xA9";                  // UTF-8 text as typed
const std::string kNihon = "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本

std::vector<TestEntry> Entries() {
  return {TestEntry{"dir", {}, 0x10, 0, true}, TestEntry{"dir\\big.bin", RandomBytes(kSeed, 3000)},
          TestEntry{"small.txt", TextLikeBytes(kSeed + 1, 40)}};
}

struct KeyCase {
  std::string label;
  std::string key;    // the archive's key bytes
  std::string typed;  // the password's text (UTF-8)
  std::string form;   // the -v message's form; "" when no key opens it
  bool encrypt_directory = false;
  bool solid = false;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.label; }

class PasswordFormTest : public testing::TestWithParam<KeyCase> {};

TEST_P(PasswordFormTest, TheFormThatOpensItIsUsedAndNamed) {
  const KeyCase& c = GetParam();
  ScratchDir dir;
  RawOptions options;
  options.layout = RawLayout::kExtended;
  options.located = true;
  options.blocks = true;
  options.solid = c.solid;
  options.encrypt_entries = true;
  options.encrypt_directory = c.encrypt_directory;
  options.key = c.key;
  std::string archive = WriteArchive(dir, "a.kvx", Entries(), options);
  ToolResult r = RunKvx({"-v", "extract", archive, "-o", dir.Join("out"), "--password", c.typed},
                        dir.path());
  if (c.form.empty()) {
    // A directory check refuses the archive; without one the entries fail and say why.
    EXPECT_EQ(r.status, c.encrypt_directory ? 3 : 1) << r.err;
    std::string expected = c.encrypt_directory ? "wrong password" : "(the password may be wrong)";
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    return;
  }
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, Message(archive + ": opened with " + c.form));
  EXPECT_EQ(ReadWholeFile(dir.Join("out") + kSep + "dir/big.bin"), Entries()[1].data);
  EXPECT_EQ(ReadWholeFile(dir.Join("out") + kSep + "small.txt"), Entries()[2].data);
}

std::vector<KeyCase> Cases() {
  std::vector<KeyCase> forms = {
      {"AsGiven", "secret", "secret", "the password as given"},
      {"DefaultKeyAfterAWrongPassword", "VelumOrchidSignet", "wrong", "the format's default key"},
      // Made on Windows in its ANSI code page, typed in UTF-8 (the tool's text on Windows too).
      {"MadeInCp932", "\x93\xFA\x96\x7B", kNihon, "the password in CP932"},
      {"MadeInWindows1252", "caf\xE9", kCafe, "the password in WINDOWS-1252"},
      {"NoFormFits", "other", "secret", ""},
  };
  std::vector<KeyCase> cases;
  for (bool directory : {true, false}) {
    for (bool solid : {false, true}) {
      for (KeyCase c : forms) {
        c.label += std::string(directory ? "EncryptedDirectory" : "PlainDirectory") + (solid ? "Solid" : "");
        c.encrypt_directory = directory;
        c.solid = solid;
        cases.push_back(c);
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Keys, PasswordFormTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<KeyCase>& info) { return info.param.label; });

// Without -v nothing is said about the key; list opens with the directory check alone.
TEST(ToolPasswords, QuietWithoutVerboseAndListNeedsNoEntry) {
  ScratchDir dir;
  RawOptions options;
  options.encrypt_entries = true;
  options.encrypt_directory = true;
  options.key = "caf\xE9";
  std::string archive = WriteArchive(dir, "a.kvx", Entries(), options);
  ToolResult r = RunKvx({"-q", "test", archive, "--password", kCafe, "--charset", "WINDOWS-1252"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = RunKvx({"list", archive, "--password", kCafe, "--charset", "WINDOWS-1252"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // A charset that cannot hold the text leaves only the password as given.
  r = RunKvx({"list", archive, "--password", kCafe, "--charset", "CP932"}, dir.path());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, Message(archive + ": wrong password"));
}

}  // namespace
}  // namespace kvx::test
