// A block progress listener that records every report and can answer "released" from a chosen
// report on, as an owner that cancels does.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/block_progress.h"

namespace kvx::test {

class RecordingListener : public BlockProgressListener {
 public:
  explicit RecordingListener(size_t release_at_report = SIZE_MAX)
      : release_at_(release_at_report) {}
  bool OnBlockProgress(uint64_t block_progress) override {
    reports.push_back(block_progress);
    return reports.size() <= release_at_;
  }
  std::vector<uint64_t> reports;

 private:
  size_t release_at_;  // index of the first report that answers false
};

}  // namespace kvx::test
