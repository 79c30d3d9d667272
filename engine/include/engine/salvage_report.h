// What a salvage run got back of each entry: whether it checked out, and which of its bytes
// are lost, with the archive bytes they came from and why.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/block_error.h"
#include "codec/block_salvage.h"

namespace kvx {

enum class SalvageStatus : uint8_t {
  kOk,         // every byte recovered; the CRC-32 checks out
  kDamaged,    // written at full size, the lost ranges zero-filled
  kUncertain,  // every block decoded, yet the CRC-32 fails: the entry's blocks are suspect
  kNotWritten, // the output refused the entry (its name, or a write failure)
};

// Bytes [from, to) of an entry that are not what was archived.
struct LostRange {
  uint64_t from = 0;
  uint64_t to = 0;
  uint64_t archive_from = 0;  // the archive bytes they came from
  uint64_t archive_to = 0;
  LossCause cause = LossCause::kUnreadable;
  BlockError reason = BlockError::kNone;  // for a damaged block: why it did not decode
  bool uncertain = false;                 // a block that decoded but whose entry fails its CRC
};

struct SalvagedEntry {
  int index = 0;
  SalvageStatus status = SalvageStatus::kOk;
  uint64_t size = 0;
  std::vector<LostRange> lost;

  uint64_t BytesLost() const {
    uint64_t sum = 0;
    for (const LostRange& range : lost) sum += range.to - range.from;
    return sum;
  }
};

struct SalvageReport {
  std::vector<SalvagedEntry> entries;  // in the order the entries were handed out
};

// Words for a loss, as a report shows them.
const char* LossCauseText(LossCause cause);
const char* SalvageStatusText(SalvageStatus status);

}  // namespace kvx
