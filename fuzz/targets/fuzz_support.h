// What the fuzz targets share: a failed property aborts with its location (the fuzzer and
// the regression replay both see the abort), a private scratch directory per process (the
// engine reads archives from files), and a reader that takes option bytes off an input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvx::fuzz {

[[noreturn]] void PropertyFailed(const char* file, int line, const char* condition);

#define KVX_FUZZ_CHECK(condition)                                                  \
  do {                                                                             \
    if (!(condition)) ::kvx::fuzz::PropertyFailed(__FILE__, __LINE__, #condition); \
  } while (0)

// The largest single allocation any input may cause: the replay test enforces it
// (tests/regression/allocation_limit.cpp), the fuzzers' malloc limit is above it.
inline constexpr size_t kLargestAllocation = size_t{256} << 20;

// A few bytes of coded data may stand for a megabyte of output, legitimately, so the targets
// only list an archive whose entries claim more than this in all: extracting it would measure
// the disk, not the code under test, and run into the time limit.
inline constexpr uint64_t kExtractionBudget = uint64_t{32} << 20;

// The process's own directory under the system temporary directory, created on first use
// and removed when the process exits normally.
const std::string& ScratchRoot();
// ScratchRoot() joined with a relative name.
std::string ScratchPath(const std::string& name);
// Writes the bytes to ScratchPath(name), replacing the file, and returns that path.
std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size);
// Removes a tree under the scratch root (read-only files included) and creates it empty.
void ResetScratchDirectory(const std::string& name);

// CRC-32 (reflected, polynomial 0xEDB88320) computed bit by bit: the oracle the targets
// compare the library's results with, deliberately sharing no code with it.
uint32_t BitwiseCrc32(const uint8_t* data, size_t size, uint32_t crc = 0);

// Takes option bytes off the front of an input; past the end every byte reads as 0.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }
  uint32_t Le32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(Byte()) << (8 * i);
    return value;
  }
  // The bytes not taken yet.
  const uint8_t* rest() const { return data_ + offset_; }
  size_t rest_size() const { return size_ - offset_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

}  // namespace kvx::fuzz
