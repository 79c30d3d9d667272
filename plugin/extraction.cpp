#include "plugin/extraction.h"

#include <cctype>
#include <map>
#include <memory>

#include "engine/stored_names.h"
#include "engine/sfx_locator.h"
#include "io/engine_paths.h"
#include "io/output_file.h"
#include "platform/file_system.h"
#include "platform/host_text.h"
#include "plugin/listing.h"
#include "plugin/module_state.h"
#include "plugin/plugin_paths.h"
#include "plugin/result_mapping.h"

namespace kvx::plugin {

namespace {

using End = ExtractionOutcome::End;

// A file cut short never reaches the host's folder; one that failed its CRC does, and the
// host hears of it.
constexpr OutputPolicy kHostPolicy{true, false, true, false};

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

// What the host asked for one entry: a test (no destination) or an extraction.
struct HostRequest {
  bool test = false;
  Destination destination;
};

// Writes each requested entry where the host wants it, through an output file in the
// destination's own folder, and gathers what happened into the host's outcome.
class HostSink : public EntrySink {
 public:
  // keep_paths: the whole stored name must be safe (solid), else only its last part.
  HostSink(const std::map<int, HostRequest>& requests, bool keep_paths, bool solid,
           ExtractionOutcome* outcome)
      : requests_(requests), keep_paths_(keep_paths), solid_(solid), outcome_(outcome) {}

  EntryStart Begin(int index, const DirectoryEntry& entry) override {
    const HostRequest& request = requests_.at(index);
    file_.reset();
    entry_ = entry;
    if (request.test) return EntryStart::Decode(nullptr);
    const std::string& stored = State().ListingTable[index].Name;
    const std::string used = UsedPartOfName(stored, keep_paths_ ? 1 : 0);
    if (!IsSafeRelativeName(used)) return EntryStart::Fail(EntryOutcome::Failed(EntryResult::kRefusedName));
    const Destination& destination = request.destination;
    const std::string target = destination.exact ? destination.path
                                                 : JoinPath(PathDirectory(destination.path),
                                                            UsedPartOfName(stored, 0));
    if (entry.EntryAttributes & platform::kAttributeDirectory) {
      if (!target.empty() && CreateDirectories(target)) {
        platform::SetAttributes(target, entry.EntryAttributes);
      } else {
        outcome_->cannot_create = true;
      }
      return EntryStart::Skip();
    }
    file_ = std::make_unique<OutputFile>();
    if (!CreateOutput(destination, target)) {
      file_.reset();
      // A file the engine writes itself fails to open; one written aside fails to move.
      if (!solid_ && !destination.exact) {
        outcome_->cannot_create = true;
      } else {
        outcome_->move_failed = true;
      }
      return EntryStart::Skip();
    }
    return EntryStart::Decode(file_.get());
  }

  bool End(int /*index*/, const EntryOutcome& outcome) override {
    NoteEntryOutcome(outcome, solid_, outcome_);
    if (file_ == nullptr) return true;
    const OutputDamage damage = outcome.ok() ? OutputDamage::kNone
                                : outcome.result == EntryResult::kCrcMismatch
                                    ? OutputDamage::kChecksum
                                    : OutputDamage::kIncomplete;
    if (file_->Finish(entry_.EntryTime.Ticks(), entry_.EntryAttributes, damage, kHostPolicy) ==
        OutputPlacement::kFailed) {
      outcome_->move_failed = true;
    }
    file_.reset();
    return true;
  }

 private:
  // A destination without an 8-bit name is written beside it through its folder's 8-bit
  // alias, then moved to its UTF-16 name.
  bool CreateOutput(const Destination& destination, const std::string& target) {
    if (destination.wide.empty()) return file_->Create(target);
    const size_t k = destination.wide.find_last_of(u"\\/");
    if (k == std::u16string::npos) return false;
    const std::string folder = platform::NarrowAliasOf(destination.wide.substr(0, k));
    return !folder.empty() && file_->Create(JoinPath(folder, kWideStandIn), destination.wide);
  }
  static constexpr char kWideStandIn[] = "entry";

  const std::map<int, HostRequest>& requests_;
  const bool keep_paths_;
  const bool solid_;
  ExtractionOutcome* outcome_;
  DirectoryEntry entry_;
  std::unique_ptr<OutputFile> file_;
};

// One engine, one walk over the requested entries; everything that happens lands in outcome.
void Extract(ModuleState& state, const std::map<int, HostRequest>& requests, bool solid,
             ExtractionOutcome* outcome) {
  try {
    const std::string archive = state.ArchivePath;
    EngineHandle engine;
    PrepareEngine(engine, archive);
    int32_t offset = 0;
    if (!engine.AllocateBuffers()) {
      outcome->end = End::kNoBuffers;
    } else if (!ExtractionOffset(archive, &offset)) {
      outcome->end = End::kNoArchiveInExe;
    } else {
      engine.SetProgressCallback(&ForwardProgress);
      engine.SetArchiveOffset(offset);
      if (engine.Open()) {
        std::vector<int> indices;
        for (const auto& request : requests) indices.push_back(request.first);
        HostSink sink(requests, /*keep_paths=*/solid, solid, outcome);
        engine.ExtractEntries(indices, sink);
      } else {
        outcome->end = End::kEngineFailed;
      }
      engine.Release();
    }
  } catch (...) {
    outcome->end = End::kException;
    outcome->exception_code = 0;
  }
  outcome->stop_requested = state.PendingError == wcx::kAborted;
}

int ExtractNonSolid(ModuleState& state, int operation, const Destination& destination) {
  ExtractionOutcome outcome;
  std::map<int, HostRequest> requests;
  requests[state.ReadPosition - 1] = HostRequest{operation == wcx::kTest, destination};
  Extract(state, requests, /*solid=*/false, &outcome);
  if (outcome.end != End::kDone) return ProcessFileResult(outcome, false);
  return ProcessFileResult(outcome, !ReportToHost(0));
}

int ExtractSolid(ModuleState& state) {
  ExtractionOutcome outcome;
  std::map<int, HostRequest> requests;
  for (int i = 0; i < state.EntryCount; ++i) {
    if (state.Requests[i] == Request::kNone) continue;
    requests[i] = HostRequest{state.Requests[i] == Request::kTest, state.Destinations[i]};
  }
  Extract(state, requests, /*solid=*/true, &outcome);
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
    // The answer stops the running extraction; the engine unwinds and ends the entry.
    state.PendingError = wcx::kAborted;
    return 0;
  }
  state.LastProgress = done;
  return 1;
}

}  // namespace kvx::plugin
