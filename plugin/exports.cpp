// The functions the host calls. Each checks its arguments, calls the plugin's implementation,
// catches everything and returns a host result code; nothing crosses the C boundary. The wide
// and Ex functions are adapters that fill the larger records; all state and logic are shared.
// Where the system's wide calls reach further (Windows: past MAX_PATH, outside the code page)
// every path goes through them, an 8-bit one converted from the code page once, so the 8-bit
// and the wide functions reach the same files; elsewhere every path is 8-bit.
// The password store's callback and (on Linux) the host's extension interface only hand the
// plugin where passwords come from.
#include <memory>
#include <new>
#include <string>

#include "platform/host_text.h"
#include "plugin/host_archive.h"
#include "plugin/host_conventions.h"
#include "plugin/host_extension.h"
#include "plugin/module_state.h"
#include "plugin/wcx_api.h"

namespace {

using namespace kvx;

template <typename Char>
std::basic_string<Char> Text(const Char* text) {
  return text == nullptr ? std::basic_string<Char>() : std::basic_string<Char>(text);
}

// The published alternative call form: a folder in DestPath and a bare name in DestName.
template <typename Char>
std::basic_string<Char> JoinDestination(const Char* dest_path, const Char* dest_name) {
  std::basic_string<Char> path = Text(dest_path);
  const std::basic_string<Char> name = Text(dest_name);
  if (path.empty() || name.empty()) return name;
  if (path.back() != Char('\\') && path.back() != Char('/')) path.push_back(Char('\\'));
  return path + name;
}

plugin::ArchiveFile NarrowArchive(const char* name) {
  plugin::ArchiveFile file;
  if (plugin::WidePathsReachFurther()) {
    file.wide = platform::NarrowToUtf16(Text(name));
  } else {
    file.path = plugin::PluginPath(Text(name));
  }
  return file;
}

// Empty when the system reaches files by 8-bit paths only and the name has none.
plugin::ArchiveFile WideArchive(const WcxChar* name) {
  plugin::ArchiveFile file;
  std::string narrow;
  if (plugin::WidePathsReachFurther()) {
    file.wide = Text(name);
  } else if (platform::Utf16ToNarrowExact(Text(name), &narrow)) {
    file.path = plugin::PluginPath(narrow);
  }
  return file;
}

plugin::Destination NarrowDestination(const char* dest_path, const char* dest_name) {
  const std::string full = JoinDestination(dest_path, dest_name);
  plugin::Destination destination;
  if (plugin::WidePathsReachFurther()) {
    destination.wide = platform::NarrowToUtf16(full);
  } else {
    destination.path = plugin::PluginPath(full);
  }
  destination.exact = plugin::HostWantsExactNames();
  return destination;
}

plugin::Destination WideDestination(const WcxChar* dest_path, const WcxChar* dest_name) {
  const std::u16string full = JoinDestination(dest_path, dest_name);
  plugin::Destination destination;
  std::string narrow;
  const bool has_narrow_form = platform::Utf16ToNarrowExact(full, &narrow);
  if (plugin::WidePathsReachFurther()) {
    // A name outside the 8-bit code page cannot be the entry's own: the host's name is used.
    destination.wide = full;
    destination.exact = plugin::HostWantsExactNames() || !has_narrow_form;
  } else {
    destination.path = plugin::PluginPath(narrow);
    destination.exact = plugin::HostWantsExactNames();
  }
  return destination;
}

template <typename OpenData>
void* OpenArchiveAt(OpenData* data, const plugin::ArchiveFile& file, const std::u16string& host_name) {
  if (file.empty()) {
    data->OpenResult = wcx::kOpenError;
    return nullptr;
  }
  try {
    int result = wcx::kSuccess;
    std::unique_ptr<plugin::HostArchive> session = plugin::HostArchive::Open(file, host_name, &result);
    data->OpenResult = result;
    if (session == nullptr) return nullptr;
    plugin::RegisterSession(session.get());
    return session.release();
  } catch (const std::bad_alloc&) {
    data->OpenResult = wcx::kNoMemory;
    return nullptr;
  } catch (...) {
    data->OpenResult = wcx::kBadArchive;
    return nullptr;
  }
}

// The fields every header record shares; Ex records also get the sizes' high halves.
template <typename Header>
void FillSizesAndStamps(const plugin::ListingRow& row, Header* header) {
  // Other flags stay as the host passed them.
  if (row.Encrypted) header->Flags |= wcx::kHeaderEncrypted;
  header->FileCRC = static_cast<int>(row.Crc);
  header->FileTime = plugin::HostTime(row.Time.Ticks());
  header->FileAttr = plugin::HostAttributes(row.Attributes);
}

template <typename Header>
void FillSizesEx(const plugin::ListingRow& row, Header* header) {
  header->PackSize = static_cast<unsigned int>(row.PackedSize);
  header->PackSizeHigh = static_cast<unsigned int>(row.PackedSize >> 32);
  header->UnpSize = static_cast<unsigned int>(row.Size);
  header->UnpSizeHigh = static_cast<unsigned int>(row.Size >> 32);
  FillSizesAndStamps(row, header);
}

template <typename Header, typename Fill>
int NextHeader(void* handle, Header* header, Fill fill) {
  plugin::HostArchive* session = plugin::LiveSession(handle);
  if (header == nullptr || session == nullptr) return wcx::kEndArchive;
  try {
    const plugin::ListingRow* row = session->NextRow();
    if (row == nullptr) return wcx::kEndArchive;
    fill(*row, header);
    return wcx::kSuccess;
  } catch (...) {
    return wcx::kEndArchive;
  }
}

int Process(void* handle, int operation, const plugin::Destination& destination) {
  plugin::HostArchive* session = plugin::LiveSession(handle);
  if (session == nullptr) return operation == wcx::kSkip ? wcx::kSuccess : wcx::kNoFiles;
  try {
    return session->Process(operation, destination);
  } catch (...) {
    return wcx::kBadData;
  }
}

int CanHandle(const plugin::ArchiveFile& file) {
  if (file.empty()) return 0;
  try {
    return plugin::CanHandleFile(file);
  } catch (...) {
    return 0;
  }
}

// A callback for an open handle is that archive's; any other becomes the default of later
// opens (hosts hand it over before opening, or with a handle of -1).
void SetProgress(void* handle, const plugin::HostProgressProcs& procs) {
  plugin::HostArchive* session = plugin::LiveSession(handle);
  if (session != nullptr) {
    session->SetProgress(procs);
  } else {
    plugin::SetDefaultProgress(procs);
  }
}

}  // namespace

extern "C" {

void* KVX_WCX_CALL OpenArchive(tOpenArchiveData* ArchiveData) {
  if (ArchiveData == nullptr) return nullptr;
  ArchiveData->OpenResult = wcx::kSuccess;
  plugin::ArchiveFile file;
  std::u16string host_name;
  try {
    file = NarrowArchive(ArchiveData->ArcName);
    host_name = platform::NarrowToUtf16(Text(ArchiveData->ArcName));
  } catch (...) {
  }
  return OpenArchiveAt(ArchiveData, file, host_name);
}

void* KVX_WCX_CALL OpenArchiveW(tOpenArchiveDataW* ArchiveData) {
  if (ArchiveData == nullptr) return nullptr;
  ArchiveData->OpenResult = wcx::kSuccess;
  plugin::ArchiveFile file;
  std::u16string host_name;
  try {
    file = WideArchive(ArchiveData->ArcName);
    host_name = Text(ArchiveData->ArcName);
  } catch (...) {
  }
  return OpenArchiveAt(ArchiveData, file, host_name);
}

int KVX_WCX_CALL ReadHeader(void* hArcData, tHeaderData* HeaderData) {
  return NextHeader(hArcData, HeaderData, [](const plugin::ListingRow& row, tHeaderData* header) {
    plugin::CopyHostName(plugin::HostName(row.Name), header->FileName, sizeof header->FileName);
    header->PackSize = static_cast<int>(static_cast<uint32_t>(row.PackedSize));
    header->UnpSize = static_cast<int>(static_cast<uint32_t>(row.Size));
    FillSizesAndStamps(row, header);
  });
}

int KVX_WCX_CALL ReadHeaderEx(void* hArcData, tHeaderDataEx* HeaderData) {
  return NextHeader(hArcData, HeaderData, [](const plugin::ListingRow& row, tHeaderDataEx* header) {
    plugin::CopyHostName(plugin::HostName(row.Name), header->FileName, wcx::kNameFieldEx);
    FillSizesEx(row, header);
  });
}

int KVX_WCX_CALL ReadHeaderExW(void* hArcData, tHeaderDataExW* HeaderData) {
  return NextHeader(hArcData, HeaderData, [](const plugin::ListingRow& row, tHeaderDataExW* header) {
    plugin::CopyHostNameWide(plugin::HostNameWide(row.Name), header->FileName,
                             wcx::kNameFieldEx);
    FillSizesEx(row, header);
  });
}

int KVX_WCX_CALL ProcessFile(void* hArcData, int Operation, char* DestPath, char* DestName) {
  try {
    return Process(hArcData, Operation, NarrowDestination(DestPath, DestName));
  } catch (...) {
    return wcx::kBadData;
  }
}

int KVX_WCX_CALL ProcessFileW(void* hArcData, int Operation, WcxChar* DestPath,
                              WcxChar* DestName) {
  try {
    return Process(hArcData, Operation, WideDestination(DestPath, DestName));
  } catch (...) {
    return wcx::kBadData;
  }
}

// Only cleans up: every request already had its own result.
int KVX_WCX_CALL CloseArchive(void* hArcData) {
  plugin::HostArchive* session = plugin::LiveSession(hArcData);
  if (session == nullptr) return wcx::kSuccess;  // nothing open, nothing to clean up
  plugin::UnregisterSession(session);
  delete session;
  return wcx::kSuccess;
}

void KVX_WCX_CALL SetChangeVolProc(void* /*hArcData*/, tChangeVolProc /*pChangeVolProc*/) {}

void KVX_WCX_CALL SetChangeVolProcW(void* /*hArcData*/, tChangeVolProcW /*pChangeVolProc*/) {}

void KVX_WCX_CALL SetProcessDataProc(void* hArcData, tProcessDataProc pProcessDataProc) {
  SetProgress(hArcData, plugin::HostProgressProcs{pProcessDataProc, nullptr});
}

void KVX_WCX_CALL SetProcessDataProcW(void* hArcData, tProcessDataProcW pProcessDataProc) {
  SetProgress(hArcData, plugin::HostProgressProcs{nullptr, pProcessDataProc});
}

void KVX_WCX_CALL PkSetCryptCallback(tPkCryptProc pPkCryptProc, int CryptoNr, int Flags) {
  plugin::SetCryptNarrow(pPkCryptProc, CryptoNr, Flags);
}

void KVX_WCX_CALL PkSetCryptCallbackW(tPkCryptProcW pPkCryptProc, int CryptoNr, int Flags) {
  plugin::SetCryptWide(pPkCryptProc, CryptoNr, Flags);
}

#if !defined(_WIN32)
// The record lives on the host's stack: only the input box is kept. A record too short to hold
// it leaves the plugin without a prompt.
void ExtensionInitialize(tExtensionStartupInfo* StartupInfo) {
  constexpr size_t kInputBoxEnd = offsetof(tExtensionStartupInfo, InputBox) + sizeof(tInputBoxProc);
  const bool has_input_box = StartupInfo != nullptr && StartupInfo->StructSize >= kInputBoxEnd;
  plugin::SetHostInputBox(has_input_box ? StartupInfo->InputBox : nullptr);
}
#endif

int KVX_WCX_CALL GetPackerCaps() { return wcx::kCapsByContent | wcx::kCapsSearchText; }

int KVX_WCX_CALL CanYouHandleThisFile(char* FileName) {
  try {
    return CanHandle(NarrowArchive(FileName));
  } catch (...) {
    return 0;
  }
}

int KVX_WCX_CALL CanYouHandleThisFileW(WcxChar* FileName) {
  try {
    return CanHandle(WideArchive(FileName));
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
