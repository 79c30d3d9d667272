// The one place where the way a request ended becomes the host's result code.
#pragma once

#include "engine/entry_sink.h"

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

}  // namespace kvx::plugin
