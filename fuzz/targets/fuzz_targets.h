// The property checks behind the libFuzzer programs (fuzz/<name>_fuzzer.cc) and the
// regression replay (tests/regression). Each takes one input, runs it through one layer,
// aborts when a property does not hold, and returns 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kvx::fuzz {

// The input is a file; the locator's answer is compared with an independent scan.
int FuzzSfxLocator(const uint8_t* data, size_t size);
// The input is an archive; its directory is read without an event handler and with one
// answering 0 to every question, and the two directories are compared.
int FuzzDirectoryReader(const uint8_t* data, size_t size);
// One control byte (1-3: the listener frees the work buffers at that progress report), then
// a data block as the decoder finds it in its input buffer.
int FuzzBlockDecoder(const uint8_t* data, size_t size);
// An operation script, then the coded bytes the range decoder reads.
int FuzzRangeDecoder(const uint8_t* data, size_t size);
// One option byte (engine_options), then an archive: listed and extracted into a scratch
// directory.
int FuzzEngine(const uint8_t* data, size_t size);
namespace engine_options {
inline constexpr uint8_t kPassword = 1 << 0;      // password enabled: encrypted directories open
inline constexpr uint8_t kSeedPassword = 1 << 1;  // with kPasswordText, else the default key
inline constexpr uint8_t kLocate = 1 << 2;        // the archive starts where the locator says
inline constexpr uint8_t kAnswerZero = 1 << 3;    // an event handler answering 0
inline constexpr uint8_t kFlatNames = 1 << 4;     // stored paths dropped
inline constexpr uint8_t kEntryByEntry = 1 << 5;  // non-solid: ExtractEntry for each entry
inline constexpr int kCancelShift = 6;            // 1-3: cancel at that progress report
inline constexpr char kPasswordText[] = "fuzz";
}  // namespace engine_options
#ifdef KVX_HAVE_WRITER
// Writer options (round_trip_options), then data: written as blocks or as an archive,
// decoded back, compared.
int FuzzRoundTrip(const uint8_t* data, size_t size);
// Option bytes in order: method bits, CoderFlags (4 bytes, made encodable), block size unit
// count (0: the largest block), archive bits, entry count.
namespace round_trip_options {
inline constexpr uint8_t kMethodMask = 0x7;          // BlockMethod, modulo 5
inline constexpr uint8_t kNoMatches = 1 << 3;
inline constexpr uint8_t kNoStoredFallback = 1 << 4;
inline constexpr uint8_t kThroughArchive = 1 << 5;   // else blocks decoded from memory
inline constexpr uint32_t kBlockInputUnit = 61;      // odd sizes put block ends anywhere
inline constexpr uint8_t kLayoutMask = 0x3;          // Layout, modulo 3
inline constexpr uint8_t kSolid = 1 << 2;
inline constexpr uint8_t kRawEntries = 1 << 3;
inline constexpr uint8_t kEncryptEntries = 1 << 4;
inline constexpr uint8_t kEncryptDirectory = 1 << 5;
inline constexpr uint8_t kCompressDirectory = 1 << 6;
inline constexpr uint8_t kWithPassword = 1 << 7;
inline constexpr uint32_t kMaxEntries = 4;
}  // namespace round_trip_options
#endif

struct FuzzTarget {
  const char* name;  // also the folder of its seeds and regression inputs
  int (*run)(const uint8_t* data, size_t size);
};

// Every target built here.
std::span<const FuzzTarget> AllTargets();

}  // namespace kvx::fuzz
