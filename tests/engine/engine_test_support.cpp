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

int EventLog::Record(EventCode code, const std::string& text, QovKVXArchive* engine) {
  auto* log = static_cast<EventLog*>(engine->EventContext());
  log->events_.emplace_back(code, text);
  auto it = log->replies_.find(code);
  return it == log->replies_.end() ? -1 : it->second;
}

ArchiveOnDisk::ArchiveOnDisk() : output_(scratch_.Join("out")) {
  std::filesystem::create_directory(output_);
}

void ArchiveOnDisk::Write(const Bytes& archive) const { WriteWholeFile(archive_path(), archive); }

std::string ArchiveOnDisk::Output(const std::string& relative) const {
  return (std::filesystem::path(output_) / relative).make_preferred().string();
}

std::vector<std::string> ArchiveOnDisk::Tree() const {
  std::vector<std::string> items;
  const std::filesystem::path root(scratch_.path());
  for (const auto& item : std::filesystem::recursive_directory_iterator(root))
    items.push_back(item.path().lexically_relative(root).generic_string());
  std::sort(items.begin(), items.end());
  return items;
}

void PrepareEngine(QovKVXArchive& engine, const std::string& path, const std::string& output) {
  engine.SetArchivePath(path);
  engine.SetOutputDirectory(output);
  ASSERT_EQ(engine.AllocateBuffers(), 1);
}

}  // namespace kvx::test
