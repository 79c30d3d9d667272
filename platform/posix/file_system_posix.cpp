// Linux backend of the file-system services. Paths arrive with backslash separators and are
// turned into '/' here; Windows attributes map onto the mode bits (read-only <-> no write bits,
// directory from stat); FILETIMEs are converted to and from Unix time.
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "platform/host_text.h"
#include "platform/shift_jis.h"

// The build asks for these everywhere (see the top-level CMakeLists.txt); a 32-bit build
// without them would fail on large files, large inode numbers and times after 2038.
static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8);
#ifndef __EMSCRIPTEN__
// The WebAssembly runtime keeps a 32-bit time_t whatever is asked; the page built on it only
// reads the archive and never sets or reads a file's time.
static_assert(sizeof(time_t) == 8);
#endif

namespace kvx::platform {

namespace {

// 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochInFileTime = 116444736000000000;
constexpr int64_t kTicksPerSecond = 10000000;
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Backslashes become '/'. Stored names in Shift_JIS may end a double-byte character with
// 0x5C; in a path that is not UTF-8 that byte stays part of its character, as the engine's
// path functions see it. A UTF-8 path never has 0x5C inside a character.
std::string NativePath(const std::string& path) {
  std::string native = path;
  const bool double_byte_aware = !IsValidUtf8(path);
  for (size_t i = 0; i < native.size(); ++i) {
    if (double_byte_aware && IsDoubleByteAt(native, i)) {
      ++i;
      continue;
    }
    if (native[i] == '\\') native[i] = '/';
  }
  return native;
}

int Descriptor(FileHandle file) { return static_cast<int>(file); }

bool IsReadOnly(const struct stat& info) { return (info.st_mode & S_IWUSR) == 0; }

// Windows refuses to delete or replace a read-only file; keep that rule here so both
// backends leave such files in place.
bool IsReadOnlyFile(const std::string& native) {
  struct stat info;
  return lstat(native.c_str(), &info) == 0 && S_ISREG(info.st_mode) && IsReadOnly(info);
}

bool CopyFileContents(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat info;
  if (fstat(in, &info) != 0) {
    close(in);
    return false;
  }
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 07777);
  if (out < 0) {
    close(in);
    return false;
  }
  auto buffer = std::make_unique<char[]>(1 << 16);
  bool ok = true;
  for (;;) {
    ssize_t got = read(in, buffer.get(), 1 << 16);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t put = 0; put < got;) {
      ssize_t n = write(out, buffer.get() + put, static_cast<size_t>(got - put));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      put += n;
    }
    if (!ok) break;
  }
  struct timespec times[2] = {info.st_atim, info.st_mtim};
  futimens(out, times);
  close(in);
  if (close(out) != 0) ok = false;
  if (!ok) unlink(to.c_str());
  return ok;
}

// FILETIME to Unix seconds and nanoseconds, rounding towards the past before 1970.
bool FileTimeToUnix(uint64_t filetime, time_t* seconds, long* nanoseconds) {
  if (filetime > static_cast<uint64_t>(INT64_MAX)) return false;
  int64_t ticks = static_cast<int64_t>(filetime) - kUnixEpochInFileTime;
  int64_t whole = ticks / kTicksPerSecond;
  int64_t rest = ticks % kTicksPerSecond;
  if (rest < 0) {
    rest += kTicksPerSecond;
    --whole;
  }
  *seconds = static_cast<time_t>(whole);
  *nanoseconds = static_cast<long>(rest * 100);
  return true;
}

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

bool IsDirectory(const std::string& native) {
  struct stat info;
  return stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The system's wildcard rules: "*.*" and "*" match every name, and "name.*" also matches
// a name without any extension.
bool WildcardMatches(const std::string& pattern, const char* name) {
  if (pattern == "*.*") return true;
  if (fnmatch(pattern.c_str(), name, 0) == 0) return true;
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0) {
    return fnmatch(pattern.substr(0, pattern.size() - 2).c_str(), name, 0) == 0;
  }
  return false;
}

}  // namespace

FileHandle OpenFile(const std::string& path, int mode) {
  int flags;
  switch (mode) {
    case kOpenRead: flags = O_RDONLY; break;
    case kOpenWrite: flags = O_WRONLY; break;
    case kOpenReadWrite: flags = O_RDWR; break;
    case kOpenCreateWrite: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case kOpenCreateReadWrite: flags = O_RDWR | O_CREAT | O_TRUNC; break;
    case kOpenCreateNew: flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW; break;
    default: return kInvalidFile;
  }
  std::string native = NativePath(path);
  // Windows refuses write access to a read-only file, even to a privileged user.
  if (mode != kOpenRead && IsReadOnlyFile(native)) {
    errno = EACCES;
    return kInvalidFile;
  }
  int fd = open(native.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return kInvalidFile;
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {  // Windows cannot open a directory here
    close(fd);
    return kInvalidFile;
  }
  return fd;
}

bool ReadFile(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
  // A Windows read of a file returns everything asked unless the file ends first.
  *done = 0;
  if (file == kInvalidFile) return false;
  auto* bytes = static_cast<char*>(buffer);
  while (*done < count) {
    ssize_t got = read(Descriptor(file), bytes + *done, count - *done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    *done += static_cast<uint32_t>(got);
  }
  return true;
}

bool WriteFile(FileHandle file, const void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  if (file == kInvalidFile) return false;
  const auto* bytes = static_cast<const char*>(buffer);
  while (*done < count) {
    ssize_t put = write(Descriptor(file), bytes + *done, count - *done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    *done += static_cast<uint32_t>(put);
  }
  return true;
}

bool SeekFile(FileHandle file, uint64_t position) {
  if (position > static_cast<uint64_t>(INT64_MAX)) return false;  // a negative distance
  return lseek(Descriptor(file), static_cast<off_t>(position), SEEK_SET) >= 0;
}

bool TellFile(FileHandle file, uint64_t* position) {
  off_t at = lseek(Descriptor(file), 0, SEEK_CUR);
  if (at < 0) return false;
  *position = static_cast<uint64_t>(at);
  return true;
}

bool GetFileSize(FileHandle file, uint64_t* size) {
  struct stat info;
  if (fstat(Descriptor(file), &info) != 0) return false;
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

void CloseFile(FileHandle file) {
  if (file != kInvalidFile) close(Descriptor(file));
}

bool SetLastWriteTime(FileHandle file, uint64_t filetime) {
  if (file == kInvalidFile) return false;
  if (filetime == 0) return true;  // no time: left as it is, as on Windows
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  // Every FILETIME up to the latest fits a 64-bit time_t; the kernel clamps to what the file
  // system holds (ext4 ends in 2446).
  FileTimeToUnix(std::min(filetime, kLatestFileTime), &times[1].tv_sec, &times[1].tv_nsec);
  return futimens(Descriptor(file), times) == 0;
}

namespace {

bool ModificationFileTime(const struct stat& info, uint64_t* filetime) {
  int64_t ticks = static_cast<int64_t>(info.st_mtim.tv_sec) * kTicksPerSecond + info.st_mtim.tv_nsec / 100;
  if (ticks < -kUnixEpochInFileTime) return false;  // before 1601
  *filetime = static_cast<uint64_t>(ticks + kUnixEpochInFileTime);
  return true;
}

}  // namespace

bool GetLastWriteTime(FileHandle file, uint64_t* filetime) {
  struct stat info;
  return fstat(Descriptor(file), &info) == 0 && ModificationFileTime(info, filetime);
}

bool GetLastWriteTime(const std::filesystem::path& path, uint64_t* filetime) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && ModificationFileTime(info, filetime);
}

uint32_t GetAttributes(const std::string& path) {
  struct stat info;
  if (stat(NativePath(path).c_str(), &info) != 0) return kInvalidAttributes;
  uint32_t attributes = 0;
  if (S_ISDIR(info.st_mode)) attributes |= kAttributeDirectory;
  if (IsReadOnly(info)) attributes |= kAttributeReadOnly;
  return attributes == 0 ? kAttributeNormal : attributes;
}

bool SetAttributes(const std::string& path, uint32_t attributes) {
  std::string native = NativePath(path);
  struct stat info;
  if (stat(native.c_str(), &info) != 0) return false;
  // Windows ignores read-only on directories for creating files in them; a directory
  // without write bits would block the rest of an extraction here, so it keeps them.
  if (S_ISDIR(info.st_mode)) return true;
  mode_t mode = info.st_mode & 07777;
  if (attributes & kAttributeReadOnly) {
    mode &= ~kWriteBits;
  } else if (IsReadOnly(info)) {
    mode |= S_IWUSR;
  }
  return chmod(native.c_str(), mode) == 0;
}

bool CreateDirectory(const std::string& path) { return mkdir(NativePath(path).c_str(), 0777) == 0; }

bool RemoveDirectory(const std::string& path) { return rmdir(NativePath(path).c_str()) == 0; }

bool DeleteFile(const std::string& path) {
  std::string native = NativePath(path);
  if (IsReadOnlyFile(native)) return false;
  return unlink(native.c_str()) == 0;
}

bool IsLink(const std::string& path) {
  struct stat info;
  return lstat(NativePath(path).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

int LastError() { return errno; }

std::string ErrorText(int code) { return std::strerror(code); }

bool MoveFileReplacing(const std::string& from, const std::string& to) {
  std::string source = NativePath(from);
  std::string target = NativePath(to);
  if (IsReadOnlyFile(target)) return false;
  if (rename(source.c_str(), target.c_str()) == 0) return true;
  if (errno != EXDEV) return false;
  struct stat info;
  if (stat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (!CopyFileContents(source, target)) return false;
  unlink(source.c_str());
  return true;
}

bool SearchFindsAny(const std::string& pattern) {
  std::string native = NativePath(pattern);
  size_t slash = native.rfind('/');
  std::string parent = slash == std::string::npos ? "." : native.substr(0, slash + 1);
  std::string leaf = slash == std::string::npos ? native : native.substr(slash + 1);
  if (leaf.empty()) return false;  // a trailing separator names no entry
  if (!HasWildcard(leaf)) {
    struct stat info;
    return stat(native.c_str(), &info) == 0;
  }
  if (HasWildcard(parent)) return false;
  // "dir\*.*" finds the directory's own "." entry, so an existing directory always matches.
  if (leaf == "*.*" || leaf == "*") return IsDirectory(parent);
  DIR* dir = opendir(parent.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    found = WildcardMatches(leaf, entry->d_name);
  }
  closedir(dir);
  return found;
}

bool ListDirectory(const std::string& directory, std::vector<DirectoryItem>* items) {
  std::string native = NativePath(directory);
  DIR* dir = opendir(native.c_str());
  if (dir == nullptr) return false;
  if (native.empty() || native.back() != '/') native += '/';
  items->clear();
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_directory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) is_directory = IsDirectory(native + name);
    items->push_back({name, is_directory});
  }
  closedir(dir);
  return true;
}

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

bool FileTimeToLocalDosDateTime(uint64_t filetime, uint16_t* dos_date, uint16_t* dos_time) {
  time_t when;
  long nanoseconds;
  if (!FileTimeToUnix(filetime, &when, &nanoseconds)) return false;
  struct tm local;
  if (localtime_r(&when, &local) == nullptr) return false;
  int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return false;
  *dos_date = static_cast<uint16_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  *dos_time = static_cast<uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  return true;
}

FileHandle OpenFile(const std::u16string& path, int mode) { return OpenFile(Utf16ToUtf8(path), mode); }

uint32_t GetAttributes(const std::u16string& path) { return GetAttributes(Utf16ToUtf8(path)); }

bool SetAttributes(const std::u16string& path, uint32_t attributes) {
  return SetAttributes(Utf16ToUtf8(path), attributes);
}

bool CreateDirectory(const std::u16string& path) { return CreateDirectory(Utf16ToUtf8(path)); }

bool RemoveDirectory(const std::u16string& path) { return RemoveDirectory(Utf16ToUtf8(path)); }

bool DeleteFile(const std::u16string& path) { return DeleteFile(Utf16ToUtf8(path)); }

bool IsLink(const std::u16string& path) { return IsLink(Utf16ToUtf8(path)); }

bool MoveFileReplacing(const std::u16string& from, const std::u16string& to) {
  return MoveFileReplacing(Utf16ToUtf8(from), Utf16ToUtf8(to));
}

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(NativePath(a).c_str(), &first) == 0 && stat(NativePath(b).c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string NameKey(const std::string& path) { return path; }

std::string NameKey(const std::u16string& path) { return Utf16ToUtf8(path); }

bool IsReservedDeviceName(const std::string&) { return false; }

}  // namespace kvx::platform
