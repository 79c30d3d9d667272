// The tool's messages on stderr: one line each, "kvx: ARCHIVE: reason" or
// "kvx: ARCHIVE: NAME: reason". Clears the progress line first so messages stay readable.
#pragma once

#include <string>

namespace kvx::cli {

class ProgressBar;

class Reporter {
 public:
  explicit Reporter(std::string archive, ProgressBar* progress = nullptr)
      : archive_(std::move(archive)), progress_(progress) {}

  void ArchiveMessage(const std::string& reason);
  // Reports an entry that failed and counts it.
  void EntryFailure(const std::string& name, const std::string& reason);
  int entry_failures() const { return entry_failures_; }

 private:
  void Print(const std::string& text);
  std::string archive_;
  ProgressBar* progress_;
  int entry_failures_ = 0;
};

// "kvx: text" for messages that concern no archive (usage errors).
void PrintToolMessage(const std::string& text);

}  // namespace kvx::cli
