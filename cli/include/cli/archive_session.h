// One archive as the tool uses it: the engine opened with the tool's password rules, the
// progress bar that listens to its runs, and the reporting of why an archive cannot be used.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/name_codec.h"
#include "cli/progress_bar.h"
#include "cli/reporter.h"
#include "engine/qov_kvx_archive.h"
#include "engine/password_keys.h"
#include "engine/salvage_report.h"

namespace kvx::cli {

struct SessionOptions {
  std::string archive;  // the path as the user gave it; also the label of messages
  std::optional<std::string> password;
  std::string charset;  // empty: the default name rule
  bool quiet = false;
  bool verbose = false;  // say which form of the password opened the archive
  int threads = 1;  // blocks decoded at once; 1 decodes on the calling thread
  bool salvage = false;  // a directory failing its CRC check is used as it reads
};

class ArchiveSession : private ProgressListener {
 public:
  explicit ArchiveSession(SessionOptions options);
  ArchiveSession(const ArchiveSession&) = delete;
  ArchiveSession& operator=(const ArchiveSession&) = delete;

  // Opens the archive and reads its directory. The keys are tried in PasswordKeyOrder: a key
  // is passed over when the directory's check word fails or, for extraction, when the first
  // entry does not decode with it. Without a password given, one typed at the terminal
  // comes after the default key. False after the reason was reported. The session's copies
  // of the password are wiped before it returns.
  bool Open(bool for_extraction);

  // Runs the engine's extraction walk over `indices` into `sink`. Ctrl-C makes the progress
  // function answer stop, which ends the run early. True when the whole run went through.
  bool Extract(const std::vector<int>& indices, EntrySink& sink);
  // The same through the engine's salvage walk, which goes on past damage.
  bool Salvage(const std::vector<int>& indices, EntrySink& sink, SalvageReport* report);

  // Progress of work the session's engine does not run (a scan): the bar moves, Ctrl-C
  // makes it answer 0 (stop).
  int Progress(uint64_t done, uint64_t total);
  void ClearProgress() { progress_.Clear(); }
  // The last Open found the file but could not read a directory from it: a salvage scan
  // may still find its blocks.
  bool directory_unreadable() const;

  QovKVXArchive& archive() { return archive_; }
  Reporter& reporter() { return reporter_; }
  const NameCodec& names() const { return names_; }
  const SessionOptions& options() const { return options_; }
  // Known only when no password was given up front: the engine asks for one then.
  bool directory_encrypted() const { return archive_.DirectoryEnciphered(); }
  bool interrupted() const { return interrupted_; }
  // The last Open failed for want of the right password (the directory's check word).
  bool password_refused() const { return WrongKey(); }
  // Salvage opened a directory that fails its CRC check.
  bool directory_damaged() const { return archive_.DirectoryDamaged(); }

 private:
  bool OnProgress(const ProgressReport& report) override;
  bool OpenWithKeys(const std::vector<KeyCandidate>& keys, bool for_extraction);
  // True once a key opened the directory and, for extraction when there is a choice, decoded
  // the first entry; without a terminal to ask at, the first key that opened the directory
  // when none decoded it.
  bool TryKeys(const std::vector<KeyCandidate>& keys, bool for_extraction, bool may_ask);
  void ReportOpenFailure();
  bool WrongKey() const;  // the last directory read failed its key check

  SessionOptions options_;
  NameCodec names_;
  ProgressBar progress_;
  Reporter reporter_;
  QovKVXArchive archive_;
  Status open_status_;  // the last directory read's
  bool wrong_entry_key_ = false;  // no key so far decoded the first entry
  bool interrupted_ = false;
};

}  // namespace kvx::cli
