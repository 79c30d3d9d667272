// The extraction drivers: one entry (ExtractEntry) or every entry in directory order
// (ExtractAll, one front-to-back pass, so a solid archive is decoded exactly once).
// Around each file: output path, unsafe-name refusal, overwrite question, output file,
// decoding, CRC comparison, last-write time, attributes and events.
#include "codec/qov_exception.h"
#include "counting_null_stream.h"
#include "engine/qov_kvx_archive.h"
#include "engine/stored_names.h"
#include "io/engine_paths.h"
#include "platform/file_system.h"

namespace kvx {

namespace {

// The directory a file's output path lies in, or "" when the path has no backslash.
std::string ParentOf(const std::string& path) {
  const int32_t last = FindLastChar(path.c_str(), '\\');
  return last < 0 ? std::string() : path.substr(0, static_cast<size_t>(last));
}

// Time first, then close, then attributes: a read-only entry must not block the time.
void FinishOutputFile(QovFileStream& file, const std::string& path, const DirectoryEntry& entry) {
  platform::SetLastWriteTime(file.GetHandle(), entry.EntryTime.Ticks());
  file.Close();
  platform::SetAttributes(path, entry.EntryAttributes);
}

}  // namespace

QovKVXArchive::Outcome QovKVXArchive::ExtractDirectoryEntry(const std::string& path,
                                                            uint32_t attributes) {
  RaiseEvent(event::kExtractBegin, path);
  if (!TestOnly) {
    if (!CreateDirectories(path)) {
      RaiseEvent(event::kCannotCreateDirectory, path);
      return Outcome::kStop;
    }
    platform::SetAttributes(path, attributes);
  }
  RaiseEvent(event::kExtractDone, path);
  return Outcome::kExtracted;
}

int QovKVXArchive::ExtractEntry(int index) {
  if (!EnsureDirectory() || index < 0 || index >= NumEntries) return 0;
  // Copies: a Release from the progress callback empties the directory while this runs.
  const DirectoryEntry entry = Entries[index];
  const std::string used = UsedPartOfName(EntryNames[index], KeepPaths);
  if (!TestOnly && !IsSafeRelativeName(used)) {
    RaiseEvent(event::kUnsafeName, EntryNames[index]);
    return 0;
  }
  const std::string path = JoinPath(OutputDirectory, used);
  if (!TestOnly && KeepPaths && !ParentOf(path).empty()) CreateDirectories(ParentOf(path));

  if (entry.EntryAttributes & kDirectoryAttribute)
    return ExtractDirectoryEntry(path, entry.EntryAttributes) == Outcome::kExtracted ? 1 : 0;

  if (!TestOnly && PathExists(path)) {
    const int reply = RaiseEvent(event::kOutputExists, path);
    if (reply == kReplySkip || reply == kReplyStop) return 0;
    if (reply == kReplyNormalizeAndOverwrite) platform::SetAttributes(path, platform::kAttributeNormal);
  }
  RaiseEvent(event::kExtractBegin, path);
  if (Solid && entry.EntryUnpackedSize != 0) {
    // Entries of a solid archive are only decoded in one pass by ExtractAll; nothing is
    // created for the refused request.
    RaiseEvent(event::kSolidEntryAlone, "");
    return 0;
  }
  if (TestOnly) {
    CountingNullStream sink;
    DecodeEntry(sink, index, path);
  } else {
    QovFileStream file;
    if (!file.Open(path, QovFileStream::ModeCreateWrite)) {
      RaiseEvent(event::kCannotCreateFile, path);
      return 0;
    }
    DecodeEntry(file, index, path);
    FinishOutputFile(file, path, entry);
  }
  RaiseEvent(event::kExtractDone, path);
  return 1;
}

void QovKVXArchive::PassOver(const DirectoryEntry& entry, uint64_t* position) {
  if (entry.EntryAttributes & kDirectoryAttribute) return;
  // The block stream of a solid archive is continuous: skipped bytes are decoded and dropped.
  if (Solid) CopySolid(nullptr, ArchiveInput(), entry.EntryUnpackedSize);
  *position += entry.EntryPackedSize;
}

QovKVXArchive::Outcome QovKVXArchive::ExtractInTurn(int index, uint64_t* position) {
  // A Release from the progress callback (the cancel request) empties the directory: end
  // here as at a failed read instead of touching it.
  if (!DirectoryLoaded || static_cast<size_t>(index) >= Entries.size())
    throw QovException(QovException::kReadError);
  const DirectoryEntry entry = Entries[index];
  const std::string stored_name = EntryNames[index];
  if (!EntrySelected[index]) {
    PassOver(entry, position);
    return Outcome::kPassedOver;
  }
  const std::string used = UsedPartOfName(stored_name, KeepPaths);
  if (!TestOnly && !IsSafeRelativeName(used)) {
    RaiseEvent(event::kUnsafeName, stored_name);
    PassOver(entry, position);
    return Outcome::kFailed;
  }
  const std::string path = JoinPath(OutputDirectory, used);
  const std::string parent = ParentOf(path);
  if (!TestOnly && KeepPaths && !parent.empty() && !CreateDirectories(parent)) {
    RaiseEvent(event::kCannotCreateDirectory, parent);
    return Outcome::kStop;
  }
  if (entry.EntryAttributes & kDirectoryAttribute) return ExtractDirectoryEntry(path, entry.EntryAttributes);

  RaiseEvent(event::kExtractBegin, path);
  RunningCrc = 0;
  if (!TestOnly && PathExists(path)) {
    const int reply = RaiseEvent(event::kOutputExists, path);
    if (reply == kReplyStop) return Outcome::kStop;
    if (reply == kReplySkip) {
      PassOver(entry, position);
      return Outcome::kPassedOver;
    }
    if (reply == kReplyNormalizeAndOverwrite) platform::SetAttributes(path, platform::kAttributeNormal);
  }

  CountingNullStream sink;
  QovFileStream file;
  if (!TestOnly && !file.Open(path, QovFileStream::ModeCreateWrite)) {
    RaiseEvent(event::kCannotCreateFile, path);
    PassOver(entry, position);
    return Outcome::kFailed;
  }
  QovStream& output = TestOnly ? static_cast<QovStream&>(sink) : file;
  if (Solid) {
    DecryptActive = Encrypted;
    CopySolid(&output, ArchiveInput(), entry.EntryUnpackedSize);
  } else {
    CopyEntryData(output, stored_name, entry.EntryUnpackedSize, *position);
  }
  CompareEntryCrc(entry.EntryCrc, path);
  if (!TestOnly) FinishOutputFile(file, path, entry);
  RaiseEvent(event::kExtractDone, path);
  *position += entry.EntryPackedSize;
  return Outcome::kExtracted;
}

int QovKVXArchive::ExtractAll() {
  if (!EnsureDirectory()) return 0;
  TotalBytes = TotalUnpackedSize;
  DoneBytes = 0;
  BlockProgress = 0;
  bool all_extracted = true;
  try {
    ArchiveInput().Seek(DataStart());
    // The solid block stream runs over the whole data area: blocks may be read ahead up to
    // its end, whichever entries they belong to.
    BeginSolidRun(Solid ? TotalUnpackedSize : 0);
    if (Encrypted) KeyCipher("");  // a solid archive's one keystream
    // Skipping the first entries of a solid archive must decrypt as well.
    DecryptActive = Solid ? Encrypted : 0;
    uint64_t position = 0;  // data-area bytes of the entries before the current one
    for (int32_t i = 0; i < NumEntries; ++i) {
      const Outcome outcome = ExtractInTurn(i, &position);
      if (outcome == Outcome::kStop) return 0;
      if (outcome == Outcome::kFailed) all_extracted = false;
    }
  } catch (const QovException& error) {
    if (error.code == QovException::kWriteError) RaiseEvent(event::kWriteFailed, "");
    if (error.code == QovException::kReadError) RaiseEvent(event::kReadFailed, "");
    return 0;
  }
  return all_extracted ? 1 : 0;
}

}  // namespace kvx
