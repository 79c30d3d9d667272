#include "engine/failure_text.h"

#include "io/output_file.h"
#include "platform/file_system.h"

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
    case BlockError::kStreamNotConsumed: return "coded stream not used to its stated size";
    case BlockError::kLiteralsLeftOver: return "literals left over after the last match";
  }
  return "corrupt data";
}

namespace {

const char* DirectoryFailureWords(DirectoryFailure failure) {
  switch (failure) {
    case DirectoryFailure::kNone: return "no error";
    case DirectoryFailure::kCannotOpen: return "cannot open the file";
    case DirectoryFailure::kCannotRead: return "cannot read the file";
    case DirectoryFailure::kNoArchive: return "not a KVX archive";
    case DirectoryFailure::kUnknownHead: return "unknown kind of KVX archive";
    case DirectoryFailure::kNoDirectoryAtLocator: return "no directory where the archive says it is";
    case DirectoryFailure::kTruncatedDirectory: return "directory truncated";
    case DirectoryFailure::kBadBlockSize: return "directory block too small for its contents";
    case DirectoryFailure::kSizeBeyondLimits: return "directory size beyond limits";
    case DirectoryFailure::kNoPassword: return "the directory is encrypted and no password was given";
    case DirectoryFailure::kWrongKey: return "wrong password";
    case DirectoryFailure::kDirectoryCrcMismatch: return "directory CRC mismatch";
    case DirectoryFailure::kBadCompressedDirectory: return "compressed directory does not decode";
    case DirectoryFailure::kTooManyEntries: return "more entries than the directory holds";
    case DirectoryFailure::kNamesOutOfBounds: return "entry names run past the directory";
    case DirectoryFailure::kOutOfMemory: return "not enough memory for the directory";
  }
  return "cannot read the directory";
}

}  // namespace

std::string DirectoryFailureText(DirectoryFailure failure, int system_error) {
  std::string text = DirectoryFailureWords(failure);
  if (system_error != 0) text += ": " + platform::ErrorText(system_error);
  return text;
}

std::string StatusText(const Status& outcome) {
  switch (outcome.code) {
    case StatusCode::kOk: return "OK";
    case StatusCode::kCrcMismatch: return "CRC mismatch";
    case StatusCode::kCorrupt:
      if (outcome.block == BlockError::kTruncated) return BlockErrorText(outcome.block);
      return std::string("corrupt data: ") + BlockErrorText(outcome.block);
    case StatusCode::kReadError: return "cannot read the archive";
    case StatusCode::kWriteError:
      return outcome.system_error == 0 ? "write error"
                                       : "write error: " + OutputErrorText(outcome.system_error);
    case StatusCode::kRefusedName: return "unsafe name refused (it leads outside the output directory)";
    case StatusCode::kCancelled: return "interrupted";
    case StatusCode::kDirectoryUnusable:
      return DirectoryFailureText(outcome.directory, outcome.system_error);
  }
  return "failed";
}

}  // namespace kvx
