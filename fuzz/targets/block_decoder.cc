// Decodes one data block placed in the decoder's input buffer exactly as the entry decoder
// leaves it there. The control byte in front of the block chooses a progress report at which
// the listener frees the work buffers, as a cancel from the owner's progress callback does:
// the decoder must stop without touching them (the sanitizer sees any later access).
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/block_decoder.h"
#include "codec/block_format.h"
#include "targets/fuzz_support.h"
#include "targets/fuzz_targets.h"

namespace kvx::fuzz {
namespace {

constexpr uint8_t kLastReleasePoint = 3;

class CheckingListener : public BlockProgressListener {
 public:
  CheckingListener(WorkBuffers& buffers, uint32_t n, uint32_t release_at)
      : buffers_(buffers), n_(n), release_at_(release_at) {}

  bool OnBlockProgress(uint64_t block_progress) override {
    KVX_FUZZ_CHECK(!released_);  // no report after the decoder was told to stop
    KVX_FUZZ_CHECK(block_progress >= last_ && block_progress <= n_);
    last_ = block_progress;
    if (++reports_ == release_at_) {
      buffers_.Free();
      released_ = true;
      return false;
    }
    return true;
  }
  bool released() const { return released_; }

 private:
  WorkBuffers& buffers_;
  uint64_t n_;
  uint32_t release_at_;
  uint32_t reports_ = 0;
  uint64_t last_ = 0;
  bool released_ = false;
};

struct Decoder {
  Decoder() { KVX_FUZZ_CHECK(buffers.Allocate()); }
  WorkBuffers buffers;
  BlockDecoder blocks;
  std::vector<uint8_t> first = std::vector<uint8_t>(block::kMaxOutputLength);
  std::vector<uint8_t> second = std::vector<uint8_t>(block::kMaxOutputLength);
};

// Places the block in the input buffer; coded streams that the input does not hold to the
// length the header claims are completed with zeros, as far as the buffer goes.
void LoadBlock(WorkBuffers& buffers, const uint8_t* block, size_t size) {
  const size_t taken = std::min(size, WorkBuffers::kInputBlockBytes);
  uint8_t* input = buffers.InputBlockBuffer.get();
  std::memcpy(input, block, taken);
  size_t claimed = block::kCodedFlagsHeaderBytes;
  CodedBlockHeader header;
  if (taken >= block::kCodedFlagsHeaderBytes && header.Parse(input) == BlockError::kNone)
    claimed = header.HeaderBytes + uint64_t{header.StreamBytes()};
  if (claimed > taken) std::memset(input + taken, 0, claimed - taken);
}

}  // namespace

int FuzzBlockDecoder(const uint8_t* data, size_t size) {
  static Decoder* decoder = new Decoder;  // 8 MiB of buffers and tables, kept between runs
  InputReader input(data, size);
  const uint8_t control = input.Byte();
  const uint32_t release_at = control <= kLastReleasePoint ? control : 0;  // 0: never

  LoadBlock(decoder->buffers, input.rest(), input.rest_size());
  CodedBlockHeader header;
  const BlockError header_error = header.Parse(decoder->buffers.InputBlockBuffer.get());

  CheckingListener listener(decoder->buffers, header.TransformLength, release_at);
  uint32_t produced = 0;
  const BlockError error = decoder->blocks.TryDecodeBlock(decoder->buffers, decoder->first.data(),
                                                          listener, produced);
  if (listener.released()) {
    KVX_FUZZ_CHECK(error == BlockError::kBuffersReleased);
    KVX_FUZZ_CHECK(decoder->buffers.Allocate());
    return 0;
  }
  KVX_FUZZ_CHECK(error != BlockError::kBuffersReleased);
  if (header_error != BlockError::kNone) KVX_FUZZ_CHECK(error == header_error);
  if (error != BlockError::kNone) {
    KVX_FUZZ_CHECK(produced == 0);
    return 0;
  }
  KVX_FUZZ_CHECK(produced == header.OutputLength);

  // A block decodes the same way every time: nothing carries over from the block before.
  CheckingListener again(decoder->buffers, header.TransformLength, 0);
  uint32_t produced_again = 0;
  KVX_FUZZ_CHECK(decoder->blocks.TryDecodeBlock(decoder->buffers, decoder->second.data(), again,
                                                produced_again) == BlockError::kNone);
  KVX_FUZZ_CHECK(produced_again == produced);
  KVX_FUZZ_CHECK(std::equal(decoder->first.begin(), decoder->first.begin() + produced,
                            decoder->second.begin()));
  return 0;
}

}  // namespace kvx::fuzz
