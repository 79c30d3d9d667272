// The toolkit's one UTF-8 reader: which sequences are well formed, and what the UTF-16
// conversion makes of those that are not.
#include "platform/host_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kvx::platform {
namespace {

struct SequenceCase {
  const char* label;
  std::string text;
  size_t length;  // of the sequence at the start; 0 when none is well formed
  char32_t code;
};

class Utf8SequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(Utf8SequenceTest, LengthAndCodeAtTheStart) {
  const SequenceCase& c = GetParam();
  char32_t code = 0xABCD;
  EXPECT_EQ(Utf8SequenceAt(c.text, 0, &code), c.length);
  EXPECT_EQ(code, c.length != 0 ? c.code : 0xABCD);  // untouched when nothing is well formed
  EXPECT_EQ(IsValidUtf8(c.text), c.length == c.text.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8SequenceTest,
    ::testing::Values(SequenceCase{"ascii", "A", 1, U'A'},
                      SequenceCase{"two_bytes", "\xC3\xA9", 2, U'\u00E9'},
                      SequenceCase{"three_bytes", "\xE6\x97\xA5", 3, U'\u65E5'},
                      SequenceCase{"four_bytes", "\xF0\x9F\x98\x80", 4, U'\U0001F600'},
                      SequenceCase{"cut_short", "\xE6\x97", 0, 0},
                      SequenceCase{"overlong_slash", "\xC0\xAF", 0, 0},
                      SequenceCase{"overlong_three", "\xE0\x80\xAF", 0, 0},
                      SequenceCase{"surrogate", "\xED\xA0\x80", 0, 0},
                      SequenceCase{"past_the_last_code", "\xF4\x90\x80\x80", 0, 0},
                      SequenceCase{"stray_continuation", "\x80", 0, 0},
                      SequenceCase{"lead_then_ascii", "\xC3" "A", 0, 0},
                      SequenceCase{"shift_jis", "\x93\xFA\x96\x7B", 0, 0}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return info.param.label; });

TEST(Utf8Text, ValidityOfWholeTexts) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("dir\\\xE6\x97\xA5.txt"));
  EXPECT_FALSE(IsValidUtf8("dir\\\xE6\x97"));  // a good start, then cut short
  EXPECT_FALSE(IsValidUtf8("\x95\x5C"));       // a Shift_JIS character ending in a backslash byte
}

TEST(Utf8Text, EachMalformedByteBecomesOneReplacement) {
  EXPECT_EQ(Utf8ToUtf16("a\xC0\xAF" "b"), u"a\uFFFD\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xE6\x97"), u"\uFFFD\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("\xE6\x97\xA5")), "\xE6\x97\xA5");
}

}  // namespace
}  // namespace kvx::platform
