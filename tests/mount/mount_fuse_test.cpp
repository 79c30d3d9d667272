// `kvx mount` end to end, through the kernel's FUSE: archives of every kind mount, show the
// tree `kvx extract` writes with the same bytes, sizes, times and read-only bits, read from
// several threads at once, fail with EIO only where a block is damaged or a file fails its
// CRC, never serving a wrong byte (saying so once per entry), report a missing or wrong
// password and an unusable archive by their exit codes before going to the background, and
// leave no process behind once unmounted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "engine/qov_kvx_archive.h"
#include "fixtures/fixture_archive.h"
#include "fuse_mount_support.h"
#include "tool_test_support.h"

namespace kvx::test {
namespace {

constexpr uint32_t kSeed = 20261214;
namespace fs = std::filesystem;


struct ArchiveCase {
  const char* name;
  bool solid;
  bool encrypt;
  bool raw;
  bool sfx;
  kvx::Layout layout;
  const char* password;  // given through the environment; "" for the default key
};

const ArchiveCase kArchives[] = {
    {"Solid", true, false, false, false, Layout::kExtended, ""},
    {"SolidEncrypted", true, true, false, false, Layout::kExtended, "sesame"},
    {"NonSolidEncrypted", false, true, false, false, Layout::kExtended, "pa ss"},
    {"NonSolidClassic", false, false, false, false, Layout::kClassic, ""},
    {"RawDefaultKey", false, true, true, false, Layout::kClassicLocated, ""},
    {"SelfExtractor", false, false, false, true, Layout::kExtended, ""},
};

void AddEntries(FixtureArchive& fixture) {
  fixture.Add("a.txt", TextLikeBytes(kSeed, 3000), platform::kAttributeArchive, kFixtureTime);
  fixture.Add("dir\\big.txt", TextLikeBytes(kSeed + 1, 3 * 1048576 + 99));
  fixture.Add("dir\\sub\\random.bin", RandomBytes(kSeed + 2, 700000));
  fixture.Add("empty", std::vector<uint8_t>{});
  fixture.AddDirectory("folder");
  fixture.Add("read-only.txt", TextLikeBytes(kSeed + 3, 5000), platform::kAttributeArchive | platform::kAttributeReadOnly,
              kFixtureTime + 10000000ull * 3600);
  fixture.Add("dup.txt", TextLikeBytes(kSeed + 4, 100));
  fixture.Add("dup.txt", TextLikeBytes(kSeed + 5, 200));  // the later one is what extract leaves
  fixture.Add("..\\escape.txt", TextLikeBytes(kSeed + 6, 10));  // refused by both
}

std::string WriteCase(const MountScratch& scratch, const ArchiveCase& c) {
  FixtureArchive fixture;
  fixture.Layout(c.layout).Solid(c.solid).EncryptEntries(c.encrypt).EncryptDirectory(c.encrypt && !c.raw);
  fixture.Method(BlockMethod::kFast).Password(c.password);
  if (c.raw) fixture.Raw();
  if (c.sfx) fixture.Sfx(std::vector<uint8_t>(5000, 0x90));
  AddEntries(fixture);
  const std::string path = scratch.Join(c.sfx ? "archive.exe" : "archive.kvx");
  fixture.Write(path);
  return path;
}

class MountArchiveTest : public testing::TestWithParam<ArchiveCase> {};

TEST_P(MountArchiveTest, ShowsWhatExtractWrites) {
  SKIP_WITHOUT_FUSE();
  const ArchiveCase& c = GetParam();
  MountScratch scratch;
  const std::string archive = WriteCase(scratch, c);
  std::vector<std::string> password_args;
  if (*c.password) {
    setenv("KVX_TEST_PASSWORD", c.password, 1);
    password_args = {"--password", c.password};
  }
  std::vector<std::string> extract = {"-q", "extract", archive, "-o", scratch.Join("out")};
  extract.insert(extract.end(), password_args.begin(), password_args.end());
  RunKvx(extract, scratch.path());

  std::vector<std::string> mount = {"mount", archive, scratch.mountpoint()};
  if (*c.password) mount.insert(mount.end(), {"--password-env", "KVX_TEST_PASSWORD"});
  const ToolResult mounted = RunKvx(mount, scratch.path());
  ASSERT_EQ(mounted.status, 0) << mounted.err;
  ASSERT_TRUE(IsMounted(scratch.mountpoint()));
  EXPECT_NE(mounted.err.find("escape.txt: unsafe name refused"), std::string::npos) << mounted.err;

  const std::string out = scratch.Join("out");
  EXPECT_EQ(TreeOf(scratch.mountpoint()), TreeOf(out));
  const std::map<std::string, Bytes> extracted = FilesOf(out);
  EXPECT_EQ(FilesOf(scratch.mountpoint()), extracted);
  EXPECT_EQ(extracted.at("dup.txt"), TextLikeBytes(kSeed + 5, 200));
  for (const std::string& name : TreeOf(out)) {
    struct stat shown{}, written{};
    ASSERT_EQ(stat((scratch.mountpoint() + "/" + name).c_str(), &shown), 0) << name;
    ASSERT_EQ(stat((out + "/" + name).c_str(), &written), 0) << name;
    EXPECT_EQ(S_ISDIR(shown.st_mode), S_ISDIR(written.st_mode)) << name;
    if (S_ISDIR(shown.st_mode)) continue;
    EXPECT_EQ(shown.st_size, written.st_size) << name;
    EXPECT_EQ(shown.st_mtim.tv_sec, written.st_mtim.tv_sec) << name;
    EXPECT_EQ((shown.st_mode & 0200) == 0, (written.st_mode & 0200) == 0) << name << ": read-only bit";
  }
  // Read-only: nothing is written or created.
  EXPECT_LT(open((scratch.mountpoint() + "/a.txt").c_str(), O_WRONLY), 0);
  EXPECT_LT(open((scratch.mountpoint() + "/new.txt").c_str(), O_WRONLY | O_CREAT, 0644), 0);
  Unmount(scratch);
  unsetenv("KVX_TEST_PASSWORD");
}

INSTANTIATE_TEST_SUITE_P(Archives, MountArchiveTest, testing::ValuesIn(kArchives),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MountTest, ConcurrentReadersOnOneMount) {
  SKIP_WITHOUT_FUSE();
  MountScratch scratch;
  FixtureArchive fixture;
  fixture.Solid().Method(BlockMethod::kFast);
  std::vector<Bytes> contents;
  for (int i = 0; i < 24; ++i) {
    contents.push_back(TextLikeBytes(kSeed + 10 + i, 50000 + 37000 * static_cast<size_t>(i)));
    fixture.Add("f" + std::to_string(i), contents.back());
  }
  fixture.Write(scratch.Join("a.kvx"));
  const ToolResult mounted = RunKvx({"mount", "a.kvx", scratch.mountpoint(), "--memory", "24"}, scratch.path());
  ASSERT_EQ(mounted.status, 0) << mounted.err;
  std::vector<int> mismatches(6, 0);
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&, t] {
      std::vector<size_t> order(contents.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), std::mt19937(kSeed + t));
      for (size_t i : order) {
        if (ReadWholeFile(scratch.mountpoint() + "/f" + std::to_string(i)) != contents[i]) ++mismatches[t];
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(mismatches, std::vector<int>(6, 0)) << "seed " << kSeed;
  Unmount(scratch);
}

// pread of [offset, offset + size): the bytes, or errno when it fails.
int ReadAt(const std::string& path, uint64_t offset, size_t size, Bytes* out) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return errno;
  out->assign(size, 0);
  size_t done = 0;
  int error = 0;
  while (done < size) {
    const ssize_t got = pread(fd, out->data() + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      error = errno;
      break;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  close(fd);
  out->resize(done);
  return error;
}


struct DamagedCase {
  const char* name;
  bool solid;
  BlockDamage damage;
};

// A block whose body does not decode, and a header that is refused: in a solid archive the
// blocks after it, and the entries they hold, are found again past it.
const DamagedCase kDamaged[] = {
    {"NonSolidBody", false, BlockDamage::kBody},
    {"NonSolidHeader", false, BlockDamage::kLength},
    {"SolidHeader", true, BlockDamage::kMagic},
};

class MountDamagedTest : public testing::TestWithParam<DamagedCase> {};

TEST_P(MountDamagedTest, FailsOnlyWhereTheDamageLies) {
  SKIP_WITHOUT_FUSE();
  const DamagedCase& c = GetParam();
  MountScratch scratch;
  const Bytes big = TextLikeBytes(kSeed + 40, 4 * 1048576 + 5000);
  FixtureArchive fixture;
  fixture.Method(BlockMethod::kFast).Solid(c.solid);
  fixture.Add("small.txt", TextLikeBytes(kSeed + 41, 70000)).Add("big.txt", big);
  fixture.Add("after.txt", TextLikeBytes(kSeed + 42, 300000)).Add("dir\\last.bin", RandomBytes(kSeed + 43, 90000));
  const std::string archive = scratch.Join("a.kvx");
  fixture.Write(archive);
  const BlockRange damaged = DamageBlock(archive, 1, 2, c.damage);
  // The kernel reads whole pages: the pages the damaged block touches fail, all of them.
  constexpr uint64_t kPage = 4096;
  const uint64_t good_before = damaged.output_start / kPage * kPage;
  const uint64_t good_after = (damaged.output_start + damaged.output_length + kPage - 1) / kPage * kPage;
  RunKvx({"-q", "extract", "--salvage", archive, "-o", scratch.Join("out")}, scratch.path());
  std::map<std::string, Bytes> extracted = FilesOf(scratch.Join("out"));
  extracted.erase("big.txt");
  ASSERT_EQ(extracted.size(), 3u);

  const std::string errors = scratch.Join("errors");
  const pid_t server = MountInForeground(scratch, {archive}, errors);
  ASSERT_GT(server, 0);
  const std::string path = scratch.mountpoint() + "/big.txt";
  Bytes read;
  EXPECT_EQ(ReadAt(path, damaged.output_start + 100, 4096, &read), EIO);
  EXPECT_EQ(ReadAt(path, damaged.output_start + 9000, 100, &read), EIO);
  EXPECT_EQ(ReadAt(path, good_after, big.size(), &read), 0);
  EXPECT_EQ(read, Bytes(big.begin() + static_cast<ptrdiff_t>(good_after), big.end()));
  EXPECT_EQ(ReadAt(path, 0, static_cast<size_t>(good_before), &read), 0);
  EXPECT_EQ(read, Bytes(big.begin(), big.begin() + static_cast<ptrdiff_t>(good_before)));
  // Every other entry, those after the damage in the solid stream too, as extract writes it.
  for (const auto& [name, bytes] : extracted) {
    EXPECT_EQ(ReadWholeFile(scratch.mountpoint() + "/" + name), bytes) << name;
  }
  EXPECT_EQ(InterruptMount(server), 0);
  EXPECT_FALSE(IsMounted(scratch.mountpoint()));
  // One line naming the entry, however often it was read.
  const Bytes text = ReadWholeFile(errors);
  const std::string lines(text.begin(), text.end());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  EXPECT_NE(lines.find("big.txt"), std::string::npos) << lines;
}

INSTANTIATE_TEST_SUITE_P(Archives, MountDamagedTest, testing::ValuesIn(kDamaged),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads `path` from its start in pieces, as a program copying it does: the bytes up to the
// first read that fails, and errno then (0 when none failed).
int ReadThrough(const std::string& path, Bytes* out) {
  out->clear();
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return errno;
  uint8_t piece[65536];
  int error = 0;
  for (;;) {
    const ssize_t got = read(fd, piece, sizeof piece);
    if (got < 0) error = errno;
    if (got <= 0) break;
    out->insert(out->end(), piece, piece + got);
  }
  close(fd);
  return error;
}

struct SilentDamageCase {
  const char* name;
  bool solid;
  bool encrypt;
  BlockDamage damage;
  int entry;     // the stream damaged (entry 0: the solid one)
  size_t block;  // its block
  std::vector<int> damaged;  // the entries whose bytes it changes
};

// Damage no header tells: the block decodes without complaint, or a header is taken that
// lies. Block 1 of the solid stream, [1 MiB, 2 MiB), is random bytes stored as they are, its
// middle in entry 2; block 2 is coded, entries 3 and 4 wholly inside it.
const SilentDamageCase kSilentDamages[] = {
    {"SolidFlippedByte", true, false, BlockDamage::kData, 0, 1, {2}},
    {"SolidZeroedSector", true, false, BlockDamage::kZeroSector, 0, 2, {3, 4}},
    {"SolidLyingHeader", true, false, BlockDamage::kLyingLength, 0, 1, {2}},
    {"SolidEncryptedFlippedByte", true, true, BlockDamage::kData, 0, 1, {2}},
    {"SolidEncryptedZeroedSector", true, true, BlockDamage::kZeroSector, 0, 2, {3, 4}},
    {"SolidEncryptedLyingHeader", true, true, BlockDamage::kLyingLength, 0, 2, {3, 4}},
    {"NonSolidFlippedByte", false, false, BlockDamage::kData, 2, 0, {2}},
    {"NonSolidZeroedSector", false, false, BlockDamage::kZeroSector, 3, 0, {3}},
    {"NonSolidLyingHeader", false, false, BlockDamage::kLyingLength, 1, 0, {1}},
};

class MountSilentDamageTest : public testing::TestWithParam<SilentDamageCase> {};

// No read ever returns a byte that differs from the original. The rule that makes it hold: a
// file up to 1 MiB is checked by its CRC before its first byte is served (the first read
// decodes all its blocks), and every file here is under 1 MiB. A larger file fails no later
// than the read that completes it, and bytes of it may be served before then.
TEST_P(MountSilentDamageTest, DamagedFilesFailWithEioAndNoWrongByteIsServed) {
  SKIP_WITHOUT_FUSE();
  const SilentDamageCase& c = GetParam();
  MountScratch scratch;
  const std::vector<Bytes> data = {TextLikeBytes(kSeed + 80, 300000), RandomBytes(kSeed + 81, 900000),
                                   RandomBytes(kSeed + 82, 900000),   TextLikeBytes(kSeed + 83, 900000),
                                   TextLikeBytes(kSeed + 84, 50000),  TextLikeBytes(kSeed + 85, 800000)};
  FixtureArchive fixture;
  fixture.Method(BlockMethod::kFast).Solid(c.solid).EncryptEntries(c.encrypt);
  for (size_t i = 0; i < data.size(); ++i) fixture.Add("f" + std::to_string(i), data[i]);
  const std::string archive = scratch.Join("a.kvx");
  fixture.Write(archive);
  const BlockRange block = DamageBlock(archive, c.entry, c.block, c.damage);
  // Where each entry lies against the damaged block: wholly before it, or sharing bytes with it.
  auto place = [&](size_t i, bool* before, bool* overlaps) {
    uint64_t start = 0;
    for (size_t k = 0; c.solid && k < i; ++k) start += data[k].size();
    const uint64_t end = start + data[i].size();
    const bool in_stream = c.solid || static_cast<int>(i) == c.entry;
    *before = !in_stream || end <= block.output_start;
    *overlaps = in_stream && start < block.output_start + block.output_length && block.output_start < end;
  };

  const std::string errors = scratch.Join("errors");
  const pid_t server = MountInForeground(scratch, {archive}, errors);
  ASSERT_GT(server, 0);
  std::vector<std::string> failed;
  for (size_t i = 0; i < data.size(); ++i) {
    const std::string name = "f" + std::to_string(i);
    Bytes read;
    const int error = ReadThrough(scratch.mountpoint() + "/" + name, &read);
    ASSERT_LE(read.size(), data[i].size()) << name;
    EXPECT_TRUE(std::equal(read.begin(), read.end(), data[i].begin())) << name << ": a wrong byte served";
    const bool damaged = std::find(c.damaged.begin(), c.damaged.end(), static_cast<int>(i)) != c.damaged.end();
    if (damaged) {
      EXPECT_EQ(error, EIO) << name;
    }
    // The files sharing the damaged block may fail, and past a lying header the blocks after
    // it may be lost too; nothing else fails.
    bool before = false, overlaps = false;
    place(i, &before, &overlaps);
    if (before || (!overlaps && c.damage != BlockDamage::kLyingLength)) {
      EXPECT_EQ(error, 0) << name;
      EXPECT_EQ(read.size(), data[i].size()) << name;
    }
    if (error == 0) continue;
    EXPECT_EQ(error, EIO) << name;
    failed.push_back(name);
    // Read again, from anywhere: it fails again.
    EXPECT_EQ(ReadThrough(scratch.mountpoint() + "/" + name, &read), EIO) << name;
    EXPECT_TRUE(read.empty()) << name;
  }
  EXPECT_EQ(InterruptMount(server), 0);
  // One line for each file that failed, naming it.
  const Bytes text = ReadWholeFile(errors);
  const std::string lines(text.begin(), text.end());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), static_cast<ptrdiff_t>(failed.size())) << lines;
  for (const std::string& name : failed) EXPECT_NE(lines.find(name + ": damaged data"), std::string::npos) << lines;
}

INSTANTIATE_TEST_SUITE_P(Archives, MountSilentDamageTest, testing::ValuesIn(kSilentDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// A file over 1 MiB is checked once all its blocks were decoded: its first pages are served
// while the damage in its last block is not read yet, the read that reaches the damage fails,
// and from then on every read of it fails, of pages served before too (the kernel's copy of
// them is dropped).
TEST(MountTest, LargeFileFailsEveryReadOnceItsCheckFails) {
  SKIP_WITHOUT_FUSE();
  MountScratch scratch;
  const Bytes big = RandomBytes(kSeed + 90, 3 * 1048576 + 500000);  // stored blocks, the last one partial
  const Bytes small = TextLikeBytes(kSeed + 91, 20000);
  FixtureArchive fixture;
  fixture.Method(BlockMethod::kFast).Add("big.bin", big).Add("small.txt", small);
  const std::string archive = scratch.Join("a.kvx");
  fixture.Write(archive);
  const BlockRange damaged = DamageBlock(archive, 0, 3, BlockDamage::kData);
  const pid_t server = MountInForeground(scratch, {archive}, scratch.Join("errors"));
  ASSERT_GT(server, 0);
  const std::string path = scratch.mountpoint() + "/big.bin";
  Bytes read;
  ASSERT_EQ(ReadAt(path, 0, 8192, &read), 0);
  EXPECT_EQ(read, Bytes(big.begin(), big.begin() + 8192));
  EXPECT_EQ(ReadThrough(path, &read), EIO);
  EXPECT_LE(read.size(), damaged.output_start);
  EXPECT_TRUE(std::equal(read.begin(), read.end(), big.begin()));
  EXPECT_TRUE(WaitFor([&] { return ReadAt(path, 0, 8192, &read) == EIO; })) << "the first pages are still served";
  EXPECT_EQ(ReadWholeFile(scratch.mountpoint() + "/small.txt"), small);
  EXPECT_EQ(InterruptMount(server), 0);
}

struct RefusalCase {
  const char* name;
  const char* password_env;  // value of the variable; nullptr: no password given
  bool encrypt_directory;
  const char* archive_bytes;  // replaces the archive when set
  bool missing_mountpoint;
  int status;
};

const RefusalCase kRefusals[] = {
    {"MissingPasswordForDirectory", nullptr, true, nullptr, false, 4},
    {"WrongPasswordForDirectory", "wrong", true, nullptr, false, 4},
    {"MissingPasswordForEntries", nullptr, false, nullptr, false, 4},
    {"WrongPasswordForEntries", "wrong", false, nullptr, false, 4},
    {"NotAnArchive", nullptr, false, "hello, not an archive", false, 3},
    {"MountPointMissing", "right", true, nullptr, true, 5},
};

class MountRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(MountRefusalTest, ExitsWithItsCodeAndMountsNothing) {
  SKIP_WITHOUT_FUSE();
  const RefusalCase& c = GetParam();
  MountScratch scratch;
  const std::string archive = scratch.Join("a.kvx");
  FixtureArchive fixture;
  fixture.Method(BlockMethod::kFast).EncryptEntries().EncryptDirectory(c.encrypt_directory).Password("right");
  fixture.Add("a.txt", TextLikeBytes(kSeed + 50, 10000)).Write(archive);
  if (c.archive_bytes) WriteWholeFile(archive, Bytes(c.archive_bytes, c.archive_bytes + strlen(c.archive_bytes)));
  std::vector<std::string> args = {"mount", archive, c.missing_mountpoint ? scratch.Join("nowhere") : scratch.mountpoint()};
  if (c.password_env) {
    setenv("KVX_TEST_PASSWORD", c.password_env, 1);
    args.insert(args.end(), {"--password-env", "KVX_TEST_PASSWORD"});
  }
  const ToolResult result = RunKvx(args, scratch.path());
  unsetenv("KVX_TEST_PASSWORD");
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_FALSE(result.err.empty());
  EXPECT_FALSE(IsMounted(scratch.mountpoint()));
}

INSTANTIATE_TEST_SUITE_P(Cases, MountRefusalTest, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MountTest, PasswordFromADescriptor) {
  SKIP_WITHOUT_FUSE();
  MountScratch scratch;
  const Bytes data = TextLikeBytes(kSeed + 60, 20000);
  FixtureArchive fixture;
  fixture.Method(BlockMethod::kFast).EncryptEntries().EncryptDirectory().Password("from a pipe");
  fixture.Add("a.txt", data).Write(scratch.Join("a.kvx"));
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const std::string line = "from a pipe\nnot part of it\n";
  ASSERT_EQ(write(pipe_fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  close(pipe_fds[1]);
  const ToolResult mounted = RunKvx({"mount", "a.kvx", scratch.mountpoint(), "--password-fd",
                                     std::to_string(pipe_fds[0])},
                                    scratch.path());
  close(pipe_fds[0]);
  ASSERT_EQ(mounted.status, 0) << mounted.err;
  EXPECT_EQ(ReadWholeFile(scratch.mountpoint() + "/a.txt"), data);
  Unmount(scratch);
}

TEST(MountTest, ForegroundMountEndsCleanlyOnInterrupt) {
  SKIP_WITHOUT_FUSE();
  MountScratch scratch;
  const Bytes data = TextLikeBytes(kSeed + 70, 5000);
  FixtureArchive().Method(BlockMethod::kFast).Add("a.txt", data).Write(scratch.Join("a.kvx"));
  const pid_t server = MountInForeground(scratch, {scratch.Join("a.kvx")}, scratch.Join("errors"));
  ASSERT_GT(server, 0);
  EXPECT_EQ(ReadWholeFile(scratch.mountpoint() + "/a.txt"), data);
  EXPECT_EQ(InterruptMount(server), 0);
  EXPECT_FALSE(IsMounted(scratch.mountpoint()));
}

}  // namespace
}  // namespace kvx::test
