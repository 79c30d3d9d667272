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
  // Opening happens under the lock: two first uses of one archive open it once, and the
  // number open never passes the bound.
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& slot = slots_[index];
  if (slot.archive) {
    recent_.splice(recent_.begin(), recent_, slot.in_use);
    return slot.archive;
  }
  if (slot.unusable || !opener_) return nullptr;
  std::unique_ptr<OpenedArchive> opened = opener_(index);
  if (!opened) {
    slot.unusable = true;
    return nullptr;
  }
  while (recent_.size() >= open_at_once_) {
    slots_[recent_.back()].archive.reset();
    recent_.pop_back();
  }
  recent_.push_front(index);
  slot.archive = std::move(opened);
  slot.in_use = recent_.begin();
  return slot.archive;
}

}  // namespace kvx::mount
