#include "plugin/extraction.h"

#include <cctype>
#include <cstdio>

#include "codec/qov_exception.h"
#include "engine/sfx_locator.h"
#include "platform/file_system.h"
#include "platform/host_text.h"
#include "plugin/listing.h"
#include "plugin/module_state.h"
#include "plugin/plugin_paths.h"
#include "plugin/result_mapping.h"

namespace kvx::plugin {

namespace {

using End = ExtractionOutcome::End;

constexpr char kTempDirectoryPrefix[] = "_kvxwcx_";
constexpr int kTempDirectoryAttempts = 1000;

// Only files named "*.exe" are searched for an archive when extracting; false when such a file
// holds none.
bool ExtractionOffset(const std::string& archive, int32_t* offset) {
  std::string extension = PathExtension(archive);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  *offset = 0;
  if (extension != "exe") return true;
  *offset = LocateArchiveOffset(archive);
  return *offset != 0;
}

// A directory that did not exist before, so that concurrent extractions never share one.
std::string CreateFreshTempDirectory(ModuleState& state) {
  const std::string base = platform::TempDirectory() + kTempDirectoryPrefix;
  for (int attempt = 0; attempt < kTempDirectoryAttempts; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "%x_%x", platform::ProcessId(), ++state.TempCounter);
    const std::string candidate = base + suffix;
    if (platform::CreateDirectory(candidate)) return candidate;
  }
  return std::string();
}

// The engine's output path for a stored name under a directory without a trailing separator.
std::string TempPathOf(const std::string& temp, const std::string& name) {
  return temp + "\\" + name;
}

// Marks the engine whose extraction is running: the target of a stop request and the source of
// the events the log records. A fresh log for each extraction.
class ActiveExtraction {
 public:
  ActiveExtraction(ModuleState& state, EngineHandle& engine) : state_(state) {
    state_.Log = ExtractionLog();
    state_.ActiveEngine = &engine;
  }
  ~ActiveExtraction() { state_.ActiveEngine = nullptr; }
  ActiveExtraction(const ActiveExtraction&) = delete;
  ActiveExtraction& operator=(const ActiveExtraction&) = delete;

 private:
  ModuleState& state_;
};

void NoteException(ExtractionOutcome* outcome, int code) {
  outcome->end = End::kException;
  outcome->exception_code = code;
}

bool MoveToDestination(const std::string& source, const Destination& destination) {
  return destination.wide.empty() ? platform::MoveFileReplacing(source, destination.path)
                                  : platform::MoveFileReplacingWide(source, destination.wide);
}

int ExtractNonSolid(ModuleState& state, int operation, const Destination& destination) {
  const int index = state.ReadPosition - 1;
  const bool test_only = operation == wcx::kTest;
  // An exact destination name is reached through a fresh folder of the plugin's own.
  const bool via_temp = destination.exact && !test_only;
  ExtractionOutcome outcome;
  state.Log = ExtractionLog();
  std::string temp;
  try {
    const std::string archive = state.ArchivePath;
    EngineHandle engine;
    PrepareEngine(engine, archive);
    int32_t offset = 0;
    if (via_temp) temp = CreateFreshTempDirectory(state);
    if (via_temp && temp.empty()) {
      outcome.end = End::kEngineFailed;
      outcome.cannot_create = true;
    } else if (!engine.AllocateBuffers()) {
      outcome.end = End::kNoBuffers;
    } else if (!ExtractionOffset(archive, &offset)) {
      outcome.end = End::kNoArchiveInExe;
    } else {
      engine.SetProgressCallback(&ForwardProgress);
      engine.SetKeepPaths(0);
      engine.SetOutputDirectory(via_temp ? temp : PathDirectory(destination.path));
      engine.SetArchiveOffset(offset);
      engine.SetTestOnly(test_only ? 1 : 0);
      ActiveExtraction active(state, engine);
      if (!engine.ExtractEntry(index)) outcome.end = End::kEngineFailed;
      engine.Release();
    }
  } catch (const QovException& e) {
    NoteException(&outcome, e.code);
  } catch (...) {
    NoteException(&outcome, 0);
  }
  const ExtractionLog& log = state.Log;
  outcome.stop_requested = state.PendingError == wcx::kAborted;
  outcome.crc_failed = !log.crc_failed.empty();
  outcome.cannot_create = outcome.cannot_create || log.cannot_create;
  if (outcome.end == End::kDone && via_temp) {
    outcome.move_failed =
        log.completed.size() != 1 || !MoveToDestination(*log.completed.begin(), destination);
  }
  if (outcome.end != End::kDone && !via_temp && !test_only && !log.current_output.empty()) {
    // An entry cut short leaves no partial file. Only the file this extraction began is
    // removed, wherever the engine put it; a test wrote nothing.
    platform::DeleteFile(log.current_output);
  }
  if (!temp.empty()) RemoveTree(temp);
  if (outcome.end != End::kDone) return ProcessFileResult(outcome, false);
  return ProcessFileResult(outcome, !ReportToHost(0));
}

bool IsDirectory(const std::string& path) {
  const uint32_t attributes = platform::GetAttributes(path);
  return attributes != platform::kInvalidAttributes &&
         (attributes & platform::kAttributeDirectory) != 0;
}

// Moves each wanted entry that was written completely to its destination. A file being
// written when the extraction stopped is left behind in the temporary directory.
void MoveWantedFiles(const ModuleState& state, const std::string& temp, ExtractionOutcome* outcome) {
  for (int i = 0; i < state.EntryCount; ++i) {
    if (state.Requests[i] != Request::kExtract) continue;
    const ListingRow& row = state.ListingTable[i];
    const std::string source = TempPathOf(temp, row.Name);
    if (state.Log.completed.count(source) == 0) continue;
    const Destination& destination = state.Destinations[i];
    bool moved;
    if (row.Attributes & platform::kAttributeDirectory) {
      // Moving a directory would carry its extracted contents along; create it instead.
      moved = platform::CreateDirectory(destination.path) || IsDirectory(destination.path);
    } else {
      moved = MoveToDestination(source, destination);
    }
    if (!moved) outcome->move_failed = true;
  }
}

bool AnyRequest(const ModuleState& state, Request request) {
  for (Request r : state.Requests) {
    if (r == request) return true;
  }
  return false;
}

int ExtractSolid(ModuleState& state) {
  ExtractionOutcome outcome;
  state.Log = ExtractionLog();
  const bool test_only = !AnyRequest(state, Request::kExtract);
  std::string temp;
  try {
    temp = CreateFreshTempDirectory(state);
    if (temp.empty()) {
      outcome.end = End::kEngineFailed;
      outcome.cannot_create = true;
      return CloseArchiveResult(outcome);
    }
    const std::string archive = state.ArchivePath;
    EngineHandle engine;
    PrepareEngine(engine, archive);
    int32_t offset = 0;
    if (!engine.AllocateBuffers()) {
      outcome.end = End::kNoBuffers;
    } else if (!ExtractionOffset(archive, &offset)) {
      outcome.end = End::kNoArchiveInExe;
    } else {
      engine.SetProgressCallback(&ForwardProgress);
      engine.SetOutputDirectory(temp);
      engine.SetArchiveOffset(offset);
      engine.SetTestOnly(test_only ? 1 : 0);
      // One pass decodes everything; only the entries asked for are written or checked.
      engine.SelectAll(0);
      for (int i = 0; i < state.EntryCount; ++i) {
        if (state.Requests[i] != Request::kNone) engine.SetEntrySelected(i, 1);
      }
      {
        ActiveExtraction active(state, engine);
        if (!engine.ExtractAll()) outcome.end = End::kEngineFailed;
        engine.Release();
      }
      if (!test_only) MoveWantedFiles(state, temp, &outcome);
    }
  } catch (const QovException& e) {
    NoteException(&outcome, e.code);
  } catch (...) {
    NoteException(&outcome, 0);
  }
  if (!temp.empty()) RemoveTree(temp);
  for (int i = 0; i < state.EntryCount; ++i) {
    if (state.Requests[i] != Request::kNone &&
        state.Log.crc_failed.count(TempPathOf(temp, state.ListingTable[i].Name)) != 0) {
      outcome.crc_failed = true;
    }
  }
  outcome.cannot_create = state.Log.cannot_create;
  outcome.stop_requested = state.PendingError == wcx::kAborted;
  return CloseArchiveResult(outcome);
}

}  // namespace

int ProcessCurrentEntry(int operation, const Destination& destination) {
  ModuleState& state = State();
  state.LastProgress = 0;
  const int index = state.ReadPosition - 1;
  if (operation == wcx::kSkip) return wcx::kSuccess;
  if (!state.ListingTable || index < 0 || index >= state.EntryCount) return wcx::kNoFiles;
  if (operation != wcx::kTest && destination.empty()) return wcx::kCreateError;
  if (state.SolidFlag == 0) return ExtractNonSolid(state, operation, destination);

  // Solid: remember the request; CloseArchive decodes the archive once for all of them.
  if (operation == wcx::kTest) {
    if (state.Requests[index] == Request::kNone) state.Requests[index] = Request::kTest;
  } else {
    state.Requests[index] = Request::kExtract;
    state.Destinations[index] = destination;
  }
  state.RequestedSize = state.ListingTable[index].Size;
  state.ExtractionPending = true;
  return wcx::kSuccess;
}

int CloseCurrentArchive() {
  ModuleState& state = State();
  int result = wcx::kSuccess;
  if (state.SolidFlag == 1 && state.ExtractionPending && state.ListingTable) {
    result = ExtractSolid(state);
  }
  state.ListingTable.reset();
  state.Requests.clear();
  state.Destinations.clear();
  state.ExtractionPending = false;
  return result;
}

bool ReportToHost(int bytes) {
  const ModuleState& state = State();
  if (state.ProcessDataProcW != nullptr) return state.ProcessDataProcW(nullptr, bytes) != 0;
  if (state.ProcessDataProc != nullptr) return state.ProcessDataProc(nullptr, bytes) != 0;
  return true;
}

int ForwardProgress(uint64_t done, uint64_t total, EngineHandle* /*handle*/) {
  ModuleState& state = State();
  const uint64_t step = done - state.LastProgress;
  uint64_t delta = step;
  if (state.SolidFlag != 0) {
    // A solid archive is decoded as a whole; its progress is mapped onto the entry asked for.
    delta = total == 0 ? 0
                       : static_cast<uint64_t>(static_cast<double>(step) *
                                               (static_cast<double>(state.RequestedSize) /
                                                static_cast<double>(total)));
  }
  if (!ReportToHost(static_cast<int>(static_cast<uint32_t>(delta)))) {
    if (state.ActiveEngine != nullptr) state.ActiveEngine->Release();
    state.PendingError = wcx::kAborted;
    return 0;
  }
  state.LastProgress = done;
  return 1;
}

}  // namespace kvx::plugin
