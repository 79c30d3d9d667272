#include "plugin/host_request.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "io/engine_paths.h"
#include "io/entry_landing.h"
#include "platform/file_system.h"
#include "platform/host_text.h"
#include "plugin/host_conventions.h"
#include "plugin/plugin_paths.h"

namespace kvx::plugin {

namespace {

// A file cut short never reaches the host's folder; one that failed its CRC does, and the
// host hears of it.
constexpr OutputPolicy kHostPolicy{.replace_existing = true,
                                   .replace_only_when_sound = false,
                                   .keep_checksum_failures = true,
                                   .keep_incomplete = false};

// The host's folder is the host's choice; whether it is the archive being read is the host's
// question too.
const EntryLanding kHostLanding(LandingPolicy{.keep_paths = true, .refuse_device_names = true, .archive = {}});

// The entry's own name as the host spells it in its paths.
std::string HostForm(const std::string& stored, const std::string& /*target*/) { return HostName(stored); }
std::u16string HostForm(const std::string& stored, const std::u16string& /*target*/) {
  return HostNameWide(stored);
}

// How many trailing components of a folder entry's target repeat the entry's name as the
// host spells it: those come from the archive, what precedes them is the host's folder. At
// least the last one, the folder itself.
template <typename Path>
size_t NamedComponents(const Path& target, const Path& name) {
  const std::vector<Path> target_parts = PathComponents(target);
  const std::vector<Path> name_parts = PathComponents(name);
  size_t named = 1;
  while (named < target_parts.size() && named < name_parts.size() &&
         target_parts[target_parts.size() - 1 - named] == name_parts[name_parts.size() - 1 - named]) {
    ++named;
  }
  return named;
}

}  // namespace

RequestOutcome HostRequest::Run(QovKVXArchive& archive, int index) {
  archive.ExtractEntries({index}, *this, this);
  return outcome_;
}

EntryStart HostRequest::Begin(int /*index*/, const DirectoryEntry& entry) {
  outcome_.reached = true;
  entry_ = entry;
  if (test_) return EntryStart::Decode(this);
  // Refused before anything is created, its folders included. The host's paths repeat the
  // whole stored name, so all of it is checked, whatever part of it the target uses.
  std::string used;
  if (kHostLanding.OfStoredName(row_.Name, &used) != LandingRefusal::kNone) {
    return EntryStart::Fail(Status::Failed(StatusCode::kRefusedName));
  }
  return destination_.wide.empty() ? Place(NarrowTarget()) : Place(WideTarget());
}

bool HostRequest::End(int /*index*/, const Status& outcome) {
  outcome_.entry = outcome;
  if (file_ == nullptr) return true;
  const OutputDamage damage = OutputDamageOf(outcome);
  if (file_->Finish(entry_.EntryTime.Ticks(), entry_.EntryAttributes, damage, kHostPolicy) ==
      OutputPlacement::kFailed) {
    outcome_.not_placed = true;
  }
  file_.reset();
  return true;
}

bool HostRequest::ReportToHost(int size) {
  if (progress_.wide != nullptr) return progress_.wide(nullptr, size) != 0;
  if (progress_.narrow != nullptr) return progress_.narrow(nullptr, size) != 0;
  return true;
}

bool HostRequest::OnProgress(const ProgressReport& report) {
  if (outcome_.stop_requested) return false;
  if (entry_started_ || report.to_pass == 0) return true;
  const int percent =
      static_cast<int>(std::clamp<uint64_t>(report.passed * 100 / report.to_pass, 1, 100));
  if (percent == passing_percent_) return true;
  passing_percent_ = percent;
  if (!ReportToHost(-percent)) outcome_.stop_requested = true;
  return !outcome_.stop_requested;
}

uint32_t HostRequest::Write(const void* buffer, uint32_t count) {
  const uint32_t written = file_ != nullptr ? file_->Write(buffer, count) : count;
  entry_started_ = true;
  // The host's sizes are ints: a larger write goes in pieces.
  constexpr uint32_t kLargestReport = std::numeric_limits<int>::max();
  for (uint32_t left = written; left > 0 && !outcome_.stop_requested;) {
    const uint32_t piece = std::min(left, kLargestReport);
    if (!ReportToHost(static_cast<int>(piece))) outcome_.stop_requested = true;
    left -= piece;
  }
  return written;
}

std::string HostRequest::NarrowTarget() const {
  if (destination_.exact) return destination_.path;
  return JoinPath(PathDirectory(destination_.path), UsedPartOfName(row_.Name, 0));
}

std::u16string HostRequest::WideTarget() const {
  if (destination_.exact) return destination_.wide;
  const size_t separator = destination_.wide.find_last_of(u'\\');
  const size_t folder_end = separator == std::u16string::npos || separator == 0 ? 0 : separator + 1;
  return destination_.wide.substr(0, folder_end) +
         platform::NarrowToUtf16(UsedPartOfName(row_.Name, 0));
}

template <typename Path>
EntryStart HostRequest::Place(const Path& target) {
  Path relative;
  BasicOutputTree<Path> tree =
      BasicOutputTree<Path>::Above(target, NamedComponents(target, HostForm(row_.Name, target)), &relative);
  if (entry_.EntryAttributes & platform::kAttributeDirectory) {
    // The host's folder is made as the host named it; the entry's own components below it
    // are not entered through a link this request did not make.
    if (!target.empty() && tree.MakeRoot() && tree.MakeDirectories(relative)) {
      platform::SetAttributes(target, entry_.EntryAttributes);
    } else {
      outcome_.cannot_create = true;
    }
    return EntryStart::Skip();
  }
  // A file's folders from its stored name are made below the host's folder when the host has
  // not made them: a host whose own calls stop at MAX_PATH cannot. The host's folder itself
  // stays the host's to make.
  file_ = std::make_unique<OutputFile>();
  const Path folders = relative.substr(0, relative.size() - PathComponents(relative).back().size());
  if (!tree.MakeDirectories(folders) || !file_->Create(target)) {
    file_.reset();
    outcome_.cannot_create = true;
    return EntryStart::Skip();
  }
  return EntryStart::Decode(this);
}

}  // namespace kvx::plugin
