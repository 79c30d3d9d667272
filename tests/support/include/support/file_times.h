// What a test reads back about a file it made the code under test write.
#pragma once

#include <cstdint>
#include <string>

namespace kvx::test {

// The last-write time as a FILETIME value of a file or directory (its path UTF-8 as for
// PathOf); 0 when it cannot be read.
uint64_t LastWriteTimeOf(const std::string& path);

}  // namespace kvx::test
