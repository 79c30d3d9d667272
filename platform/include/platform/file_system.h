// The few operating-system services the engine, plugin and tools use. Two backends implement
// this header: win32/ (the Win32 API) and posix/ (Linux). Paths are 8-bit strings with the
// backslash as separator; the POSIX backend turns backslashes into '/' at the OS boundary.
// On Windows an 8-bit path is text in the ANSI code page (UTF-8 in the tool) and reaches the
// system through the wide calls below, past MAX_PATH too; directory searches stay 8-bit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kvx::platform {

// An open file; kInvalidFile when closed or when an open failed.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kInvalidFile = -1;

// The latest FILETIME the system takes: larger values read as negative times there.
inline constexpr uint64_t kLatestFileTime = 0x7FFFFFFFFFFFFFFF;

// Open modes, numbered as the byte streams number them. Every mode shares reading only.
enum OpenMode : int {
  kOpenRead = 0,             // read, existing file
  kOpenWrite = 1,            // write, existing file
  kOpenReadWrite = 2,        // read and write, existing file
  kOpenCreateWrite = 3,      // write, file created or truncated
  kOpenCreateReadWrite = 4,  // read and write, file created or truncated
  kOpenCreateNew = 5,        // write, a new file; fails when anything (a link too) is there
};

FileHandle OpenFile(const std::string& path, int mode);
// Each returns false when the system call fails; *done holds what the call reports either way.
bool ReadFile(FileHandle file, void* buffer, uint32_t count, uint32_t* done);
bool WriteFile(FileHandle file, const void* buffer, uint32_t count, uint32_t* done);
bool SeekFile(FileHandle file, uint64_t position);
bool TellFile(FileHandle file, uint64_t* position);
bool GetFileSize(FileHandle file, uint64_t* size);
void CloseFile(FileHandle file);
// Last-write time as a FILETIME: 100 ns ticks since 1601-01-01 UTC. Setting never wraps: a
// value past the latest time the system takes is set as that time (the file system may hold
// less and clamps again), and 0, which names no time, leaves the file's time as it is, as the
// Windows call does.
bool SetLastWriteTime(FileHandle file, uint64_t filetime);
bool GetLastWriteTime(FileHandle file, uint64_t* filetime);
// The same for a file or directory named by its path, without opening it; to the full 100 ns
// where the file system keeps them. The path as the standard library holds it (UTF-16 on
// Windows, bytes on Linux), so every name a directory walk finds is reached.
bool GetLastWriteTime(const std::filesystem::path& path, uint64_t* filetime);

// Windows file attribute bits, as the system keeps them and as archives store them; the POSIX
// backend maps read-only and directory.
inline constexpr uint32_t kAttributeReadOnly = 0x01;
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeArchive = 0x20;
inline constexpr uint32_t kAttributeNormal = 0x80;
inline constexpr uint32_t kInvalidAttributes = 0xFFFFFFFF;

uint32_t GetAttributes(const std::string& path);  // kInvalidAttributes when nothing is there
bool SetAttributes(const std::string& path, uint32_t attributes);
bool CreateDirectory(const std::string& path);  // fails when the path exists already
bool RemoveDirectory(const std::string& path);  // an empty directory
bool DeleteFile(const std::string& path);
// True when the path itself is a symbolic link or another reparse point (not followed).
bool IsLink(const std::string& path);
// The system's code of the last failed call on this thread, and its text.
int LastError();
std::string ErrorText(int code);
// Moves a file, replacing an existing destination and copying across volumes.
bool MoveFileReplacing(const std::string& from, const std::string& to);

// The services an output file needs, for paths in UTF-16. On Windows they go through the
// wide calls with the long-path prefix, so a path may be longer than MAX_PATH and each of its
// names as long as the file system allows; on Linux through the path's UTF-8 form.
FileHandle OpenFile(const std::u16string& path, int mode);
uint32_t GetAttributes(const std::u16string& path);
bool SetAttributes(const std::u16string& path, uint32_t attributes);
bool CreateDirectory(const std::u16string& path);
bool RemoveDirectory(const std::u16string& path);
bool DeleteFile(const std::u16string& path);
bool IsLink(const std::u16string& path);
bool MoveFileReplacing(const std::u16string& from, const std::u16string& to);

// A directory search as the system's wildcard search does it: true when anything matches the
// pattern. A pattern ending in "\*.*" matches an existing directory (its "." entry).
bool SearchFindsAny(const std::string& pattern);

struct DirectoryItem {
  std::string name;
  bool is_directory = false;
};
// The entries of a directory, without "." and "..", in the order the file system gives them.
// False when the directory cannot be listed.
bool ListDirectory(const std::string& directory, std::vector<DirectoryItem>* items);

// True when both paths name one existing file (through links or other names).
bool IsSameFile(const std::string& a, const std::string& b);

// How the file system tells names apart: two names with one key name one file. Windows
// ignores case and trailing dots and spaces of each component; Linux compares the bytes.
std::string NameKey(const std::string& path);
// The same for a UTF-16 path: a name's 8-bit and UTF-16 forms have one key.
std::string NameKey(const std::u16string& path);
// A name Windows keeps for a device whatever folder it is in (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, CONIN$, CONOUT$, with or without an extension); false on Linux.
bool IsReservedDeviceName(const std::string& component);

// A number that differs between processes running at the same time.
uint32_t ProcessId();

// UTC FILETIME to local time as MS-DOS date and time words; false when it has no DOS form.
bool FileTimeToLocalDosDateTime(uint64_t filetime, uint16_t* dos_date, uint16_t* dos_time);

}  // namespace kvx::platform
