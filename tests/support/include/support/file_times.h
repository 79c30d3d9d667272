// What a test reads back about a file it made the code under test write.
#pragma once

#include <cstdint>
#include <string>

namespace kvx::test {

// The file's last-write time as a FILETIME value; 0 when it cannot be opened.
uint64_t LastWriteTimeOf(const std::string& path);

}  // namespace kvx::test
