// The folders and files a mounted archive shows: one node per entry that gets a place, the
// folders its path implies, and the entries refused with the reason. Names are placed by the
// rules `kvx extract` follows on disk: the same stored name twice keeps the later entry, two
// names landing on one path keep the first, and nothing is put below a file or over a folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/directory_entry.h"

namespace kvx::mount {

struct MountEntry {
  int index = 0;                        // the entry in the archive's directory
  std::vector<std::string> components;  // the safe relative path, as the tool extracts it
  std::string stored;                   // the stored name, which tells duplicates apart
  std::string display;                  // for messages
  DirectoryEntry record;
};

struct Refusal {
  int index;
  std::string display;
  std::string reason;
};

class MountTree {
 public:
  static constexpr uint64_t kRootInode = 1;

  struct Node {
    uint64_t parent = kRootInode;
    std::string name;
    bool directory = false;
    int entry = -1;        // -1 for a folder only implied by names below it (and the root)
    DirectoryEntry record;  // an implied folder takes its first entry's time
    std::vector<uint64_t> children;  // sorted by name
  };

  // `count` entries in directory order, each made by entry_at(i) when it is placed (entry i
  // has index i), so that no more than one is held at a time.
  MountTree(size_t count, const std::function<MountEntry(size_t)>& entry_at);

  // Inode of entry i is i + 2, implied folders follow the entries; null when absent.
  const Node* Find(uint64_t inode) const;
  uint64_t Child(uint64_t parent, const std::string& name) const;  // 0 when absent
  // The node's path below the mount's root, '/'-separated: how messages name it.
  std::string PathOf(uint64_t inode) const;
  const std::vector<Refusal>& refusals() const { return refusals_; }
  size_t node_count() const { return node_count_; }
  uint64_t total_bytes() const { return total_bytes_; }

 private:
  // While the tree is built: every node by its parent and name, and the stored and display
  // names of the entries placed, by inode.
  struct Building;

  uint64_t InodeOfEntry(int index) const { return static_cast<uint64_t>(index) + 2; }
  Node& NodeAt(uint64_t inode) { return *nodes_[inode]; }
  void Place(const MountEntry& entry, Building& building);
  void Link(uint64_t parent, uint64_t child, Building& building);

  std::vector<std::unique_ptr<Node>> nodes_;  // by inode; empty slots for refused entries
  std::vector<Refusal> refusals_;
  size_t node_count_ = 1;
  uint64_t total_bytes_ = 0;
};

}  // namespace kvx::mount
