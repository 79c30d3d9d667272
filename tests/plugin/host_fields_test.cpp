// Values as the host's record fields hold them: names cut to fit without splitting a
// double-byte character, and times as packed local DOS date and time.
#include "plugin/host_fields.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

namespace kvx::plugin {
namespace {

struct CutCase {
  std::string label;
  std::string name;
  size_t expected_length;
};

class CopyNameToFieldTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CopyNameToFieldTest, FitsFieldWithTerminatorAndWholeCharacters) {
  char field[8];
  std::memset(field, 0x7F, sizeof field);
  char guard = 0x55;  // the byte after the field stays untouched
  char buffer[9];
  std::memcpy(buffer, field, sizeof field);
  buffer[8] = guard;
  CopyNameToField(GetParam().name, buffer, 8);
  EXPECT_EQ(buffer[8], guard);
  ASSERT_EQ(std::strlen(buffer), GetParam().expected_length) << GetParam().label;
  EXPECT_EQ(std::string(buffer), GetParam().name.substr(0, GetParam().expected_length));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyNameToFieldTest,
    ::testing::Values(CutCase{"fits", "abc", 3}, CutCase{"exactly seven", "abcdefg", 7},
                      CutCase{"one too long", "abcdefgh", 7},
                      // The character at bytes 6 and 7 would leave no room for the zero.
                      CutCase{"pair across the end", "abcdef\x83\x5C", 6},
                      CutCase{"pair before the end", "abcd\x83\x5Cxyz", 7},
                      // A lead byte without a trail byte is an ordinary byte.
                      CutCase{"lone lead byte", "abcdef\x83", 7}),
    [](const auto& info) {
      std::string name = info.param.label;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(CopyNameToFieldTest, LongNameFillsHostField) {
  char field[260];
  CopyNameToField(std::string(300, 'n'), field, sizeof field);
  EXPECT_EQ(std::strlen(field), 259u);
}

// 100 ns ticks of 1601-01-01 to 1970-01-01.
constexpr uint64_t kUnixEpoch = 116444736000000000ull;
constexpr uint64_t kTicksPerSecond = 10000000ull;

TEST(DosDateTimeTest, PacksDateAboveTimeWithTwoSecondSteps) {
  // The local zone moves hours and minutes; year, month and seconds stay.
  const uint64_t unix_seconds = 1592224496;  // 2020-06-15 12:34:56 UTC
  const uint32_t packed = static_cast<uint32_t>(DosDateTime(kUnixEpoch + unix_seconds * kTicksPerSecond));
  const uint32_t date = packed >> 16;
  const uint32_t time = packed & 0xFFFF;
  EXPECT_EQ((date >> 9) + 1980, 2020u);
  EXPECT_EQ((date >> 5) & 0xF, 6u);
  EXPECT_NEAR(static_cast<int>(date & 0x1F), 15, 1);  // the zone may move the day
  EXPECT_EQ((time & 0x1F) * 2, 56u);
}

TEST(DosDateTimeTest, TimeWithoutDosFormBecomesEarliestDosTime) {
  EXPECT_EQ(DosDateTime(0), 0x00210000);
  EXPECT_EQ(DosDateTime(kUnixEpoch), 0x00210000);  // 1970 predates DOS times
}

}  // namespace
}  // namespace kvx::plugin
