// The host's packer-plugin interface as this plugin implements it: result codes, operations,
// capability bits, the records the host passes, the callbacks it supplies and the exported
// functions. The record layouts follow the host's published header; the offsets the plugin
// reads or writes are pinned by static_asserts for the 32-bit and the 64-bit builds.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define KVX_WCX_CALL __stdcall
#else
#define KVX_WCX_CALL
#endif

#if defined(_WIN32)
#define KVX_WCX_EXPORT  // the module-definition file names the exports
#else
#define KVX_WCX_EXPORT __attribute__((visibility("default")))
#endif

// The host's wide characters: UTF-16 code units on every system.
using WcxChar = char16_t;

namespace kvx::wcx {

// Result codes.
inline constexpr int kSuccess = 0;
inline constexpr int kEndArchive = 10;     // E_END_ARCHIVE
inline constexpr int kNoMemory = 11;       // E_NO_MEMORY
inline constexpr int kBadData = 12;        // E_BAD_DATA, also a CRC error
inline constexpr int kBadArchive = 13;     // E_BAD_ARCHIVE
inline constexpr int kUnknownFormat = 14;  // E_UNKNOWN_FORMAT
inline constexpr int kOpenError = 15;      // E_EOPEN
inline constexpr int kCreateError = 16;    // E_ECREATE
inline constexpr int kWriteError = 19;     // E_EWRITE
inline constexpr int kSmallBuffer = 20;    // E_SMALL_BUF
inline constexpr int kAborted = 21;        // E_EABORTED
inline constexpr int kNoFiles = 22;        // E_NO_FILES

// ProcessFile operations.
inline constexpr int kSkip = 0;
inline constexpr int kTest = 1;
inline constexpr int kExtract = 2;

// GetPackerCaps bits: detection by content and text search; nothing is ever packed.
inline constexpr int kCapsByContent = 64;
inline constexpr int kCapsSearchText = 128;

// tHeaderData Flags: the entry's data are encrypted (RHDF_ENCRYPTED).
inline constexpr int kHeaderEncrypted = 0x04;

// Modes of the host's password store callback, and its flag given with it.
inline constexpr int kCryptSavePassword = 1;      // PK_CRYPT_SAVE_PASSWORD
inline constexpr int kCryptLoadPasswordNoUi = 3;  // PK_CRYPT_LOAD_PASSWORD_NO_UI
inline constexpr int kCryptMasterPasswordSet = 1;  // PK_CRYPTOPT_MASTERPASS_SET
inline constexpr int kCryptPasswordChars = 1024;   // the password buffer handed to the store

inline constexpr size_t kNameField = 260;
inline constexpr size_t kNameFieldEx = 1024;  // ReadHeaderEx and ReadHeaderExW, in characters

}  // namespace kvx::wcx

extern "C" {

struct tOpenArchiveData {
  char* ArcName;
  int OpenMode;
  int OpenResult;
  char* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
};

struct tHeaderData {
  char ArcName[260];
  char FileName[260];
  int Flags;
  int PackSize;
  int UnpSize;
  int HostOS;
  int FileCRC;
  int FileTime;
  int UnpVer;
  int Method;
  int FileAttr;
  char* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
};

struct tOpenArchiveDataW {
  WcxChar* ArcName;
  int OpenMode;
  int OpenResult;
  WcxChar* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
};

// The 64-bit-size records. The plugin writes them only up to FileAttr: some hosts pass packed
// records, whose later fields sit elsewhere than in the aligned form declared here.
struct tHeaderDataEx {
  char ArcName[1024];
  char FileName[1024];
  int Flags;
  unsigned int PackSize;
  unsigned int PackSizeHigh;
  unsigned int UnpSize;
  unsigned int UnpSizeHigh;
  int HostOS;
  int FileCRC;
  int FileTime;
  int UnpVer;
  int Method;
  int FileAttr;
  char* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
  char Reserved[1024];
};

struct tHeaderDataExW {
  WcxChar ArcName[1024];
  WcxChar FileName[1024];
  int Flags;
  unsigned int PackSize;
  unsigned int PackSizeHigh;
  unsigned int UnpSize;
  unsigned int UnpSizeHigh;
  int HostOS;
  int FileCRC;
  int FileTime;
  int UnpVer;
  int Method;
  int FileAttr;
  char* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
  char Reserved[1024];
};

// The host's callbacks: a volume question (never used here) and progress, which returns 0 to
// ask for a stop.
typedef int(KVX_WCX_CALL* tChangeVolProc)(char* ArcName, int Mode);
typedef int(KVX_WCX_CALL* tProcessDataProc)(char* FileName, int Size);
typedef int(KVX_WCX_CALL* tChangeVolProcW)(WcxChar* ArcName, int Mode);
typedef int(KVX_WCX_CALL* tProcessDataProcW)(WcxChar* FileName, int Size);
// The host's password store: loads or saves the password of an archive name; 0 is success.
typedef int(KVX_WCX_CALL* tPkCryptProc)(int CryptoNr, int Mode, char* ArchiveName, char* Password,
                                        int maxlen);
typedef int(KVX_WCX_CALL* tPkCryptProcW)(int CryptoNr, int Mode, WcxChar* ArchiveName,
                                         WcxChar* Password, int maxlen);

KVX_WCX_EXPORT void* KVX_WCX_CALL OpenArchive(tOpenArchiveData* ArchiveData);
KVX_WCX_EXPORT int KVX_WCX_CALL ReadHeader(void* hArcData, tHeaderData* HeaderData);
KVX_WCX_EXPORT int KVX_WCX_CALL ProcessFile(void* hArcData, int Operation, char* DestPath,
                                            char* DestName);
KVX_WCX_EXPORT int KVX_WCX_CALL CloseArchive(void* hArcData);
KVX_WCX_EXPORT void KVX_WCX_CALL SetChangeVolProc(void* hArcData, tChangeVolProc pChangeVolProc);
KVX_WCX_EXPORT void KVX_WCX_CALL SetProcessDataProc(void* hArcData,
                                                    tProcessDataProc pProcessDataProc);
KVX_WCX_EXPORT int KVX_WCX_CALL GetPackerCaps();
KVX_WCX_EXPORT int KVX_WCX_CALL CanYouHandleThisFile(char* FileName);

// Unicode paths and 64-bit sizes: adapters over the same implementation and module state.
KVX_WCX_EXPORT void* KVX_WCX_CALL OpenArchiveW(tOpenArchiveDataW* ArchiveData);
KVX_WCX_EXPORT int KVX_WCX_CALL ReadHeaderEx(void* hArcData, tHeaderDataEx* HeaderData);
KVX_WCX_EXPORT int KVX_WCX_CALL ReadHeaderExW(void* hArcData, tHeaderDataExW* HeaderData);
KVX_WCX_EXPORT int KVX_WCX_CALL ProcessFileW(void* hArcData, int Operation, WcxChar* DestPath,
                                             WcxChar* DestName);
KVX_WCX_EXPORT int KVX_WCX_CALL CanYouHandleThisFileW(WcxChar* FileName);
KVX_WCX_EXPORT void KVX_WCX_CALL SetChangeVolProcW(void* hArcData,
                                                   tChangeVolProcW pChangeVolProc);
KVX_WCX_EXPORT void KVX_WCX_CALL SetProcessDataProcW(void* hArcData,
                                                     tProcessDataProcW pProcessDataProc);

// The host's password store, for every archive from now on; a null callback takes it away.
KVX_WCX_EXPORT void KVX_WCX_CALL PkSetCryptCallback(tPkCryptProc pPkCryptProc, int CryptoNr,
                                                    int Flags);
KVX_WCX_EXPORT void KVX_WCX_CALL PkSetCryptCallbackW(tPkCryptProcW pPkCryptProc, int CryptoNr,
                                                     int Flags);

}  // extern "C"

// The fields the plugin touches sit where the host expects them. Up to FileAttr both builds
// agree; pointers move the later fields of the 64-bit records.
static_assert(offsetof(tOpenArchiveData, ArcName) == 0);
static_assert(offsetof(tHeaderData, ArcName) == 0);
static_assert(offsetof(tHeaderData, FileName) == 260);
static_assert(offsetof(tHeaderData, Flags) == 520);
static_assert(offsetof(tHeaderData, PackSize) == 524);
static_assert(offsetof(tHeaderData, UnpSize) == 528);
static_assert(offsetof(tHeaderData, HostOS) == 532);
static_assert(offsetof(tHeaderData, FileCRC) == 536);
static_assert(offsetof(tHeaderData, FileTime) == 540);
static_assert(offsetof(tHeaderData, UnpVer) == 544);
static_assert(offsetof(tHeaderData, Method) == 548);
static_assert(offsetof(tHeaderData, FileAttr) == 552);
// Ex records: every offset written lies before the first pointer, so it holds for the aligned
// and the packed form alike.
static_assert(offsetof(tHeaderDataEx, FileName) == 1024);
static_assert(offsetof(tHeaderDataEx, PackSize) == 2052);
static_assert(offsetof(tHeaderDataEx, PackSizeHigh) == 2056);
static_assert(offsetof(tHeaderDataEx, UnpSize) == 2060);
static_assert(offsetof(tHeaderDataEx, UnpSizeHigh) == 2064);
static_assert(offsetof(tHeaderDataEx, FileCRC) == 2072);
static_assert(offsetof(tHeaderDataEx, FileTime) == 2076);
static_assert(offsetof(tHeaderDataEx, FileAttr) == 2088);
static_assert(offsetof(tHeaderDataEx, CmtBuf) >= 2092);
static_assert(sizeof(WcxChar) == 2);
static_assert(offsetof(tHeaderDataExW, FileName) == 2048);
static_assert(offsetof(tHeaderDataExW, PackSize) == 4100);
static_assert(offsetof(tHeaderDataExW, PackSizeHigh) == 4104);
static_assert(offsetof(tHeaderDataExW, UnpSize) == 4108);
static_assert(offsetof(tHeaderDataExW, UnpSizeHigh) == 4112);
static_assert(offsetof(tHeaderDataExW, FileCRC) == 4120);
static_assert(offsetof(tHeaderDataExW, FileTime) == 4124);
static_assert(offsetof(tHeaderDataExW, FileAttr) == 4136);
static_assert(offsetof(tHeaderDataExW, CmtBuf) >= 4140);
static_assert(offsetof(tOpenArchiveDataW, OpenResult) == offsetof(tOpenArchiveData, OpenResult));
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(tHeaderDataEx, CmtBuf) == 2092);
static_assert(offsetof(tHeaderDataExW, CmtBuf) == 4140);
static_assert(offsetof(tOpenArchiveData, OpenMode) == 4);
static_assert(offsetof(tOpenArchiveData, OpenResult) == 8);
static_assert(offsetof(tOpenArchiveData, CmtBuf) == 12);
static_assert(sizeof(tOpenArchiveData) == 28);
static_assert(offsetof(tHeaderData, CmtBuf) == 556);
static_assert(sizeof(tHeaderData) == 572);
#else
static_assert(offsetof(tOpenArchiveData, OpenMode) == 8);
static_assert(offsetof(tOpenArchiveData, OpenResult) == 12);
static_assert(offsetof(tOpenArchiveData, CmtBuf) == 16);
static_assert(sizeof(tOpenArchiveData) == 40);
static_assert(offsetof(tHeaderData, CmtBuf) == 560);
static_assert(sizeof(tHeaderData) == 584);
static_assert(offsetof(tHeaderDataEx, CmtBuf) == 2096);  // 2092 in the packed form
static_assert(offsetof(tHeaderDataExW, CmtBuf) == 4144);  // 4140 in the packed form
#endif
