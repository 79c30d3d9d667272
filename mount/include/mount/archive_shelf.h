// The archives of a folder mount, opened when their folder is first used and closed again
// when others are used: at most `open_at_once` stay open, the least recently used leaving
// first, so that a mount of thousands holds no more than a few readers and trees of names.
// An archive that cannot be opened is reported once (by the opener) and stays unusable.
#pragma once

#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/random_access_reader.h"
#include "mount/mount_tree.h"

namespace kvx::mount {

// One archive made ready to serve: its reader and the folders and files it shows.
struct OpenedArchive {
  std::unique_ptr<RandomAccessReader> reader;
  std::unique_ptr<MountTree> tree;
};

// Opens archive `index`; null once it has reported why the archive cannot be served.
using ArchiveOpener = std::function<std::unique_ptr<OpenedArchive>(size_t index)>;

class ArchiveShelf {
 public:
  ArchiveShelf(size_t count, size_t open_at_once, ArchiveOpener opener);
  // A single archive, already open, never closed.
  explicit ArchiveShelf(std::unique_ptr<OpenedArchive> archive);

  // Null when the archive cannot be served. An archive closed by the shelf stays alive for
  // those still holding it, so a read in flight finishes on it; opened again, it shows the
  // same inodes, since its tree is made the same way from the same file.
  std::shared_ptr<const OpenedArchive> Get(size_t index);
  size_t count() const { return slots_.size(); }

 private:
  struct Slot {
    std::shared_ptr<const OpenedArchive> archive;
    std::list<size_t>::iterator in_use;  // its place in recent_ while open
    bool opening = false;
    bool unusable = false;
  };

  std::mutex mutex_;
  std::condition_variable opened_;  // an archive's opening ended
  std::vector<Slot> slots_;
  std::list<size_t> recent_;  // open archives, most recently used first
  size_t open_at_once_;
  ArchiveOpener opener_;
};

}  // namespace kvx::mount
