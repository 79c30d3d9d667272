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
// One option byte (engine_options: the password bits), then an archive, damaged as the
// fuzzer likes: salvaged into memory and as a forecast, both checked against the report.
int FuzzSalvage(const uint8_t* data, size_t size);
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
#ifdef KVX_HAVE_PLUGIN
// A host's calls on an archive through the plugin's exported functions: an operation count
// (at most host_script::kMaxOperations), that many two-byte operations, then the archive.
int FuzzHost(const uint8_t* data, size_t size);
// An operation is a call byte (the call in bits 0-2, the handle slot in bit 3) and an argument
// byte whose bits each call reads as described here.
namespace host_script {
inline constexpr uint8_t kMaxOperations = 64;
enum Call : uint8_t {
  kOpen,          // bit 0: OpenArchiveW; bit 1: extraction mode. An open slot is closed first.
  kReadHeader,    // argument % 3: ReadHeader, ReadHeaderEx, ReadHeaderExW
  kProcess,       // bits 0-1 % 3: skip, test, extract; bit 2: ProcessFileW; bits 3-4: the
                  // destination (kFullName, kFolderAndName, else none)
  kSetProgress,   // bits 0-1: kForSlot, kForNull, kForMinusOne, kForClosed; bit 2: the wide
                  // procedure; bits 3-6: the report answered with a stop (0: none,
                  // kNoProcedure: none given); bit 7: every later report answered with a stop
  kClose,
  kClosedHandle,  // a handle no archive is open under (bits 2-3: null, -1, else the last one
                  // closed) given to bits 0-1: ReadHeaderExW, ProcessFile test, skip, Close
  kCanHandle,     // bit 0: CanYouHandleThisFileW
  kHostLoop,      // the host's loop to the end of the listing: bits 0-1 the header call as for
                  // kReadHeader, bit 2 ProcessFileW, bits 3-4 % 3 one operation for every row
                  // (3: skip, test, extract in turn)
};
inline constexpr uint8_t kCallMask = 0x7;
inline constexpr uint8_t kSlotBit = 1 << 3;
inline constexpr uint8_t kFullName = 0;
inline constexpr uint8_t kFolderAndName = 1;
inline constexpr uint8_t kForSlot = 0, kForNull = 1, kForMinusOne = 2, kForClosed = 3;
inline constexpr uint8_t kNoProcedure = 15;
}  // namespace host_script
#endif
#ifdef KVX_HAVE_SEVENZIP
// One option byte (seven_zip_options), then the bytes of the stream 7-Zip hands over: opened
// and listed through the 7-Zip handler, its items tested or extracted into memory.
int FuzzSevenZip(const uint8_t* data, size_t size);
namespace seven_zip_options {
inline constexpr uint8_t kExtract = 1 << 0;             // extract into memory; else test
inline constexpr uint8_t kPassword = 1 << 1;            // the callbacks answer "fuzz" when asked
inline constexpr int kCancelShift = 2;                  // 1-3: 7-Zip cancels at that report
inline constexpr uint8_t kEveryOtherReversed = 1 << 4;  // every other item, asked backwards
inline constexpr uint8_t kReadsInPieces = 1 << 5;       // a few bytes per read of the stream
inline constexpr uint8_t kAfterOtherBytes = 1 << 6;     // the stream stands kOtherBytes in
inline constexpr size_t kOtherBytes = 3;
}  // namespace seven_zip_options
#endif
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
