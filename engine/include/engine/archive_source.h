// Where an archive's bytes come from. The engine reads an archive through a source: a file
// named by a path (what the path Open makes), or a seekable stream its owner supplies, for a
// frontend whose host hands it a stream rather than a path (7-Zip's handler). The directory
// reader, the self-extractor locator and the walks read through what the source opens.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/qov_stream.h"

namespace kvx {

// One reader of a source's bytes: reads and seeks like any stream (its own position), and
// knows how many bytes there are. Writes take nothing.
class SourceStream : public QovStream {
 public:
  uint32_t Write(const void*, uint32_t) override { return 0; }
  virtual uint64_t GetSize() = 0;
};

class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  // A new reader of the bytes, standing at position 0; null when they cannot be read, with
  // the system's reason in *system_error (0 when it cannot tell).
  virtual std::unique_ptr<SourceStream> OpenStream(int* system_error) = 0;
  // The file's 8-bit path, for readers that open the file on their own (the random-access
  // reader through DataLayout); empty for other sources.
  virtual std::string Path() const { return {}; }
};

// A file, by its 8-bit path or by a UTF-16 one (opened through the system's wide calls, on
// Windows past MAX_PATH).
std::shared_ptr<ArchiveSource> FileSource(const std::string& path);
std::shared_ptr<ArchiveSource> FileSource(const std::u16string& path);

}  // namespace kvx
