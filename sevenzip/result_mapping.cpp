#include "sevenzip/result_mapping.h"

namespace kvx::sevenzip {

OpenVerdict OpenResult(const Status& status, HRESULT stream_failure) {
  using F = DirectoryFailure;
  if (status.ok()) return {S_OK, 0};
  // The host's stream failed (a cancelled read, a system error): its answer goes back.
  if (stream_failure != S_OK) return {stream_failure, 0};
  switch (status.directory) {
    case F::kNone:
      return {S_OK, 0};
    case F::kOutOfMemory:
      return {E_OUTOFMEMORY, 0};
    case F::kCannotOpen:
    case F::kCannotRead:
      return {E_FAIL, 0};
    // Not this format: 7-Zip tries the others.
    case F::kNoArchive:
    case F::kUnknownHead:
    // Locked: after a password was asked for, 7-Zip says it may be wrong.
    case F::kNoPassword:
    case F::kWrongKey:
      return {S_FALSE, 0};
    // A KVX archive cut short: opened, with no items, and 7-Zip's "unexpected end".
    case F::kTruncatedDirectory:
    case F::kNoDirectoryAtLocator:
      return {S_OK, kFlagUnexpectedEnd};
    // A KVX archive whose directory is damaged: opened, with no items, "headers error".
    case F::kBadBlockSize:
    case F::kSizeBeyondLimits:
    case F::kDirectoryCrcMismatch:
    case F::kBadCompressedDirectory:
    case F::kTooManyEntries:
    case F::kNamesOutOfBounds:
      return {S_OK, kFlagHeadersError};
  }
  return {S_FALSE, 0};
}

int32_t OperationResult(const Status& outcome, bool key_unconfirmed) {
  switch (outcome.code) {
    case StatusCode::kOk:
      return kResultOk;
    case StatusCode::kCrcMismatch:
      return key_unconfirmed ? kResultWrongPassword : kResultCrcError;
    case StatusCode::kCorrupt:
      if (key_unconfirmed) return kResultWrongPassword;
      return outcome.block == BlockError::kTruncated ? kResultUnexpectedEnd : kResultDataError;
    case StatusCode::kReadError:  // the archive ends before the entry's data do
      return kResultUnexpectedEnd;
    case StatusCode::kRefusedName:  // a name that would leave the destination
      return kResultHeadersError;
    case StatusCode::kDirectoryUnusable:
      return kResultHeadersError;
    case StatusCode::kWriteError:
    case StatusCode::kCancelled:
      return kResultUnavailable;  // not reported: the walk ends (WalkEndingResult)
  }
  return kResultDataError;
}

HRESULT WalkEndingResult(const Status& outcome, HRESULT host_failure) {
  if (host_failure != S_OK) return host_failure;
  switch (outcome.code) {
    case StatusCode::kCancelled:
      return E_ABORT;
    case StatusCode::kWriteError:
      return E_FAIL;
    default:
      return S_OK;
  }
}

}  // namespace kvx::sevenzip
