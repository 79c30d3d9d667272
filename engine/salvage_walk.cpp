// The salvage walk: every entry of a damaged archive comes back as far as its blocks allow.
// Entries are laid end to end in one output space (a solid archive's block stream, or each
// entry's own run of blocks placed at its offset there); what the block salvager recovers is
// written into the entries it covers, what it lost is zero-filled, and each entry ends with
// the ranges it lost.
#include <algorithm>
#include <functional>

#include "codec/block_salvage.h"
#include "engine/qov_kvx_archive.h"
#include "engine/salvage_report.h"
#include "platform/file_system.h"
#include "walk_support.h"
#include "io/little_endian.h"

namespace kvx {

namespace {

constexpr uint32_t kZeroChunk = 1u << 16;
// How far from where the directory puts it an entry's first block is looked for.
constexpr uint64_t kStartSearch = 16384;

// Hands the output space to the entries in directory order: opens each through the sink
// when the output reaches it, writes delivered bytes and zeros for lost ones, and closes
// it with its CRC-32 checked and its lost ranges collected.
class EntryAssembler : public RunListener {
 public:
  // `progress(done, total)` hears of every stretch written; 0 stops the walk.
  EntryAssembler(const std::vector<DirectoryEntry>& entries, const std::vector<bool>& requested,
                 EntrySink& sink, SalvageReport& report,
                 std::function<int(uint64_t, uint64_t)> progress)
      : entries_(entries),
        requested_(requested),
        sink_(sink),
        report_(report),
        progress_(std::move(progress)) {
    starts_.reserve(entries.size() + 1);
    uint64_t position = 0;
    for (const DirectoryEntry& entry : entries) {
      starts_.push_back(position);
      if (HasData(entry)) position += entry.EntryUnpackedSize;
    }
    starts_.push_back(position);
  }

  uint64_t StartOf(size_t index) const { return starts_[index]; }
  uint64_t Total() const { return starts_.back(); }
  bool stopped() const { return stopped_; }
  // Offsets of the run that follows count from here.
  void SetBase(uint64_t base) { base_ = base; }

  bool Deliver(uint64_t offset, const uint8_t* data, uint32_t size,
               const RecoveredBlock& block) override {
    RecoveredBlock placed = block;
    placed.output_from += base_;
    placed.output_to += base_;
    return FillTo(base_ + offset) && Put(data, size, &placed);
  }

  // Of the places a chain of blocks may have, the one where every entry lying wholly inside
  // it checks out by its CRC-32, and at least one does; -1 unless exactly one place does.
  int Place(const std::vector<uint64_t>& candidates, uint64_t size, ChainSource& chain) override {
    struct Check {
      size_t candidate;
      uint64_t from, to;  // the entry's bytes in the chain's output
      uint32_t crc, want;
    };
    std::vector<Check> checks;
    for (size_t c = 0; c < candidates.size(); ++c) {
      const uint64_t at = base_ + candidates[c];
      for (size_t i = 0; i < entries_.size(); ++i) {
        if (HasData(entries_[i]) && starts_[i] >= at && starts_[i + 1] <= at + size) {
          checks.push_back({c, starts_[i] - at, starts_[i + 1] - at, 0, entries_[i].EntryCrc});
        }
      }
    }
    if (checks.empty()) return -1;
    uint64_t position = 0;
    const bool streamed = chain.Stream([&](const uint8_t* data, uint32_t count) {
      for (Check& check : checks) {
        const uint64_t from = std::max(check.from, position);
        const uint64_t to = std::min(check.to, position + count);
        if (from < to) {
          check.crc = crc_calc_.Update(data + (from - position), static_cast<uint32_t>(to - from),
                                       check.crc);
        }
      }
      position += count;
    });
    if (!streamed) return -1;
    int chosen = -1;
    for (size_t c = 0; c < candidates.size(); ++c) {
      bool any = false, all = true;
      for (const Check& check : checks) {
        if (check.candidate != c) continue;
        any = true;
        all = all && check.crc == check.want;
      }
      if (!any || !all) continue;
      if (chosen >= 0) return -1;  // two places check out: neither is sure
      chosen = static_cast<int>(c);
    }
    return chosen;
  }

  void Lose(const LostStretch& stretch) override {
    LostStretch placed = stretch;
    placed.from += base_;
    placed.to += base_;
    lost_.push_back(placed);
  }

  // Zeros up to `offset`; false once the walk stopped.
  bool FillTo(uint64_t offset) {
    while (!stopped_ && position_ < offset) {
      const uint64_t count = std::min<uint64_t>(offset - position_, kZeroChunk);
      if (!Put(nullptr, static_cast<uint32_t>(count), nullptr)) return false;
    }
    return !stopped_;
  }

  // Everything not delivered so far is zeros; every entry left is closed.
  bool Finish() {
    if (!FillTo(Total())) return false;
    while (!stopped_ && current_ + 1 < static_cast<int>(entries_.size())) {
      if (current_ >= 0 && !closed_) Close();
      Open();
    }
    if (!stopped_ && current_ >= 0 && !closed_) Close();
    return !stopped_;
  }

 private:
  // Writes count bytes (zeros without data) at the current position, entry by entry.
  bool Put(const uint8_t* data, uint32_t count, const RecoveredBlock* block) {
    static const uint8_t kZeros[kZeroChunk] = {};
    while (count != 0 && !stopped_) {
      Advance();
      if (stopped_) break;
      const uint64_t end = starts_[static_cast<size_t>(current_) + 1];
      const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(count, end - position_));
      const uint8_t* bytes = data != nullptr ? data : kZeros;
      if (output_->Write(bytes, take) != take) {
        write_failed_ = true;
      }
      crc_ = crc_calc_.Update(bytes, take, crc_);
      if (block != nullptr) NoteBlock(*block);
      position_ += take;
      count -= take;
      if (data != nullptr) data += take;
      if (progress_(position_, Total()) == 0) stopped_ = true;
    }
    return !stopped_;
  }

  // Makes the current entry the one that holds position_ (entries without data included).
  void Advance() {
    while (current_ < 0 || closed_ || position_ >= starts_[static_cast<size_t>(current_) + 1]) {
      if (current_ >= 0 && !closed_) Close();
      if (stopped_ || current_ + 1 >= static_cast<int>(entries_.size())) {
        stopped_ = true;  // past the last entry: nothing can take more bytes
        return;
      }
      Open();
      if (stopped_) return;
    }
  }

  void Open() {
    ++current_;
    closed_ = false;
    crc_ = 0;
    blocks_.clear();
    write_failed_ = false;
    output_ = &discard_;
    handed_out_ = false;
    failure_ = Status();
    const size_t index = static_cast<size_t>(current_);
    if (!requested_[index]) return;
    const EntryStart start = sink_.Begin(current_, entries_[index]);
    switch (start.action) {
      case EntryStart::Action::kStop: stopped_ = true; return;
      case EntryStart::Action::kSkip: return;
      case EntryStart::Action::kFail:
        handed_out_ = true;
        failure_ = start.failure;
        return;
      case EntryStart::Action::kDecode:
        handed_out_ = true;
        if (start.output != nullptr) output_ = start.output;
        return;
    }
  }

  void NoteBlock(const RecoveredBlock& block) {
    if (!blocks_.empty() && blocks_.back().archive_from == block.archive_from) return;
    blocks_.push_back(block);
  }

  void Close() {
    closed_ = true;
    if (!handed_out_) return;
    const size_t index = static_cast<size_t>(current_);
    const DirectoryEntry& entry = entries_[index];
    const uint64_t from = starts_[index];
    const uint64_t to = starts_[index + 1];
    SalvagedEntry salvaged;
    salvaged.index = current_;
    salvaged.size = entry.EntryUnpackedSize;
    for (const LostStretch& stretch : lost_) {
      // Only stretches that share bytes with the entry: none for an entry without data.
      if (std::min(stretch.to, to) <= std::max(stretch.from, from)) continue;
      salvaged.lost.push_back(LostRange{std::max(stretch.from, from) - from,
                                        std::min(stretch.to, to) - from, stretch.archive_from,
                                        stretch.archive_to, stretch.cause, stretch.reason, false});
    }
    Status outcome;
    if (!failure_.ok()) {
      outcome = failure_;
      salvaged.status = SalvageStatus::kNotWritten;
    } else if (write_failed_) {
      outcome = Status::Failed(StatusCode::kWriteError);
      salvaged.status = SalvageStatus::kNotWritten;
    } else if (!salvaged.lost.empty()) {
      // Written at full size with zeros where bytes are lost: complete, not intact.
      outcome = Status::Failed(StatusCode::kCrcMismatch);
      salvaged.status = SalvageStatus::kDamaged;
    } else if (HasData(entry) && crc_ != entry.EntryCrc) {
      // Every block decoded, so which one is wrong cannot be told: all of them are suspect.
      outcome = Status::Failed(StatusCode::kCrcMismatch);
      salvaged.status = SalvageStatus::kUncertain;
      for (const RecoveredBlock& block : blocks_) {
        salvaged.lost.push_back(LostRange{std::max(block.output_from, from) - from,
                                          std::min(block.output_to, to) - from,
                                          block.archive_from, block.archive_to,
                                          LossCause::kDamagedBlock, BlockError::kNone, true});
      }
    }
    report_.entries.push_back(std::move(salvaged));
    if (!sink_.End(current_, outcome)) stopped_ = true;
  }

  const std::vector<DirectoryEntry>& entries_;
  const std::vector<bool>& requested_;
  EntrySink& sink_;
  SalvageReport& report_;
  std::function<int(uint64_t, uint64_t)> progress_;
  std::vector<uint64_t> starts_;  // each entry's offset in the output space, then the total
  std::vector<LostStretch> lost_;
  uint64_t base_ = 0;
  uint64_t position_ = 0;
  int current_ = -1;
  bool closed_ = false;
  bool stopped_ = false;
  // The current entry.
  QovStream* output_ = nullptr;
  bool handed_out_ = false;
  Status failure_;
  bool write_failed_ = false;
  uint32_t crc_ = 0;
  std::vector<RecoveredBlock> blocks_;
  QovCrc32 crc_calc_;
  DiscardStream discard_;
};

// An entry stored as it is: its bytes at its place, checked by its CRC alone.
bool CopyRaw(QovStream& file, uint64_t file_size, uint64_t start, const DirectoryEntry& entry,
             const std::string* key, RunListener& listener) {
  QovCipher cipher;
  if (key != nullptr) cipher.SeedFromKey(*key);
  std::vector<uint8_t> chunk(kZeroChunk);
  const uint64_t size = entry.EntryUnpackedSize;
  const uint64_t available = start < file_size ? std::min(size, file_size - start) : 0;
  const RecoveredBlock whole{0, available, start, start + available};
  uint64_t done = 0;
  while (done < available) {
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(available - done, kZeroChunk));
    if (!file.Seek(start + done) || file.Read(chunk.data(), take) != take) break;
    if (key != nullptr) cipher.Crypt(chunk.data(), take);
    if (!listener.Deliver(done, chunk.data(), take, whole)) return false;
    done += take;
  }
  if (done < size) {
    listener.Lose(LostStretch{done, size, start + done, file_size, LossCause::kMissing,
                              BlockError::kTruncated});
  }
  return true;
}

}  // namespace

Status QovKVXArchive::SalvageEntries(const std::vector<int>& indices, EntrySink& sink,
                                     SalvageReport* report, ProgressListener* progress) {
  if (!EnsureDirectory()) return Status::Directory(LastOpenFailure, OpenErrorCode);
  const ScopedValue<ProgressListener*> listening(&Listener, progress);
  // Only a stop (or no memory for the salvager) ends this walk early.
  return SalvageWalk(indices, sink, report) ? Status() : Status::Failed(StatusCode::kCancelled);
}

bool QovKVXArchive::SalvageWalk(const std::vector<int>& indices, EntrySink& sink,
                                SalvageReport* report) {
  std::vector<bool> requested(Entries.size(), false);
  for (int index : indices) {
    if (index < 0 || static_cast<size_t>(index) >= Entries.size()) return false;
    requested[static_cast<size_t>(index)] = true;
  }
  SourceStream& file = ArchiveInput();
  const uint64_t file_size = file.GetSize();
  BlockSalvager salvager(file, file_size);
  if (!salvager.Allocate()) return false;
  EntryAssembler assembler(Entries, requested, sink, *report,
                           [this](uint64_t done, uint64_t total) { return ReportProgress(done, total); });
  const std::string key = Password.empty() ? DefaultKey : Password;

  uint64_t packed_total = 0;
  for (const DirectoryEntry& entry : Entries) {
    if (!(entry.EntryAttributes & platform::kAttributeDirectory)) packed_total += entry.EntryPackedSize;
  }
  const uint64_t nominal_end = DataStart() + packed_total;
  // Where the data area may end: where the directory says, at the file's end, or where a
  // directory block begins (bytes cut out or put in move the end).
  auto data_end_at = [&](uint64_t position) {
    if (position == nominal_end || position == file_size) return true;
    return DirectoryHeadAt(file, file_size, position);
  };

  if (Solid) {
    BlockRun run{DataStart(), assembler.Total(), Encrypted != 0, key,
                 DataStart(), data_end_at, nullptr};
    if (salvager.Recover(run, assembler).stopped) return false;
    return assembler.Finish();
  }

  const std::vector<uint64_t>& positions = DataPositions();
  std::vector<size_t> with_data;
  for (size_t i = 0; i < Entries.size(); ++i) {
    if (HasData(Entries[i])) with_data.push_back(i);
  }
  int64_t shift = 0;  // bytes cut out (negative) or put in before the current entry
  for (size_t k = 0; k < with_data.size(); ++k) {
    const size_t i = with_data[k];
    const DirectoryEntry& entry = Entries[i];
    const std::string entry_key = key + EntryNames[i];
    const uint64_t stated = DataStart() + positions[i];
    const uint64_t expected = static_cast<uint64_t>(
        std::max<int64_t>(static_cast<int64_t>(stated) + shift, 0));
    assembler.SetBase(assembler.StartOf(i));
    if (!Compressed) {
      // Stored as they are: the bytes at the entry's place, checked by its CRC alone.
      if (!CopyRaw(file, file_size, expected, entry, Encrypted ? &entry_key : nullptr,
                   assembler)) {
        return false;
      }
      continue;
    }
    // Bytes cut out or put in before it move an entry; its blocks must fill its packed size.
    uint64_t start = expected;
    const bool chain_fits = salvager.FindChainStart(expected, kStartSearch, entry.EntryPackedSize,
                                                    entry.EntryUnpackedSize, Encrypted != 0,
                                                    entry_key, &start);
    if (!chain_fits) start = expected;
    const uint64_t stated_end = start + entry.EntryPackedSize;
    std::function<bool(uint64_t)> ends_at = data_end_at;
    if (k + 1 < with_data.size()) {
      const size_t j = with_data[k + 1];
      const DirectoryEntry next = Entries[j];
      const std::string next_key = key + EntryNames[j];
      // Only where the next entry's blocks fit: bytes cut out of this entry's last stored
      // block put its stated end inside the next entry. When the next entry's headers fit
      // nowhere near (they are what is damaged), this entry ends where its own headers and
      // the directory say, as plain extraction finds it.
      uint64_t next_start = 0;
      const bool own_end = chain_fits && !salvager.FindChainStart(stated_end, kStartSearch, next.EntryPackedSize,
                                                                  next.EntryUnpackedSize, Encrypted != 0,
                                                                  next_key, &next_start);
      ends_at = [&salvager, next, next_key, own_end, stated_end, this](uint64_t position) {
        return (own_end && position == stated_end) ||
               salvager.ChainFits(position, next.EntryPackedSize, next.EntryUnpackedSize,
                                  Encrypted != 0, next_key);
      };
    }
    BlockRun run{start, entry.EntryUnpackedSize, Encrypted != 0, entry_key,
                 start, ends_at, nullptr};
    const BlockSalvager::RunEnd end = salvager.Recover(run, assembler);
    if (end.stopped || assembler.stopped()) return false;
    const uint64_t actual_end = end.complete ? end.position : stated_end;
    shift = static_cast<int64_t>(actual_end) -
            static_cast<int64_t>(DataStart() + positions[i] + entry.EntryPackedSize);
  }
  return assembler.Finish();
}

}  // namespace kvx
