// One open archive, the object behind a host handle. It owns the engine, which keeps the
// archive file open and its directory loaded from OpenArchive to CloseArchive: the directory
// is read once, each request decodes only what it needs, and a solid archive's stream is
// followed forward from one request to the next. One host thread at a time uses a session;
// sessions share nothing. An archive locked by a password asks for it once (password_sources.h),
// unless a key that opened the same archive for an earlier handle is still remembered
// (remembered_passwords.h); the key stays with the session's engine, which wipes it on close.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/qov_kvx_archive.h"
#include "plugin/module_state.h"
#include "plugin/result_mapping.h"

namespace kvx::plugin {

// The archive file the host named: an 8-bit path or, where the system's wide calls reach
// further, a UTF-16 path, through which every access to the file goes.
struct ArchiveFile {
  std::string path;     // plugin form, 8-bit; empty when the wide path is used
  std::u16string wide;
  bool empty() const { return path.empty() && wide.empty(); }
};

class HostArchive {
 public:
  // Reads the archive's directory; host_name is the archive's name as the host gave it. Null
  // with *open_result set to the host's code when the file cannot be read (15), holds no
  // archive (14) or holds a damaged one (13), or one whose password no source gave.
  static std::unique_ptr<HostArchive> Open(const ArchiveFile& file,
                                           const std::u16string& host_name, int* open_result);
  ~HostArchive();
  HostArchive(const HostArchive&) = delete;
  HostArchive& operator=(const HostArchive&) = delete;

  // The row ReadHeader hands out next, or null at the end of the listing.
  const ListingRow* NextRow();
  // The host's request for the row handed out last: kSkip, kTest or kExtract. Returns that
  // entry's own result.
  int Process(int operation, const Destination& destination);
  void SetProgress(const HostProgressProcs& procs) { progress_ = procs; }

 private:
  HostArchive() = default;
  RequestOutcome RunRequest(int index, bool test, const Destination& destination);
  // The directory's check word failed with the default key: true once a password opened it.
  bool UnlockDirectory();
  // Entry `failed` did not decode with the current key, in an archive nobody was asked about
  // yet: true once a password decodes the archive's probe entry.
  bool UnlockEntries(int failed);
  // Asks the sources in turn until one of an answer's key forms unlocks the archive (its
  // directory, and with `probe_entries` its probe entry).
  bool FindPassword(bool probe_entries);

  QovKVXArchive archive_;
  ArchiveFile file_;  // as the engine opens it
  std::u16string host_name_;
  bool password_asked_ = false;  // once per session
  std::vector<ListingRow> rows_;
  int read_position_ = 0;  // next row for ReadHeader; the row before it is the current entry
  HostProgressProcs progress_;
};

// 1 when a throw-away engine can read the file's directory, else 0.
int CanHandleFile(const ArchiveFile& file);

}  // namespace kvx::plugin
