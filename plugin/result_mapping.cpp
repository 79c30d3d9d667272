#include "plugin/result_mapping.h"

#include "codec/qov_exception.h"
#include "plugin/wcx_api.h"

namespace kvx::plugin {

using End = ExtractionOutcome::End;

void NoteEntryOutcome(const EntryOutcome& entry, bool solid, ExtractionOutcome* outcome) {
  switch (entry.result) {
    case EntryResult::kOk:
      return;
    case EntryResult::kCrcMismatch:
      outcome->crc_failed = true;
      return;
    case EntryResult::kRefusedName:
      if (outcome->end == End::kDone) outcome->end = End::kEngineFailed;
      return;
    case EntryResult::kCorrupt:
    case EntryResult::kReadError:
    case EntryResult::kCancelled:
    case EntryResult::kWriteError:
      if (solid) {
        outcome->end = End::kEngineFailed;
      } else {
        outcome->end = End::kException;
        outcome->exception_code = entry.result == EntryResult::kWriteError
                                      ? QovException::kWriteError
                                      : QovException::kReadError;
      }
      return;
  }
}

int ProcessFileResult(const ExtractionOutcome& outcome, bool host_stopped_at_end) {
  switch (outcome.end) {
    case End::kNoBuffers:
      return wcx::kBadData;
    case End::kNoArchiveInExe:
      return wcx::kUnknownFormat;
    case End::kException:
      if (outcome.stop_requested) return wcx::kAborted;
      if (outcome.cannot_create) return wcx::kCreateError;
      if (outcome.exception_code == QovException::kWriteError) return wcx::kWriteError;
      return wcx::kBadData;
    case End::kEngineFailed:
      return outcome.cannot_create ? wcx::kCreateError : wcx::kBadArchive;
    case End::kDone:
      if (outcome.move_failed) return wcx::kWriteError;
      if (outcome.crc_failed) return wcx::kBadData;
      return host_stopped_at_end ? wcx::kAborted : wcx::kSuccess;
  }
  return wcx::kBadArchive;
}

int CloseArchiveResult(const ExtractionOutcome& outcome) {
  switch (outcome.end) {
    case End::kNoBuffers:
      return wcx::kBadData;
    case End::kNoArchiveInExe:
      return wcx::kUnknownFormat;
    case End::kException:
    case End::kEngineFailed:
      return outcome.cannot_create ? wcx::kCreateError : wcx::kBadArchive;
    case End::kDone:
      if (outcome.cannot_create) return wcx::kCreateError;
      if (outcome.move_failed) return wcx::kWriteError;
      return outcome.crc_failed ? wcx::kBadData : wcx::kSuccess;
  }
  return wcx::kBadArchive;
}

}  // namespace kvx::plugin
