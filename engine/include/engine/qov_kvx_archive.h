// The archive engine: one object serves one archive from opening to closing. It holds the
// archive's file and position, the directory read from the container, the settings, the
// decoder's work buffers, the CRC-32 object and the cipher (the last two and the decoding
// state come from QovEntryDecoder, a private base: owners never see decoding internals).
//
// Owners open it with Open(path, options) or Open(source, options), read the entry list, and
// run ExtractEntries with a sink and a progress listener; every failure comes back as one
// Status. The settings, events
// and progress callback below Open are the classic operations' (ExtractEntry, ExtractAll),
// kept for the owners that drive the engine that way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/qov_entry_decoder.h"
#include "engine/archive_source.h"
#include "engine/directory_entry.h"
#include "engine/directory_failure.h"
#include "engine/data_layout.h"
#include "engine/entry_sink.h"
#include "engine/events.h"
#include "engine/salvage_report.h"
#include "engine/status.h"

namespace kvx {

// Where a run stands, for a progress listener.
struct ProgressReport {
  uint64_t done = 0;   // bytes decoded in this run
  uint64_t total = 0;  // bytes the run decodes: a solid archive's whole data area, else the
                       // requested entries
  // A solid stream passing over the entries before the one asked for: bytes passed and to
  // pass (to_pass is 0 otherwise).
  uint64_t passed = 0;
  uint64_t to_pass = 0;
};

class ProgressListener {
 public:
  // False stops the run: the entry in hand ends as kCancelled and no further entry begins.
  virtual bool OnProgress(const ProgressReport& report) = 0;

 protected:
  ~ProgressListener() = default;
};

struct OpenOptions {
  std::string password;  // empty: the format's default key
  int decode_threads = 1;  // blocks decoded at once; 1 decodes on the calling thread
  // A directory that fails its CRC check is used as it reads (each entry is still checked by
  // its own CRC); otherwise it is refused.
  bool accept_damaged_directory = false;
};

class QovKVXArchive : private QovEntryDecoder {
 public:
  // Progress as (bytes done, bytes total, the engine); 0 stops the running extraction.
  using ProgressHandler = int (*)(uint64_t done, uint64_t total, QovKVXArchive* engine);

  QovKVXArchive();
  ~QovKVXArchive() override;  // does what Release does, and wipes the password

  // Opens the archive (a self-extractor's archive is found after its program), allocates the
  // work buffers and reads the directory. kDirectoryUnusable with the failed check otherwise;
  // kWrongKey when the directory is enciphered with another key than the password's.
  Status Open(const std::string& path, const OpenOptions& options);
  Status Open(const std::u16string& path, const OpenOptions& options);
  // The same for bytes from any source (archive_source.h); a path is the source FileSource
  // makes of it. The engine keeps the source until it is destroyed or given another.
  Status Open(std::shared_ptr<ArchiveSource> source, const OpenOptions& options);
  // The archive opened again with another password, the other options as they were.
  Status Reopen(const std::string& password);
  // Whether the directory is loaded, read with this password (empty: the default key).
  bool IsOpenWith(const std::string& password) const {
    return DirectoryLoaded && Password == password;
  }
  // What the last directory read met: an enciphered directory, and one that failed its CRC
  // check and was used as options allowed.
  bool DirectoryEnciphered() const { return DirectoryAskedForKey; }
  bool DirectoryDamaged() const { return DirectoryCrcFailed; }

  // Queries read the directory first when needed and answer 0, "" or a zero time when that
  // fails or the index is outside the directory. No event, no exception.
  int IsSolid();
  int GetEntryCount();
  std::string GetEntryName(int index);
  uint32_t GetEntryCrc(int index);
  uint64_t GetEntryPackedSize(int index);
  uint64_t GetEntrySize(int index);
  uint32_t GetEntryAttributes(int index);
  FileTime GetEntryTime(int index);

  // The one extraction walk: hands the entries of `indices`, in that order, to the sink and
  // ends each with its outcome. Any entry of a non-solid archive is read straight from its
  // data; a solid archive is read forward only, entries passed over on the way decoded and
  // dropped (reported as passing), and a request behind the current position starts again
  // from the data start. Ok when every entry was handed over; otherwise the status that
  // ended the walk (the directory, an index outside it, the sink's or the listener's stop,
  // or a failure that a solid stream cannot go on from), with its entry.
  Status ExtractEntries(const std::vector<int>& indices, EntrySink& sink,
                        ProgressListener* progress = nullptr);

  // The walk for damaged archives: every requested entry is written at its full size with
  // what its blocks still hold, lost ranges zero-filled; `report` gets each entry's lost
  // ranges. Damaged blocks are stepped over or resynchronised past; the walk ends early
  // only when the sink or the listener says stop. Not ok when the directory cannot be read,
  // an index is outside it, memory is short or the walk was stopped.
  Status SalvageEntries(const std::vector<int>& indices, EntrySink& sink, SalvageReport* report,
                        ProgressListener* progress = nullptr);

  // Where every entry's data lie and the key they are read with, for readers that decode
  // parts of entries on their own (data_layout.cpp). Empty when the directory cannot be read.
  ArchiveDataLayout DataLayout();

  // The classic operations. Settings: SetArchivePath drops the loaded directory, and the
  // next query reads the new file; a UTF-16 path is opened through the system's wide calls
  // (on Windows past MAX_PATH).
  void SetArchivePath(const std::string& path);
  void SetArchivePath(const std::u16string& path);
  void SetArchiveSource(std::shared_ptr<ArchiveSource> source);
  void SetOutputDirectory(const std::string& directory) { OutputDirectory = directory; }
  void SetKeepPaths(int keep) { KeepPaths = keep; }
  void SetPasswordEnabled(int enabled) { Encrypted = PasswordSet = enabled; }
  // The password it replaces is wiped first.
  void SetPassword(const std::string& password);
  // The key used when Password is empty.
  void SetDefaultKey(const std::string& key) { DefaultKey = key; }
  void SetArchiveOffset(int32_t offset) { ArchiveOffset = offset; }
  void SetProgressHandler(ProgressHandler handler) { ProgressCallback = handler; }
  void SetEventHandler(EventHandler handler, void* context);
  void* EventContext() const { return EventHandlerContext; }

  using QovEntryDecoder::BuffersReady;
  using QovEntryDecoder::DecodeThreads;
  using QovEntryDecoder::SetDecodeThreads;

  // Work buffers: 1 when all six exist afterwards. Release closes the archive and frees
  // them; called from inside the progress callback it is the cancel request.
  int AllocateBuffers();
  void Release();

  int Open() { return ReadDirectory(); }
  int Close();  // closes the archive and drops the directory; settings stay; always 1

  // Extraction to files under OutputDirectory, a file-writing sink on ExtractEntries: 1 ok,
  // 0 failed. ExtractEntry passes QovException on; ExtractAll turns it into an event and 0.
  int ExtractEntry(int index);
  int ExtractAll();

  // The container reader: 1 when the directory was read. Otherwise OpenFailure names the
  // check that failed, and OpenSystemError holds the system's code when the file could not
  // be opened or read (0 otherwise); both stay until the next read.
  int ReadDirectory();
  DirectoryFailure OpenFailure() const { return LastOpenFailure; }
  int OpenSystemError() const { return OpenErrorCode; }

  // The event callback's reply; without a handler, the answers of Open's options (or -1).
  int RaiseEvent(EventCode code, const std::string& text);
  // Calls the progress listener of the running walk, else the progress handler; 1 without.
  int ReportProgress(uint64_t done, uint64_t total) override;

  // Archive state as the directory reader left it.
  int IsDirectoryLoaded() const { return DirectoryLoaded; }
  int HasOpenArchive() const { return ArchiveStream != nullptr; }
  int IsCompressed() const { return Compressed; }
  int IsChecksummed() const { return Checksummed; }
  int IsEncrypted() const { return Encrypted; }
  uint32_t GetDataOffset() const { return DataOffset; }
  // Where the archive lies in its source: it starts at the offset (past a self-extractor's
  // program and block) and ends past its directory block or its data area, whichever lies
  // further (0 when no directory can be read).
  uint64_t GetArchiveOffset() const {
    return static_cast<uint64_t>(static_cast<int64_t>(ArchiveOffset));
  }
  uint64_t GetArchiveEnd();
  uint64_t GetTotalUnpackedSize() const { return TotalUnpackedSize; }

 private:
  // The directory read of queries and extractions: 1 when a directory is loaded afterwards.
  int EnsureDirectory();
  Status ReadDirectoryStatus();
  Status Walk(const std::vector<int>& indices, EntrySink& sink);
  bool SalvageWalk(const std::vector<int>& indices, EntrySink& sink, SalvageReport* report);
  bool ValidIndex(int index) { return EnsureDirectory() && index >= 0 && index < NumEntries; }
  // The archive stream for the next read; QovException code 5 once Release ran (cancel).
  SourceStream& ArchiveInput();
  void KeyCipher(const std::string& suffix);  // Password (or DefaultKey) followed by suffix
  uint64_t DataStart() const;  // ArchiveOffset + DataOffset as a file position

  // The extraction walk's helpers (entry_walk.cpp).
  // Decodes one entry (no data for directories and empty entries) into output and sums up
  // what happened; QovExceptions end here as outcomes.
  Status DecodeInto(QovStream& output, int index, const DirectoryEntry& entry);
  // A non-solid entry: seek to its data, key the cipher with its name, copy `size` bytes.
  void CopyEntryData(QovStream& output, int index, uint64_t size);
  // A solid archive: brings the block stream to the start of entry `index`, from where it
  // stands or from the data start.
  void SolidSeek(int index);
  void RestartSolid();
  const std::vector<uint64_t>& DataPositions();  // each entry's offset in the data area

  // Directory reader helpers (directory_reader.cpp).
  DirectoryFailure ReadDirectoryBlock();  // ReadDirectory without its out-of-memory handler
  DirectoryFailure ReadExtendedDirectory(uint64_t position);  // the block at `position`
  // Reads `count` bytes at `position` of the archive: `beyond_end` when the file ends
  // before them, kCannotRead when the system fails.
  DirectoryFailure ReadAt(uint64_t position, uint8_t* buffer, uint32_t count,
                          DirectoryFailure beyond_end);
  // Keeps the system's code of the call that just failed and passes `failure` on.
  DirectoryFailure SystemFailure(DirectoryFailure failure);
  int AnswerPasswordQuestion();
  DirectoryFailure DecodeDirectoryData(uint8_t* coded, uint32_t coded_size,
                                       uint32_t decoded_size, std::vector<uint8_t>* decoded);
  bool LoadClassicEntries(const uint8_t* records, const uint8_t* names, uint64_t names_size);
  bool LoadExtendedEntries(const uint8_t* records, const uint8_t* names, uint64_t names_size);
  void SizeDirectory();

  int32_t Compressed = 1;
  int32_t Encrypted = 0;
  int32_t VerifyBlockCrc = 1;
  int32_t PasswordSet = 0;
  int32_t Solid = 0;
  std::string Password;
  std::shared_ptr<ArchiveSource> Source;  // where the archive's bytes come from
  std::string OutputDirectory;
  int32_t KeepPaths = 1;
  std::unique_ptr<SourceStream> ArchiveStream;
  int32_t DirectoryLoaded = 0;
  DirectoryFailure LastOpenFailure = DirectoryFailure::kNone;
  int OpenErrorCode = 0;
  int32_t NumEntries = 0;
  uint32_t DataOffset = 0;
  uint64_t DirectoryEnd = 0;  // source position just past the directory block
  int32_t ArchiveOffset = 0;
  uint64_t TotalUnpackedSize = 0;
  std::vector<std::string> EntryNames;
  std::vector<DirectoryEntry> Entries;
  std::vector<uint64_t> EntryPositions;  // filled on first use after a directory read
  // The solid stream's position: the next entry whose data it delivers, -1 when unknown.
  int32_t SolidNext = -1;
  ProgressHandler ProgressCallback = nullptr;
  EventHandler EventCallback = nullptr;
  void* EventHandlerContext = nullptr;
  std::string DefaultKey;
  // Set by Open: its options answer the directory reader's questions.
  bool OpenedWithOptions = false;
  bool AcceptDamagedDirectory = false;
  bool DirectoryAskedForKey = false;
  bool DirectoryCrcFailed = false;
  ProgressListener* Listener = nullptr;  // the running walk's
  // A solid stream passing over entries: DoneBytes where it began, and the bytes to pass.
  uint64_t PassingFrom = 0;
  uint64_t PassingBytes = 0;
};

}  // namespace kvx
