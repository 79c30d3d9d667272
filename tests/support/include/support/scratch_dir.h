// Test helpers shared by every suite: a private scratch directory, whole-file reads and
// writes, seeded random data, and the folder of archives made by the Linux writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kvx::test {

// A fresh, empty directory removed with everything in it when the object dies. path() ends
// without a separator and uses the platform's native separator.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const;  // path() + separator + name

 private:
  std::string path_;
};

// A test's path, UTF-8 text, as the file system names it: through UTF-16 on Windows, so a name
// outside the ANSI code page is the name itself; the bytes as they are on Linux. The whole-file
// reads and writes take their paths so.
std::filesystem::path PathOf(const std::string& path);

std::vector<uint8_t> ReadWholeFile(const std::string& path);  // empty when missing
void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool FileExistsOnDisk(const std::string& path);

// Deterministic data: every caller passes a seed, and failures print it.
std::vector<uint8_t> RandomBytes(uint32_t seed, size_t size);
std::vector<uint8_t> TextLikeBytes(uint32_t seed, size_t size);  // compressible, word-like

// A path from the build (a Unix path when the Windows tests run under wine) in a form this
// platform opens: /a/b becomes Z:\a\b under Windows, anything else is returned unchanged.
std::string HostPath(std::string path);

// The folder named by KVX_FIXTURES (archives from the Linux writer), in a form this platform
// opens: a Unix path becomes Z:\... under Windows. Empty when unset.
std::string FixturesDir();

// The bytes a fixture manifest spells in hex (its stored names, exactly as written).
std::string BytesFromHex(const std::string& hex);

}  // namespace kvx::test
