#include <gtest/gtest.h>

#include "engine/password_keys.h"

namespace kvx {
namespace {

struct KeyOrderCase {
  const char* label;
  std::optional<std::string> given;
  std::string charset;
  std::vector<std::string> passwords;  // "" is the default key
};

void PrintTo(const KeyOrderCase& c, std::ostream* os) { *os << c.label; }

class PasswordKeyOrderTest : public testing::TestWithParam<KeyOrderCase> {};

TEST_P(PasswordKeyOrderTest, GivenThenItsCharsetFormsThenTheDefaultKey) {
  std::vector<KeyCandidate> keys = PasswordKeyOrder(GetParam().given, GetParam().charset);
  std::vector<std::string> passwords;
  for (const KeyCandidate& k : keys) passwords.push_back(k.password);
  EXPECT_EQ(passwords, GetParam().passwords);
  EXPECT_EQ(keys.back().form, "the format's default key");
  if (GetParam().given && !GetParam().given->empty()) EXPECT_EQ(keys.front().form, "the password as given");
}

const std::string kCafeUtf8 = "caf\xC3\xA9";
const std::string kNihonUtf8 = "\xE6\x97\xA5\xE6\x9C\xAC";

INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordKeyOrderTest,
    testing::Values(
        KeyOrderCase{"NoPassword", std::nullopt, "", {""}},
        KeyOrderCase{"EmptyPassword", std::string(), "", {""}},
        // ASCII has the same bytes in every charset: nothing is tried twice.
        KeyOrderCase{"Ascii", std::string("secret"), "", {"secret", ""}}
#ifndef _WIN32
        // Typed as UTF-8 on Linux; CP932 has no é, Windows-1252 has no 日.
        ,
        KeyOrderCase{"LatinText", kCafeUtf8, "", {kCafeUtf8, "caf\xE9", ""}},
        KeyOrderCase{"JapaneseText", kNihonUtf8, "", {kNihonUtf8, "\x93\xFA\x96\x7B", ""}},
        KeyOrderCase{"NamedCharsetAlone", kCafeUtf8, "ISO-8859-15", {kCafeUtf8, "caf\xE9", ""}},
        KeyOrderCase{"NamedCharsetWithoutTheText", kNihonUtf8, "WINDOWS-1252", {kNihonUtf8, ""}},
        // Bytes that are no text here are tried only as they are.
        KeyOrderCase{"NotText", std::string("caf\xE9"), "", {"caf\xE9", ""}}
#endif
        ),
    [](const testing::TestParamInfo<KeyOrderCase>& info) { return info.param.label; });

}  // namespace
}  // namespace kvx
