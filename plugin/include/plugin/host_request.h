// One host request (ProcessFile) on an open archive: the entry is decoded (a solid stream
// first passes over whatever lies before it), written straight to the host's destination
// through an output file beside it, or only checked, and ends with its own result. The
// request is the walk's sink, its progress listener and the stream the entry's bytes pass
// through on their way to the host's progress callback.
#pragma once

#include <memory>
#include <string>

#include "engine/qov_kvx_archive.h"
#include "io/output_file.h"
#include "plugin/module_state.h"
#include "plugin/result_mapping.h"

namespace kvx::plugin {

class HostRequest : private EntrySink, private ProgressListener, private QovStream {
 public:
  HostRequest(const ListingRow& row, bool test, const Destination& destination,
              const HostProgressProcs& progress)
      : row_(row), test_(test), destination_(destination), progress_(progress) {}

  // Runs the request for entry `index` on `archive`; what happened to it.
  RequestOutcome Run(QovKVXArchive& archive, int index);

 private:
  // The walk's sink.
  EntryStart Begin(int index, const DirectoryEntry& entry) override;
  bool End(int index, const Status& outcome) override;
  // The engine's progress: data passed over before the entry reach the host only as its
  // percentage of the current file (-1..-100); the entry's own bytes as they are written.
  bool OnProgress(const ProgressReport& report) override;
  // The entry's bytes on their way out, each write reported to the host.
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void* buffer, uint32_t count) override;
  int Seek(uint64_t) override { return 0; }
  uint64_t Tell() override { return 0; }
  int LastError() const override { return file_ != nullptr ? file_->error() : 0; }

  // Reports to the host's callback; false once it asked to stop.
  bool ReportToHost(int size);
  // Where the entry goes: the host's name when it is exact, else the entry's own name in the
  // host's folder.
  std::string NarrowTarget() const;
  std::u16string WideTarget() const;
  template <typename Path>
  EntryStart Place(const Path& target);

  const ListingRow& row_;
  const bool test_;
  const Destination& destination_;
  const HostProgressProcs progress_;
  DirectoryEntry entry_;
  std::unique_ptr<OutputFile> file_;
  RequestOutcome outcome_;
  bool entry_started_ = false;  // any of the entry's own bytes came yet
  int passing_percent_ = 0;     // the last percentage reported while passing
};

}  // namespace kvx::plugin
