/*
 * Encodes blocks on worker threads through a fixed ring of jobs and hands them to the sink in
 * submission order. Submit copies each block into the job at submitted_ % size. When the ring is
 * full, Submit first emits the oldest block. Workers take jobs in order by bumping claimed_ under
 * the mutex, encode outside the lock with a writer of their own, and mark the job done. EmitOldest
 * waits on emitted_'s job, then either rethrows its error or passes its output to the sink.
 */
#include "writer/block_pipeline.h"

#include <algorithm>
#include <utility>

namespace kvx {

// Input is sized to a full block up front, so Submit's copy never resizes it; output and error are
// filled by the worker that claims the job.
struct BlockPipeline::Job {
  std::vector<uint8_t> input = std::vector<uint8_t>(BlockWriter::kBlockInput);
  uint32_t length = 0;
  std::vector<uint8_t> output;
  std::exception_ptr error;
  bool done = false;
};

namespace {

// Two blocks beyond those the workers hold: one filled by the caller, one ready for whichever
// worker finishes first, while blocks that finished early wait for an older one to go out.
constexpr int kSpareJobs = 2;

}  // namespace

BlockPipeline::BlockPipeline(const BlockOptions& options, int threads, Sink sink)
    : options_(options), sink_(std::move(sink)) {
  if (threads <= 1) {
    inline_writer_ = std::make_unique<BlockWriter>(options_);
    return;
  }
  // Each slot is reused for every size-th block, so the number of blocks in flight never exceeds
  // threads + kSpareJobs.
  for (int i = 0; i < threads + kSpareJobs; ++i) jobs_.push_back(std::make_unique<Job>());
  for (int i = 0; i < threads; ++i) workers_.emplace_back(&BlockPipeline::WorkerLoop, this);
}

// Workers check stop_ before claiming, so queued jobs are dropped and only those already being
// encoded finish before the join.
BlockPipeline::~BlockPipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void BlockPipeline::WorkerLoop() {
  std::unique_ptr<BlockWriter> writer;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stop_ || claimed_ < submitted_; });
    if (stop_) return;
    // Incrementing claimed_ under the lock gives each submitted block to exactly one worker,
    // oldest first.
    Job& job = *jobs_[claimed_++ % jobs_.size()];
    lock.unlock();
    try {
      // Created on first use inside the try, so a failing constructor is reported through the job
      // like an encoding error.
      if (!writer) writer = std::make_unique<BlockWriter>(options_);
      const std::span<const uint8_t> block = writer->Write(job.input.data(), job.length);
      job.output.assign(block.begin(), block.end());
    } catch (...) {
      job.error = std::current_exception();
    }
    lock.lock();
    // Set under the lock so EmitOldest's wait sees it and the output written before it.
    job.done = true;
    job_done_.notify_all();
  }
}

void BlockPipeline::EmitOldest() {
  Job& job = *jobs_[emitted_ % jobs_.size()];
  {
    std::unique_lock<std::mutex> lock(mutex_);
    job_done_.wait(lock, [&job] { return job.done; });
  }
  // The job is the caller's alone until it is submitted again.
  ++emitted_;
  // emitted_ has already advanced, so the failed block is not waited on again; exchange clears the
  // error before the slot is reused.
  if (job.error) std::rethrow_exception(std::exchange(job.error, nullptr));
  sink_(job.output);
}

void BlockPipeline::Submit(const uint8_t* in, uint32_t length) {
  if (inline_writer_) {
    sink_(inline_writer_->Write(in, length));
    return;
  }
  // With 4 threads the ring has 6 jobs: the seventh Submit (submitted_ 6, emitted_ 0) emits block
  // 0 first, freeing jobs_[0] for block 6.
  if (submitted_ - emitted_ == jobs_.size()) EmitOldest();
  Job& job = *jobs_[submitted_ % jobs_.size()];
  std::copy_n(in, length, job.input.data());
  job.length = length;
  // Reset before submitted_ is published, which is what makes the slot visible to workers.
  job.done = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++submitted_;
  }
  work_ready_.notify_one();
}

void BlockPipeline::Drain() {
  while (emitted_ != submitted_) EmitOldest();
}

}  // namespace kvx
