#include "io/output_file.h"

#include <cstdio>

#include "io/engine_paths.h"
#include "platform/host_text.h"

namespace kvx {

namespace {

// Enough tries to step past leftovers of earlier runs; each name is claimed exclusively.
constexpr int kTemporaryNameAttempts = 100;
constexpr char kSeparators[] = "\\/";

bool IsDirectory(uint32_t attributes) {
  return attributes != platform::kInvalidAttributes &&
         (attributes & platform::kAttributeDirectory) != 0;
}

// The directory part of a path, with its separator, or "" for a bare name.
std::string DirectoryPart(const std::string& path) {
  const std::vector<std::string> parts = SplitPath(path, kSeparators);
  return path.substr(0, path.size() - parts.back().size());
}

}  // namespace

std::string OutputTree::PathOf(const std::string& relative) const { return JoinPath(root_, relative); }

bool OutputTree::MakeDirectories(const std::string& relative) {
  std::string path = root_;
  for (const std::string& component : SplitPath(relative, kSeparators)) {
    if (component.empty()) continue;
    path = JoinPath(path, component);
    if (created_.count(path) == 0 && platform::IsLink(path)) {
      error_ = kErrorLinkRefused;
      return false;
    }
    const uint32_t attributes = platform::GetAttributes(path);
    if (IsDirectory(attributes)) continue;
    if (attributes != platform::kInvalidAttributes) {
      error_ = kErrorFileInTheWay;
      return false;
    }
    if (!platform::CreateDirectory(path)) {
      error_ = platform::LastError();
      // Made meanwhile by someone else: only a real directory will do.
      if (platform::IsLink(path) || !IsDirectory(platform::GetAttributes(path))) return false;
      continue;
    }
    created_.insert(path);
  }
  return true;
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Create(const std::string& target, const std::u16string& wide_target) {
  Discard();
  target_ = target;
  wide_target_ = wide_target;
  written_ = 0;
  const std::string directory = DirectoryPart(target);
  const std::string leaf = target.substr(directory.size());
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".kvx-partial-%x-%d", platform::ProcessId(), attempt);
    const std::string candidate = directory + "." + leaf + suffix;
    handle_ = platform::OpenFile(candidate, platform::kOpenCreateNew);
    if (handle_ != platform::kInvalidFile) {
      temporary_ = candidate;
      return true;
    }
    error_ = platform::LastError();
    if (platform::GetAttributes(candidate) == platform::kInvalidAttributes &&
        !platform::IsLink(candidate)) {
      return false;  // not a name clash: the directory refuses new files
    }
  }
  return false;
}

uint32_t OutputFile::Write(const void* buffer, uint32_t count) {
  uint32_t done = 0;
  if (!platform::WriteFile(handle_, buffer, count, &done) || done != count) {
    error_ = platform::LastError();
  }
  written_ += done;
  return done;
}

void OutputFile::Discard() {
  if (handle_ != platform::kInvalidFile) platform::CloseFile(handle_);
  handle_ = platform::kInvalidFile;
  if (!temporary_.empty()) platform::DeleteFile(temporary_);
  temporary_.clear();
}

OutputPlacement OutputFile::Finish(uint64_t filetime, uint32_t attributes, OutputDamage damage,
                                   const OutputPolicy& policy) {
  const bool keep = damage == OutputDamage::kNone ||
                    (damage == OutputDamage::kChecksum && policy.keep_checksum_failures) ||
                    (damage == OutputDamage::kIncomplete && policy.keep_incomplete);
  if (!keep) {
    Discard();
    return OutputPlacement::kDropped;
  }
  // A UTF-16 target is only replaced: its owner keeps no other policy.
  const bool exists = wide_target_.empty() &&
                      (platform::GetAttributes(target_) != platform::kInvalidAttributes ||
                       platform::IsLink(target_));
  if (exists && (!policy.replace_existing ||
                 (policy.replace_only_when_sound && damage != OutputDamage::kNone))) {
    Discard();
    return OutputPlacement::kKeptExisting;
  }
  platform::SetLastWriteTime(handle_, filetime);
  platform::CloseFile(handle_);
  handle_ = platform::kInvalidFile;
  // The attributes go with the file through the move; a read-only file can still be moved.
  platform::SetAttributes(temporary_, attributes);
  const bool moved = wide_target_.empty()
                         ? platform::MoveFileReplacing(temporary_, target_)
                         : platform::MoveFileReplacingWide(temporary_, wide_target_);
  if (!moved) {
    error_ = platform::LastError();
    platform::SetAttributes(temporary_, platform::kAttributeNormal);
    Discard();
    return OutputPlacement::kFailed;
  }
  temporary_.clear();
  return OutputPlacement::kPlaced;
}

std::string OutputErrorText(int error) {
  if (error == kErrorLinkRefused) return "a directory on the way is a link";
  if (error == kErrorFileInTheWay) return "a file is in the way of a directory";
  return platform::ErrorText(error);
}

}  // namespace kvx
