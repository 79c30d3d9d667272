/*
 * Draws a one-line progress bar on standard error, only when that is a terminal, and formats the
 * byte counts, durations and line it shows. Updates are redrawn at most every 100 ms except the
 * last one, and Clear blanks the line before other output; the destructor calls it too.
 */
#include "cli/progress_bar.h"

#include <algorithm>
#include <cstdio>

#include "platform/terminal.h"

namespace kvx::cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr double kMinSecondsForRate = 0.2;  // a rate from less time than this is noise
constexpr int kBarCells = 24;

// Rounds to the nearest second, adding hours only from one hour up: 3725.4 seconds give "1:02:05",
// 65 give "1:05".
std::string FormatDuration(double seconds) {
  uint64_t s = static_cast<uint64_t>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  }
  return text;
}

}  // namespace

// Binary units with one decimal: 1536 gives "1.5 KiB", anything under 1024 stays in plain bytes,
// and EiB is the largest unit.
std::string FormatByteCount(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit + 1 < static_cast<int>(std::size(kUnits))) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

// A done above total raises total, and a zero total counts as complete; done 512 of 2048 gives 25%
// and 6 of 24 cells filled.
std::string FormatProgressLine(uint64_t done, uint64_t total, double seconds, int width) {
  if (done > total) total = done;
  double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  int percent = static_cast<int>(fraction * 100);
  int filled = static_cast<int>(fraction * kBarCells);
  std::string line = "[";
  line.append(static_cast<size_t>(filled), '#').append(static_cast<size_t>(kBarCells - filled), '.');
  line += "] ";
  char percent_text[8];
  std::snprintf(percent_text, sizeof percent_text, "%3d%% ", percent);
  line += percent_text;
  line += FormatByteCount(done) + " / " + FormatByteCount(total);
  // Rate and time left appear only after 0.2 seconds and some progress, so the first noisy rate is
  // never shown.
  if (seconds >= kMinSecondsForRate && done > 0) {
    double rate = static_cast<double>(done) / seconds;
    line.append("  ").append(FormatByteCount(static_cast<uint64_t>(rate))).append("/s  ");
    line.append(FormatDuration(static_cast<double>(total - done) / rate)).append(" left");
  }
  // Cut to one less than the width so the cursor never wraps onto a new line.
  if (width > 1 && static_cast<int>(line.size()) >= width) line.resize(width - 1);
  return line;
}

// The start time taken here is the base for the rate, so the bar should be made just before the
// work begins.
ProgressBar::ProgressBar(bool enabled)
    : enabled_(enabled && platform::IsTerminal(platform::StandardStream::kError)), start_(Clock::now()) {}

ProgressBar::~ProgressBar() { Clear(); }

void ProgressBar::Update(uint64_t done, uint64_t total) {
  if (!enabled_ || total == 0) return;
  Clock::time_point now = Clock::now();
  // The throttle never holds back the final update, where done has reached total.
  if (drawn_ && now - last_draw_ < kRedrawInterval && done < total) return;
  last_draw_ = now;
  double seconds = std::chrono::duration<double>(now - start_).count();
  // Read again on each draw so a resized terminal is followed; Clear blanks this last width.
  width_ = platform::ErrorTerminalWidth();
  std::string line = FormatProgressLine(done, total, seconds, width_);
  // Padding instead of an erase sequence: every console understands spaces.
  line.resize(static_cast<size_t>(std::max(width_ - 1, 0)), ' ');
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Clear() {
  if (!drawn_) return;
  std::string blank(static_cast<size_t>(std::max(width_ - 1, 0)), ' ');
  std::fprintf(stderr, "\r%s\r", blank.c_str());
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace kvx::cli
