// `--salvage` on an archive whose directory cannot be read at all: the file is scanned for
// streams of data blocks, and each is written as recovered-<archive offset>.bin in the
// output directory, its damaged blocks zero-filled. Names and entry boundaries went with the
// directory; the streams are what the blocks still hold.
#pragma once

#include <string>

#include "cli/archive_session.h"
#include "cli/commands.h"
#include "cli/outcome.h"

namespace kvx::cli {

struct ScanTarget {
  const std::string* output_directory = nullptr;  // nullptr: a forecast, nothing is written
  ExistingFiles existing = ExistingFiles::kRefuse;
  std::string report;  // where the JSON report goes; empty: none
};

// Runs after Open failed with directory_unreadable(). Prints a line per stream and the sums;
// kEntryFailed when anything was found (the directory is lost whatever else came back),
// kArchiveUnusable when nothing was.
Outcome RecoverByScanning(ArchiveSession& session, const ScanTarget& target);

}  // namespace kvx::cli
