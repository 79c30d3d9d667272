// The one table of words for failures: what the tool prints and what any other frontend may
// show. Short, lower case, no trailing stop.
#pragma once

#include <string>

#include "codec/block_error.h"
#include "engine/directory_failure.h"
#include "engine/status.h"

namespace kvx {

// "match reference beyond the output" and the like.
const char* BlockErrorText(BlockError error);
// "directory CRC mismatch" and the like, with the system's text after a colon when
// `system_error` is not 0.
std::string DirectoryFailureText(DirectoryFailure failure, int system_error = 0);
// The whole reason for a status, the system's text for a write error included.
std::string StatusText(const Status& status);

}  // namespace kvx
