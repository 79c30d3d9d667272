// Decodes the coded blocks of one block stream on worker threads. The caller's thread reads
// (and deciphers) the blocks in stream order through a read function and takes their outputs
// back in the same order, so output, checksums and errors come out as from one thread. Each
// worker has its own stage buffers and model tables; each block in flight has its own input
// and output buffer, so memory is bounded by the thread count, whatever the stream's size.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/block_error.h"

namespace kvx {

class ParallelBlockDecoder {
 public:
  // Reads exactly count bytes of the block stream into buffer; throws QovException when it
  // cannot.
  using ReadFunction = std::function<void(uint8_t* buffer, uint32_t count)>;

  explicit ParallelBlockDecoder(int threads);
  ~ParallelBlockDecoder();  // abandons the blocks in flight and joins the workers
  ParallelBlockDecoder(const ParallelBlockDecoder&) = delete;
  ParallelBlockDecoder& operator=(const ParallelBlockDecoder&) = delete;

  int threads() const { return threads_; }

  // Allocates the buffers and starts the workers on first use; false when memory is short
  // (nothing is kept then).
  bool Ready();

  // Drops every block read ahead, after the workers finished those they hold: a new block
  // stream starts with the next call of Next.
  void Restart();

  // The output of the next block in stream order; *output stays valid until the next call
  // of Next or Restart. Blocks are read ahead only while those read so far produce fewer
  // than `needed` bytes from this block on, so no byte beyond them is read. A block that
  // cannot be read or decoded throws its QovException when its turn comes (code 5 for a
  // corrupt block), after all blocks before it were handed out. With `damage`, a block that
  // was read whole but does not decode is stepped over instead: its OutputLength of zeros
  // comes out and *damage says why.
  uint32_t Next(const ReadFunction& read, uint64_t needed, const uint8_t** output,
                BlockError* damage = nullptr);

 private:
  enum class SlotState : uint8_t { kFree, kQueued, kDecoding, kDone };
  struct Slot;
  struct Worker;

  bool CanReadAhead() const;
  void ReadAhead(const ReadFunction& read);  // one block into the slot after the last
  void WorkerLoop(Worker* worker);
  void ReleaseHandedOut();

  const int threads_;
  std::vector<std::unique_ptr<Slot>> slots_;  // a ring in stream order from head_
  std::vector<std::unique_ptr<Worker>> workers_;
  size_t head_ = 0;       // oldest block in flight (or handed out)
  size_t in_flight_ = 0;  // blocks read and not yet released, the handed-out one included
  bool handed_out_ = false;
  bool read_stopped_ = false;  // a block failed to read: nothing after it is read
  uint64_t read_output_ = 0;   // output bytes of every block read in this stream
  uint64_t handed_output_ = 0; // output bytes of the blocks handed out before the current one
  uint64_t read_limit_ = 0;    // blocks are read while read_output_ is below this

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable block_done_;
  std::deque<size_t> queue_;   // slots waiting for a worker, oldest first
  size_t decoding_ = 0;        // slots a worker is decoding
  bool stop_ = false;
  std::atomic<bool> abandon_{false};  // workers stop their block early
};

}  // namespace kvx
