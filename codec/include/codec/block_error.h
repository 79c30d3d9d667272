// Why stored entry data cannot be decoded. Every reason ends decoding with QovException code 5
// and travels inside it; the stages return these so each check can be tested by name, and
// the engine's message table turns each into words.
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
  kBuffersReleased,          // the progress report said stop (or released the buffers)
  kTruncated,                // the stored data end before the entry is complete
  kBlockPastEntryEnd,        // a block produces more bytes than remain of the entry
  // Found only by the exact check of a block that decoded (BlockDecoder::ExactCheck):
  kStreamNotConsumed,        // a coded stream was not read to its stated size, or far past it
  kLiteralsLeftOver,         // the match stage used fewer literals than the stream holds
};

}  // namespace kvx
