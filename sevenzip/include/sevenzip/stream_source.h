// The archive's bytes as 7-Zip hands them over: an IInStream (the file itself, the data
// after a program, a stream inside another archive), read by the engine as its source. The
// archive starts where the stream stands when it is handed over.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/archive_source.h"
#include "sevenzip/com_values.h"

namespace kvx::sevenzip {

class StreamSource : public ArchiveSource {
 public:
  // Null when the stream cannot tell its position or size; *result then holds its answer.
  static std::shared_ptr<StreamSource> Create(IInStream* stream, HRESULT* result);

  std::unique_ptr<SourceStream> OpenStream(int* system_error) override;

  // The first failure the stream answered with, S_OK while there was none: a read the user
  // cancelled (E_ABORT) or a system error ends the host's call with it.
  HRESULT failure() const { return failure_; }
  uint64_t size() const { return size_; }  // bytes from the start on

 private:
  class Reader;
  StreamSource(IInStream* stream, uint64_t base, uint64_t size);
  // Reads up to `count` bytes at `position` (from the start); fewer at the end or a failure.
  uint32_t ReadAt(uint64_t position, void* buffer, uint32_t count);

  HostRef<IInStream> stream_;
  uint64_t base_;      // the stream's position where the archive's bytes start
  uint64_t size_;      // bytes from base_ to the stream's end
  uint64_t at_ = 0;    // where the stream stands, from base_; kUnknown after a failed seek
  HRESULT failure_ = S_OK;
  static constexpr uint64_t kUnknown = ~uint64_t{0};
};

}  // namespace kvx::sevenzip
