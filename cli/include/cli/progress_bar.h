// The progress line on stderr: bytes done, percent, rate and time left, redrawn in place at
// most a few times a second. Silent when stderr is not a terminal or with -q.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kvx::cli {

// One progress line for a terminal `width` columns wide; `seconds` is the time since start.
std::string FormatProgressLine(uint64_t done, uint64_t total, double seconds, int width);

// "0 B", "999 B", "1.0 KiB", "12.3 MiB", ...
std::string FormatByteCount(uint64_t bytes);

class ProgressBar {
 public:
  explicit ProgressBar(bool enabled);
  ~ProgressBar();  // clears the line
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Update(uint64_t done, uint64_t total);
  // Removes the line, so a message can be printed on a clean row.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool drawn_ = false;
  int width_ = 80;
  Clock::time_point start_;
  Clock::time_point last_draw_;
};

}  // namespace kvx::cli
