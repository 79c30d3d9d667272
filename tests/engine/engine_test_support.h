// Shared pieces of the engine tests: an event recorder that answers with preset replies, a
// sink that keeps extracted entries in memory, and a scratch directory holding one archive
// file and an output folder.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/qov_kvx_archive.h"
#include "raw_archive_builder.h"
#include "support/scratch_dir.h"

namespace kvx::test {

class EventLog {
 public:
  // Installs the recorder on the engine; every code not given a reply answers -1.
  void Attach(QovKVXArchive& engine) { engine.SetEventHandler(&EventLog::Record, this); }
  void Reply(EventCode code, int reply) { replies_[code] = reply; }

  const std::vector<std::pair<EventCode, std::string>>& events() const { return events_; }
  int Count(EventCode code) const;
  std::vector<std::string> TextsOf(EventCode code) const;

 private:
  static int Record(EventCode code, const std::string& text, QovKVXArchive* engine);

  std::map<EventCode, int> replies_;
  std::vector<std::pair<EventCode, std::string>> events_;
};

// Keeps each entry's bytes in memory (or only has them checked) and records every outcome.
// An output limit makes writes come up short once that many bytes of an entry were taken.
class MemorySink : public EntrySink {
 public:
  struct Options {
    bool keep_bytes = true;
    size_t write_limit = SIZE_MAX;
    std::vector<int> skip;  // indices answered with Skip
  };
  MemorySink();
  explicit MemorySink(Options options);
  ~MemorySink();

  EntryStart Begin(int index, const DirectoryEntry& entry) override;
  bool End(int index, const Status& outcome) override;

  std::map<int, Bytes> bytes;
  std::vector<std::pair<int, Status>> outcomes;

 private:
  class Stream;
  Options options_;
  std::unique_ptr<Stream> stream_;
};

// A scratch directory with archive.kvx and an empty output folder "out".
class ArchiveOnDisk {
 public:
  ArchiveOnDisk();
  void Write(const Bytes& archive) const;
  std::string archive_path() const { return scratch_.Join("archive.kvx"); }
  const std::string& output() const { return output_; }
  std::string Output(const std::string& relative) const;  // relative uses '/'
  std::string Scratch(const std::string& relative) const { return scratch_.Join(relative); }
  // Every file and directory under the scratch directory, relative, with '/', sorted.
  std::vector<std::string> Tree() const;

 private:
  ScratchDir scratch_;
  std::string output_;
};

// A new engine reading `path`, with buffers allocated as the plugin does for extraction.
void PrepareEngine(QovKVXArchive& engine, const std::string& path, const std::string& output);

}  // namespace kvx::test
