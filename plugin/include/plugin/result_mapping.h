// The one place where the way an extraction ended becomes the host's result code.
#pragma once

#include "engine/entry_sink.h"

namespace kvx::plugin {

struct ExtractionOutcome {
  enum class End {
    kDone,            // the engine's extraction returned success
    kNoBuffers,       // the work buffers could not be allocated
    kNoArchiveInExe,  // an "exe" file without a locatable archive
    kEngineFailed,    // the engine's extraction returned failure
    kException,       // an exception ended the extraction
  };
  End end = End::kDone;
  int exception_code = 0;       // the QovException code, 0 for any other exception
  bool stop_requested = false;  // the host answered 0 to a progress report
  bool crc_failed = false;      // an entry the host asked for failed its CRC check
  bool cannot_create = false;   // an output file or directory could not be created
  bool move_failed = false;     // a written file could not be moved to its destination
};

// Adds what happened to one entry's data. In the one pass of a solid archive a failure ends
// the pass as a failed extraction; for one entry of a non-solid archive it keeps its kind.
void NoteEntryOutcome(const EntryOutcome& entry, bool solid, ExtractionOutcome* outcome);

// ProcessFile on a non-solid archive. host_stopped_at_end: the host answered 0 to the final
// progress report after a completed extraction.
int ProcessFileResult(const ExtractionOutcome& outcome, bool host_stopped_at_end);
// The deferred extraction of a solid archive in CloseArchive.
int CloseArchiveResult(const ExtractionOutcome& outcome);

}  // namespace kvx::plugin
