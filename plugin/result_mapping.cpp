/*
 * Turns engine outcomes into WCX result codes: one entry's extraction result and an archive's open
 * failure.
 */
#include "plugin/result_mapping.h"

#include "plugin/wcx_api.h"

namespace kvx::plugin {

int ProcessFileResult(const RequestOutcome& outcome) {
  // An entry the walk never reached counts as an abort when a stop was asked for, else as a broken
  // archive.
  if (!outcome.reached) return outcome.stop_requested ? wcx::kAborted : wcx::kBadArchive;
  switch (outcome.entry.code) {
    case StatusCode::kCancelled:
      return wcx::kAborted;
    case StatusCode::kRefusedName:
      return wcx::kCreateError;
    case StatusCode::kWriteError:
      return wcx::kWriteError;
    case StatusCode::kCrcMismatch:
    case StatusCode::kCorrupt:
    case StatusCode::kReadError:
      // Damaged or unreadable data while a stop is pending is reported as the abort.
      return outcome.stop_requested ? wcx::kAborted : wcx::kBadData;
    case StatusCode::kDirectoryUnusable:
      return wcx::kBadArchive;
    case StatusCode::kOk:
      break;
  }
  // The entry decoded cleanly, yet its file could not be created or put in place.
  if (outcome.cannot_create) return wcx::kCreateError;
  if (outcome.not_placed) return wcx::kWriteError;
  // A stop asked for in the entry's last report: the entry is whole, the host wanted out.
  return outcome.stop_requested ? wcx::kAborted : wcx::kSuccess;
}

int OpenArchiveResult(const Status& status, bool has_self_extractor_block) {
  if (status.directory == DirectoryFailure::kOutOfMemory) return wcx::kNoMemory;
  if (IsUnreadable(status.directory)) return wcx::kOpenError;
  // A file that is no archive but carries a self-extractor block is reported as a broken archive,
  // not an unknown format.
  if (IsNotAnArchive(status.directory) && !has_self_extractor_block) return wcx::kUnknownFormat;
  return wcx::kBadArchive;
}

}  // namespace kvx::plugin
