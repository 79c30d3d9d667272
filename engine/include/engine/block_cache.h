// A bounded cache of decoded blocks shared by every reader of an archive. It holds a fixed
// number of block-sized slots, allocated on first use and then reused, so memory stays at
// slots x one block whatever the archive's size. A slot is pinned while a reader copies from
// it; the least recently used unpinned slot makes room. When two readers want the same block,
// one decodes it and the other waits for the result.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "codec/block_error.h"

namespace kvx {

class BlockCache {
 public:
  static size_t SlotBytes();  // one block's output room, what the decoder needs

  explicit BlockCache(size_t slots);
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  struct Pin {
    size_t slot = 0;
    bool fill = false;  // the caller decodes into data() and calls Filled
    uint8_t* data = nullptr;
    uint32_t length = 0;                    // valid once filled
    BlockError error = BlockError::kNone;   // the block did not decode
    // With `fill`: data() still holds the good block the slot held before, until the
    // caller fills it, so that the caller may keep it elsewhere first.
    bool evicted = false;
    uint64_t evicted_key = 0;
    uint32_t evicted_length = 0;
  };

  // Pins the block `key`. Without `fill` it holds the block's output or why it failed;
  // with `fill` the caller must decode it and call Filled. Nothing when no slot's memory
  // could be had.
  bool Acquire(uint64_t key, Pin* pin);
  // Pins block `key` when it is cached (waiting while another reader fills it); false and
  // nothing pinned when it is not.
  bool Lookup(uint64_t key, Pin* pin);
  // The block was decoded into the slot (or failed with `error`); waiting readers go on.
  void Filled(Pin* pin, uint32_t length, BlockError error);
  void Release(const Pin& pin);
  size_t slot_count() const { return slots_.size(); }

 private:
  enum class State : uint8_t { kEmpty, kFilling, kReady };
  struct Slot {
    uint64_t key = 0;
    State state = State::kEmpty;
    uint32_t pins = 0;
    uint64_t last_use = 0;
    uint32_t length = 0;
    BlockError error = BlockError::kNone;
    std::unique_ptr<uint8_t[]> data;
  };

  // The unpinned slot used longest ago, or slots_.size() when all are pinned.
  size_t Victim() const;
  void Fill(Pin* pin, const Slot& slot, size_t index, bool fill);
  bool PinCached(std::unique_lock<std::mutex>& lock, uint64_t key, Pin* pin);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  std::unordered_map<uint64_t, size_t> index_;
  uint64_t clock_ = 0;
};

}  // namespace kvx
