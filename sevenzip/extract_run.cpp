#include "sevenzip/extract_run.h"

#include <algorithm>

#include "io/entry_landing.h"
#include "sevenzip/result_mapping.h"

namespace kvx::sevenzip {

namespace {

// The name checks every frontend of the engine makes before an entry lands: none may leave
// the destination or name a device. 7-Zip would strip such names into others; the handler
// refuses them, as the tool and the plugin do.
const EntryLanding kLanding(LandingPolicy{.keep_paths = true, .refuse_device_names = true, .archive = {}});

}  // namespace

// An item's bytes on their way to 7-Zip's stream; a write 7-Zip refuses comes up short and
// keeps its answer.
class ExtractRun::OutStream : public QovStream {
 public:
  explicit OutStream(ISequentialOutStream* stream) : stream_(stream) {}
  uint32_t Read(void*, uint32_t) override { return 0; }
  int Seek(uint64_t) override { return 0; }
  uint64_t Tell() override { return 0; }
  uint32_t Write(const void* buffer, uint32_t count) override {
    uint32_t done = 0;
    while (done < count && failure_ == S_OK) {
      uint32_t wrote = 0;
      const HRESULT result = stream_->Write(static_cast<const uint8_t*>(buffer) + done, count - done, &wrote);
      done += wrote;
      if (result != S_OK) {
        failure_ = result;
      } else if (wrote == 0) {
        failure_ = E_FAIL;
      }
    }
    return done;
  }
  HRESULT failure() const { return failure_; }
  ISequentialOutStream* stream() const { return stream_.get(); }

 private:
  HostRef<ISequentialOutStream> stream_;
  HRESULT failure_ = S_OK;
};

ExtractRun::ExtractRun(QovKVXArchive& archive, const StreamSource& source, bool test,
                       bool key_unconfirmed, IArchiveExtractCallback* callback)
    : archive_(archive),
      source_(source),
      test_(test),
      key_unconfirmed_(key_unconfirmed),
      callback_(callback) {}

ExtractRun::~ExtractRun() = default;

bool ExtractRun::Check(HRESULT result) {
  if (result != S_OK && stopped_with_ == S_OK) stopped_with_ = result;
  return stopped_with_ == S_OK;
}

HRESULT ExtractRun::Run(const std::vector<int>& indices) {
  // The engine's total: a solid archive's whole data area, else the requested entries.
  uint64_t total = 0;
  if (archive_.IsSolid()) {
    total = archive_.GetTotalUnpackedSize();
  } else {
    for (int index : indices) total += archive_.GetEntrySize(index);
  }
  total_reported_ = total;
  if (!Check(callback_->SetTotal(total))) return stopped_with_;

  const Status status = archive_.ExtractEntries(indices, *this, this);
  if (stopped_with_ != S_OK || status.ok()) return stopped_with_;
  const HRESULT ending = WalkEndingResult(status, source_.failure());
  if (ending != S_OK) return ending;
  // A solid stream lost its place in damaged data: the items after the one that failed
  // cannot be reached by this walk; each is told so, none is decoded again.
  const auto next = status.entry < 0 ? indices.begin()
                                     : std::upper_bound(indices.begin(), indices.end(), status.entry);
  for (auto it = next; it != indices.end(); ++it) {
    if (!ReportUnreached(*it, kResultDataError)) break;
  }
  return stopped_with_;
}

bool ExtractRun::ReportUnreached(int index, int32_t result) {
  HostRef<ISequentialOutStream> unused;
  if (!Check(callback_->GetStream(static_cast<uint32_t>(index), unused.Receive(), kAskSkip))) return false;
  unused.Reset();
  if (!Check(callback_->PrepareOperation(kAskSkip))) return false;
  return Check(callback_->SetOperationResult(result));
}

EntryStart ExtractRun::Begin(int index, const DirectoryEntry& /*entry*/) {
  if (!test_) {
    std::string used;
    if (kLanding.OfStoredName(archive_.GetEntryName(index), &used) != LandingRefusal::kNone) {
      return ReportUnreached(index, OperationResult(Status::Failed(StatusCode::kRefusedName), false))
                 ? EntryStart::Skip()
                 : EntryStart::Stop();
    }
  }
  const int32_t ask = test_ ? kAskTest : kAskExtract;
  HostRef<ISequentialOutStream> stream;
  if (!Check(callback_->GetStream(static_cast<uint32_t>(index), stream.Receive(), ask))) {
    return EntryStart::Stop();
  }
  // Extracting, 7-Zip gives no stream for what it makes itself (a folder) or does not want.
  if (!test_ && !stream) return EntryStart::Skip();
  if (!Check(callback_->PrepareOperation(ask))) return EntryStart::Stop();
  out_.reset();
  if (stream) out_ = std::make_unique<OutStream>(stream.get());
  return EntryStart::Decode(out_.get());
}

bool ExtractRun::End(int /*index*/, const Status& outcome) {
  // The user's stop, a write 7-Zip refused or a read its stream failed: no result for the
  // item, the walk ends with 7-Zip's own answer.
  const HRESULT host_failure =
      out_ != nullptr && out_->failure() != S_OK ? out_->failure() : source_.failure();
  if (outcome.code == StatusCode::kCancelled || host_failure != S_OK) {
    Check(host_failure != S_OK ? host_failure : E_ABORT);
    out_.reset();
    return false;
  }
  // 7-Zip closes the item's file when its stream is let go, before the result.
  out_.reset();
  return Check(callback_->SetOperationResult(OperationResult(outcome, key_unconfirmed_)));
}

bool ExtractRun::OnProgress(const ProgressReport& report) {
  if (stopped_with_ != S_OK) return false;
  if (report.total != total_reported_) {
    total_reported_ = report.total;
    if (!Check(callback_->SetTotal(report.total))) return false;
  }
  const uint64_t done = report.done;
  return Check(callback_->SetCompleted(&done));
}

}  // namespace kvx::sevenzip
