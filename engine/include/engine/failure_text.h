// The one table of words for failures: what the tool prints and what any other frontend may
// show. Short, lower case, no trailing stop.
#pragma once

#include <string>

#include "codec/block_error.h"
#include "engine/entry_sink.h"

namespace kvx {

// "match reference beyond the output" and the like.
const char* BlockErrorText(BlockError error);
// The whole reason for an entry's outcome, the system's text for a write error included.
std::string EntryOutcomeText(const EntryOutcome& outcome);

}  // namespace kvx
