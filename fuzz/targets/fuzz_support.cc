#include "targets/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace kvx::fuzz {
namespace fs = std::filesystem;

namespace {

void RemoveTreeQuietly(const fs::path& path) {
  std::error_code error;
  // Extracted entries may be read-only; that must not keep the tree alive.
  for (auto it = fs::recursive_directory_iterator(path, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::remove_all(path, error);
}

std::string CreateScratchRoot() {
  std::random_device entropy;  // names the directory only; no input depends on it
  for (;;) {
    const fs::path candidate =
        fs::temp_directory_path() / ("kvx-fuzz-" + std::to_string(entropy()));
    std::error_code error;
    if (fs::create_directory(candidate, error)) return candidate.string();
  }
}

}  // namespace

void PropertyFailed(const char* file, int line, const char* condition) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, condition);
  std::abort();
}

const std::string& ScratchRoot() {
  // Never destroyed: the exit handler that removes the directory runs after static
  // destructors would have run.
  static const std::string* const root = [] {
    const std::string* path = new std::string(CreateScratchRoot());
    std::atexit([] { RemoveTreeQuietly(ScratchRoot()); });
    return path;
  }();
  return *root;
}

std::string ScratchPath(const std::string& name) { return (fs::path(ScratchRoot()) / name).string(); }

std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = ScratchPath(name);
  // A new file rather than a truncated one: the file system may flush a truncated file
  // that is written again when it is closed, which makes every execution wait on the disk.
  std::error_code error;
  fs::remove(path, error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  KVX_FUZZ_CHECK(out.good());
  return path;
}

void ResetScratchDirectory(const std::string& name) {
  const fs::path path = ScratchPath(name);
  RemoveTreeQuietly(path);
  std::error_code error;
  fs::create_directories(path, error);
  KVX_FUZZ_CHECK(!error);
}

uint32_t BitwiseCrc32(const uint8_t* data, size_t size, uint32_t crc) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace kvx::fuzz
