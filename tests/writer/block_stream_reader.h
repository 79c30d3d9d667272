// Decodes a sequence of data blocks with the codec's entry decoding driver, as an archive
// reader would: from memory, until the expected number of bytes came out.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/qov_entry_decoder.h"
#include "io/qov_memory_stream.h"

namespace kvx::test {

class BlockStreamReader : public QovEntryDecoder {
 public:
  BlockStreamReader() { AllocateWorkBuffers(); }

  // Throws QovException as the driver does; *consumed gets the bytes of stream read.
  std::vector<uint8_t> Decode(std::vector<uint8_t> stream, uint64_t size,
                              uint64_t* consumed = nullptr) {
    std::vector<uint8_t> out(size + 1);
    QovMemoryStream input, output;
    input.Attach(stream.data(), static_cast<uint32_t>(stream.size()));
    output.Attach(out.data(), static_cast<uint32_t>(out.size()));
    CopyBlocks(output, input, size);
    if (consumed) *consumed = input.Tell();
    out.resize(static_cast<size_t>(output.Tell()));
    return out;
  }

 private:
  int ReportProgress(uint64_t, uint64_t) override { return 1; }
};

}  // namespace kvx::test
