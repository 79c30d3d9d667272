#include "sevenzip/stream_source.h"

#include <algorithm>

namespace kvx::sevenzip {

// One reader with a position of its own; every reader of a source shares its stream, which
// is sought only when it does not stand where the read begins.
class StreamSource::Reader : public SourceStream {
 public:
  explicit Reader(StreamSource& source) : source_(source) {}
  uint32_t Read(void* buffer, uint32_t count) override {
    const uint32_t done = source_.ReadAt(position_, buffer, count);
    position_ += done;
    return done;
  }
  int Seek(uint64_t position) override {
    position_ = position;
    return 1;
  }
  uint64_t Tell() override { return position_; }
  uint64_t GetSize() override { return source_.size_; }
  int LastError() const override { return source_.failure_; }

 private:
  StreamSource& source_;
  uint64_t position_ = 0;
};

std::shared_ptr<StreamSource> StreamSource::Create(IInStream* stream, HRESULT* result) {
  uint64_t base = 0;
  uint64_t end = 0;
  *result = stream->Seek(0, kSeekCurrent, &base);
  if (*result == S_OK) *result = stream->Seek(0, kSeekEnd, &end);
  if (*result != S_OK) return nullptr;
  std::shared_ptr<StreamSource> source(new StreamSource(stream, base, end > base ? end - base : 0));
  source->at_ = kUnknown;
  return source;
}

StreamSource::StreamSource(IInStream* stream, uint64_t base, uint64_t size)
    : stream_(stream), base_(base), size_(size) {}

std::unique_ptr<SourceStream> StreamSource::OpenStream(int* /*system_error*/) {
  return std::make_unique<Reader>(*this);
}

uint32_t StreamSource::ReadAt(uint64_t position, void* buffer, uint32_t count) {
  if (failure_ != S_OK || position >= size_) return 0;
  count = static_cast<uint32_t>(std::min<uint64_t>(count, size_ - position));
  if (at_ != position) {
    const HRESULT sought = stream_->Seek(static_cast<int64_t>(base_ + position), kSeekSet, nullptr);
    if (sought != S_OK) {
      failure_ = sought;
      at_ = kUnknown;
      return 0;
    }
    at_ = position;
  }
  // A stream may hand over fewer bytes than asked for before its end: read on until it gives
  // nothing more.
  uint32_t done = 0;
  while (done < count) {
    uint32_t got = 0;
    const HRESULT read = stream_->Read(static_cast<uint8_t*>(buffer) + done, count - done, &got);
    done += got;
    at_ += got;
    if (read != S_OK) {
      failure_ = read;
      at_ = kUnknown;
      break;
    }
    if (got == 0) break;
  }
  return done;
}

}  // namespace kvx::sevenzip
