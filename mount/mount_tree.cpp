#include "mount/mount_tree.h"
#include "platform/file_system.h"

#include <algorithm>

namespace kvx::mount {

MountTree::MountTree(const std::vector<MountEntry>& entries) {
  int highest = -1;
  for (const MountEntry& entry : entries) highest = std::max(highest, entry.index);
  nodes_.resize(static_cast<size_t>(highest) + 3);
  nodes_[kRootInode] = std::make_unique<Node>();
  nodes_[kRootInode]->directory = true;
  // Stored names tell two spellings of one path apart while placing; the nodes do not keep them.
  std::vector<const std::string*> stored(nodes_.size(), nullptr);
  for (const MountEntry& entry : entries) {
    Place(entry, stored);
    // The root shows when the archive last changed: its newest entry.
    FileTime& root_time = nodes_[kRootInode]->record.EntryTime;
    if (entry.record.EntryTime.Ticks() > root_time.Ticks()) root_time = entry.record.EntryTime;
  }
  for (const std::unique_ptr<Node>& node : nodes_) {
    if (node && !node->directory) total_bytes_ += node->record.EntryUnpackedSize;
  }
}

const MountTree::Node* MountTree::Find(uint64_t inode) const {
  return inode < nodes_.size() ? nodes_[inode].get() : nullptr;
}

uint64_t MountTree::Child(uint64_t parent, const std::string& name) const {
  const Node* node = Find(parent);
  if (node == nullptr) return 0;
  auto found = node->by_name.find(name);
  return found == node->by_name.end() ? 0 : found->second;
}

void MountTree::Link(uint64_t parent, uint64_t child) {
  Node& node = NodeAt(child);
  node.parent = parent;
  NodeAt(parent).children.push_back(child);
  NodeAt(parent).by_name.emplace(node.name, child);
  ++node_count_;
}

void MountTree::Place(const MountEntry& entry, std::vector<const std::string*>& stored) {
  const bool directory = (entry.record.EntryAttributes & platform::kAttributeDirectory) != 0;
  auto refuse = [&](const std::string& reason) {
    refusals_.push_back(Refusal{entry.index, entry.display, reason});
  };
  if (entry.components.empty()) {
    refuse("unsafe name refused (it leads outside the output directory)");
    return;
  }
  uint64_t parent = kRootInode;
  for (size_t i = 0; i + 1 < entry.components.size(); ++i) {
    uint64_t next = Child(parent, entry.components[i]);
    if (next == 0) {
      auto implied = std::make_unique<Node>();
      implied->name = entry.components[i];
      implied->directory = true;
      implied->record = entry.record;
      implied->record.EntryAttributes = platform::kAttributeDirectory;
      implied->record.EntryUnpackedSize = 0;
      nodes_.push_back(std::move(implied));
      next = nodes_.size() - 1;
      Link(parent, next);
    } else if (!NodeAt(next).directory) {
      refuse("a file is in the way of its folder");
      return;
    }
    parent = next;
  }
  const std::string& name = entry.components.back();
  const uint64_t existing = Child(parent, name);
  const uint64_t inode = InodeOfEntry(entry.index);
  if (existing != 0) {
    Node& there = NodeAt(existing);
    if (directory != there.directory) {
      refuse(directory ? "a file is in the way of the directory" : "a directory is in the way of the file");
      return;
    }
    if (!directory && *stored[existing] != entry.stored) {
      refuse("lands on the same file as " + there.display + "; refused");
      return;
    }
    // The same file again, or a folder named twice: the later entry is what shows.
    there.entry = entry.index;
    there.record = entry.record;
    if (!directory) stored[existing] = &entry.stored;
    there.display = entry.display;
    return;
  }
  auto node = std::make_unique<Node>();
  node->name = name;
  node->directory = directory;
  node->entry = entry.index;
  node->record = entry.record;
  stored[inode] = &entry.stored;  // an entry's inode, within the vector
  node->display = entry.display;
  nodes_[inode] = std::move(node);
  Link(parent, inode);
}

}  // namespace kvx::mount
