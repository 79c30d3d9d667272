/*
 * Implements the test helpers that engine tests share. EventLog records each raised event and
 * answers from its reply map; the engine finds the log again through its event context, so Attach
 * must run before any event is raised. ArchiveOnDisk owns a scratch directory with an output
 * folder. MemorySink gives the engine one in-memory stream per entry, and each stream accepts
 * bytes only up to a write limit. Each Begin replaces the previous stream, so an earlier entry's
 * bytes stay in the map but its stream is gone.
 */
#include "engine_test_support.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

namespace kvx::test {

int EventLog::Count(EventCode code) const {
  return static_cast<int>(std::count_if(events_.begin(), events_.end(),
                                        [code](const auto& e) { return e.first == code; }));
}

std::vector<std::string> EventLog::TextsOf(EventCode code) const {
  std::vector<std::string> texts;
  for (const auto& e : events_)
    if (e.first == code) texts.push_back(e.second);
  return texts;
}

// This is a static callback. The log is recovered from the engine's event context, which Attach
// set to this object. The event is stored before the reply lookup, so codes with no reply are
// still logged and answer -1.
int EventLog::Record(EventCode code, const std::string& text, QovKVXArchive* engine) {
  auto* log = static_cast<EventLog*>(engine->EventContext());
  log->events_.emplace_back(code, text);
  auto it = log->replies_.find(code);
  return it == log->replies_.end() ? -1 : it->second;
}

// output_ is built from scratch_, so scratch_ must stay declared before it. The out folder exists
// from construction on.
ArchiveOnDisk::ArchiveOnDisk() : output_(scratch_.Join("out")) {
  std::filesystem::create_directory(output_);
}

void ArchiveOnDisk::Write(const Bytes& archive) const { WriteWholeFile(archive_path(), archive); }

// make_preferred turns the '/' of relative into the host separator.
std::string ArchiveOnDisk::Output(const std::string& relative) const {
  return (std::filesystem::path(output_) / relative).make_preferred().string();
}

// Recursive iteration order is unspecified, so the list is sorted to let tests compare whole
// trees.
std::vector<std::string> ArchiveOnDisk::Tree() const {
  std::vector<std::string> items;
  const std::filesystem::path root(scratch_.path());
  for (const auto& item : std::filesystem::recursive_directory_iterator(root))
    items.push_back(item.path().lexically_relative(root).generic_string());
  std::sort(items.begin(), items.end());
  return items;
}

class MemorySink::Stream : public QovStream {
 public:
  Stream(Bytes* bytes, size_t limit) : bytes_(bytes), limit_(limit) {}
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void* buffer, uint32_t count) override {
    // The room left is the limit minus the bytes already kept, floored at zero. With limit 4, 3
    // kept and 10 offered, 1 byte is taken and 1 is returned, which the engine sees as a short
    // write. SIZE_MAX means no limit.
    const size_t n = std::min<size_t>(count, limit_ - std::min(limit_, bytes_->size()));
    const auto* first = static_cast<const uint8_t*>(buffer);
    bytes_->insert(bytes_->end(), first, first + n);
    return static_cast<uint32_t>(n);
  }
  int Seek(uint64_t) override { return 0; }
  uint64_t Tell() override { return bytes_->size(); }

 private:
  Bytes* bytes_;
  size_t limit_;
};

MemorySink::MemorySink() = default;
MemorySink::MemorySink(Options options) : options_(std::move(options)) {}
MemorySink::~MemorySink() = default;

EntryStart MemorySink::Begin(int index, const DirectoryEntry&) {
  if (std::find(options_.skip.begin(), options_.skip.end(), index) != options_.skip.end()) {
    return EntryStart::Skip();
  }
  // With no stream the entry is decoded and checked, but bytes gets no key for it.
  if (!options_.keep_bytes) return EntryStart::Decode(nullptr);
  // An entry handed out twice starts over rather than appending.
  bytes[index].clear();
  stream_ = std::make_unique<Stream>(&bytes[index], options_.write_limit);
  return EntryStart::Decode(stream_.get());
}

bool MemorySink::End(int index, const Status& outcome) {
  outcomes.emplace_back(index, outcome);
  // Answering true lets the walk go on after any outcome, failures included.
  return true;
}

void PrepareEngine(QovKVXArchive& engine, const std::string& path, const std::string& output) {
  engine.SetArchivePath(path);
  engine.SetOutputDirectory(output);
  // A failing ASSERT here returns only from this helper, not from the calling test.
  ASSERT_EQ(engine.AllocateBuffers(), 1);
}

}  // namespace kvx::test
