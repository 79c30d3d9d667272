// Encodes data blocks on worker threads and hands them back in the order they came, so the
// archive is the same byte for byte whatever the thread count. Blocks are independent: each
// worker has its own block writer, each block in flight its own input and output buffer, so
// memory is bounded by the thread count (about 14 MB a thread), whatever the input's size.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "writer/block_writer.h"

namespace kvx {

class BlockPipeline {
 public:
  // Receives each finished block, in the order the blocks were submitted, on the thread that
  // called Submit or Drain; what it throws passes out of that call.
  using Sink = std::function<void(std::span<const uint8_t> block)>;

  // threads <= 1 encodes on the calling thread inside Submit.
  BlockPipeline(const BlockOptions& options, int threads, Sink sink);
  ~BlockPipeline();  // abandons the blocks in flight and joins the workers
  BlockPipeline(const BlockPipeline&) = delete;
  BlockPipeline& operator=(const BlockPipeline&) = delete;

  // Copies length (<= BlockWriter::kBlockInput) bytes as the next block. Earlier blocks may
  // reach the sink meanwhile; a worker's failure is thrown here or by Drain, in block order.
  void Submit(const uint8_t* in, uint32_t length);
  // Every block submitted so far to the sink.
  void Drain();

 private:
  struct Job;

  void WorkerLoop();
  void EmitOldest();

  const BlockOptions options_;
  const Sink sink_;
  std::unique_ptr<BlockWriter> inline_writer_;  // one thread: no workers, no copies
  std::vector<std::unique_ptr<Job>> jobs_;      // a ring: block k in jobs_[k % size]
  std::vector<std::thread> workers_;
  uint64_t submitted_ = 0;  // blocks given to Submit
  uint64_t claimed_ = 0;    // blocks a worker took up
  uint64_t emitted_ = 0;    // blocks handed to the sink
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable job_done_;
};

}  // namespace kvx
