// The random-access reader's CRC-32 check of each entry. Blocks carry no checksum of their
// own, so a damaged block may decode without complaint; the entry's CRC is what tells. The
// check is made from the blocks as they are decoded, never by decoding again: each decoded
// block adds the CRC of every entry's part in it. Parts come in any order, since entries are
// read in any order: each part's CRC is moved past the bytes of the entry after it, and the
// XOR of the moved CRCs is the entry's CRC. A block decoded again adds nothing: each part is
// counted once. An entry's verdict stands once all its parts are in.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "io/qov_crc32.h"

namespace kvx {

class EntryChecks {
 public:
  enum class Verdict : uint8_t { kPending, kGood, kBad };

  // `count` entries; `crcs`: their CRCs by index, or none when the archive keeps none, and
  // then every verdict stays pending. Kept by reference.
  EntryChecks(size_t count, const std::vector<uint32_t>& crcs);

  bool enabled() const { return !crcs_.empty(); }
  Verdict Of(int entry) const {
    return static_cast<Verdict>(verdicts_[static_cast<size_t>(entry)].load(std::memory_order_acquire));
  }
  // Output [offset, offset + length) of entry `entry` (`entry_size` bytes in all), decoded.
  void AddPart(int entry, uint64_t entry_size, uint64_t offset, const uint8_t* data, uint32_t length);

  // Memory per entry besides the entries in progress: its verdict, and its CRC beside it.
  static constexpr uint64_t kBytesPerEntry = sizeof(uint8_t) + sizeof(uint32_t);

 private:
  // An entry some of whose parts are in.
  struct Progress {
    uint32_t crc = 0;              // XOR of the parts' moved CRCs
    uint64_t covered = 0;          // bytes of the parts
    std::vector<uint64_t> starts;  // the parts counted, by their offset in the entry; sorted
  };
  void Settle(int entry, bool good);

  const std::vector<uint32_t>& crcs_;
  std::unique_ptr<std::atomic<uint8_t>[]> verdicts_;
  QovCrc32 crc_;
  std::mutex mutex_;
  std::unordered_map<int, Progress> in_progress_;
};

}  // namespace kvx
