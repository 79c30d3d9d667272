#include <gtest/gtest.h>

#include "cli/name_codec.h"
#include "platform/charset.h"

namespace kvx::cli {
namespace {

std::string Sep(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c == '/') c = PathSeparator();
  }
  return out;
}

using Components = std::vector<std::string>;

TEST(StoredNamesTest, AsciiNamesShowWithThePlatformSeparator) {
  NameCodec decoder;
  EXPECT_EQ(decoder.Display("docs\\readme.txt"), Sep("docs/readme.txt"));
  EXPECT_EQ(decoder.OutputComponents("docs\\sub\\readme.txt"),
            (Components{"docs", "sub", "readme.txt"}));
}

TEST(StoredNamesTest, ExplicitCp932DecodesDoubleByteNamesWithoutSplittingAt0x5C) {
  NameCodec decoder("CP932");
  // 0x95 0x5C is one character whose second byte is the backslash; 0x93 0xFA 0x96 0x7B is
  // two more characters.
  const std::string stored = "\x95\x5C\\\x93\xFA\x96\x7B.txt";
  EXPECT_EQ(decoder.Display(stored), Sep("\xE8\xA1\xA8/\xE6\x97\xA5\xE6\x9C\xAC.txt"));
  if (!platform::FileSystemTakesStoredBytes()) {
    EXPECT_EQ(decoder.OutputComponents(stored),
              (Components{"\xE8\xA1\xA8", "\xE6\x97\xA5\xE6\x9C\xAC.txt"}));
  } else {
    EXPECT_EQ(decoder.OutputComponents(stored), (Components{"\x95\x5C", "\x93\xFA\x96\x7B.txt"}));
  }
}

#ifndef _WIN32
// The default rule on Linux: valid UTF-8 as it is, else CP932, else escaped bytes.
struct DefaultRuleCase {
  const char* stored;
  const char* display;
};

class DefaultRuleTest : public testing::TestWithParam<DefaultRuleCase> {};

TEST_P(DefaultRuleTest, Decodes) {
  EXPECT_EQ(NameCodec().Display(GetParam().stored), GetParam().display);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultRuleTest,
    testing::Values(DefaultRuleCase{"plain.txt", "plain.txt"},
                    DefaultRuleCase{"\xE6\x97\xA5\xE6\x9C\xAC.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt"},
                    DefaultRuleCase{"\x93\xFA\x96\x7B.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt"},
                    DefaultRuleCase{"\x95\x5C\\a", "\xE8\xA1\xA8/a"},
                    // 0xFF is neither UTF-8 nor CP932; '%' is escaped so escapes stay unique.
                    DefaultRuleCase{"a\xFF%.bin", "a%FF%25.bin"},
                    // Control characters never reach the terminal or the file system raw.
                    DefaultRuleCase{"line\nbreak", "line%0Abreak"}));

// On disk, a name no charset decodes keeps its bytes: escapes are only for what is shown.
TEST(StoredNamesTest, UndecodableNamesKeepTheirBytesOnDisk) {
  NameCodec decoder;
  EXPECT_EQ(decoder.OutputComponents("d\\caf\xE9.txt"), (Components{"d", "caf\xE9.txt"}));
  EXPECT_EQ(decoder.Display("d\\caf\xE9.txt"), "d/caf%E9.txt");
  EXPECT_EQ(decoder.OutputComponents("a\xFF%\nb/c"), (Components{"a\xFF%%0Ab", "c"}));
  // Decodable names are still written decoded, control characters escaped.
  EXPECT_EQ(decoder.OutputComponents("\x93\xFA\tx"), (Components{"\xE6\x97\xA5%09x"}));
}
#endif

// The mount converts each name once for both forms; they must be what each call gives alone.
TEST(StoredNamesTest, BothFormsAtOnceMatchEachAlone) {
  for (const NameCodec& decoder : {NameCodec(), NameCodec("CP932")}) {
    for (const char* name : {"docs\\readme.txt", "d\\caf\xE9.txt", "a\xFF%\nb/c", "\x93\xFA\tx",
                             "..\\up.txt", "\x95\x5C\\\x93\xFA.txt"}) {
      const NameCodec::Forms forms = decoder.DisplayAndComponents(name);
      EXPECT_EQ(forms.display, decoder.Display(name)) << '"' << name << '"';
      EXPECT_EQ(forms.components, decoder.OutputComponents(name)) << '"' << name << '"';
    }
  }
}

// How pack stores a name found on disk (UTF-8 components): in the charset when it reads back
// unchanged, else as UTF-8. The Windows tool's default is its ANSI code page (1252 where the
// tests run), and a name that code page cannot hold is stored as the Linux tool stores it.
struct StoredFormCase {
  const char* label;
  const char* charset;
  std::vector<std::string> components;
  std::string linux_stored;
  std::string windows_stored;
};

class StoredFormTest : public testing::TestWithParam<StoredFormCase> {};

TEST_P(StoredFormTest, Stores) {
  const StoredFormCase& c = GetParam();
  EXPECT_EQ(HexBytes(NameCodec(c.charset).StoredForm(c.components)),
            HexBytes(platform::FileSystemTakesStoredBytes() ? c.windows_stored : c.linux_stored));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoredFormTest,
    testing::Values(
        StoredFormCase{"Ascii", "", {"docs", "a.txt"}, "docs\\a.txt", "docs\\a.txt"},
        StoredFormCase{"Japanese", "", {"\xE6\x97\xA5", "\xE6\x9C\xAC.txt"},
                       "\x93\xFA\\\x96\x7B.txt", "\x93\xFA\\\x96\x7B.txt"},
        // CP932 holds Cyrillic; code page 1252 does not.
        StoredFormCase{"Cyrillic", "", {"\xD0\x96.txt"}, "\x84\x47.txt", "\x84\x47.txt"},
        // CP932 has no accented Latin letters; code page 1252 has.
        StoredFormCase{"Latin", "", {"caf\xC3\xA9"}, "caf\xC3\xA9", "caf\xE9"},
        StoredFormCase{"NamedLatin", "WINDOWS-1252", {"caf\xC3\xA9"}, "caf\xE9", "caf\xE9"},
        // A named charset that cannot hold the name, and a name no default charset holds.
        StoredFormCase{"NamedCp932Latin", "CP932", {"caf\xC3\xA9"}, "caf\xC3\xA9", "caf\xC3\xA9"},
        StoredFormCase{"Devanagari", "", {"\xE0\xA4\x95"}, "\xE0\xA4\x95", "\xE0\xA4\x95"}),
    [](const testing::TestParamInfo<StoredFormCase>& info) { return info.param.label; });

TEST(StoredNamesTest, UnsafeNamesHaveNoOutputPath) {
  NameCodec decoder;
  for (const char* name : {"", "\\abs.txt", "/abs.txt", "..\\up.txt", "a\\..\\..\\up.txt",
                           "a/../b", "C:x.txt", "C:\\x.txt", "file.txt:stream", "a\\.\\b",
                           "a\\\\b", "\\\\server\\share\\x", "...\\x", ". .\\x"}) {
    EXPECT_FALSE(decoder.OutputComponents(name).has_value()) << '"' << name << '"';
  }
  EXPECT_TRUE(decoder.OutputComponents("..a\\b..").has_value());
}

TEST(StoredNamesTest, HexAndEscapeHelpers) {
  EXPECT_EQ(HexBytes(std::string("\x00\x7F\x95\\", 4)), "007f955c");
  EXPECT_EQ(EscapeBytes("\xE6\x97\xA5\xE6\x97"), "\xE6\x97\xA5%E6%97");
}

}  // namespace
}  // namespace kvx::cli
