// Shared pieces of the end-to-end tests: archives written into a scratch directory, paths, and
// reads of what the tool extracted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kvx_process.h"
#include "raw_archive_builder.h"
#include "support/scratch_dir.h"

namespace kvx::test {

// The separator the tool shows names with on both systems; Windows takes it in paths too.
inline constexpr char kSep = '/';

// Writes the archive built from the entries into dir under `name`; returns its path.
std::string WriteArchive(const ScratchDir& dir, const std::string& name,
                         const std::vector<TestEntry>& entries, const RawOptions& options);

// Sorted names (relative, '/'-separated, UTF-8 on Windows) of every file and directory under
// root.
std::vector<std::string> TreeOf(const std::string& root);

bool IsReadOnly(const std::string& path);

// "kvx: " + text + "\n": one message line as the tool prints it.
std::string Message(const std::string& text);

}  // namespace kvx::test
