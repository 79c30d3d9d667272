#include "io/output_file.h"

#include <algorithm>
#include <cstdio>

#include "io/engine_paths.h"
#include "platform/host_text.h"
#include "platform/shift_jis.h"

namespace kvx {

namespace {

// Enough tries to step past leftovers of earlier runs; each name is claimed exclusively.
constexpr int kTemporaryNameAttempts = 100;
constexpr char kSeparators[] = "\\/";

bool IsDirectory(uint32_t attributes) {
  return attributes != platform::kInvalidAttributes &&
         (attributes & platform::kAttributeDirectory) != 0;
}

// The most of the target's name that its temporary name repeats: with the suffix it stays
// within the file systems' 255-unit limit on one name, however long the target's name is.
constexpr size_t kNameKeptInTemporary = 200;
using platform::CharacterBoundaryAtMost;  // the UTF-16 form; the 8-bit one is kvx's own

// The directory part of a path, with its separator, or "" for a bare name.
std::string DirectoryPart(const std::string& path) {
  const std::vector<std::string> parts = SplitPath(path, kSeparators);
  return path.substr(0, path.size() - parts.back().size());
}

// directory + separator + name; the name alone below an empty directory.
std::string Joined(const std::string& directory, const std::string& name) { return JoinPath(directory, name); }

std::u16string Joined(const std::u16string& directory, const std::u16string& name) {
  if (directory.empty()) return name;
  const char16_t last = directory.back();
  if (last == u'\\' || last == u'/' || last == u':') return directory + name;
  return directory + u'\\' + name;
}

// The path without its last component and the separators before it; "" for a bare name. A
// path of one separator ("/") is its own parent.
template <typename Path>
Path ParentOf(const Path& path) {
  std::vector<Path> parts = PathComponents(path);
  while (parts.size() > 1 && parts.back().empty()) parts.pop_back();  // trailing separators
  parts.pop_back();
  while (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.empty()) return Path();
  if (parts.size() == 1 && parts[0].empty()) return path.substr(0, 1);  // the top of an absolute path
  size_t length = parts.size() - 1;
  for (const Path& part : parts) length += part.size();
  return path.substr(0, length);
}

// Creates the directory and its missing parents, following links: the caller's own path.
template <typename Path>
bool MakeWithParents(const Path& path) {
  if (path.empty() || IsDirectory(platform::GetAttributes(path))) return true;
  const Path parent = ParentOf(path);
  if (!parent.empty() && parent != path && !MakeWithParents(parent)) return false;
  // Made meanwhile by another process counts, as long as a directory is there afterwards.
  return platform::CreateDirectory(path) || IsDirectory(platform::GetAttributes(path));
}

std::u16string DirectoryPart(const std::u16string& path) {
  const size_t separator = path.find_last_of(u"\\/");
  return separator == std::u16string::npos ? std::u16string() : path.substr(0, separator + 1);
}

}  // namespace

std::vector<std::string> PathComponents(const std::string& path) { return SplitPath(path, kSeparators); }

std::vector<std::u16string> PathComponents(const std::u16string& path) {
  std::vector<std::u16string> parts(1);
  for (char16_t c : path) {
    if (c == u'\\' || c == u'/') {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

template <typename Path>
BasicOutputTree<Path> BasicOutputTree<Path>::Above(const Path& target, size_t named, Path* relative) {
  const std::vector<Path> parts = PathComponents(target);
  const size_t kept = parts.size() > named ? parts.size() - named : 0;
  // Each component but the last is followed by one separator in the target.
  size_t root_length = 0;
  for (size_t i = 0; i < kept; ++i) root_length += parts[i].size() + 1;
  *relative = target.substr(std::min(root_length, target.size()));
  // Without the separator before the named part, unless that leaves nothing of an absolute
  // path's top.
  const bool top_only = std::all_of(parts.begin(), parts.begin() + kept, [](const Path& p) { return p.empty(); });
  return BasicOutputTree(target.substr(0, root_length == 0 || top_only ? root_length : root_length - 1));
}

template <typename Path>
bool BasicOutputTree<Path>::MakeRoot() { return MakeWithParents(root_); }

template <typename Path>
bool BasicOutputTree<Path>::MakeDirectories(const Path& relative) {
  Path path = root_;
  for (const Path& component : PathComponents(relative)) {
    if (component.empty()) continue;
    path = Joined(path, component);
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

template class BasicOutputTree<std::string>;
template class BasicOutputTree<std::u16string>;

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Create(const std::string& target) { return CreateBeside(target, &narrow_); }

bool OutputFile::Create(const std::u16string& target) { return CreateBeside(target, &wide_); }

template <typename Path>
bool OutputFile::CreateBeside(const Path& target, Names<Path>* names) {
  Discard();
  names->target = target;
  written_ = 0;
  const Path directory = DirectoryPart(target);
  const Path leaf = target.substr(directory.size());
  const Path kept = leaf.substr(0, CharacterBoundaryAtMost(leaf, kNameKeptInTemporary));
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    char suffix[40];
    const int length = std::snprintf(suffix, sizeof suffix, ".kvx-partial-%x-%d",
                                     platform::ProcessId(), attempt);
    const Path candidate = directory + Path(1, '.') + kept + Path(suffix, suffix + length);
    handle_ = platform::OpenFile(candidate, platform::kOpenCreateNew);
    if (handle_ != platform::kInvalidFile) {
      names->temporary = candidate;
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

template <typename Path>
void OutputFile::DeleteTemporary(Names<Path>* names) {
  if (!names->temporary.empty()) platform::DeleteFile(names->temporary);
  names->temporary.clear();
}

void OutputFile::Discard() {
  if (handle_ != platform::kInvalidFile) platform::CloseFile(handle_);
  handle_ = platform::kInvalidFile;
  DeleteTemporary(&narrow_);
  DeleteTemporary(&wide_);
}

OutputPlacement OutputFile::Finish(uint64_t filetime, uint32_t attributes, OutputDamage damage,
                                   const OutputPolicy& policy) {
  return wide_.temporary.empty() ? Place(&narrow_, filetime, attributes, damage, policy)
                                 : Place(&wide_, filetime, attributes, damage, policy);
}

template <typename Path>
OutputPlacement OutputFile::Place(Names<Path>* names, uint64_t filetime, uint32_t attributes,
                                  OutputDamage damage, const OutputPolicy& policy) {
  const bool keep = damage == OutputDamage::kNone ||
                    (damage == OutputDamage::kChecksum && policy.keep_checksum_failures) ||
                    (damage == OutputDamage::kIncomplete && policy.keep_incomplete);
  if (!keep) {
    Discard();
    return OutputPlacement::kDropped;
  }
  const bool exists = platform::GetAttributes(names->target) != platform::kInvalidAttributes ||
                      platform::IsLink(names->target);
  if (exists && (!policy.replace_existing ||
                 (policy.replace_only_when_sound && damage != OutputDamage::kNone))) {
    Discard();
    return OutputPlacement::kKeptExisting;
  }
  platform::SetLastWriteTime(handle_, filetime);
  platform::CloseFile(handle_);
  handle_ = platform::kInvalidFile;
  // The attributes go with the file through the move; a read-only file can still be moved.
  platform::SetAttributes(names->temporary, attributes);
  if (!platform::MoveFileReplacing(names->temporary, names->target)) {
    error_ = platform::LastError();
    platform::SetAttributes(names->temporary, platform::kAttributeNormal);
    Discard();
    return OutputPlacement::kFailed;
  }
  names->temporary.clear();
  return OutputPlacement::kPlaced;
}

std::string OutputErrorText(int error) {
  if (error == kErrorLinkRefused) return "a directory on the way is a link";
  if (error == kErrorFileInTheWay) return "a file is in the way of a directory";
  return platform::ErrorText(error);
}

}  // namespace kvx
