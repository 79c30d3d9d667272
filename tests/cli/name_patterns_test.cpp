#include <gtest/gtest.h>

#include "cli/name_patterns.h"

namespace kvx::cli {
namespace {

struct PatternCase {
  const char* pattern;
  const char* name;
  bool matches;   // MatchesPattern
  bool selects;   // SelectsName (the name or a leading directory)
};

class PatternTest : public testing::TestWithParam<PatternCase> {};

TEST_P(PatternTest, MatchesAndSelects) {
  const PatternCase& c = GetParam();
  EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  EXPECT_EQ(SelectsName(c.pattern, c.name), c.selects) << c.pattern << " vs " << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatternTest,
    testing::Values(
        PatternCase{"docs/readme.txt", "docs/readme.txt", true, true},
        // Backslash and slash are the same separator on either side.
        PatternCase{"docs\\readme.txt", "docs/readme.txt", true, true},
        PatternCase{"docs/readme.txt", "docs\\readme.txt", true, true},
        PatternCase{"*.txt", "docs/readme.txt", true, true},  // '*' crosses separators
        PatternCase{"*.txt", "docs/readme.txt.bak", false, false},
        PatternCase{"docs/?eadme.txt", "docs/readme.txt", true, true},
        PatternCase{"docs/?eadme.txt", "docs/eadme.txt", false, false},
        // '?' is one character, not one byte.
        PatternCase{"?.txt", "\xe8\xa1\xa8.txt", true, true},
        PatternCase{"[a-c]*", "beta", true, true},
        PatternCase{"[!a-c]*", "beta", false, false},
        PatternCase{"[^a-c]*", "delta", true, true},
        PatternCase{"[x", "[x", true, true},  // an unclosed bracket is a plain character
        // A directory pattern selects what is under it, but does not match it.
        PatternCase{"docs", "docs/readme.txt", false, true},
        PatternCase{"docs/", "docs/sub/a.txt", false, true},
        PatternCase{"doc", "docs/readme.txt", false, false},
        PatternCase{"d*s", "docs/sub/a.txt", false, true},
        PatternCase{"*a*b*c", "aXbYc", true, true},
        PatternCase{"*a*b*c", "aXbYcZ", false, false},
        PatternCase{"", "a", false, false},
        PatternCase{"*", "", true, true},
        // Escaped names from undecodable bytes match literally.
        PatternCase{"%FF%FE.bin", "%FF%FE.bin", true, true}));

TEST(PatternTest, ManyStarsStayFast) {
  // A backtracking matcher without a single resume point takes exponential time here.
  std::string name(2000, 'a');
  EXPECT_FALSE(MatchesPattern("*a*a*a*a*a*a*a*a*a*b", name));
}

}  // namespace
}  // namespace kvx::cli
