/*
 * EngineHandle owns one QovKVXArchive and forwards nearly every call to it unchanged. Create must
 * run before any other call, since every forwarder dereferences engine_. Progress reports pass
 * through ForwardProgress, which maps the engine back to its owning handle so the caller's
 * function receives the handle, not the engine.
 */
#include "engine/engine_handle.h"

#include "engine/qov_kvx_archive.h"

namespace kvx {

namespace {

// The engine reports progress with itself as context; the owner wants its handle.
int ForwardProgress(uint64_t done, uint64_t total, QovKVXArchive* engine) {
  // The owner is the handle that set itself in Create.
  EngineHandle* handle = engine->GetOwner();
  // ForwardProgress is installed only together with a non-null function, so the stored function is
  // present here.
  return handle->progress_function()(done, total, handle);
}

}  // namespace

EngineHandle::EngineHandle() = default;
EngineHandle::~EngineHandle() = default;

// A second Create replaces the engine, so settings made on the old one, such as path, password or
// callbacks, are lost along with it.
void EngineHandle::Create() {
  engine_ = std::make_unique<QovKVXArchive>();
  engine_->SetOwner(this);
  // The new engine has no progress handler, so the stored function is cleared to match.
  progress_function_ = nullptr;
}

// After Destroy, engine_ is null and every forwarding call needs a new Create first.
void EngineHandle::Destroy() { engine_.reset(); }
int EngineHandle::AllocateBuffers() { return engine_->AllocateBuffers(); }
void EngineHandle::Release() { engine_->Release(); }

void EngineHandle::SetArchivePath(const std::string& path) { engine_->SetArchivePath(path); }
void EngineHandle::SetArchivePath(const std::u16string& path) { engine_->SetArchivePath(path); }
void EngineHandle::SetOutputDirectory(const std::string& directory) {
  engine_->SetOutputDirectory(directory);
}
void EngineHandle::SetKeepPaths(int keep) { engine_->SetKeepPaths(keep); }
void EngineHandle::SetPasswordEnabled(int enabled) { engine_->SetPasswordEnabled(enabled); }
void EngineHandle::SetPassword(const std::string& password) { engine_->SetPassword(password); }
void EngineHandle::SetDefaultKey(const std::string& key) { engine_->SetDefaultKey(key); }
void EngineHandle::SetArchiveOffset(int32_t offset) { engine_->SetArchiveOffset(offset); }

void EngineHandle::SetProgressCallback(HandleProgressFunction function) {
  progress_function_ = function;
  // A null function removes the engine's handler rather than installing a forwarder that would
  // call a null function.
  engine_->SetProgressHandler(function ? ForwardProgress : nullptr);
}

void EngineHandle::SetEventHandler(EventHandler handler, void* context) {
  engine_->SetEventHandler(handler, context);
}
void EngineHandle::SetDecodeThreads(int threads) { engine_->SetDecodeThreads(threads); }

int EngineHandle::Open() { return engine_->Open(); }
DirectoryFailure EngineHandle::OpenFailure() const { return engine_->OpenFailure(); }
int EngineHandle::OpenSystemError() const { return engine_->OpenSystemError(); }
int EngineHandle::Close() { return engine_->Close(); }
int EngineHandle::IsSolid() { return engine_->IsSolid(); }
int EngineHandle::GetEntryCount() { return engine_->GetEntryCount(); }
std::string EngineHandle::GetEntryName(int index) { return engine_->GetEntryName(index); }
uint32_t EngineHandle::GetEntryCrc(int index) { return engine_->GetEntryCrc(index); }
uint64_t EngineHandle::GetEntryPackedSize(int index) { return engine_->GetEntryPackedSize(index); }
uint64_t EngineHandle::GetEntrySize(int index) { return engine_->GetEntrySize(index); }
uint32_t EngineHandle::GetEntryAttributes(int index) { return engine_->GetEntryAttributes(index); }
FileTime EngineHandle::GetEntryTime(int index) { return engine_->GetEntryTime(index); }
int EngineHandle::ExtractEntry(int index) { return engine_->ExtractEntry(index); }
int EngineHandle::ExtractAll() { return engine_->ExtractAll(); }
bool EngineHandle::ExtractEntries(const std::vector<int>& indices, EntrySink& sink) {
  return engine_->ExtractEntries(indices, sink);
}

}  // namespace kvx
