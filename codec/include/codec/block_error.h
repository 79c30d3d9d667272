// Why a coded block cannot be decoded. Every reason ends decoding with QovException code 5;
// the stages return these so each check can be tested by name.
#pragma once

#include <cstdint>

namespace kvx {

enum class BlockError : uint8_t {
  kNone,
  kUnknownMagic,             // not a coded block
  kLengthOverCapacity,       // OutputLength, n or the coded streams exceed the work buffers
  kPrimaryIndexOutOfRange,   // PrimaryIndex not below n
  kRunPastEnd,               // a run would write past n
  kSymbolStreamOverrun,      // empty runs keep coming long after the symbol stream ended
  kLiteralCountPastEnd,      // literals would write past OutputLength
  kLiteralsExhausted,        // more literals asked for than the literal stream holds
  kMatchPastEnd,             // a match would write past OutputLength
  kMatchReferenceOutOfRange, // a match source below 0 or not below the current position
  kBuffersReleased,          // the progress callback released the work buffers
};

}  // namespace kvx
