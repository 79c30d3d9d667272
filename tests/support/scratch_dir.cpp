/*
 * Backs the shared test helpers: unique scratch folders under the system temporary directory,
 * UTF-8 path conversion for the whole-file reads and writes, seeded byte generators, and the
 * mapping of build paths to what a Windows build under wine opens. A ScratchDir must outlive every
 * file a test writes inside it, because its destructor deletes the whole tree.
 */
#include "support/scratch_dir.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace kvx::test {
namespace fs = std::filesystem;

namespace {
#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif
// Shared by every ScratchDir and atomic, so folders made from parallel threads get different
// suffixes even when the random numbers repeat.
std::atomic<uint32_t> scratch_counter{0};
}  // namespace

ScratchDir::ScratchDir() {
  std::random_device entropy;  // only names the directory; test data stay seeded
  // Draws new names until create_directory reports that it made a fresh folder; a name that
  // already exists returns false and the loop tries again.
  for (;;) {
    fs::path candidate = fs::temp_directory_path() /
                         ("kvx-test-" + std::to_string(entropy()) + "-" +
                          std::to_string(scratch_counter++));
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      path_ = candidate.string();
      return;
    }
  }
}

ScratchDir::~ScratchDir() {
  std::error_code error;
  // Read-only files written by tests must not keep the tree alive.
  for (auto it = fs::recursive_directory_iterator(path_, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Adding the owner permissions to each entry lets remove_all delete read-only files and enter
    // folders whose write bit was removed; errors land in error instead of throwing.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::remove_all(path_, error);
}

std::string ScratchDir::Join(const std::string& name) const { return path_ + kSeparator + name; }

// Building the path from a u8string makes std::filesystem read the bytes as UTF-8, so Windows
// converts them to UTF-16 rather than through the ANSI code page.
fs::path PathOf(const std::string& path) { return fs::path(std::u8string(path.begin(), path.end())); }

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool FileExistsOnDisk(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::vector<uint8_t> RandomBytes(uint32_t seed, size_t size) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

// Words are drawn with the seed, and the last word is cut to hit size exactly; with size 6 and
// "archive " drawn first, the result is "archiv".
std::vector<uint8_t> TextLikeBytes(uint32_t seed, size_t size) {
  static const char* const kWords[] = {"the ", "archive ", "block ", "entry ", "data ",
                                       "kvx ", "decode ", "stream\n", "int ", "return ",
                                       "{\n", "}\n", "(", ")", ";\n", "0x1F ", "static "};
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    const char* word = kWords[generator() % std::size(kWords)];
    for (const char* c = word; *c && bytes.size() < size; ++c) bytes.push_back(static_cast<uint8_t>(*c));
  }
  return bytes;
}

std::string HostPath(std::string path) {
#ifdef _WIN32
  // /tmp/x becomes Z:\tmp\x; a relative path or a path already in Windows form passes unchanged.
  if (!path.empty() && path[0] == '/') {
    for (char& c : path) c = c == '/' ? '\\' : c;
    path = "Z:" + path;
  }
#endif
  return path;
}

std::string FixturesDir() {
  const char* dir = std::getenv("KVX_FIXTURES");
  if (dir == nullptr || *dir == '\0') return "";
  return HostPath(dir);
}

std::string BytesFromHex(const std::string& hex) {
  std::string bytes;
  // Takes two hex digits per byte and ignores an odd trailing digit, so "41426" gives "AB".
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace kvx::test
