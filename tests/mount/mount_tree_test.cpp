// Where entries show in a mounted archive: implied folders, the same stored name twice (the
// later shows), two names on one path (the first stays), files and folders in each other's
// way, and unsafe names, each refused with its reason.
#include <gtest/gtest.h>

#include "mount/mount_tree.h"
#include "platform/file_system.h"

namespace kvx::mount {
namespace {

// One node as the walk reports it: its path from the root, whether it is a folder, and the entry
// index it came from.
struct Placed {
  std::string path;  // '/'-separated
  bool directory;
  int entry;  // -1: implied
};

// One table case. The entries are numbered by their place in the vector. The shown list must match
// Walk's order, and the refused list holds the indices in the order tree.refusals() gives them.
struct TreeCase {
  const char* name;
  std::vector<std::pair<std::string, bool>> entries;  // path ('/'-separated, "" unsafe), directory
  std::vector<Placed> shown;                          // depth first, by name
  std::vector<int> refused;                           // entry indices
};

// Builds an entry whose stored and display names are the path itself, split at each '/' into
// components: "a/b/c.txt" gives {"a", "b", "c.txt"}. An empty path gives no components at all,
// which is how the table marks an unsafe name. Files get size 10 + index and time 100 + index, so
// each value can be traced back to its entry.
MountEntry Entry(int index, const std::string& path, bool directory) {
  MountEntry entry;
  entry.index = index;
  entry.stored = path;
  entry.display = path;
  size_t start = 0;
  while (!path.empty()) {
    const size_t slash = path.find('/', start);
    entry.components.push_back(path.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  entry.record.EntryAttributes = directory ? platform::kAttributeDirectory : platform::kAttributeArchive;
  entry.record.EntryUnpackedSize = directory ? 0 : 10 + static_cast<uint64_t>(index);
  entry.record.EntryTime = FileTime{static_cast<uint32_t>(100 + index), 0};
  return entry;
}

// The tree pulls entry i through the lambda, which reads from the vector passed in.
MountTree TreeOf(const std::vector<MountEntry>& entries) {
  return MountTree(entries.size(), [&entries](size_t i) { return entries[i]; });
}

// Recurses depth first in the order of each node's children. At every node it also checks that
// looking the name up under the parent gives the same inode, and that the parent link points back.
void Walk(const MountTree& tree, uint64_t inode, const std::string& prefix, std::vector<Placed>* out) {
  for (uint64_t child : tree.Find(inode)->children) {
    const MountTree::Node& node = *tree.Find(child);
    EXPECT_EQ(tree.Child(inode, node.name), child);
    EXPECT_EQ(node.parent, inode);
    out->push_back({prefix + node.name, node.directory, node.entry});
    if (node.directory) Walk(tree, child, prefix + node.name + "/", out);
  }
}

bool operator==(const Placed& a, const Placed& b) {
  return a.path == b.path && a.directory == b.directory && a.entry == b.entry;
}
std::ostream& operator<<(std::ostream& os, const Placed& p) {
  return os << p.path << (p.directory ? "/" : "") << "#" << p.entry;
}

// In FileInTheWayOfAFolder, the file "f" (entry 0) takes the name. Then "f/g.txt" (1) cannot go
// below a file, and the folder entry "f" (2) collides with it, so both are refused. In
// FolderInTheWayOfAFile, the implied folder made for entry 0 blocks the later file "f".
const TreeCase kCases[] = {
    {"ImpliedFolders", {{"a/b/c.txt", false}, {"a/d.txt", false}},
     {{"a", true, -1}, {"a/b", true, -1}, {"a/b/c.txt", false, 0}, {"a/d.txt", false, 1}}, {}},
    {"FolderEntryAfterItsFiles", {{"a/x", false}, {"a", true}},
     {{"a", true, 1}, {"a/x", false, 0}}, {}},
    {"SameStoredNameTwiceLaterShows", {{"d.txt", false}, {"d.txt", false}}, {{"d.txt", false, 1}}, {}},
    {"FileInTheWayOfAFolder", {{"f", false}, {"f/g.txt", false}, {"f", true}},
     {{"f", false, 0}}, {1, 2}},
    {"FolderInTheWayOfAFile", {{"f/g.txt", false}, {"f", false}}, {{"f", true, -1}, {"f/g.txt", false, 0}}, {1}},
    {"UnsafeNameRefused", {{"", false}, {"ok", false}}, {{"ok", false, 1}}, {0}},
};

class MountTreeTest : public testing::TestWithParam<TreeCase> {};

TEST_P(MountTreeTest, PlacesAndRefusesAsExtractionDoes) {
  const TreeCase& c = GetParam();
  std::vector<MountEntry> entries;
  for (size_t i = 0; i < c.entries.size(); ++i) {
    entries.push_back(Entry(static_cast<int>(i), c.entries[i].first, c.entries[i].second));
  }
  const MountTree tree = TreeOf(entries);
  std::vector<Placed> shown;
  Walk(tree, MountTree::kRootInode, "", &shown);
  EXPECT_EQ(shown, c.shown);
  std::vector<int> refused;
  // Every refusal must carry a non-empty reason, whatever its index.
  for (const Refusal& refusal : tree.refusals()) {
    refused.push_back(refusal.index);
    EXPECT_FALSE(refusal.reason.empty());
  }
  EXPECT_EQ(refused, c.refused);
  // The count includes the root, which Walk never reports.
  EXPECT_EQ(tree.node_count(), shown.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Names, MountTreeTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MountTreeTest, TwoStoredNamesOnOnePathKeepTheFirst) {
  // "x" and "./x"-like spellings decode to the same components yet are different names.
  MountEntry first = Entry(0, "x", false);
  // Both entries decode to the components {"x"}. Only the stored spelling tells them apart, so the
  // second is refused rather than shown in place of the first.
  MountEntry second = Entry(1, "x", false);
  second.stored = "X-other-spelling";
  const MountTree tree = TreeOf({first, second});
  const uint64_t inode = tree.Child(MountTree::kRootInode, "x");
  ASSERT_NE(inode, 0u);
  EXPECT_EQ(tree.Find(inode)->entry, 0);
  ASSERT_EQ(tree.refusals().size(), 1u);
  EXPECT_EQ(tree.refusals()[0].index, 1);
  EXPECT_NE(tree.refusals()[0].reason.find("lands on the same file"), std::string::npos);
}

TEST(MountTreeTest, SizesTimesAndRootTime) {
  const MountTree tree = TreeOf({Entry(0, "a/b.txt", false), Entry(1, "c.txt", false)});
  const MountTree::Node* b = tree.Find(tree.Child(tree.Child(MountTree::kRootInode, "a"), "b.txt"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->record.EntryUnpackedSize, 10u);
  EXPECT_EQ(tree.total_bytes(), 10u + 11u);
  // The root takes 101, which is entry 1's time and the later of the two. The implied folder "a"
  // takes 100 from b.txt, the only entry below it.
  EXPECT_EQ(tree.Find(MountTree::kRootInode)->record.EntryTime.Ticks(), 101u);
  EXPECT_EQ(tree.Find(tree.Child(MountTree::kRootInode, "a"))->record.EntryTime.Ticks(), 100u);
  // An unknown inode gives nullptr, and an unknown name gives inode 0.
  EXPECT_EQ(tree.Find(99), nullptr);
  EXPECT_EQ(tree.Child(MountTree::kRootInode, "missing"), 0u);
}

}  // namespace
}  // namespace kvx::mount
