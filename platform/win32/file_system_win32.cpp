// Win32 backend of the file-system services: thin wrappers over the wide kernel calls. An
// 8-bit path is converted from the ANSI code page once and goes the same way, so it reaches
// past MAX_PATH as a UTF-16 one does; only the directory searches stay 8-bit.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// <windows.h> maps these names to their ANSI variants; ours are plain functions.
#undef CreateDirectory
#undef RemoveDirectory
#undef DeleteFile

#include <algorithm>

#include "platform/file_system.h"
#include "platform/host_text.h"

namespace kvx::platform {

namespace {

HANDLE ToHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// Splits the 64-bit count of 100-nanosecond intervals into the two DWORD halves FILETIME holds:
// 0x0000000100000002 gives dwHighDateTime 1 and dwLowDateTime 2.
FILETIME ToFileTime(uint64_t filetime) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(filetime);
  time.dwHighDateTime = static_cast<DWORD>(filetime >> 32);
  return time;
}

// The invalid-handle value is also the current-process pseudo handle; never pass it on.
bool Rejected(FileHandle file) {
  // Sets ERROR_INVALID_HANDLE so that LastError and ErrorText give a reason, as they do after a
  // failed system call.
  if (file != kInvalidFile) return false;
  SetLastError(ERROR_INVALID_HANDLE);
  return true;
}

FileHandle ToFileHandle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

// The dwDesiredAccess and dwCreationDisposition that CreateFileW takes for one open mode.
struct OpenFlags {
  DWORD access;
  DWORD creation;
};

// The access and creation of each open mode, null for an unknown mode.
const OpenFlags* FlagsOf(int mode) {
  // Indexed by the mode's value, so the constants from kOpenRead to kOpenCreateNew must run 0 to 5
  // in this order; CREATE_NEW fails on an existing file, and CREATE_ALWAYS truncates it.
  static constexpr OpenFlags kModes[] = {
      {GENERIC_READ, OPEN_EXISTING},
      {GENERIC_WRITE, OPEN_EXISTING},
      {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING},
      {GENERIC_WRITE, CREATE_ALWAYS},
      {GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS},
      {GENERIC_WRITE, CREATE_NEW},
  };
  // Keeps the index inside the six entries, so an unknown mode never reads past the table.
  if (mode < kOpenRead || mode > kOpenCreateNew) return nullptr;
  return &kModes[mode];
}

// The form of a path that lifts the MAX_PATH limit: made absolute and normalized as every
// Win32 call normalizes it (separators, "." and "..", trailing dots and spaces), then given
// the prefix \\?\, or \\?\UNC\ for a share. A device path stays as it is.
std::wstring LongPathForm(const std::u16string& path) {
  // Each char16_t is copied into a wchar_t, which is a UTF-16 unit on Windows, so no conversion
  // takes place.
  const std::wstring wide(path.begin(), path.end());
  if (wide.empty() || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  // With no buffer the call returns the size needed, the terminator included.
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  // On any failure the path goes on as given, and the system call that follows reports the error.
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  // A result not below the buffer size is a size needed, not a length written, as when the current
  // directory changed between the two calls.
  if (length == 0 || length >= size) return wide;
  // Drops the terminator that the first size counted.
  full.resize(length);
  if (full.rfind(L"\\\\.\\", 0) == 0 || full.rfind(L"\\\\?\\", 0) == 0) return full;
  // A share keeps its server: \\server\share\a becomes \\?\UNC\server\share\a.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  // A drive path such as C:\dir\f becomes \\?\C:\dir\f.
  return L"\\\\?\\" + full;
}

std::string WithSearchPattern(const std::string& directory) {
  if (!directory.empty() && directory.back() != '\\' && directory.back() != '/') {
    return directory + "\\*.*";
  }
  return directory + "*.*";
}

}  // namespace

// The 8-bit path takes the wide overload; a path that the ANSI code page cannot convert arrives as
// an empty string and fails to open.
FileHandle OpenFile(const std::string& path, int mode) { return OpenFile(NarrowToUtf16(path), mode); }

FileHandle OpenFile(const std::u16string& path, int mode) {
  const OpenFlags* flags = FlagsOf(mode);
  // An unknown mode fails without a system call.
  if (flags == nullptr) return kInvalidFile;
  // FILE_SHARE_READ lets other handles read while this one is open but refuses their writes and
  // deletes.
  return ToFileHandle(CreateFileW(LongPathForm(path).c_str(), flags->access, FILE_SHARE_READ,
                                  nullptr, flags->creation, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool ReadFile(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
  DWORD got = 0;
  // Rejected short-circuits the call on the invalid handle; *done is written either way, 0 in that
  // case.
  bool ok = !Rejected(file) && ::ReadFile(ToHandle(file), buffer, count, &got, nullptr);
  *done = got;
  return ok;
}

bool WriteFile(FileHandle file, const void* buffer, uint32_t count, uint32_t* done) {
  DWORD put = 0;
  // In the same order as ReadFile, *done receives the count, which can be short of count even when
  // the call succeeds.
  bool ok = !Rejected(file) && ::WriteFile(ToHandle(file), buffer, count, &put, nullptr);
  *done = put;
  return ok;
}

bool SeekFile(FileHandle file, uint64_t position) {
  if (Rejected(file)) return false;
  // The high 32 bits go through the pointer and the low ones as the distance, so one call reaches
  // offsets beyond 4 GiB.
  LONG high = static_cast<LONG>(position >> 32);
  // 0xFFFFFFFF is both INVALID_SET_FILE_POINTER and a valid low word: seeking to 0x1FFFFFFFF
  // returns it on success, so the last error is cleared first and only an error set by the call
  // means failure.
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(ToHandle(file), static_cast<LONG>(position), &high, FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

bool TellFile(FileHandle file, uint64_t* position) {
  if (Rejected(file)) return false;
  LONG high = 0;
  SetLastError(NO_ERROR);
  // A zero move from FILE_CURRENT reports the position; high is cast to DWORD before widening so
  // that a set top bit does not sign-extend into the result.
  DWORD low = SetFilePointer(ToHandle(file), 0, &high, FILE_CURRENT);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  *position = static_cast<uint64_t>(static_cast<DWORD>(high)) << 32 | low;
  return true;
}

bool GetFileSize(FileHandle file, uint64_t* size) {
  if (Rejected(file)) return false;
  DWORD high = 0;
  // INVALID_FILE_SIZE is also the low word of a size such as 0x1FFFFFFFF, so, as in SeekFile, only
  // a set last error marks failure.
  SetLastError(NO_ERROR);
  DWORD low = ::GetFileSize(ToHandle(file), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  *size = static_cast<uint64_t>(high) << 32 | low;
  return true;
}

void CloseFile(FileHandle file) {
  // The invalid value is skipped and never closed, since as a handle it names the current process.
  if (file != kInvalidFile) CloseHandle(ToHandle(file));
}

bool SetLastWriteTime(FileHandle file, uint64_t filetime) {
  if (Rejected(file)) return false;
  if (filetime == 0) return true;  // the call would read it as "leave the time"
  // Larger values are negative times to the system, some of them with meanings of their own.
  FILETIME time = ToFileTime(std::min(filetime, kLatestFileTime));
  // Null creation and access times are left unchanged; only the last-write time is set.
  return SetFileTime(ToHandle(file), nullptr, nullptr, &time) != 0;
}

bool GetLastWriteTime(FileHandle file, uint64_t* filetime) {
  if (Rejected(file)) return false;
  FILETIME time;
  // The time stays the raw UTC FILETIME, joined into 64 bits the way ToFileTime splits it.
  if (!GetFileTime(ToHandle(file), nullptr, nullptr, &time)) return false;
  *filetime = static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
  return true;
}

bool GetLastWriteTime(const std::filesystem::path& path, uint64_t* filetime) {
  // On Windows the native form of a path is wide, so its units pass unchanged into LongPathForm.
  const std::wstring& native = path.native();
  WIN32_FILE_ATTRIBUTE_DATA data;
  // Reads the attributes by path, without opening a handle.
  if (!GetFileAttributesExW(LongPathForm(std::u16string(native.begin(), native.end())).c_str(),
                            GetFileExInfoStandard, &data)) {
    return false;
  }
  *filetime = static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
              data.ftLastWriteTime.dwLowDateTime;
  return true;
}

// Each 8-bit overload converts from the ANSI code page and takes the wide path, so both forms get
// the long-path prefix.
uint32_t GetAttributes(const std::string& path) { return GetAttributes(NarrowToUtf16(path)); }

bool SetAttributes(const std::string& path, uint32_t attributes) {
  return SetAttributes(NarrowToUtf16(path), attributes);
}

bool CreateDirectory(const std::string& path) { return CreateDirectory(NarrowToUtf16(path)); }

uint32_t GetAttributes(const std::u16string& path) {
  // Returns INVALID_FILE_ATTRIBUTES on failure, as GetFileAttributesW returns it.
  return GetFileAttributesW(LongPathForm(path).c_str());
}

bool SetAttributes(const std::u16string& path, uint32_t attributes) {
  return SetFileAttributesW(LongPathForm(path).c_str(), attributes) != 0;
}

bool CreateDirectory(const std::u16string& path) {
  return CreateDirectoryW(LongPathForm(path).c_str(), nullptr) != 0;
}

bool RemoveDirectory(const std::u16string& path) {
  return RemoveDirectoryW(LongPathForm(path).c_str()) != 0;
}

bool DeleteFile(const std::u16string& path) { return DeleteFileW(LongPathForm(path).c_str()) != 0; }

bool IsLink(const std::u16string& path) {
  const DWORD attributes = GetAttributes(path);
  // Any reparse point counts, junctions included, not only symbolic links; a path whose attributes
  // cannot be read is no link.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool MoveFileReplacing(const std::u16string& from, const std::u16string& to) {
  // REPLACE_EXISTING overwrites a target file; COPY_ALLOWED lets a move to another volume copy the
  // file and then delete the source.
  return MoveFileExW(LongPathForm(from).c_str(), LongPathForm(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != 0;
}

bool RemoveDirectory(const std::string& path) { return RemoveDirectory(NarrowToUtf16(path)); }

bool DeleteFile(const std::string& path) { return DeleteFile(NarrowToUtf16(path)); }

bool IsLink(const std::string& path) { return IsLink(NarrowToUtf16(path)); }

// This is the calling thread's last error, so read it right after the failing call, before another
// system call overwrites it.
int LastError() { return static_cast<int>(GetLastError()); }

std::string ErrorText(int code) {
  char text[256] = {};
  // Language 0 lets the system pick one; a length of 0 means no text was produced, as for an
  // unknown code.
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  std::string message(text, length);
  // Strips the trailing line break and full stop so that the text fits inside a sentence: "Access
  // is denied.\r\n" becomes "Access is denied".
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == '.'))
    message.pop_back();
  // Without a message, code 1234 becomes "error 1234".
  return message.empty() ? "error " + std::to_string(code) : message;
}

bool MoveFileReplacing(const std::string& from, const std::string& to) {
  return MoveFileReplacing(NarrowToUtf16(from), NarrowToUtf16(to));
}

bool SearchFindsAny(const std::string& pattern) {
  WIN32_FIND_DATAA found;
  // The pattern goes 8-bit and without the long prefix, so MAX_PATH still limits it; the handle is
  // closed at once, since only the first match matters.
  HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

bool ListDirectory(const std::string& directory, std::vector<DirectoryItem>* items) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(WithSearchPattern(directory).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  // Cleared only after the search has started, so a failed call leaves items as they were.
  items->clear();
  do {
    std::string name = found.cFileName;
    // The entries for the directory itself and its parent are left out; continue in a do-while
    // jumps to the condition, so FindNextFileA still advances.
    if (name == "." || name == "..") continue;
    items->push_back({name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return true;
}

uint32_t ProcessId() { return GetCurrentProcessId(); }

// Converts to local time first, since DOS times carry no zone; on any failure the outputs are left
// untouched.
bool FileTimeToLocalDosDateTime(uint64_t filetime, uint16_t* dos_date, uint16_t* dos_time) {
  FILETIME utc = ToFileTime(filetime);
  FILETIME local;
  SYSTEMTIME fields;
  WORD date = 0;
  WORD time = 0;
  // The DOS form holds the years 1980 to 2107; some implementations of the conversion wrap a
  // later year into that range instead of failing.
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &fields) ||
      fields.wYear < 1980 || fields.wYear > 2107 || !FileTimeToDosDateTime(&local, &date, &time)) {
    return false;
  }
  *dos_date = date;
  *dos_time = time;
  return true;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION info[2] = {};
  const std::string* paths[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    // Asks for no data access and leaves every kind of sharing to others;
    // FILE_FLAG_BACKUP_SEMANTICS lets a directory be opened too.
    HANDLE file = CreateFileW(LongPathForm(NarrowToUtf16(*paths[i])).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const BOOL known = GetFileInformationByHandle(file, &info[i]);
    // Each handle is closed before the next path is opened, and a failure on either side answers
    // false.
    CloseHandle(file);
    if (!known) return false;
  }
  // The volume serial number and the 64-bit file index name one file, so two spellings or two hard
  // links of it compare equal.
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

// Through UTF-16, so that case folds for every character of the code page.
std::string NameKey(const std::string& path) { return NameKey(NarrowToUtf16(path)); }

// Builds a key under which Win32 spellings of one path compare equal: "Dir. /file.txt " loses each
// component's trailing dots and spaces, takes backslashes, and becomes DIR\FILE.TXT.
std::string NameKey(const std::u16string& wide) {
  std::u16string key;
  size_t start = 0;
  // Runs to i == size so that the last component is closed like the others; empty components stay,
  // so a//b gives A\\B.
  for (size_t i = 0; i <= wide.size(); ++i) {
    if (i < wide.size() && wide[i] != u'\\' && wide[i] != u'/') continue;
    size_t end = i;
    while (end > start && (wide[end - 1] == u'.' || wide[end - 1] == u' ')) --end;
    key.append(wide, start, end - start);
    if (i < wide.size()) key.push_back(u'\\');
    start = i + 1;
  }
  // Upper-cases in place through the system's case table, which covers letters beyond ASCII.
  if (!key.empty()) CharUpperBuffW(reinterpret_cast<wchar_t*>(key.data()), static_cast<DWORD>(key.size()));
  return Utf16ToUtf8(key);
}

// Takes the text before the first dot and drops trailing spaces: "nul.txt" gives NUL and "COM1
// .log" gives COM1, both reserved.
bool IsReservedDeviceName(const std::string& component) {
  std::u16string base = NarrowToUtf16(component.substr(0, component.find('.')));
  while (!base.empty() && base.back() == u' ') base.pop_back();
  for (char16_t& c : base) {
    // Only ASCII letters are folded: every name compared is ASCII, and no locale enters.
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  if (base == u"CON" || base == u"PRN" || base == u"AUX" || base == u"NUL" || base == u"CONIN$" ||
      base == u"CONOUT$") {
    return true;
  }
  // COM and LPT with a digit 1-9 or a superscript one, two or three.
  if (base.size() != 4 || (base.compare(0, 3, u"COM") != 0 && base.compare(0, 3, u"LPT") != 0)) return false;
  const char16_t n = base[3];
  return (n >= u'1' && n <= u'9') || n == u'\u00B9' || n == u'\u00B2' || n == u'\u00B3';
}

}  // namespace kvx::platform
