/*
 * Prints tool messages to standard error after "kvx: ", archive messages after the archive name,
 * clearing any progress bar first; EntryFailure also counts failures for the outcome.
 */
#include "cli/reporter.h"

#include <cstdio>

#include "cli/progress_bar.h"

namespace kvx::cli {

void Reporter::Print(const std::string& text) {
  if (progress_ != nullptr) progress_->Clear();
  PrintToolMessage(archive_ + ": " + text);
}

void Reporter::ArchiveMessage(const std::string& reason) { Print(reason); }

void Reporter::EntryFailure(const std::string& name, const std::string& reason) {
  ++entry_failures_;
  Print(name + ": " + reason);
}

void PrintToolMessage(const std::string& text) {
  std::fprintf(stderr, "kvx: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace kvx::cli
