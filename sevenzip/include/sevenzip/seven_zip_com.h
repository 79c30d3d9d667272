// The part of 7-Zip's plugin interface this handler speaks, declared from its published layout:
// interface ids, the order of each interface's methods, the property ids and the result codes.
// No 7-Zip source is used. Every method is __stdcall and returns an HRESULT; the interfaces carry
// no virtual destructor (the module's interface type 0).
//
// On Windows the COM types (IUnknown, GUID, PROPVARIANT, BSTR) are the system's. Elsewhere a
// small stand-in of them (com_shim.h) lets the handler's core build natively for the fuzz target
// and the regression replay; nothing outside this folder sees either.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#include <oleauto.h>
#include <propidl.h>
#define KVX7Z_CALL STDMETHODCALLTYPE
#else
#include "sevenzip/com_shim.h"
#define KVX7Z_CALL
#endif

namespace kvx::sevenzip {

// {23170F69-40C1-278A-0000-00gg00ii0000}: gg the interface's group, ii its number there.
constexpr GUID SevenZipIid(uint8_t group, uint8_t id) {
  return GUID{0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, group, 0x00, id, 0x00, 0x00}};
}

inline bool SameGuid(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

// The handler's own class id: {4B565837-A0E1-4C39-9D2A-6B7658375A00} ("KVX7", "kvX7Z").
constexpr GUID kHandlerClassId = {0x4B565837, 0xA0E1, 0x4C39, {0x9D, 0x2A, 0x6B, 0x76, 0x58, 0x37, 0x5A, 0x00}};

constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kIidProgress = SevenZipIid(0x00, 0x05);
constexpr GUID kIidSequentialInStream = SevenZipIid(0x03, 0x01);
constexpr GUID kIidSequentialOutStream = SevenZipIid(0x03, 0x02);
constexpr GUID kIidInStream = SevenZipIid(0x03, 0x03);
constexpr GUID kIidCryptoGetTextPassword = SevenZipIid(0x05, 0x10);
constexpr GUID kIidArchiveOpenCallback = SevenZipIid(0x06, 0x10);
constexpr GUID kIidArchiveExtractCallback = SevenZipIid(0x06, 0x20);
constexpr GUID kIidInArchive = SevenZipIid(0x06, 0x60);

struct ISequentialInStream : IUnknown {
  virtual HRESULT KVX7Z_CALL Read(void* data, uint32_t size, uint32_t* processed) = 0;
};

struct ISequentialOutStream : IUnknown {
  virtual HRESULT KVX7Z_CALL Write(const void* data, uint32_t size, uint32_t* processed) = 0;
};

// Seek origins as for SetFilePointer.
constexpr uint32_t kSeekSet = 0;
constexpr uint32_t kSeekCurrent = 1;
constexpr uint32_t kSeekEnd = 2;

struct IInStream : ISequentialInStream {
  virtual HRESULT KVX7Z_CALL Seek(int64_t offset, uint32_t origin, uint64_t* position) = 0;
};

struct IProgress : IUnknown {
  virtual HRESULT KVX7Z_CALL SetTotal(uint64_t total) = 0;
  virtual HRESULT KVX7Z_CALL SetCompleted(const uint64_t* completed) = 0;
};

struct IArchiveOpenCallback : IUnknown {
  virtual HRESULT KVX7Z_CALL SetTotal(const uint64_t* files, const uint64_t* bytes) = 0;
  virtual HRESULT KVX7Z_CALL SetCompleted(const uint64_t* files, const uint64_t* bytes) = 0;
};

// What the host wants done with an item, as GetStream and PrepareOperation are told.
constexpr int32_t kAskExtract = 0;
constexpr int32_t kAskTest = 1;
constexpr int32_t kAskSkip = 2;

// An item's result, for SetOperationResult.
constexpr int32_t kResultOk = 0;
constexpr int32_t kResultUnsupportedMethod = 1;
constexpr int32_t kResultDataError = 2;
constexpr int32_t kResultCrcError = 3;
constexpr int32_t kResultUnavailable = 4;
constexpr int32_t kResultUnexpectedEnd = 5;
constexpr int32_t kResultDataAfterEnd = 6;
constexpr int32_t kResultIsNotArchive = 7;
constexpr int32_t kResultHeadersError = 8;
constexpr int32_t kResultWrongPassword = 9;

struct IArchiveExtractCallback : IProgress {
  virtual HRESULT KVX7Z_CALL GetStream(uint32_t index, ISequentialOutStream** stream,
                                       int32_t ask_mode) = 0;
  virtual HRESULT KVX7Z_CALL PrepareOperation(int32_t ask_mode) = 0;
  virtual HRESULT KVX7Z_CALL SetOperationResult(int32_t result) = 0;
};

struct ICryptoGetTextPassword : IUnknown {
  virtual HRESULT KVX7Z_CALL CryptoGetTextPassword(BSTR* password) = 0;
};

// Extract's count for "every item".
constexpr uint32_t kAllItems = 0xFFFFFFFFu;

struct IInArchive : IUnknown {
  virtual HRESULT KVX7Z_CALL Open(IInStream* stream, const uint64_t* max_check_start_position,
                                  IArchiveOpenCallback* callback) = 0;
  virtual HRESULT KVX7Z_CALL Close() = 0;
  virtual HRESULT KVX7Z_CALL GetNumberOfItems(uint32_t* count) = 0;
  virtual HRESULT KVX7Z_CALL GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) = 0;
  virtual HRESULT KVX7Z_CALL Extract(const uint32_t* indices, uint32_t count, int32_t test_mode,
                                     IArchiveExtractCallback* callback) = 0;
  virtual HRESULT KVX7Z_CALL GetArchiveProperty(PROPID id, PROPVARIANT* value) = 0;
  virtual HRESULT KVX7Z_CALL GetNumberOfProperties(uint32_t* count) = 0;
  virtual HRESULT KVX7Z_CALL GetPropertyInfo(uint32_t index, BSTR* name, PROPID* id,
                                             VARTYPE* type) = 0;
  virtual HRESULT KVX7Z_CALL GetNumberOfArchiveProperties(uint32_t* count) = 0;
  virtual HRESULT KVX7Z_CALL GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* id,
                                                    VARTYPE* type) = 0;
};

// Property ids of items and of the archive.
namespace pid {
constexpr PROPID kPath = 3;
constexpr PROPID kIsDir = 6;
constexpr PROPID kSize = 7;
constexpr PROPID kPackSize = 8;
constexpr PROPID kAttrib = 9;
constexpr PROPID kMTime = 12;
constexpr PROPID kSolid = 13;
constexpr PROPID kEncrypted = 15;
constexpr PROPID kCrc = 19;
constexpr PROPID kMethod = 22;
constexpr PROPID kPhySize = 44;
constexpr PROPID kErrorFlags = 71;
constexpr PROPID kWarningFlags = 72;
}  // namespace pid

// Bits of the archive's error and warning flags.
constexpr uint32_t kFlagHeadersError = 1u << 1;
constexpr uint32_t kFlagUnexpectedEnd = 1u << 5;

// Properties of the handler (GetHandlerProperty2), in the host's order.
namespace handler_pid {
constexpr PROPID kName = 0;
constexpr PROPID kClassId = 1;
constexpr PROPID kExtension = 2;
constexpr PROPID kAddExtension = 3;
constexpr PROPID kUpdate = 4;
constexpr PROPID kKeepName = 5;
constexpr PROPID kSignature = 6;
constexpr PROPID kMultiSignature = 7;
constexpr PROPID kSignatureOffset = 8;
constexpr PROPID kAltStreams = 9;
constexpr PROPID kNtSecure = 10;
constexpr PROPID kFlags = 11;
constexpr PROPID kTimeFlags = 12;
}  // namespace handler_pid

// kFlags bits.
constexpr uint32_t kFormatFindSignature = 1u << 3;  // the archive may start after other data
constexpr uint32_t kFormatMultiSignature = 1u << 4;

// The module's properties (GetModuleProp).
constexpr PROPID kModuleInterfaceType = 0;
constexpr PROPID kModuleVersion = 1;

// IsArc's answers.
constexpr uint32_t kIsArcNo = 0;
constexpr uint32_t kIsArcYes = 1;
constexpr uint32_t kIsArcNeedMore = 2;
using IsArcFunction = uint32_t(KVX7Z_CALL*)(const uint8_t* bytes, size_t size);

}  // namespace kvx::sevenzip
