// kvx pack (where the writer is built): every layout and option packs a folder that list,
// test and extract give back exactly; failing inputs write no archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/password_sources.h"
#include "support/file_times.h"
#include "tool_test_support.h"

namespace kvx::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSeed = 0x9AC4ED01;
const std::string kJapanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt";  // 日本語.txt

// A folder with text, binary, empty and read-only files, a Japanese name, a nested and an
// empty directory.
void MakeTree(const std::string& root) {
  fs::create_directories(root + "/sub/deeper");
  fs::create_directories(root + "/empty-dir");
  WriteWholeFile(root + "/text.txt", TextLikeBytes(kSeed, 40000));
  WriteWholeFile(root + "/random.bin", RandomBytes(kSeed + 1, 30000));
  WriteWholeFile(root + "/empty.txt", {});
  WriteWholeFile(root + "/sub/" + kJapanese, TextLikeBytes(kSeed + 2, 500));
  WriteWholeFile(root + "/sub/deeper/read-only.txt", TextLikeBytes(kSeed + 3, 700));
  fs::permissions(PathOf(root + "/sub/deeper/read-only.txt"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// The names of the tool's JSON listing.
std::vector<std::string> ListedNames(const std::string& json) {
  const nlohmann::json doc = nlohmann::json::parse(json);
  std::vector<std::string> names;
  for (const nlohmann::json& e : doc["entries"]) names.push_back(e["name"]);
  return names;
}

struct PackCase {
  const char* label;
  std::vector<std::string> flags;
};

void PrintTo(const PackCase& c, std::ostream* os) { *os << c.label; }

class ToolPackTest : public testing::TestWithParam<PackCase> {};

TEST_P(ToolPackTest, RoundTripsThroughListTestAndExtract) {
  ScratchDir dir;
  MakeTree(dir.Join("tree"));
  std::vector<std::string> flags = GetParam().flags;
  std::vector<std::string> password;
  for (size_t i = 0; i + 1 < flags.size(); ++i) {
    if (flags[i] == "--password") password = {"--password", flags[i + 1]};
  }
  std::vector<std::string> pack = {"pack", "a.kvx", "tree"};
  pack.insert(pack.end(), flags.begin(), flags.end());
  ToolResult r = RunKvx(pack, dir.path());
  ASSERT_EQ(r.status, 0) << r.err << " seed " << kSeed;

  std::vector<std::string> list = {"list", "--json", "a.kvx"};
  list.insert(list.end(), password.begin(), password.end());
  r = RunKvx(list, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The Japanese name is stored in CP932, the form Japanese Windows hosts read, by the Linux
  // tool and by the Windows tool whatever its own code page.
  EXPECT_EQ(nlohmann::json::parse(r.out)["entries"][7]["name_hex"],
            "747265655c7375625c93fa967b8cea2e747874");
  // Listed under the name itself on both systems.
  EXPECT_EQ(ListedNames(r.out)[7], "tree/sub/" + kJapanese);
  // Each directory before what it holds, each folder in name order. Read as CP932, which the
  // Windows test host's own code page is not.
  std::vector<std::string> list_cp932 = {"--charset", "CP932"};
  list_cp932.insert(list_cp932.end(), list.begin(), list.end());
  r = RunKvx(list_cp932, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ListedNames(r.out),
            (std::vector<std::string>{"tree", "tree/empty-dir", "tree/empty.txt", "tree/random.bin",
                                      "tree/sub", "tree/sub/deeper", "tree/sub/deeper/read-only.txt",
                                      "tree/sub/" + kJapanese, "tree/text.txt"}));

  // Test on the calling thread, extract on worker threads: both give every file back.
  std::vector<std::string> test = {"test", "--threads", "1", "a.kvx"};
  test.insert(test.end(), password.begin(), password.end());
  r = RunKvx(test, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;

  std::vector<std::string> extract = {"extract", "a.kvx", "--threads", "3", "-o", "out"};
  extract.insert(extract.end(), password.begin(), password.end());
  r = RunKvx(extract, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(TreeOf(dir.Join("out") + "/tree"), TreeOf(dir.Join("tree")));
  for (const std::string& name : TreeOf(dir.Join("tree"))) {
    std::string original = dir.Join("tree") + "/" + name;
    std::string copy = dir.Join("out") + "/tree/" + name;
    if (fs::is_directory(PathOf(original))) continue;
    EXPECT_EQ(ReadWholeFile(copy), ReadWholeFile(original)) << name << " seed " << kSeed;
    EXPECT_EQ(IsReadOnly(copy), IsReadOnly(original)) << name;
    EXPECT_EQ(LastWriteTimeOf(copy) / 10000000, LastWriteTimeOf(original) / 10000000) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, ToolPackTest,
    testing::Values(PackCase{"Classic", {}},
                    PackCase{"ClassicSolid", {"--solid"}},
                    PackCase{"Located", {"--layout", "located"}},
                    PackCase{"Extended", {"--layout", "extended"}},
                    PackCase{"ExtendedSolidPassword",
                             {"--layout", "extended", "--solid", "--encrypt", "--password", "pw"}},
                    PackCase{"ClassicEncryptDefaultKey", {"--encrypt"}},
                    PackCase{"LocatedSolidEncrypted", {"--layout", "located", "--solid", "--encrypt"}},
                    PackCase{"Store", {"--store"}},
                    PackCase{"StoreSolidEncrypted", {"--store", "--solid", "--encrypt", "--password", "x"}}),
    [](const testing::TestParamInfo<PackCase>& info) { return info.param.label; });

TEST(ToolPack, SelfExtractorStubIsFoundAgain) {
  ScratchDir dir;
  MakeTree(dir.Join("tree"));
  WriteWholeFile(dir.Join("stub.bin"), RandomBytes(kSeed + 7, 20000));
  ToolResult r = RunKvx({"pack", "app.exe", "tree", "--sfx", "stub.bin", "--layout", "extended"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<uint8_t> archive = ReadWholeFile(dir.Join("app.exe"));
  std::vector<uint8_t> stub = ReadWholeFile(dir.Join("stub.bin"));
  ASSERT_GT(archive.size(), stub.size());
  EXPECT_TRUE(std::equal(stub.begin(), stub.end(), archive.begin()));
  r = RunKvx({"extract", "app.exe", "-o", "out"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadWholeFile(dir.Join("out/tree/text.txt")), ReadWholeFile(dir.Join("tree/text.txt")));
}

TEST(ToolPack, DotStoresTheContentsAndTheArchiveIsNotPackedIntoItself) {
  ScratchDir dir;
  MakeTree(dir.Join("tree"));
  WriteWholeFile(dir.Join("tree/a.kvx"), {'o', 'l', 'd'});  // an older archive of the same name
  ToolResult r = RunKvx({"-q", "pack", "a.kvx", ".", "--overwrite"}, dir.Join("tree"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  r = RunKvx({"list", "--json", "a.kvx"}, dir.Join("tree"));
  nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["entries"][0]["name"], "empty-dir");
  for (const nlohmann::json& e : doc["entries"]) EXPECT_NE(e["name"], "a.kvx");
}

TEST(ToolPack, PasswordArchiveNeedsThePassword) {
  ScratchDir dir;
  MakeTree(dir.Join("tree"));
  ASSERT_EQ(RunKvx({"pack", "a.kvx", "tree", "--password", "pw"}, dir.path()).status, 0);
  ToolResult r = RunKvx({"test", "a.kvx"}, dir.path());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, Message("a.kvx: the directory is encrypted; " + std::string(cli::kPasswordHint)));
}

// pack takes the password from the same sources as the other commands: the archive it makes
// opens with the password and only with it; an empty one is refused as from --password, and a
// source that gives none makes nothing.
TEST(ToolPack, PasswordFromEverySource) {
  const std::string password = "Quokka7Lantern";
  const ToolInput environment{{{"KVX_TEST_PW", password}}, "", false};
  ScratchDir dir;
  WriteWholeFile(dir.Join("f.txt"), {'h', 'i'});
  WriteWholeFile(dir.Join("pw"), std::vector<uint8_t>(password.begin(), password.end()));
  const std::vector<std::pair<std::vector<std::string>, ToolInput>> sources = {
      {{"--password-env", "KVX_TEST_PW"}, environment},
      {{"--password-file", "pw"}, {}},
      {{"--password-file", "-"}, ToolInput{{}, password + "\n", false}},
  };
  for (const auto& [options, input] : sources) {
    SCOPED_TRACE(options[0] + " " + options[1]);
    std::vector<std::string> args = {"pack", "a.kvx", "f.txt", "--overwrite"};
    args.insert(args.end(), options.begin(), options.end());
    ToolResult r = RunKvx(args, dir.path(), input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(RunKvx({"list", "a.kvx", "--password", "wrong"}, dir.path()).status, 3);
    r = RunKvx({"extract", "a.kvx", "-o", "out", "--overwrite", "--password-env", "KVX_TEST_PW"}, dir.path(),
               environment);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadWholeFile(dir.Join("out") + kSep + "f.txt"), (std::vector<uint8_t>{'h', 'i'}));
  }
  ToolResult r = RunKvx({"pack", "b.kvx", "f.txt", "--password-env", "KVX_TEST_PW"}, dir.path(),
                        ToolInput{{{"KVX_TEST_PW", ""}}, "", false});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, Message("the password must not be empty (leave it out for the format's default key)"));
  r = RunKvx({"pack", "b.kvx", "f.txt", "--password-file", "absent"}, dir.path());
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, Message("b.kvx: cannot read a password from absent"));
  EXPECT_TRUE(ReadWholeFile(dir.Join("b.kvx")).empty());
}

}  // namespace
}  // namespace kvx::test
