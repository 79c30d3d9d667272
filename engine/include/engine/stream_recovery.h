// What a file still holds when no directory can be read: the file is scanned for streams of
// data blocks (each block decoding exactly to its stated length and followed by another),
// and each stream's output is handed out whole, its damaged blocks zero-filled. Names, sizes
// and entry boundaries are the directory's and are lost with it; a stream is the entries'
// data end to end as the blocks hold them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/salvage_report.h"
#include "io/qov_stream.h"

namespace kvx {

struct RecoveredStream {
  uint64_t archive_from = 0;  // its first block, from the archive's start
  uint64_t archive_to = 0;    // after its last block
  uint64_t size = 0;          // bytes it produces, lost ones included
  bool enciphered = false;    // found under the key rather than in the clear
  std::vector<LostRange> lost;  // damaged blocks inside it, in stream offsets
  bool written = true;          // false when its output failed

  uint64_t BytesLost() const;
};

struct StreamScanReport {
  std::vector<RecoveredStream> streams;  // in archive order
};

// Where the streams go.
class StreamOutput {
 public:
  // The output of the stream found at `archive_from`; nullptr only checks it.
  virtual QovStream* Begin(uint64_t archive_from) = 0;
  // The stream ended (its output complete); false when it could not be put in place.
  virtual bool End(const RecoveredStream& stream) = 0;

 protected:
  ~StreamOutput() = default;
};

struct StreamScanOptions {
  uint64_t archive_offset = 0;  // where the archive starts in the file
  // A data area enciphered as a whole (a solid archive) runs under this key: the password,
  // or the default key. Its keystream's origin is looked for near the archive's start.
  std::string key;
  std::function<int(uint64_t done, uint64_t total)> progress;  // 0 stops the scan
};

// Scans `file` in the clear, then under the key; false when stopped or memory is short.
bool RecoverStreams(QovStream& file, uint64_t file_size, const StreamScanOptions& options,
                    StreamOutput& output, StreamScanReport* report);

}  // namespace kvx
