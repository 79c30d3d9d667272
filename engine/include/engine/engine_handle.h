// The owner's handle of one engine: creates it, forwards every operation to it and connects
// the owner's progress function. Lives on the stack of one call; the engine on the heap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/directory_entry.h"
#include "engine/directory_failure.h"
#include "engine/entry_sink.h"
#include "engine/events.h"

namespace kvx {

class QovKVXArchive;
class EngineHandle;

// Progress as (bytes done, bytes total, the handle); 0 stops the running extraction.
using HandleProgressFunction = int (*)(uint64_t done, uint64_t total, EngineHandle* handle);

class EngineHandle {
 public:
  EngineHandle();
  ~EngineHandle();  // destroys the engine if it still exists
  EngineHandle(const EngineHandle&) = delete;
  EngineHandle& operator=(const EngineHandle&) = delete;

  void Create();
  void Destroy();
  int AllocateBuffers();
  void Release();  // also the cancel request from inside the progress function

  void SetArchivePath(const std::string& path);
  void SetArchivePath(const std::u16string& path);
  void SetOutputDirectory(const std::string& directory);
  void SetKeepPaths(int keep);
  void SetPasswordEnabled(int enabled);
  void SetPassword(const std::string& password);
  void SetDefaultKey(const std::string& key);
  void SetArchiveOffset(int32_t offset);
  void SetProgressCallback(HandleProgressFunction function);
  void SetEventHandler(EventHandler handler, void* context);
  // Opt-in of the decoder (QovEntryDecoder): blocks decoded on worker threads.
  void SetDecodeThreads(int threads);

  int Open();
  // Why the last directory read failed (kNone after a good one), and the system's code when
  // the file could not be opened or read.
  DirectoryFailure OpenFailure() const;
  int OpenSystemError() const;
  int Close();
  int IsSolid();
  int GetEntryCount();
  std::string GetEntryName(int index);
  uint32_t GetEntryCrc(int index);
  uint64_t GetEntryPackedSize(int index);
  uint64_t GetEntrySize(int index);
  uint32_t GetEntryAttributes(int index);
  FileTime GetEntryTime(int index);
  int ExtractEntry(int index);
  int ExtractAll();
  // The extraction walk: entries by index to the caller's sink (QovKVXArchive::ExtractEntries).
  bool ExtractEntries(const std::vector<int>& indices, EntrySink& sink);

  QovKVXArchive* engine() { return engine_.get(); }
  HandleProgressFunction progress_function() const { return progress_function_; }

 private:
  std::unique_ptr<QovKVXArchive> engine_;
  HandleProgressFunction progress_function_ = nullptr;
};

}  // namespace kvx
