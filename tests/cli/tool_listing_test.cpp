// kvx list over an archive with very many entries: both listings stream, so the tool's memory
// grows with the directory the engine holds and not with what is printed.
#include <gtest/gtest.h>

#include <cstdio>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "tool_test_support.h"

namespace kvx::test {
namespace {

// Entries with short names, so the engine's own record of each stays small.
std::string ManyEntryArchive(const ScratchDir& dir, const std::string& name, int count) {
  std::vector<TestEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  char entry_name[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(entry_name, sizeof entry_name, "d\\f%06d", i);
    entries.push_back(TestEntry{entry_name, {}});
  }
  return WriteArchive(dir, name, entries, {});
}

class ListingMemoryTest : public testing::TestWithParam<bool> {};  // JSON or table

TEST_P(ListingMemoryTest, GrowsWithTheDirectoryOnly) {
  // Two sizes, so that what both runs share (the program, the buffers) cancels out.
  constexpr int kEntries = 100000;
  ScratchDir dir;
  std::string half = ManyEntryArchive(dir, "half.kvx", kEntries);
  std::string full = ManyEntryArchive(dir, "full.kvx", 2 * kEntries);
#ifdef __GLIBC__
  // The child starts as a copy of this process, whose peak counts for it until it runs kvx:
  // what building the archives took goes back first.
  malloc_trim(0);
#endif
  std::vector<std::string> args = {"list", half};
  if (GetParam()) args.push_back("--json");
  ToolResult base = RunKvx(args, dir.path());
  std::string().swap(base.out);  // not a part of the next child's copy of this process
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  args[1] = full;
  ToolResult r = RunKvx(args, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("f199999"), std::string::npos);
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "peak memory is measured natively without the sanitizer's quarantine";
#else
  // The engine keeps about 100 bytes per entry (record, name, selection); a listing held
  // whole took 350 (table) to 1100 (JSON).
  const long growth_kib = r.peak_memory_kib - base.peak_memory_kib;
  EXPECT_LT(growth_kib * 1024 / kEntries, 200) << "peak " << r.peak_memory_kib << " KiB against "
                                                << base.peak_memory_kib << " KiB";
#endif
}

INSTANTIATE_TEST_SUITE_P(Forms, ListingMemoryTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Json" : "Table"; });

}  // namespace
}  // namespace kvx::test
