// The folders a mount of many archives shows: archives recognised by their first bytes (a
// self-extractor by the locator, behind an executable's "MZ"), whatever their names, and a
// name given twice told apart.
#include "mount/archive_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <vector>

#include "fixtures/fixture_archive.h"
#include "support/scratch_dir.h"

namespace kvx::mount {
namespace {

using Bytes = std::vector<uint8_t>;

// The stub is the two bytes "MZ" padded with 0x90 up to `size`. It serves as a self-extractor's
// front and, written alone, as a file that must not count as an archive.
Bytes Stub(size_t size) {
  Bytes stub = {'M', 'Z'};
  stub.resize(size, 0x90);
  return stub;
}

TEST(ArchiveFolderTest, RecognisesArchivesByTheirFirstBytes) {
  test::ScratchDir dir;
  const Bytes small = {'x'};
  // The fixture archives have no extension, so IsArchiveFile can only tell them apart by their
  // content.
  test::FixtureArchive().Add("a", small).Write(dir.Join("classic"));
  test::FixtureArchive().Solid().Add("a", small).Write(dir.Join("solid"));
  test::FixtureArchive().Layout(Layout::kExtended).Add("a", small).Write(dir.Join("extended"));
  test::FixtureArchive().Layout(Layout::kClassicLocated).Add("a", small).Write(dir.Join("located"));
  test::FixtureArchive().Sfx(Stub(3000)).Add("a", small).Write(dir.Join("setup"));
  struct Case {
    const char* name;
    // With empty bytes, the case checks a fixture already written above, or, for "missing", a path
    // with no file at all.
    Bytes bytes;  // written unless empty
    bool archive;
  };
  const Case cases[] = {
      {"classic", {}, true},
      {"solid", {}, true},
      {"extended", {}, true},
      {"located", {}, true},
      {"setup", {}, true},
      {"other kind", {'K', 'V', 'X', '9', 0, 0, 0, 0}, false},
      {"too short", {'K', 'V'}, false},
      {"executable alone", Stub(3000), false},
      {"text", {'h', 'e', 'l', 'l', 'o'}, false},
      {"missing", {}, false},
  };
  for (const Case& c : cases) {
    if (!c.bytes.empty()) test::WriteWholeFile(dir.Join(c.name), c.bytes);
    // Streaming the case name labels which case failed.
    EXPECT_EQ(IsArchiveFile(dir.Join(c.name)), c.archive) << c.name;
  }
}

// The names shown at the mount's root.
std::set<std::string> RootNames(const ArchiveFolder& folder) {
  // The result is a set, so two children with the same name would collapse into one. That is why
  // the duplicate-name test can see four distinct names.
  std::set<std::string> names;
  const MountTree::Node* root = folder.tree->Find(MountTree::kRootInode);
  for (uint64_t child : root->children) names.insert(folder.tree->Find(child)->name);
  return names;
}

TEST(ArchiveFolderTest, NamesGivenTwiceAreToldApart) {
  // Three of the paths end in a.kvx. In the order given, they show as "a.kvx", "a.kvx (2)" and
  // "a.kvx (3)".
  const ArchiveFolder folder = ArchivesSideBySide({"one/a.kvx", "two/a.kvx", "b.kvx", "three/a.kvx"});
  EXPECT_EQ(RootNames(folder), (std::set<std::string>{"a.kvx", "a.kvx (2)", "a.kvx (3)", "b.kvx"}));
  ASSERT_EQ(folder.paths.size(), 4u);
  // Each path is kept absolute, even though it was given relative.
  for (const std::string& path : folder.paths) EXPECT_TRUE(std::filesystem::path(path).is_absolute()) << path;
  // Archive i is the folder of entry i.
  const uint64_t second = folder.tree->Child(MountTree::kRootInode, "a.kvx (2)");
  ASSERT_NE(second, 0u);
  // "a.kvx (2)" belongs to "two/a.kvx", the second path given, whose index is 1.
  EXPECT_EQ(folder.tree->Find(second)->entry, 1);
  EXPECT_TRUE(folder.tree->Find(second)->directory);
  // Paths that end in no file name still give a name a folder can have.
  EXPECT_EQ(RootNames(ArchivesSideBySide({"c.kvx/", "..", "/"})),
            (std::set<std::string>{"c.kvx", "archive", "archive (2)"}));
}

TEST(ArchiveFolderTest, ArchivesBelowAFolderKeepTheirSubfolders) {
  test::ScratchDir dir;
  std::filesystem::create_directories(dir.Join("top/sub/deeper"));
  std::filesystem::create_directories(dir.Join("top/empty"));
  test::FixtureArchive().Add("a", Bytes{'x'}).Write(dir.Join("top/sub/deeper/x.bin"));
  test::FixtureArchive().Add("a", Bytes{'y'}).Write(dir.Join("top/y.kvx"));
  test::WriteWholeFile(dir.Join("top/sub/note.kvx"), Bytes{'n'});
  std::filesystem::create_symlink(dir.Join("top/y.kvx"), dir.Join("top/link.kvx"));
  // The root shows only "sub" and "y.kvx". The empty folder, the symlink "link.kvx" and every
  // non-archive are all left out, and x.bin counts by its content despite its name.
  const ArchiveFolder folder = ArchivesBelow(dir.Join("top"));
  EXPECT_EQ(RootNames(folder), (std::set<std::string>{"sub", "y.kvx"}));
  const uint64_t sub = folder.tree->Child(MountTree::kRootInode, "sub");
  const uint64_t deeper = folder.tree->Child(sub, "deeper");
  const uint64_t x = folder.tree->Child(deeper, "x.bin");
  ASSERT_NE(x, 0u);
  // A node's entry is an index into `paths`.
  EXPECT_EQ(folder.paths.at(static_cast<size_t>(folder.tree->Find(x)->entry)), dir.Join("top/sub/deeper/x.bin"));
  // Child returns 0 when no child has that name. "note.kvx" holds one byte and is no archive.
  EXPECT_EQ(folder.tree->Child(sub, "note.kvx"), 0u);
  // A folder that does not exist gives no archives instead of failing.
  EXPECT_EQ(ArchivesBelow(dir.Join("no such folder")).paths.size(), 0u);
}

}  // namespace
}  // namespace kvx::mount
