// The built kvx over the archives the Linux writer made into the fixtures folder (manifest.json
// from kvx_make_fixtures): the same checks natively and for kvx.exe under wine, where the
// writer is not available. Skipped when the folder is not there.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/password_sources.h"
#include "io/entry_landing.h"
#include "tool_test_support.h"

namespace kvx::test {
namespace {

// Runs the built kvx against every archive in the fixtures manifest and checks that its list, test
// and extract results match what the manifest records. SetUp reads and parses manifest.json before
// each test, and the dir_ and manifest_ it fills then drive both tests. WithPassword adds an
// archive's recorded password to a command line, so encrypted archives are opened the same way in
// every run. IsAscii decides when an extracted name must be read from the listing instead of from
// the stored bytes.
bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

class ToolFixturesTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = FixturesDir();
    std::vector<uint8_t> manifest = ReadWholeFile(dir_ + kSep + "manifest.json");
    // Either an empty dir_ or an unreadable or empty manifest skips the test, so a missing
    // fixtures folder is reported as a skip, not a failure.
    if (dir_.empty() || manifest.empty()) GTEST_SKIP() << "no fixtures: run kvx_make_fixtures";
    manifest_ = nlohmann::json::parse(manifest.begin(), manifest.end());
  }

  std::vector<std::string> WithPassword(std::vector<std::string> args, const nlohmann::json& a) {
    std::string password = a["password"];
    // An empty password means the archive needs none, so the command is returned unchanged.
    if (!password.empty()) {
      args.push_back("--password");
      args.push_back(password);
    }
    return args;
  }

  std::string dir_;
  nlohmann::json manifest_;
};

TEST_F(ToolFixturesTest, ListJsonMatchesTheManifest) {
  ScratchDir work;
  for (const nlohmann::json& a : manifest_["archives"]) {
    std::string file = a["file"];
    std::string archive = dir_ + kSep + file;
    ToolResult r = RunKvx(WithPassword({"list", "--json", archive}, a), work.path());
    ASSERT_EQ(r.status, 0) << file << ": " << r.err;
    nlohmann::json listed = nlohmann::json::parse(r.out);
    EXPECT_EQ(listed["solid"], a["solid"]) << file;
    ASSERT_EQ(listed["entries"].size(), a["entries"].size()) << file;
    for (size_t i = 0; i < a["entries"].size(); ++i) {
      const nlohmann::json& want = a["entries"][i];
      const nlohmann::json& got = listed["entries"][i];
      // The i-th listed entry is compared with the i-th manifest entry, so the listing must keep
      // archive order; names are compared as hex of the stored bytes, not as decoded text.
      for (const char* key : {"name_hex", "size", "packed_size", "attributes", "filetime", "crc32"}) {
        EXPECT_EQ(got[key], want[key]) << file << " entry " << i << " " << key;
      }
    }
    // Listing again without a password checks that an encrypted directory stops with status 3 and
    // the password hint.
    if (a["needs_password"] && !std::string(a["password"]).empty()) {
      r = RunKvx({"list", archive}, work.path());
      EXPECT_EQ(r.status, 3) << file;
      EXPECT_EQ(r.err, Message(archive + ": the directory is encrypted; " + std::string(cli::kPasswordHint)));
    }
  }
}

TEST_F(ToolFixturesTest, TestAndExtractGiveTheExpectedBytes) {
  for (const nlohmann::json& a : manifest_["archives"]) {
    std::string file = a["file"];
    std::string archive = dir_ + kSep + file;
    // One damaged entry makes test exit with 1; extract also exits with 1 when any stored name is
    // unsafe, even if every CRC matches.
    bool damaged = false, unsafe = false;
    for (const nlohmann::json& e : a["entries"]) {
      damaged |= !e["crc_ok"].get<bool>();
      unsafe |= !IsSafeRelativeName(BytesFromHex(e["name_hex"]));
    }
    ScratchDir work;
    ToolResult r = RunKvx(WithPassword({"test", archive}, a), work.path());
    EXPECT_EQ(r.status, damaged ? 1 : 0) << file << ": " << r.err;
    if (damaged) {
      EXPECT_NE(r.err.find(": CRC mismatch\n"), std::string::npos) << r.err;
    }

    std::string out = work.Join("out");
    r = RunKvx(WithPassword({"extract", archive, "-o", out}, a), work.path());
    EXPECT_EQ(r.status, damaged || unsafe ? 1 : 0) << file << ": " << r.err;
    for (const nlohmann::json& e : a["entries"]) {
      std::string stored = BytesFromHex(e["name_hex"]);
      // Entries with no expected file, and names that extract refuses, leave nothing on disk to
      // compare.
      if (e["expected"].is_null() || !IsSafeRelativeName(stored)) continue;
      std::string name = stored;
      std::replace(name.begin(), name.end(), '\\', kSep);
      if (!IsAscii(name)) {
        // The tool writes the name decoded (CP932) as UTF-8; the listing shows that form.
        ToolResult listed = RunKvx({"list", "--json", archive}, work.path());
        name = nlohmann::json::parse(listed.out)["entries"][e["index"].get<size_t>()]["name"];
      }
      std::string path = out + kSep + name;
      std::string expected = dir_ + kSep + e["expected"].get<std::string>();
      EXPECT_EQ(ReadWholeFile(path), ReadWholeFile(expected)) << file << ": " << name;
      // Bit 0 of the stored attributes decides read-only: attributes 0x21 expect a read-only file,
      // and 0x20 a writable one.
      EXPECT_EQ(IsReadOnly(path), (e["attributes"].get<uint32_t>() & 1) != 0) << file << ": " << name;
    }
    // Nothing lands beside the output directory, whatever the stored names say.
    for (const std::string& entry : TreeOf(work.path())) {
      // rfind at position 0 matches only at the start, so every path under work must begin with
      // out, and no .kvx-partial file may remain.
      EXPECT_EQ(entry.rfind("out", 0), 0u) << file << ": " << entry;
      EXPECT_EQ(entry.find(".kvx-partial"), std::string::npos) << file << ": " << entry;
    }
  }
}

}  // namespace
}  // namespace kvx::test
