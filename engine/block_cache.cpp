/*
 * A fixed set of block-sized slots, shared between threads under one mutex and indexed by key.
 * Acquire pins the cached entry for a key, waiting while it is being filled. Otherwise it claims
 * an unpinned slot, and the caller fills it and calls Filled, which wakes waiters. Every pin must
 * be Released. Pinned slots are never reused; among the unpinned ones, the least recently used is
 * reused.
 */
#include "engine/block_cache.h"

#include <new>

#include "codec/block_format.h"

namespace kvx {

size_t BlockCache::SlotBytes() { return block::kMaxOutputLength; }

BlockCache::BlockCache(size_t slots) : slots_(slots) {}

// Returns the first unpinned empty slot, else the unpinned slot with the smallest last_use, else
// slots_.size() when every slot is pinned.
size_t BlockCache::Victim() const {
  size_t victim = slots_.size();
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& slot = slots_[i];
    if (slot.pins != 0) continue;
    if (slot.state == State::kEmpty) return i;
    if (victim == slots_.size() || slot.last_use < slots_[victim].last_use) victim = i;
  }
  return victim;
}

void BlockCache::Fill(Pin* pin, const Slot& slot, size_t index, bool fill) {
  pin->slot = index;
  pin->fill = fill;
  pin->data = slot.data.get();
  pin->length = slot.length;
  pin->error = slot.error;
}

bool BlockCache::PinCached(std::unique_lock<std::mutex>& lock, uint64_t key, Pin* pin) {
  for (;;) {
    const auto found = index_.find(key);
    if (found == index_.end()) return false;
    Slot& slot = slots_[found->second];
    if (slot.state == State::kFilling) {
      // wait releases the lock, so the lookup is repeated: the slot may have been evicted or
      // refilled meanwhile.
      changed_.wait(lock);
      continue;
    }
    ++slot.pins;
    slot.last_use = ++clock_;
    Fill(pin, slot, found->second, false);
    return true;
  }
}

bool BlockCache::Lookup(uint64_t key, Pin* pin) {
  std::unique_lock<std::mutex> lock(mutex_);
  return PinCached(lock, key, pin);
}

bool BlockCache::Acquire(uint64_t key, Pin* pin) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (PinCached(lock, key, pin)) return true;
    const size_t victim = Victim();
    if (victim == slots_.size()) {
      // All slots pinned: waits for a Release, then retries the lookup too, since another thread
      // may have cached the key meanwhile.
      changed_.wait(lock);
      continue;
    }
    Slot& slot = slots_[victim];
    if (slot.data == nullptr) {
      // Slot memory is allocated on first use and kept; failure returns false before the slot is
      // changed.
      slot.data.reset(new (std::nothrow) uint8_t[SlotBytes()]);
      if (slot.data == nullptr) return false;
    }
    // Reports what the reuse drops; only a ready, error-free block counts as evicted.
    pin->evicted = slot.state == State::kReady && slot.error == BlockError::kNone;
    pin->evicted_key = slot.key;
    pin->evicted_length = slot.length;
    // An empty slot has no index entry to erase.
    if (slot.state != State::kEmpty) index_.erase(slot.key);
    slot.key = key;
    slot.state = State::kFilling;
    slot.pins = 1;
    slot.last_use = ++clock_;
    slot.length = 0;
    slot.error = BlockError::kNone;
    // Indexing the key while it fills makes other Acquires of it wait instead of filling a second
    // slot.
    index_[key] = victim;
    Fill(pin, slot, victim, true);
    return true;
  }
}

void BlockCache::Filled(Pin* pin, uint32_t length, BlockError error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& slot = slots_[pin->slot];
  slot.state = State::kReady;
  slot.length = length;
  slot.error = error;
  pin->fill = false;
  pin->length = length;
  pin->error = error;
  // Wakes both waiters for this key and waiters for a free slot.
  changed_.notify_all();
}

void BlockCache::Release(const Pin& pin) {
  std::lock_guard<std::mutex> lock(mutex_);
  --slots_[pin.slot].pins;
  changed_.notify_all();
}

}  // namespace kvx
