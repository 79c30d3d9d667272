// Runs every committed input in inputs/<target>/ through the same checks as that target's
// fuzzer. A failed check aborts with its location; the input's name is printed first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "targets/fuzz_targets.h"

namespace kvx::fuzz {
namespace {
namespace fs = std::filesystem;

// KVX_REGRESSION_INPUTS goes through HostPath, so under wine a Unix build path becomes a Z: drive
// path.
fs::path InputsDir() { return fs::path(test::HostPath(KVX_REGRESSION_INPUTS)); }

// Reads in 4 KiB chunks until fread returns 0; a file that cannot be opened gives an empty vector,
// which the test then rejects.
std::vector<uint8_t> ReadInput(const fs::path& path) {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen(path.string().c_str(), "rb");
  if (file == nullptr) return bytes;
  uint8_t chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(file);
  return bytes;
}

// The error_code overload turns a missing folder into an empty list rather than an exception, and
// the test is then skipped; sorting fixes the replay order whatever the file system returns.
std::vector<fs::path> InputsOf(const std::string& target) {
  std::vector<fs::path> inputs;
  std::error_code error;
  for (const fs::directory_entry& item : fs::directory_iterator(InputsDir() / target, error))
    if (item.is_regular_file()) inputs.push_back(item.path());
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

class ReplayTest : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(ReplayTest, EveryCommittedInputPassesTheTargetsChecks) {
  const FuzzTarget target = GetParam();
  const std::vector<fs::path> inputs = InputsOf(target.name);
  if (inputs.empty()) GTEST_SKIP() << "no committed inputs for " << target.name;
  for (const fs::path& input : inputs) {
    const std::vector<uint8_t> bytes = ReadInput(input);
    // An empty result means a read failure or an empty committed file; either one stops this
    // target's replay.
    ASSERT_FALSE(bytes.empty()) << input;
    // Printed before the run, because a failed check aborts the process and the input's name must
    // already be on stderr.
    std::fprintf(stderr, "replaying %s\n", input.string().c_str());
    EXPECT_EQ(target.run(bytes.data(), bytes.size()), 0) << input;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, ReplayTest,
                         ::testing::ValuesIn(AllTargets().begin(), AllTargets().end()),
                         [](const ::testing::TestParamInfo<FuzzTarget>& info) {
                           return std::string(info.param.name);
                         });

// A folder that names no target would be skipped silently forever.
TEST(RegressionInputs, EveryFolderNamesATarget) {
  // round_trip is accepted even when AllTargets lacks it on this build, so its folder does not
  // fail the check.
  std::vector<std::string> known = {"round_trip"};  // built only where the writer is
  for (const FuzzTarget& target : AllTargets()) known.push_back(target.name);
  int folders = 0;
  // Unlike InputsOf, this iterator throws when the inputs folder is missing, and that fails the
  // test.
  for (const fs::directory_entry& item : fs::directory_iterator(InputsDir())) {
    if (!item.is_directory()) continue;
    ++folders;
    const std::string name = item.path().filename().string();
    EXPECT_NE(std::find(known.begin(), known.end(), name), known.end()) << name;
  }
  EXPECT_GT(folders, 0) << InputsDir();
}

}  // namespace
}  // namespace kvx::fuzz
