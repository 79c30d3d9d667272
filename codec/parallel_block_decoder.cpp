/*
 * Decodes coded blocks on a pool of worker threads while the caller's thread reads each block's
 * input in stream order and gets the outputs back in that same order. The slots form a ring: head_
 * is the oldest block not yet released and in_flight_ counts the slots read ahead of it. ReadAhead
 * fills the next slot and queues it if coded, a worker pops the queue and marks the slot done, and
 * Next waits on the head slot. Slot states, queue_ and decoding_ are shared under mutex_;
 * work_ready_ wakes workers and block_done_ wakes the caller. Next expects Ready to have succeeded
 * first.
 */
#include "codec/parallel_block_decoder.h"

#include <cstring>

#include <algorithm>
#include <new>

#include "codec/block_decoder.h"
#include "codec/block_format.h"
#include "codec/block_framing.h"
#include "codec/qov_exception.h"

namespace kvx {

// One block's buffers and result, reused around the ring; state is read and written only under
// mutex_, while the other fields are filled by whichever thread currently holds the slot.
struct ParallelBlockDecoder::Slot {
  std::unique_ptr<uint8_t[]> input;   // the whole block: header and coded streams
  std::unique_ptr<uint8_t[]> output;
  uint32_t produced = 0;
  int32_t error = 0;  // QovException code thrown when this block's turn comes; 0: none
  BlockError reason = BlockError::kNone;
  bool decode_failed = false;  // read whole, its header held, but it did not decode
  SlotState state = SlotState::kFree;
};

// Workers never report progress: only the caller's thread talks to the owner.
struct ParallelBlockDecoder::Worker final : BlockProgressListener {
  explicit Worker(const std::atomic<bool>* abandon) : abandon(abandon) {}
  // Restart sets abandon_, so a decode already running gets false at its next progress report and
  // ends with kBuffersReleased.
  bool OnBlockProgress(uint64_t) override { return !abandon->load(std::memory_order_relaxed); }

  const std::atomic<bool>* abandon;
  WorkBuffers scratch;
  BlockDecoder decoder;
  std::thread thread;
};

namespace {

// Two blocks per worker keep every worker busy while the caller writes one output and
// reads the next input.
constexpr size_t kSlotsPerThread = 2;

}  // namespace

// Zero or negative thread counts still give one worker.
ParallelBlockDecoder::ParallelBlockDecoder(int threads) : threads_(std::max(threads, 1)) {}

ParallelBlockDecoder::~ParallelBlockDecoder() {
  // Restart first, so no worker is mid-decode and the queue is empty when stop_ wakes them to
  // exit.
  Restart();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_ready_.notify_all();
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

// Builds everything into locals and commits only when every allocation succeeded, so a failure
// leaves no workers and a later call tries again. Threads start only after slots_ is assigned,
// because WorkerLoop reads it.
bool ParallelBlockDecoder::Ready() {
  if (!workers_.empty()) return true;
  std::vector<std::unique_ptr<Slot>> slots;
  std::vector<std::unique_ptr<Worker>> workers;
  for (size_t i = 0; i < kSlotsPerThread * static_cast<size_t>(threads_); ++i) {
    auto slot = std::unique_ptr<Slot>(new (std::nothrow) Slot);
    if (!slot) return false;
    slot->input.reset(new (std::nothrow) uint8_t[block::kMaxBlockBytes]);
    slot->output.reset(new (std::nothrow) uint8_t[block::kMaxOutputLength]);
    if (!slot->input || !slot->output) return false;
    slots.push_back(std::move(slot));
  }
  for (int i = 0; i < threads_; ++i) {
    auto worker = std::unique_ptr<Worker>(new (std::nothrow) Worker(&abandon_));
    if (!worker || !worker->scratch.AllocateStageBuffers()) {
      return false;
    }
    workers.push_back(std::move(worker));
  }
  slots_ = std::move(slots);
  workers_ = std::move(workers);
  for (auto& worker : workers_) {
    worker->thread = std::thread(&ParallelBlockDecoder::WorkerLoop, this, worker.get());
  }
  return true;
}

void ParallelBlockDecoder::WorkerLoop(Worker* worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    Slot& slot = *slots_[queue_.front()];
    queue_.pop_front();
    // Marking the slot and counting decoding_ under the lock lets Restart wait for this decode to
    // finish.
    slot.state = SlotState::kDecoding;
    ++decoding_;
    lock.unlock();

    uint32_t produced = 0;
    const BlockError error = worker->decoder.TryDecodeBlock(slot.input.get(), worker->scratch,
                                                            slot.output.get(), *worker, produced);
    lock.lock();
    // A block that failed keeps its header's OutputLength: a caller may step over it.
    if (error != BlockError::kNone) {
      slot.error = QovException::kReadError;
      slot.reason = error;
      // An abandoned decode is not damage: Next then throws instead of handing out zeros.
      slot.decode_failed = error != BlockError::kBuffersReleased;
    } else {
      slot.produced = produced;
    }
    slot.state = SlotState::kDone;
    --decoding_;
    block_done_.notify_all();
  }
}

// Queued slots are dropped so no worker takes them, running decodes are told to stop, and only
// once decoding_ reaches zero are all slots, done ones included, freed and the counters reset.
void ParallelBlockDecoder::Restart() {
  std::unique_lock<std::mutex> lock(mutex_);
  abandon_.store(true);
  for (size_t index : queue_) slots_[index]->state = SlotState::kFree;
  queue_.clear();
  block_done_.wait(lock, [this] { return decoding_ == 0; });
  for (auto& slot : slots_) slot->state = SlotState::kFree;
  abandon_.store(false);
  head_ = 0;
  in_flight_ = 0;
  handed_out_ = false;
  read_stopped_ = false;
  read_output_ = 0;
  handed_output_ = 0;
  read_limit_ = 0;
}

// Stops when every slot is busy, after a read error, or once the output read ahead covers
// read_limit_.
bool ParallelBlockDecoder::CanReadAhead() const {
  return in_flight_ < slots_.size() && !read_stopped_ && read_output_ < read_limit_;
}

void ParallelBlockDecoder::ReadAhead(const ReadFunction& read) {
  // The next free ring position: with head_ 3, in_flight_ 2 and four slots, index is 1.
  const size_t index = (head_ + in_flight_) % slots_.size();
  Slot& slot = *slots_[index];
  ++in_flight_;
  slot.produced = 0;
  slot.error = 0;
  slot.reason = BlockError::kNone;
  slot.decode_failed = false;
  bool queue = false;
  try {
    const BlockFrame frame = ReadBlockFrame(read, slot.input.get(), slot.output.get());
    // A coded block that decodes produces exactly its OutputLength.
    slot.produced = frame.output_length;
    // An uncoded frame is complete once read and goes straight to kDone.
    queue = frame.coded;
  } catch (const QovException& error) {
    slot.error = error.code;
    slot.reason = error.reason;
    // The failed slot still counts as in flight, so Next throws its error when the slot's turn
    // comes.
    read_stopped_ = true;
  }
  read_output_ += slot.produced;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slot.state = queue ? SlotState::kQueued : SlotState::kDone;
    if (queue) queue_.push_back(index);
  }
  if (queue) work_ready_.notify_one();
}

// The slot handed out by the previous Next stays untouched until this point, so its output pointer
// holds until the next call.
void ParallelBlockDecoder::ReleaseHandedOut() {
  if (!handed_out_) return;
  Slot& slot = *slots_[head_];
  handed_output_ += slot.produced;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slot.state = SlotState::kFree;
  }
  head_ = (head_ + 1) % slots_.size();
  --in_flight_;
  handed_out_ = false;
}

uint32_t ParallelBlockDecoder::Next(const ReadFunction& read, uint64_t needed,
                                    const uint8_t** output, BlockError* damage) {
  ReleaseHandedOut();
  // The limit only grows: with 1 MiB already handed out and 3 MiB needed, blocks are read until
  // read_output_ reaches 4 MiB.
  read_limit_ = std::max(read_limit_, handed_output_ + needed);
  while (CanReadAhead()) ReadAhead(read);
  // Nothing in flight and nothing more to read: the stream ended where the caller did not
  // expect it to.
  if (in_flight_ == 0) throw QovException::Corrupt(BlockError::kTruncated);

  Slot& slot = *slots_[head_];
  {
    std::unique_lock<std::mutex> lock(mutex_);
    block_done_.wait(lock, [&slot] { return slot.state == SlotState::kDone; });
  }
  handed_out_ = true;
  // With a damage pointer, a block that failed decoding is returned zero-filled at its full length
  // instead of throwing.
  if (slot.decode_failed && damage != nullptr) {
    std::memset(slot.output.get(), 0, slot.produced);
    *damage = slot.reason;
    *output = slot.output.get();
    return slot.produced;
  }
  // Read errors, and decodes cut short by abandon_, always throw.
  if (slot.error != 0) throw QovException(slot.error, slot.reason);
  *output = slot.output.get();
  return slot.produced;
}

}  // namespace kvx
