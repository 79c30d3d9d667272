// The KVX handler 7-Zip creates through CreateObject: one object per archive 7-Zip opens. It
// opens the archive on the engine through the stream 7-Zip hands over, lists the entries
// with the properties 7-Zip shows, and extracts or tests them (extract_run.h). Passwords come
// through 7-Zip's own channel, asked of the open callback when the directory is enciphered
// and of the extract callback when the data are; the engine keeps the key that worked and
// wipes it when the archive closes.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/qov_kvx_archive.h"
#include "sevenzip/com_values.h"
#include "sevenzip/stream_source.h"

namespace kvx::sevenzip {

constexpr GUID kIidSetProperties = SevenZipIid(0x06, 0x03);

// -m switches 7-Zip passes before Open: "cp" (the code page of names that are not UTF-8) and
// "mt" (blocks decoded at once).
struct ISetProperties : IUnknown {
  virtual HRESULT KVX7Z_CALL SetProperties(const wchar_t* const* names, const PROPVARIANT* values,
                                           uint32_t count) = 0;
};

class KvxHandler : public IInArchive, public ISetProperties {
 public:
  KvxHandler() = default;
  virtual ~KvxHandler();

  // IUnknown
  HRESULT KVX7Z_CALL QueryInterface(REFIID iid, void** object) override;
  ULONG KVX7Z_CALL AddRef() override;
  ULONG KVX7Z_CALL Release() override;

  // IInArchive
  HRESULT KVX7Z_CALL Open(IInStream* stream, const uint64_t* max_check_start_position,
                          IArchiveOpenCallback* callback) override;
  HRESULT KVX7Z_CALL Close() override;
  HRESULT KVX7Z_CALL GetNumberOfItems(uint32_t* count) override;
  HRESULT KVX7Z_CALL GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) override;
  HRESULT KVX7Z_CALL Extract(const uint32_t* indices, uint32_t count, int32_t test_mode,
                             IArchiveExtractCallback* callback) override;
  HRESULT KVX7Z_CALL GetArchiveProperty(PROPID id, PROPVARIANT* value) override;
  HRESULT KVX7Z_CALL GetNumberOfProperties(uint32_t* count) override;
  HRESULT KVX7Z_CALL GetPropertyInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) override;
  HRESULT KVX7Z_CALL GetNumberOfArchiveProperties(uint32_t* count) override;
  HRESULT KVX7Z_CALL GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* id,
                                            VARTYPE* type) override;

  // ISetProperties
  HRESULT KVX7Z_CALL SetProperties(const wchar_t* const* names, const PROPVARIANT* values,
                                   uint32_t count) override;

 private:
  HRESULT OpenArchive(IInStream* stream, IArchiveOpenCallback* callback);
  // Makes sure the data are read with a key that decodes them before any entry goes out:
  // the key in use when it decodes the probe entry, else the extract callback's password.
  HRESULT ConfirmDataKey(const std::vector<int>& indices, IArchiveExtractCallback* callback);
  // Asks `host` (the open or the extract callback) for a password and tries its key forms on
  // the archive; true when one unlocked it (with probe_entries, decoding the probe entry too).
  // *result holds 7-Zip's answer when it gave none (E_ABORT: the user cancelled the prompt).
  bool TryHostPassword(IUnknown* host, bool probe_entries, HRESULT* result);
  bool EntryEncrypted(int index);

  std::atomic<ULONG> references_{1};
  std::unique_ptr<QovKVXArchive> archive_;
  std::shared_ptr<StreamSource> source_;
  std::vector<std::u16string> paths_;
  uint32_t error_flags_ = 0;    // an archive opened with errors (no items)
  uint32_t warning_flags_ = 0;  // an archive opened with a damaged directory
  bool data_key_confirmed_ = false;
  bool data_key_unconfirmed_ = false;  // asked, and no key decoded the data
  // Settings from -m switches; they stay for the next Open.
  std::string charset_;
  int decode_threads_ = 1;
};

}  // namespace kvx::sevenzip
