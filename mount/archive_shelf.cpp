#include "mount/archive_shelf.h"

namespace kvx::mount {

ArchiveShelf::ArchiveShelf(size_t count, size_t open_at_once, ArchiveOpener opener)
    : slots_(count), open_at_once_(open_at_once == 0 ? 1 : open_at_once), opener_(std::move(opener)) {}

ArchiveShelf::ArchiveShelf(std::unique_ptr<OpenedArchive> archive) : slots_(1), open_at_once_(1) {
  recent_.push_front(0);
  slots_[0].archive = std::move(archive);
  slots_[0].in_use = recent_.begin();
}

std::shared_ptr<const OpenedArchive> ArchiveShelf::Get(size_t index) {
  if (index >= slots_.size()) return nullptr;
  // A single archive never changes: every request of a one-archive mount gets it unlocked.
  if (!opener_) return slots_[index].archive;
  std::unique_lock<std::mutex> lock(mutex_);
  Slot& slot = slots_[index];
  // Two first uses of one archive open it once: the second waits for the first.
  opened_.wait(lock, [&slot] { return !slot.opening; });
  if (slot.archive) {
    recent_.splice(recent_.begin(), recent_, slot.in_use);
    return slot.archive;
  }
  if (slot.unusable) return nullptr;
  // Opened without the lock, so that reading one archive's directory holds up no other.
  slot.opening = true;
  lock.unlock();
  std::shared_ptr<const OpenedArchive> opened = opener_(index);
  lock.lock();
  slot.opening = false;
  opened_.notify_all();
  if (!opened) {
    slot.unusable = true;
    return nullptr;
  }
  while (recent_.size() >= open_at_once_) {
    slots_[recent_.back()].archive.reset();
    recent_.pop_back();
  }
  recent_.push_front(index);
  slot.archive = opened;
  slot.in_use = recent_.begin();
  return opened;
}

}  // namespace kvx::mount
