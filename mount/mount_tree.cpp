/*
 * Builds the inode table of a mounted archive in one pass over its entries. Each entry either gets
 * its own node, merges into a node already at its path, or is refused with a reason. The folders a
 * path passes through are made as they are first needed. While the tree is built, a hash map from
 * (parent, name) finds the node at each place; after that the map is dropped and each folder's
 * children are sorted by name, so lookups use binary search. Inode i + 2 is reserved for entry i,
 * so an entry's number never depends on which entries were placed before it.
 */
#include "mount/mount_tree.h"
#include "platform/file_system.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace kvx::mount {

struct MountTree::Building {
  struct Key {
    uint64_t parent;
    std::string_view name;  // the node's own name, which stays where it is
    bool operator==(const Key& other) const { return parent == other.parent && name == other.name; }
  };
  struct KeyHash {
    size_t operator()(const Key& key) const {
      // The parent is multiplied by a constant before the xor, so one name under many folders
      // lands in different buckets.
      return std::hash<std::string_view>()(key.name) ^ (key.parent * 0x9E3779B97F4A7C15ull);
    }
  };
  // Link enters every node here, implied folders too; Place looks up paths in this map, not in the
  // unsorted children.
  std::unordered_map<Key, uint64_t, KeyHash> children;
  // Made again when a name lands on a file placed before (seldom): no names are kept.
  const std::function<MountEntry(size_t)>& entry_at;

  uint64_t Child(uint64_t parent, const std::string& name) const {
    auto found = children.find(Key{parent, name});
    return found == children.end() ? 0 : found->second;
  }
};

MountTree::MountTree(size_t count, const std::function<MountEntry(size_t)>& entry_at) {
  // Slot 0 stays empty, slot 1 is the root and slots 2 to count + 1 are the entries. With 3
  // entries, slots 0 to 4 exist and the first implied folder becomes inode 5.
  nodes_.resize(count + 2);
  nodes_[kRootInode] = std::make_unique<Node>();
  nodes_[kRootInode]->directory = true;
  {
    // The map holds views and a reference to entry_at, so it lives only for this block and is
    // freed before the final pass.
    Building building{{}, entry_at};
    for (size_t i = 0; i < count; ++i) {
      const MountEntry entry = entry_at(i);
      // An entry whose index falls outside the directory has no inode slot, so it is skipped
      // without a refusal.
      if (entry.index < 0 || static_cast<size_t>(entry.index) >= count) continue;
      Place(entry, building);
      // The root shows when the archive last changed: its newest entry.
      FileTime& root_time = nodes_[kRootInode]->record.EntryTime;
      if (entry.record.EntryTime.Ticks() > root_time.Ticks()) root_time = entry.record.EntryTime;
    }
  }
  // Only files add to total_bytes_; implied folders were already given size 0.
  for (const std::unique_ptr<Node>& node : nodes_) {
    if (!node) continue;
    if (!node->directory) total_bytes_ += node->record.EntryUnpackedSize;
    node->children.shrink_to_fit();
    // Byte order of std::string, which the binary search in Child depends on.
    std::sort(node->children.begin(), node->children.end(),
              [this](uint64_t a, uint64_t b) { return nodes_[a]->name < nodes_[b]->name; });
  }
}

const MountTree::Node* MountTree::Find(uint64_t inode) const {
  // Inode 0, slots of refused or merged entries and numbers past the end all give null.
  return inode < nodes_.size() ? nodes_[inode].get() : nullptr;
}

uint64_t MountTree::Child(uint64_t parent, const std::string& name) const {
  const Node* node = Find(parent);
  if (node == nullptr) return 0;
  auto found = std::lower_bound(node->children.begin(), node->children.end(), name,
                                [this](uint64_t child, const std::string& wanted) {
                                  return nodes_[child]->name < wanted;
                                });
  return found != node->children.end() && nodes_[*found]->name == name ? *found : 0;
}

std::string MountTree::PathOf(uint64_t inode) const {
  std::string path;
  // Climbs parents up to the root and puts each name in front. A node "b" inside "a" gives "b",
  // then "a/b".
  for (const Node* node = Find(inode); node != nullptr && inode != kRootInode;
       inode = node->parent, node = Find(inode)) {
    path = path.empty() ? node->name : node->name + "/" + path;
  }
  return path;
}

void MountTree::Link(uint64_t parent, uint64_t child, Building& building) {
  Node& node = NodeAt(child);
  node.parent = parent;
  NodeAt(parent).children.push_back(child);
  building.children.emplace(Building::Key{parent, node.name}, child);
  ++node_count_;
}

void MountTree::Place(const MountEntry& entry, Building& building) {
  const bool directory = (entry.record.EntryAttributes & platform::kAttributeDirectory) != 0;
  auto refuse = [&](const std::string& reason) {
    refusals_.push_back(Refusal{entry.index, entry.display, reason});
  };
  // An empty path means the name was judged to lead outside the output folder.
  if (entry.components.empty()) {
    refuse("unsafe name refused (it leads outside the output directory)");
    return;
  }
  uint64_t parent = kRootInode;
  // Every component but the last is a folder. For "x/y/z.txt", folders x and y are made or reused,
  // and z.txt is placed in y.
  for (size_t i = 0; i + 1 < entry.components.size(); ++i) {
    uint64_t next = building.Child(parent, entry.components[i]);
    if (next == 0) {
      auto implied = std::make_unique<Node>();
      implied->name = entry.components[i];
      implied->directory = true;
      // An implied folder copies this entry's record for its time, then is marked a directory with
      // size 0.
      implied->record = entry.record;
      implied->record.EntryAttributes = platform::kAttributeDirectory;
      implied->record.EntryUnpackedSize = 0;
      nodes_.push_back(std::move(implied));
      next = nodes_.size() - 1;
      Link(parent, next, building);
    } else if (!NodeAt(next).directory) {
      refuse("a file is in the way of its folder");
      return;
    }
    parent = next;
  }
  const std::string& name = entry.components.back();
  const uint64_t existing = building.Child(parent, name);
  const uint64_t inode = InodeOfEntry(entry.index);
  if (existing != 0) {
    Node& there = NodeAt(existing);
    // A folder and a file on the same path are refused, whichever of the two came first.
    if (directory != there.directory) {
      refuse(directory ? "a file is in the way of the directory" : "a directory is in the way of the file");
      return;
    }
    if (!directory) {
      // File nodes always have an entry, so the earlier one is made again to compare stored names.
      // Different stored names mean two names landed on one path, and the first one stays.
      const MountEntry earlier = building.entry_at(static_cast<size_t>(there.entry));
      if (earlier.stored != entry.stored) {
        refuse("lands on the same file as " + earlier.display + "; refused");
        return;
      }
    }
    // The same file again, or a folder named twice: the later entry is what shows.
    there.entry = entry.index;
    there.record = entry.record;
    return;
  }
  auto node = std::make_unique<Node>();
  node->name = name;
  node->directory = directory;
  node->entry = entry.index;
  node->record = entry.record;
  nodes_[inode] = std::move(node);
  Link(parent, inode, building);
}

}  // namespace kvx::mount
