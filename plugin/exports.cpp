// The functions the host calls. Each checks its arguments, calls the plugin's implementation,
// catches everything and returns a host result code; nothing crosses the C boundary.
#include <string>

#include "plugin/extraction.h"
#include "plugin/host_fields.h"
#include "plugin/listing.h"
#include "plugin/module_state.h"
#include "plugin/wcx_api.h"

namespace {

using namespace kvx;

// Host paths in the plugin's form: the Linux host separates with '/', the plugin with '\'.
std::string FromHostPath(const char* path) {
  std::string converted = path == nullptr ? std::string() : std::string(path);
#if !defined(_WIN32)
  for (char& c : converted) {
    if (c == '/') c = '\\';
  }
#endif
  return converted;
}

void FillHeader(const plugin::ListingRow& row, tHeaderData* header) {
  plugin::CopyNameToField(row.Name, header->FileName, sizeof header->FileName);
  header->PackSize = static_cast<int>(static_cast<uint32_t>(row.PackedSize));
  header->UnpSize = static_cast<int>(static_cast<uint32_t>(row.Size));
  header->FileCRC = static_cast<int>(row.Crc);
  header->FileTime = plugin::DosDateTime(row.Time.Ticks());
  header->FileAttr = static_cast<int>(row.Attributes);
}

}  // namespace

extern "C" {

void* KVX_WCX_CALL OpenArchive(tOpenArchiveData* ArchiveData) {
  if (ArchiveData == nullptr) return nullptr;
  ArchiveData->OpenResult = wcx::kSuccess;
  if (ArchiveData->ArcName == nullptr) {
    ArchiveData->OpenResult = wcx::kOpenError;
    return nullptr;
  }
  try {
    int result = wcx::kSuccess;
    void* handle = plugin::OpenArchiveAt(FromHostPath(ArchiveData->ArcName), &result);
    ArchiveData->OpenResult = result;
    return handle;
  } catch (...) {
    ArchiveData->OpenResult = wcx::kOpenError;
    return nullptr;
  }
}

int KVX_WCX_CALL ReadHeader(void* /*hArcData*/, tHeaderData* HeaderData) {
  if (HeaderData == nullptr) return wcx::kEndArchive;
  const plugin::ListingRow* row = plugin::NextListingRow();
  if (row == nullptr) return wcx::kEndArchive;
  FillHeader(*row, HeaderData);
  return wcx::kSuccess;
}

int KVX_WCX_CALL ProcessFile(void* /*hArcData*/, int Operation, char* /*DestPath*/,
                             char* DestName) {
  try {
    return plugin::ProcessCurrentEntry(Operation, FromHostPath(DestName));
  } catch (...) {
    return wcx::kBadData;
  }
}

int KVX_WCX_CALL CloseArchive(void* /*hArcData*/) {
  try {
    return plugin::CloseCurrentArchive();
  } catch (...) {
    plugin::State().ListingTable.reset();
    return wcx::kBadArchive;
  }
}

void KVX_WCX_CALL SetChangeVolProc(void* /*hArcData*/, tChangeVolProc /*pChangeVolProc*/) {}

void KVX_WCX_CALL SetProcessDataProc(void* /*hArcData*/, tProcessDataProc pProcessDataProc) {
  plugin::State().ProcessDataProc = pProcessDataProc;
}

int KVX_WCX_CALL GetPackerCaps() { return wcx::kCapsByContent | wcx::kCapsSearchText; }

int KVX_WCX_CALL CanYouHandleThisFile(char* FileName) {
  if (FileName == nullptr) return 0;
  try {
    return plugin::CanHandleFile(FromHostPath(FileName));
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
