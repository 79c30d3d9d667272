#include "plugin/result_mapping.h"

#include "plugin/wcx_api.h"

namespace kvx::plugin {

int ProcessFileResult(const RequestOutcome& outcome) {
  if (!outcome.reached) return outcome.stop_requested ? wcx::kAborted : wcx::kBadArchive;
  switch (outcome.entry.result) {
    case EntryResult::kCancelled:
      return wcx::kAborted;
    case EntryResult::kRefusedName:
      return wcx::kCreateError;
    case EntryResult::kWriteError:
      return wcx::kWriteError;
    case EntryResult::kCrcMismatch:
    case EntryResult::kCorrupt:
    case EntryResult::kReadError:
      return outcome.stop_requested ? wcx::kAborted : wcx::kBadData;
    case EntryResult::kOk:
      break;
  }
  if (outcome.cannot_create) return wcx::kCreateError;
  if (outcome.not_placed) return wcx::kWriteError;
  // A stop asked for in the entry's last report: the entry is whole, the host wanted out.
  return outcome.stop_requested ? wcx::kAborted : wcx::kSuccess;
}

}  // namespace kvx::plugin
