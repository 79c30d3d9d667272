#include "plugin/listing.h"

#include "engine/events.h"
#include "engine/sfx_locator.h"

namespace kvx::plugin {

ModuleState& State() {
  static ModuleState state;
  return state;
}

namespace {

// Every question takes the course of an engine without a handler, except the password
// question: an enciphered directory is read with the empty password, that is the format's
// default key; a directory enciphered with another key still fails its check word.
int AnswerEvent(EventCode code, const std::string& /*text*/, QovKVXArchive* /*engine*/) {
  constexpr int kNoReply = -1;
  constexpr int kGoOnWithPassword = 0;
  return code == event::kPasswordQuestion ? kGoOnWithPassword : kNoReply;
}

}  // namespace

void PrepareEngine(EngineHandle& engine, const std::string& path) {
  engine.Create();
  engine.SetEventHandler(&AnswerEvent, nullptr);
  engine.SetArchivePath(path);
}

namespace {

void ResetForOpen(ModuleState& state) {
  state.ReadPosition = 0;
  state.SolidFlag = 0;
  state.EntryCount = 0;
  state.LastProgress = 0;
  state.RequestedSize = 0;
  state.PendingError = 0;
  state.ExtractionPending = false;
  state.ListingTable.reset();
  state.Requests.clear();
  state.Destinations.clear();
}

void CopyDirectory(EngineHandle& engine, ModuleState& state) {
  const int count = engine.GetEntryCount();
  std::unique_ptr<ListingRow[]> table(new ListingRow[count > 0 ? count : 0]);
  for (int i = 0; i < count; ++i) {
    ListingRow& row = table[i];
    row.Name = engine.GetEntryName(i);
    row.Size = engine.GetEntrySize(i);
    row.PackedSize = engine.GetEntryPackedSize(i);
    row.Attributes = engine.GetEntryAttributes(i);
    row.Time = engine.GetEntryTime(i);
    row.Crc = engine.GetEntryCrc(i);
  }
  state.SolidFlag = engine.IsSolid() ? 1 : 0;
  if (state.SolidFlag) {
    state.Requests.assign(static_cast<size_t>(count), Request::kNone);
    state.Destinations.assign(static_cast<size_t>(count), Destination());
  }
  state.EntryCount = count;
  state.ListingTable = std::move(table);
}

}  // namespace

void* OpenArchiveAt(const std::string& path, int* open_result) {
  ModuleState& state = State();
  ResetForOpen(state);
  *open_result = wcx::kSuccess;
  try {
    state.ArchivePath = path;
    EngineHandle engine;
    PrepareEngine(engine, path);
    engine.SetArchiveOffset(LocateArchiveOffset(path));
    if (!engine.Open()) {
      *open_result = wcx::kOpenError;
      return nullptr;
    }
    CopyDirectory(engine, state);
    engine.Close();
    return state.ListingTable.get();
  } catch (...) {
    // Out of memory or an engine failure: report it, never a success without a handle.
    ResetForOpen(state);
    *open_result = wcx::kOpenError;
    return nullptr;
  }
}

const ListingRow* NextListingRow() {
  ModuleState& state = State();
  if (!state.ListingTable || state.ReadPosition >= state.EntryCount) return nullptr;
  return &state.ListingTable[state.ReadPosition++];
}

int CanHandleFile(const std::string& path) {
  try {
    EngineHandle engine;
    PrepareEngine(engine, path);
    engine.SetArchiveOffset(LocateArchiveOffset(path));
    const int answer = engine.Open() ? 1 : 0;
    engine.Close();
    return answer;
  } catch (...) {
    return 0;
  }
}

}  // namespace kvx::plugin
