// Finds where a KVX archive starts inside a self-extracting executable: right after the
// first "KVXS" block, in file order, whose marker lies in the first 1 MiB of the file and
// whose CRC-32 checks out.
#pragma once

#include <cstdint>
#include <string>

#include "engine/archive_source.h"

namespace kvx {

// The archive's start position in the file, or 0 when no valid block was found (also the
// start of a plain archive). A missing or unreadable file gives 0.
int32_t LocateArchiveOffset(const std::string& path);
// The same for a UTF-16 path, opened through the system's wide calls.
int32_t LocateArchiveOffset(const std::u16string& path);
// The same within a source's bytes, read through `input` (left at no particular position).
int32_t LocateArchiveOffset(SourceStream& input);

}  // namespace kvx
