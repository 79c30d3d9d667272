#include "engine/failure_text.h"

#include "io/output_file.h"

namespace kvx {

const char* BlockErrorText(BlockError error) {
  switch (error) {
    case BlockError::kNone: return "no error";
    case BlockError::kUnknownMagic: return "unknown block type";
    case BlockError::kLengthOverCapacity: return "block larger than the decoder's buffers";
    case BlockError::kPrimaryIndexOutOfRange: return "transform start index out of range";
    case BlockError::kRunPastEnd: return "symbol run past the end of the block";
    case BlockError::kSymbolStreamOverrun: return "symbol stream overrun";
    case BlockError::kLiteralCountPastEnd: return "literal run past the end of the output";
    case BlockError::kLiteralsExhausted: return "more literals used than the block holds";
    case BlockError::kMatchPastEnd: return "match past the end of the output";
    case BlockError::kMatchReferenceOutOfRange: return "match reference beyond the output";
    case BlockError::kBuffersReleased: return "stopped";
    case BlockError::kTruncated: return "truncated data";
    case BlockError::kBlockPastEntryEnd: return "block longer than the entry";
  }
  return "corrupt data";
}

std::string EntryOutcomeText(const EntryOutcome& outcome) {
  switch (outcome.result) {
    case EntryResult::kOk: return "OK";
    case EntryResult::kCrcMismatch: return "CRC mismatch";
    case EntryResult::kCorrupt:
      if (outcome.reason == BlockError::kTruncated) return BlockErrorText(outcome.reason);
      return std::string("corrupt data: ") + BlockErrorText(outcome.reason);
    case EntryResult::kReadError: return "cannot read the archive";
    case EntryResult::kWriteError:
      return outcome.system_error == 0 ? "write error"
                                       : "write error: " + OutputErrorText(outcome.system_error);
    case EntryResult::kRefusedName: return "unsafe name refused (it leads outside the output directory)";
    case EntryResult::kCancelled: return "interrupted";
  }
  return "failed";
}

}  // namespace kvx
