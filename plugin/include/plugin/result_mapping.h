// The one place where the way an opening or a request ended becomes the host's result code.
#pragma once

#include "engine/status.h"

namespace kvx::plugin {

// What happened to the one entry a ProcessFile call asked for.
struct RequestOutcome {
  bool reached = false;         // the walk handed the entry over; false: the archive failed first
  Status entry;           // how its decoding ended
  bool cannot_create = false;   // its file or folder could not be created
  bool not_placed = false;      // the written file could not be moved over its target
  bool stop_requested = false;  // the host answered 0 to a progress report
};

int ProcessFileResult(const RequestOutcome& outcome);
// Why a directory could not be read: the file itself (15), no archive in it at all (14:
// neither a head at its start nor a self-extractor block), a damaged archive (13), or no
// memory for reading it (11).
int OpenArchiveResult(const Status& status, bool has_self_extractor_block);

}  // namespace kvx::plugin
