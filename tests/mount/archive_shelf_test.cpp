// The shelf of a mount of many archives: opened on first use, once however many ask at
// once, never more open than its bound (the least recently used closed first, alive while
// still held), and an archive that cannot be opened tried only once.
#include "mount/archive_shelf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace kvx::mount {
namespace {

// Counts opens per archive; archive `broken` cannot be opened.
struct CountingOpener {
  std::vector<std::atomic<int>> opens;
  size_t broken;

  CountingOpener(size_t count, size_t broken_index) : opens(count), broken(broken_index) {}

  ArchiveOpener Opener() {
    return [this](size_t index) -> std::unique_ptr<OpenedArchive> {
      ++opens[index];
      if (index == broken) return nullptr;
      auto archive = std::make_unique<OpenedArchive>();
      archive->tree = std::make_unique<MountTree>(0, [](size_t) { return MountEntry{}; });
      return archive;
    };
  }
  std::vector<int> Opens() const {
    std::vector<int> counts;
    for (const std::atomic<int>& count : opens) counts.push_back(count.load());
    return counts;
  }
};

TEST(ArchiveShelfTest, OpensOnFirstUseAndKeepsTheBound) {
  CountingOpener counting(4, 3);
  ArchiveShelf shelf(4, 2, counting.Opener());
  EXPECT_EQ(counting.Opens(), (std::vector<int>{0, 0, 0, 0})) << "nothing opens before it is used";
  const auto first = shelf.Get(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(shelf.Get(0), first);
  ASSERT_NE(shelf.Get(1), nullptr);
  ASSERT_NE(shelf.Get(0), nullptr);  // 0 is now the most recent: 1 leaves next
  ASSERT_NE(shelf.Get(2), nullptr);
  EXPECT_EQ(counting.Opens(), (std::vector<int>{1, 1, 1, 0}));
  ASSERT_NE(shelf.Get(0), nullptr);
  EXPECT_EQ(counting.opens[0], 1) << "the most recently used stayed open";
  ASSERT_NE(shelf.Get(1), nullptr);
  EXPECT_EQ(counting.opens[1], 2) << "the least recently used was closed and opens again";
}

TEST(ArchiveShelfTest, UnusableArchiveIsTriedOnce) {
  CountingOpener counting(4, 3);
  ArchiveShelf shelf(4, 2, counting.Opener());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(shelf.Get(3), nullptr);
  EXPECT_EQ(counting.opens[3], 1);
  EXPECT_EQ(shelf.Get(4), nullptr) << "beyond the archives";
  EXPECT_NE(shelf.Get(0), nullptr) << "the others still open";
}

TEST(ArchiveShelfTest, ManyThreadsOpenOneArchiveOnceAndNeverPassTheBound) {
  CountingOpener counting(16, 99);
  ArchiveShelf shelf(16, 3, counting.Opener());
  std::mutex mutex;
  std::vector<std::weak_ptr<const OpenedArchive>> given;
  std::atomic<int> missing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // Several threads on the same archive at once, moving on together.
        std::shared_ptr<const OpenedArchive> archive = shelf.Get(static_cast<size_t>((t / 2 + round) % 16));
        if (archive == nullptr) ++missing;
        std::lock_guard<std::mutex> lock(mutex);
        given.push_back(archive);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(missing.load(), 0);
  std::set<const OpenedArchive*> alive;
  for (const auto& weak : given) {
    if (auto archive = weak.lock()) alive.insert(archive.get());
  }
  EXPECT_LE(alive.size(), 3u) << "no more archives alive than the bound once none is held";
  int opens = 0;
  for (int count : counting.Opens()) opens += count;
  EXPECT_GE(opens, 16);
}

}  // namespace
}  // namespace kvx::mount
