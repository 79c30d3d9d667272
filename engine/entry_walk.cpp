// The one extraction walk: requested entries in the caller's order, each decoded into the
// stream its sink chose and ended with its outcome. Non-solid entries are read straight from
// their data; a solid archive's one block stream is followed forward and restarted only for
// a request behind it.
#include <numeric>

#include "codec/qov_exception.h"
#include "engine/qov_kvx_archive.h"
#include "platform/file_system.h"
#include "walk_support.h"

namespace kvx {

namespace {

Status OutcomeOf(const QovException& error, const QovStream& output) {
  if (error.code == QovException::kWriteError) {
    return Status::Failed(StatusCode::kWriteError, output.LastError());
  }
  if (error.reason == BlockError::kBuffersReleased) return Status::Failed(StatusCode::kCancelled);
  if (error.reason == BlockError::kNone) return Status::Failed(StatusCode::kReadError);
  return Status::Corrupt(error.reason);
}

// A solid stream whose position was lost in a failure cannot deliver the entries after it;
// one that stepped over a damaged block still can.
bool EndsTheWalk(StatusCode result, bool solid_position_lost) {
  if (result == StatusCode::kCancelled) return true;
  return solid_position_lost && (result == StatusCode::kCorrupt ||
                                 result == StatusCode::kReadError ||
                                 result == StatusCode::kWriteError);
}

}  // namespace

const std::vector<uint64_t>& QovKVXArchive::DataPositions() {
  if (EntryPositions.size() != Entries.size()) {
    EntryPositions.assign(Entries.size(), 0);
    uint64_t position = 0;
    for (size_t i = 0; i < Entries.size(); ++i) {
      EntryPositions[i] = position;
      // Directory entries take no room in the data area.
      if (!(Entries[i].EntryAttributes & platform::kAttributeDirectory)) position += Entries[i].EntryPackedSize;
    }
  }
  return EntryPositions;
}

void QovKVXArchive::CopyEntryData(QovStream& output, int index, uint64_t size) {
  SourceStream& input = ArchiveInput();
  input.Seek(DataStart() + DataPositions()[static_cast<size_t>(index)]);
  DecryptActive = 0;
  if (Encrypted) {
    DecryptActive = 1;
    KeyCipher(EntryNames[static_cast<size_t>(index)]);  // every entry starts its own keystream
  }
  if (Compressed) {
    CopyBlocks(output, input, size);
  } else {
    CopyStored(output, input, size);
  }
}

void QovKVXArchive::RestartSolid() {
  SolidNext = -1;  // unknown until the restart went through
  ArchiveInput().Seek(DataStart());
  // The block stream runs over the whole data area: blocks may be read ahead up to its end,
  // whichever entries they belong to.
  BeginSolidRun(TotalUnpackedSize);
  if (Encrypted) KeyCipher("");  // a solid archive's one keystream
  DecryptActive = Encrypted;
  SolidNext = 0;
}

void QovKVXArchive::SolidSeek(int index) {
  if (SolidNext < 0 || SolidNext > index) RestartSolid();
  const int from = SolidNext;
  SolidNext = -1;  // a failure on the way leaves the position unknown
  // Progress reports say how much of the way is passed.
  PassingFrom = DoneBytes;
  uint64_t to_pass = 0;
  for (int i = from; i < index; ++i) to_pass += Entries[static_cast<size_t>(i)].EntryUnpackedSize;
  const ScopedValue<uint64_t> passing(&PassingBytes, to_pass);
  for (int i = from; i < index; ++i) {
    const DirectoryEntry passed = Entries[static_cast<size_t>(i)];
    if (HasData(passed)) CopySolid(nullptr, ArchiveInput(), passed.EntryUnpackedSize);
  }
}

Status QovKVXArchive::DecodeInto(QovStream& output, int index, const DirectoryEntry& entry) {
  RunningCrc = 0;
  try {
    if (Solid) {
      SolidSeek(index);
      SteppedOver = BlockError::kNone;  // damage in entries passed over is theirs
      if (HasData(entry)) CopySolid(&output, ArchiveInput(), entry.EntryUnpackedSize);
      SolidNext = index + 1;
      if (SteppedOver != BlockError::kNone) return Status::Corrupt(SteppedOver);
    } else if (HasData(entry)) {
      CopyEntryData(output, index, entry.EntryUnpackedSize);
    }
  } catch (const QovException& error) {
    SolidNext = -1;
    return OutcomeOf(error, output);
  }
  if (HasData(entry) && Checksummed && RunningCrc != entry.EntryCrc) {
    return Status::Failed(StatusCode::kCrcMismatch);
  }
  return Status();
}

Status QovKVXArchive::ExtractEntries(const std::vector<int>& indices, EntrySink& sink,
                                     ProgressListener* progress) {
  const ScopedValue<ProgressListener*> listening(&Listener, progress);
  return Walk(indices, sink);
}

Status QovKVXArchive::Walk(const std::vector<int>& indices, EntrySink& sink) {
  if (!EnsureDirectory()) return Status::Directory(LastOpenFailure, OpenErrorCode);
  // Progress runs over the whole data area of a solid archive, over the requested entries
  // of any other.
  TotalBytes = Solid ? TotalUnpackedSize
                     : std::accumulate(indices.begin(), indices.end(), uint64_t{0},
                                       [this](uint64_t sum, int i) {
                                         return i >= 0 && i < NumEntries
                                                    ? sum + Entries[i].EntryUnpackedSize
                                                    : sum;
                                       });
  DoneBytes = 0;
  BlockProgress = 0;
  ClearStop();
  DiscardStream discard;
  for (int index : indices) {
    Status stopped = Status::Failed(StatusCode::kCancelled);
    stopped.entry = index;
    // A stop asked for in the last report of the entry before: no further entry begins.
    if (StopRequested()) return stopped;
    // A Release from the progress callback empties the directory: nothing is left to walk.
    if (index < 0 || static_cast<size_t>(index) >= Entries.size()) {
      return Status::Failed(StatusCode::kReadError);
    }
    // A copy: the sink may run anything, a Release included.
    const DirectoryEntry entry = Entries[static_cast<size_t>(index)];
    const EntryStart start = sink.Begin(index, entry);
    if (start.action == EntryStart::Action::kStop) return stopped;
    if (start.action == EntryStart::Action::kSkip) continue;
    Status outcome =
        start.action == EntryStart::Action::kFail
            ? start.failure
            : DecodeInto(start.output != nullptr ? *start.output : discard, index, entry);
    outcome.entry = index;
    const bool decoded = start.action == EntryStart::Action::kDecode;
    if (!sink.End(index, outcome)) return outcome.ok() ? stopped : outcome;
    if (decoded && EndsTheWalk(outcome.code, Solid != 0 && SolidNext < 0)) return outcome;
  }
  return Status();
}

}  // namespace kvx
