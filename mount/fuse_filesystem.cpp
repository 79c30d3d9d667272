// The FUSE side of `kvx mount`: the low-level interface, where an inode is the entry's index
// (plus two; implied folders come after the entries), served on FUSE's multi-threaded loop.
// A mount of many archives numbers its folder of archives the same way (archive i is the
// folder of entry i) and puts each archive's inodes above it, archive i's at (i + 1) << 40.
// The archive never changes while mounted, so entries, attributes and file contents are given
// to the kernel with long timeouts and its page cache is kept between opens.
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "engine/failure_text.h"
#include "mount/archive_mount.h"

namespace kvx::mount {

namespace {

constexpr double kForever = 365.0 * 86400.0;
constexpr int64_t kFileTimeTicksPerSecond = 10000000;
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000;  // 1970-01-01 in FILETIME ticks
constexpr uint32_t kReadOnlyAttribute = 0x01;
constexpr uint32_t kBlockBytes = 4096;
constexpr int kArchiveShift = 40;
constexpr uint64_t kLocalInodes = (uint64_t{1} << kArchiveShift) - 1;

// Pages of a file served before it failed its CRC (a large file, read in part) stay in the
// kernel's cache, which would serve them again without asking: they are dropped, so that every
// later read of the file comes here and fails. On a thread of its own, started on first use
// (after the fork to the background): the kernel lets the pages go only once the reads in
// flight on them are answered.
class CacheDropper {
 public:
  explicit CacheDropper(fuse_session** session) : session_(session) {}
  ~CacheDropper() { Stop(); }

  void Drop(fuse_ino_t inode) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    inodes_.push_back(inode);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    wake_.notify_one();
  }

  // Before the session goes.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !inodes_.empty(); });
      if (stopping_) return;
      const fuse_ino_t inode = inodes_.back();
      inodes_.pop_back();
      lock.unlock();
      fuse_lowlevel_notify_inval_inode(*session_, inode, 0, 0);
      lock.lock();
    }
  }

  fuse_session** session_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<fuse_ino_t> inodes_;
  bool stopping_ = false;
  std::thread thread_;
};

struct Server {
  ArchiveShelf* shelf = nullptr;
  const MountTree* folders = nullptr;  // a mount of many archives: the folders they show as
  MountOptions options;
  uid_t uid = 0;
  gid_t gid = 0;
  std::function<void(const std::string&)> report;
  std::mutex reported_mutex;
  std::unordered_set<fuse_ino_t> reported;  // files whose damage was reported already
  fuse_session* session = nullptr;
  CacheDropper dropper{&session};
  // Where the next sequential read of an entry would start, to decide on read-ahead; kept
  // per slot of entries, not per open file, since files are opened without a request of
  // their own. Entries sharing a slot only cost a read-ahead's decision, never bytes.
  std::array<std::atomic<uint64_t>, 1024> next_offsets{};
};

Server& ServerOf(fuse_req_t request) { return *static_cast<Server*>(fuse_req_userdata(request)); }

// Where an inode lies: in the folder of archives (no archive), or in one archive's tree,
// which is held open while the request uses it.
struct Place {
  std::shared_ptr<const OpenedArchive> archive;
  const MountTree* tree = nullptr;
  uint64_t local = MountTree::kRootInode;  // the inode within tree
  uint64_t base = 0;                       // added to the tree's inodes
  fuse_ino_t root = FUSE_ROOT_ID;          // what the tree's root is called
  int error = ENOENT;                      // when there is no node

  const MountTree::Node* node() const { return tree != nullptr ? tree->Find(local) : nullptr; }
  fuse_ino_t Inode(uint64_t inode) const { return inode == MountTree::kRootInode ? root : base | inode; }
};

// `contents`: a folder standing for an archive is taken as its archive's root, which opens
// the archive; otherwise as the folder itself.
Place Locate(Server& server, fuse_ino_t inode, bool contents) {
  Place place;
  size_t index = 0;
  if (server.folders == nullptr) {
    place.local = inode;
  } else if (inode <= kLocalInodes) {
    const MountTree::Node* node = server.folders->Find(inode);
    if (!contents || node == nullptr || node->entry < 0) {
      place.tree = server.folders;
      place.local = inode;
      return place;
    }
    index = static_cast<size_t>(node->entry);
    place.base = (index + 1) << kArchiveShift;
    place.root = inode;
  } else {
    index = (inode >> kArchiveShift) - 1;
    place.local = inode & kLocalInodes;
    place.base = inode & ~kLocalInodes;
    place.root = index + 2;
  }
  place.archive = server.shelf->Get(index);
  if (place.archive == nullptr) {
    place.error = EIO;
    return place;
  }
  place.tree = place.archive->tree.get();
  return place;
}

// Replies with the error when the place has no node.
const MountTree::Node* NodeOrReply(fuse_req_t request, const Place& place) {
  const MountTree::Node* node = place.node();
  if (node == nullptr) fuse_reply_err(request, place.error);
  return node;
}

// How messages name a node: its path below the mount's root.
std::string PathOf(const Server& server, const Place& place) {
  const std::string inside = place.tree->PathOf(place.local);
  if (place.archive == nullptr || server.folders == nullptr) return inside;
  return server.folders->PathOf(place.root) + "/" + inside;
}

fuse_ino_t ParentOf(const Server& server, const Place& place, const MountTree::Node& node) {
  if (place.local != MountTree::kRootInode) return place.Inode(node.parent);
  if (place.archive != nullptr && server.folders != nullptr) return server.folders->Find(place.root)->parent;
  return FUSE_ROOT_ID;
}

timespec UnixTime(uint64_t filetime) {
  const int64_t since_epoch = static_cast<int64_t>(filetime) - kFileTimeUnixEpoch;
  int64_t seconds = since_epoch / kFileTimeTicksPerSecond;
  int64_t ticks = since_epoch % kFileTimeTicksPerSecond;
  if (ticks < 0) {
    ticks += kFileTimeTicksPerSecond;
    --seconds;
  }
  return timespec{static_cast<time_t>(seconds), static_cast<long>(ticks * 100)};
}

void FillAttributes(const Server& server, uint64_t inode, const MountTree::Node& node,
                    struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_ino = inode;
  mode_t permissions = node.directory ? 0755 : 0644;
  if (node.record.EntryAttributes & kReadOnlyAttribute) permissions &= ~0222;
  permissions &= ~static_cast<mode_t>(server.options.umask);
  st->st_mode = (node.directory ? S_IFDIR : S_IFREG) | permissions;
  st->st_nlink = node.directory ? 2 : 1;
  st->st_uid = server.uid;
  st->st_gid = server.gid;
  const uint64_t size = node.directory ? 0 : node.record.EntryUnpackedSize;
  st->st_size = static_cast<off_t>(size);
  st->st_blksize = kBlockBytes;
  st->st_blocks = static_cast<blkcnt_t>((size + 511) / 512);
  st->st_mtim = st->st_ctim = st->st_atim = UnixTime(node.record.EntryTime.Ticks());
}

void Lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
  Server& server = ServerOf(request);
  const Place place = Locate(server, parent, true);
  if (NodeOrReply(request, place) == nullptr) return;
  fuse_entry_param entry{};
  entry.attr_timeout = entry.entry_timeout = kForever;
  const uint64_t child = place.tree->Child(place.local, name);
  // Absent names are answered once and remembered by the kernel too (inode 0).
  if (child != 0) {
    entry.ino = place.Inode(child);
    FillAttributes(server, entry.ino, *place.tree->Find(child), &entry.attr);
  }
  fuse_reply_entry(request, &entry);
}

void GetAttributes(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
  Server& server = ServerOf(request);
  const Place place = Locate(server, inode, false);
  const MountTree::Node* node = NodeOrReply(request, place);
  if (node == nullptr) return;
  struct stat st;
  FillAttributes(server, inode, *node, &st);
  fuse_reply_attr(request, &st, kForever);
}

void OpenDirectory(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
  const Place place = Locate(ServerOf(request), inode, true);
  const MountTree::Node* node = NodeOrReply(request, place);
  if (node == nullptr) return;
  if (!node->directory) {
    fuse_reply_err(request, ENOTDIR);
    return;
  }
  info->cache_readdir = 1;
  info->keep_cache = 1;
  fuse_reply_open(request, info);
}

// Directory listings: offsets 0 and 1 are "." and "..", then the children by name. With
// `plus` every child comes with its attributes, so `ls -l`, `du` and file managers need no
// lookup per name.
void ListDirectory(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, bool plus) {
  Server& server = ServerOf(request);
  const Place place = Locate(server, inode, true);
  const MountTree::Node* node = NodeOrReply(request, place);
  if (node == nullptr) return;
  std::vector<char> buffer(size);
  size_t used = 0;
  const size_t count = node->children.size() + 2;
  for (size_t i = static_cast<size_t>(offset); i < count; ++i) {
    fuse_entry_param entry{};
    entry.attr_timeout = entry.entry_timeout = kForever;
    const char* name;
    if (i < 2) {
      // The kernel takes only the kind of "." and "..", never their attributes.
      name = i == 0 ? "." : "..";
      entry.ino = i == 0 ? inode : ParentOf(server, place, *node);
      entry.attr.st_ino = entry.ino;
      entry.attr.st_mode = S_IFDIR;
    } else {
      const uint64_t child_inode = node->children[i - 2];
      const MountTree::Node& child = *place.tree->Find(child_inode);
      entry.ino = place.Inode(child_inode);
      name = child.name.c_str();
      FillAttributes(server, entry.ino, child, &entry.attr);
    }
    const off_t next = static_cast<off_t>(i + 1);
    char* at = buffer.data() + used;
    const size_t needed = plus ? fuse_add_direntry_plus(request, at, size - used, name, &entry, next)
                              : fuse_add_direntry(request, at, size - used, name, &entry.attr, next);
    if (needed > size - used) break;
    used += needed;
  }
  fuse_reply_buf(request, buffer.data(), used);
}

void ReadDirectory(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset,
                   fuse_file_info*) {
  ListDirectory(request, inode, size, offset, false);
}

void ReadDirectoryPlus(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset,
                       fuse_file_info*) {
  ListDirectory(request, inode, size, offset, true);
}

// Files are opened without a request: the kernel answers opens itself, keeps the page cache
// between them and sends no release, which halves the requests of reading a small file. The
// read-only mount refuses opens for writing.
void Open(fuse_req_t request, fuse_ino_t, fuse_file_info*) { fuse_reply_err(request, ENOSYS); }

// One line per damaged entry, however often it is read: the first reason found.
void ReportDamage(Server& server, const Place& place, fuse_ino_t inode, const RangeRead& read) {
  std::lock_guard<std::mutex> lock(server.reported_mutex);
  if (!server.reported.insert(inode).second) return;
  if (read.crc_mismatch) server.dropper.Drop(inode);
  server.report(PathOf(server, place) +
                (read.crc_mismatch ? std::string(": damaged data (CRC mismatch); every read of it fails")
                                   : ": damaged data (" + std::string(BlockErrorText(read.error)) +
                                         "); reads of that part fail"));
}

void Read(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*) {
  Server& server = ServerOf(request);
  const Place place = Locate(server, inode, false);
  const MountTree::Node* node = NodeOrReply(request, place);
  if (node == nullptr) return;
  if (node->directory) {
    fuse_reply_err(request, EISDIR);
    return;
  }
  thread_local std::vector<uint8_t> buffer;
  if (buffer.size() < size) buffer.resize(size);
  const uint64_t from = static_cast<uint64_t>(offset);
  std::atomic<uint64_t>& next = server.next_offsets[inode % server.next_offsets.size()];
  const bool sequential = from == 0 || from == next.load(std::memory_order_relaxed);
  const RangeRead read = place.archive->reader->Read(node->entry, from, buffer.data(), size, sequential);
  next.store(from + read.bytes, std::memory_order_relaxed);
  if (read.error != BlockError::kNone || read.crc_mismatch) {
    ReportDamage(server, place, inode, read);
    fuse_reply_err(request, EIO);
    return;
  }
  fuse_reply_buf(request, reinterpret_cast<const char*>(buffer.data()), read.bytes);
}

// A mount of many archives counts only its folder of archives: it opens none for this.
void StatFileSystem(fuse_req_t request, fuse_ino_t) {
  const Place place = Locate(ServerOf(request), FUSE_ROOT_ID, false);
  if (NodeOrReply(request, place) == nullptr) return;
  const MountTree& tree = *place.tree;
  struct statvfs st{};
  st.f_bsize = st.f_frsize = kBlockBytes;
  st.f_blocks = (tree.total_bytes() + kBlockBytes - 1) / kBlockBytes;
  st.f_files = tree.node_count();
  st.f_namemax = 255;
  st.f_flag = ST_RDONLY;
  fuse_reply_statfs(request, &st);
}

// fsname is one mount option: its commas and backslashes are escaped.
std::string EscapedOption(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ',' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Mounts and serves what the server is given until unmounted.
MountResult Serve(Server& server, const MountOptions& options) {
  const std::function<void(const std::string&)>& report = server.report;
  // One allocation arena for every thread: blocks kept packed are allocated by the thread
  // that decodes and freed by another, and arenas of their own per thread would each hold
  // on to freed memory, growing the process past its memory limit.
  mallopt(M_ARENA_MAX, 1);
  // What opening the archive and placing the names freed goes back to the system: the memory
  // limit is a limit on what the mount keeps.
  malloc_trim(0);
  server.options = options;
  server.uid = options.uid >= 0 ? static_cast<uid_t>(options.uid) : getuid();
  server.gid = options.gid >= 0 ? static_cast<gid_t>(options.gid) : getgid();

  fuse_lowlevel_ops operations{};
  operations.lookup = Lookup;
  operations.getattr = GetAttributes;
  operations.opendir = OpenDirectory;
  operations.readdir = ReadDirectory;
  operations.readdirplus = ReadDirectoryPlus;
  operations.open = Open;
  operations.read = Read;
  operations.statfs = StatFileSystem;

  const std::string mount_options =
      "ro,default_permissions,subtype=kvx,fsname=" + EscapedOption(options.label);
  std::vector<std::string> arguments = {"kvx", "-o", mount_options};
  if (options.debug) arguments.push_back("-d");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  // The session may copy the arguments into memory of its own; freed on every way out.
  struct ArgsRelease {
    fuse_args* args;
    ~ArgsRelease() { fuse_opt_free_args(args); }
  } release_args{&args};

  fuse_session* session = fuse_session_new(&args, &operations, sizeof operations, &server);
  server.session = session;
  if (session == nullptr) {
    report("cannot start the file system");
    return MountResult::kMountFailed;
  }
  if (fuse_session_mount(session, options.mountpoint.c_str()) != 0) {
    report("cannot mount on " + options.mountpoint);
    fuse_session_destroy(session);
    return MountResult::kMountFailed;
  }
  // Ctrl-C, SIGTERM and SIGHUP end the loop, which unmounts below.
  fuse_set_signal_handlers(session);
  fuse_daemonize(options.foreground || options.debug ? 1 : 0);
  fuse_loop_config* config = fuse_loop_cfg_create();
  fuse_loop_cfg_set_clone_fd(config, 0);
  fuse_session_loop_mt(session, config);
  server.dropper.Stop();
  fuse_loop_cfg_destroy(config);
  fuse_session_unmount(session);
  fuse_remove_signal_handlers(session);
  fuse_session_destroy(session);
  return MountResult::kUnmounted;
}

}  // namespace

MountResult ServeArchive(std::unique_ptr<OpenedArchive> archive, const MountOptions& options,
                         const std::function<void(const std::string&)>& report) {
  ArchiveShelf shelf(std::move(archive));
  Server server;
  server.shelf = &shelf;
  server.report = report;
  return Serve(server, options);
}

MountResult ServeArchives(const MountTree& folders, ArchiveShelf& shelf, const MountOptions& options,
                          const std::function<void(const std::string&)>& report) {
  Server server;
  server.shelf = &shelf;
  server.folders = &folders;
  server.report = report;
  return Serve(server, options);
}

}  // namespace kvx::mount
