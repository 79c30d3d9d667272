#include "entry_checks.h"

#include <algorithm>

namespace kvx {

EntryChecks::EntryChecks(size_t count, const std::vector<uint32_t>& crcs)
    : crcs_(crcs), verdicts_(std::make_unique<std::atomic<uint8_t>[]>(count)) {}

void EntryChecks::Settle(int entry, bool good) {
  verdicts_[static_cast<size_t>(entry)].store(static_cast<uint8_t>(good ? Verdict::kGood : Verdict::kBad),
                                              std::memory_order_release);
}

void EntryChecks::AddPart(int entry, uint64_t entry_size, uint64_t offset, const uint8_t* data,
                          uint32_t length) {
  if (crcs_.empty() || length == 0 || Of(entry) != Verdict::kPending) return;
  const uint32_t want = crcs_[static_cast<size_t>(entry)];
  const uint32_t crc = crc_.Compute(data, length);
  if (offset == 0 && length == entry_size) {
    Settle(entry, crc == want);
    return;
  }
  // CRC(A B) = CRC(A) moved past |B| bytes, XOR CRC(B); moving is linear, so each part moved
  // past what follows it in the entry adds up to the entry's CRC whatever the order.
  const uint32_t moved = crc_.Combine(crc, length, 0, entry_size - offset - length);
  std::lock_guard<std::mutex> lock(mutex_);
  if (Of(entry) != Verdict::kPending) return;
  Progress& progress = in_progress_[entry];
  const auto at = std::lower_bound(progress.starts.begin(), progress.starts.end(), offset);
  if (at != progress.starts.end() && *at == offset) return;
  progress.starts.insert(at, offset);
  progress.crc ^= moved;
  progress.covered += length;
  if (progress.covered < entry_size) return;
  Settle(entry, progress.covered == entry_size && progress.crc == want);
  in_progress_.erase(entry);
}

}  // namespace kvx
