// What became of an operation of the engine: an archive's opening or one entry's extraction.
// One type from the check that failed to the user's message: the code says what kind of
// failure, `block` or `directory` which check it was, `system_error` the system's reason when
// the system refused a read or a write, and `entry` the entry it concerns.
#pragma once

#include <cstdint>

#include "codec/block_error.h"
#include "engine/directory_failure.h"

namespace kvx {

enum class StatusCode : uint8_t {
  kOk,
  kCrcMismatch,         // every byte written; the CRC-32 differs from the directory's
  kCorrupt,             // the stored data do not decode; `block` says why
  kReadError,           // the archive could not be read
  kWriteError,          // the output took fewer bytes than given; `system_error` says why
  kRefusedName,         // the sink refused the entry's stored name
  kCancelled,           // the progress report said stop
  kDirectoryUnusable,   // no directory could be read; `directory` names the check
};

struct Status {
  StatusCode code = StatusCode::kOk;
  BlockError block = BlockError::kNone;                  // kCorrupt only
  DirectoryFailure directory = DirectoryFailure::kNone;  // kDirectoryUnusable only
  int system_error = 0;  // the system's code when it refused a read or write, else 0
  int entry = -1;        // the entry concerned; -1 for the archive as a whole

  bool ok() const { return code == StatusCode::kOk; }
  static Status Failed(StatusCode code, int system_error = 0) {
    Status status;
    status.code = code;
    status.system_error = system_error;
    return status;
  }
  static Status Corrupt(BlockError block) {
    Status status = Failed(StatusCode::kCorrupt);
    status.block = block;
    return status;
  }
  static Status Directory(DirectoryFailure failure, int system_error) {
    Status status = Failed(StatusCode::kDirectoryUnusable, system_error);
    status.directory = failure;
    return status;
  }
};

}  // namespace kvx
