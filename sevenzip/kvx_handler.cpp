#include "sevenzip/kvx_handler.h"

#include <algorithm>
#include <new>
#include <optional>

#include "engine/password_keys.h"
#include "platform/file_system.h"
#include "platform/host_text.h"
#include "sevenzip/extract_run.h"
#include "sevenzip/item_names.h"
#include "sevenzip/result_mapping.h"

namespace kvx::sevenzip {

namespace {

struct PropertyInfo {
  PROPID id;
  VARTYPE type;
};

// What `7z l -slt` and the file manager's columns show of each item, and of the archive.
constexpr PropertyInfo kItemProperties[] = {
    {pid::kPath, VT_BSTR},     {pid::kIsDir, VT_BOOL},      {pid::kSize, VT_UI8},
    {pid::kPackSize, VT_UI8},  {pid::kMTime, VT_FILETIME},  {pid::kAttrib, VT_UI4},
    {pid::kCrc, VT_UI4},       {pid::kEncrypted, VT_BOOL},  {pid::kSolid, VT_BOOL},
    {pid::kMethod, VT_BSTR},
};
// 7-Zip shows the physical size and the offset of every archive by itself.
constexpr PropertyInfo kArchiveProperties[] = {
    {pid::kSolid, VT_BOOL},
    {pid::kEncrypted, VT_BOOL},
};

template <size_t N>
HRESULT DescribeProperty(const PropertyInfo (&table)[N], uint32_t index, BSTR* name, PROPID* id,
                         VARTYPE* type) {
  if (index >= N) return E_INVALIDARG;
  *name = nullptr;  // 7-Zip names the properties it knows itself
  *id = table[index].id;
  *type = table[index].type;
  return S_OK;
}

// A password as the engine keys it: the host's 8-bit text where the system's code page spells
// it, else UTF-8 (how a writer on a UTF-8 system keys it); its other forms come from
// PasswordKeyOrder.
std::string EnginePassword(const std::u16string& typed) {
  std::string narrow;
  if (platform::Utf16ToNarrowExact(typed, &narrow)) return narrow;
  return platform::Utf16ToUtf8(typed);
}

bool IsDirectory(uint32_t attributes) { return (attributes & platform::kAttributeDirectory) != 0; }

// The handler's calls run with exceptions caught at the boundary: no C++ exception crosses
// into 7-Zip.
template <typename Call>
HRESULT Guarded(Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace

KvxHandler::~KvxHandler() = default;

HRESULT KVX7Z_CALL KvxHandler::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (SameGuid(iid, kIidUnknown) || SameGuid(iid, kIidInArchive)) {
    *object = static_cast<IInArchive*>(this);
  } else if (SameGuid(iid, kIidSetProperties)) {
    *object = static_cast<ISetProperties*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG KVX7Z_CALL KvxHandler::AddRef() { return ++references_; }

ULONG KVX7Z_CALL KvxHandler::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT KVX7Z_CALL KvxHandler::Open(IInStream* stream, const uint64_t* /*max_check_start_position*/,
                                    IArchiveOpenCallback* callback) {
  return Guarded([&] {
    Close();
    const HRESULT result = OpenArchive(stream, callback);
    if (result != S_OK) Close();
    return result;
  });
}

HRESULT KvxHandler::OpenArchive(IInStream* stream, IArchiveOpenCallback* callback) {
  if (stream == nullptr) return E_INVALIDARG;
  HRESULT result = S_OK;
  source_ = StreamSource::Create(stream, &result);
  if (source_ == nullptr) return result;
  archive_ = std::make_unique<QovKVXArchive>();
  OpenOptions options;
  options.decode_threads = decode_threads_;
  // A directory that fails its CRC is still listed; each entry is checked by its own CRC,
  // and 7-Zip warns of the damaged headers.
  options.accept_damaged_directory = true;
  Status status = archive_->Open(source_, options);
  if (status.directory == DirectoryFailure::kWrongKey && source_->failure() == S_OK) {
    // The directory's check word failed with the format's default key: the password.
    if (TryHostPassword(callback, /*probe_entries=*/false, &result)) {
      status = Status();
    } else if (result != S_OK) {
      return result;
    }
  }
  const OpenVerdict verdict = OpenResult(status, source_->failure());
  if (verdict.result != S_OK) return verdict.result;
  error_flags_ = verdict.error_flags;
  if (error_flags_ != 0) return S_OK;  // a KVX archive, shown with its errors and no items
  if (archive_->DirectoryDamaged()) warning_flags_ |= kFlagHeadersError;

  const int count = archive_->GetEntryCount();
  paths_.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) paths_.push_back(ItemPath(archive_->GetEntryName(i), charset_));
  if (callback != nullptr) {
    const uint64_t files = static_cast<uint64_t>(paths_.size());
    return callback->SetCompleted(&files, nullptr) == E_ABORT ? E_ABORT : S_OK;
  }
  return S_OK;
}

bool KvxHandler::TryHostPassword(IUnknown* host, bool probe_entries, HRESULT* result) {
  *result = S_OK;
  HostRef<ICryptoGetTextPassword> asker;
  QueryHost(host, kIidCryptoGetTextPassword, &asker);
  if (!asker) return false;
  BSTR answer = nullptr;
  *result = asker->CryptoGetTextPassword(&answer);
  std::u16string typed = TakeSecretText(&answer);
  if (*result != S_OK) {
    WipeSecret(&typed);
    return false;
  }
  std::optional<std::string> given = EnginePassword(typed);
  WipeSecret(&typed);
  // The password as given, then its forms in the charsets archives are made in; the default
  // key, last in the order, was tried already.
  std::vector<KeyCandidate> keys = PasswordKeyOrder(given, charset_);
  WipeSecret(&*given);
  keys.pop_back();
  const KeySearch search = FindKey(*archive_, keys, probe_entries);
  const bool unlocked = search.unlocked != nullptr;
  if (!unlocked && !keys.empty()) {
    // Items then fail under the password as given, which 7-Zip reports as wrong.
    archive_->Reopen(keys.front().password);
  }
  WipeSecrets(&keys);
  return unlocked;
}

HRESULT KVX7Z_CALL KvxHandler::Close() {
  archive_.reset();  // wipes the key it holds
  source_.reset();   // lets 7-Zip's stream go
  paths_.clear();
  error_flags_ = 0;
  warning_flags_ = 0;
  data_key_confirmed_ = false;
  data_key_unconfirmed_ = false;
  return S_OK;
}

HRESULT KVX7Z_CALL KvxHandler::GetNumberOfItems(uint32_t* count) {
  *count = static_cast<uint32_t>(paths_.size());
  return S_OK;
}

bool KvxHandler::EntryEncrypted(int index) {
  return archive_->IsEncrypted() != 0 && !IsDirectory(archive_->GetEntryAttributes(index)) &&
         archive_->GetEntryPackedSize(index) != 0;
}

HRESULT KVX7Z_CALL KvxHandler::GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) {
  return Guarded([&]() -> HRESULT {
    if (index >= paths_.size()) return E_INVALIDARG;
    const int i = static_cast<int>(index);
    const uint32_t attributes = archive_->GetEntryAttributes(i);
    const bool directory = IsDirectory(attributes);
    switch (id) {
      case pid::kPath:
        return SetText(value, paths_[index]);
      case pid::kIsDir:
        SetBool(value, directory);
        break;
      case pid::kSize:
        SetUInt64(value, archive_->GetEntrySize(i));
        break;
      case pid::kPackSize:
        SetUInt64(value, archive_->GetEntryPackedSize(i));
        break;
      case pid::kMTime: {
        // 0 names no time; values past the latest FILETIME read as negative times in Windows.
        const uint64_t ticks = archive_->GetEntryTime(i).Ticks();
        if (ticks != 0 && ticks <= platform::kLatestFileTime) SetFileTime(value, ticks);
        break;
      }
      case pid::kAttrib:
        SetUInt32(value, attributes);
        break;
      case pid::kCrc:
        // An archive made without checksums holds no CRC its data are checked with.
        if (!directory && archive_->IsChecksummed()) SetUInt32(value, archive_->GetEntryCrc(i));
        break;
      case pid::kEncrypted:
        SetBool(value, EntryEncrypted(i));
        break;
      case pid::kSolid:
        if (!directory) SetBool(value, archive_->IsSolid() != 0);
        break;
      case pid::kMethod:
        if (directory || archive_->GetEntryPackedSize(i) == 0) break;
        return SetText(value, std::u16string(archive_->IsCompressed() ? u"KVJ" : u"Copy") +
                                  (EntryEncrypted(i) ? u" Cipher" : u""));
      default:
        break;
    }
    return S_OK;
  });
}

HRESULT KVX7Z_CALL KvxHandler::GetArchiveProperty(PROPID id, PROPVARIANT* value) {
  return Guarded([&]() -> HRESULT {
    if (archive_ == nullptr) return S_OK;
    switch (id) {
      case pid::kErrorFlags:
        if (error_flags_ != 0) SetUInt32(value, error_flags_);
        break;
      case pid::kWarningFlags:
        if (warning_flags_ != 0) SetUInt32(value, warning_flags_);
        break;
      default:
        break;
    }
    if (error_flags_ != 0) return S_OK;  // nothing more is known of an archive that does not list
    switch (id) {
      case pid::kSolid:
        SetBool(value, archive_->IsSolid() != 0);
        break;
      case pid::kEncrypted:
        SetBool(value, archive_->IsEncrypted() != 0 || archive_->DirectoryEnciphered());
        break;
      // The archive's bytes from the start of 7-Zip's stream (a self-extractor's block, where
      // 7-Zip found it, included) to its last part. 7-Zip takes the offset of where its stream
      // starts; a positive offset of the handler's own it refuses.
      case pid::kPhySize:
        SetUInt64(value, archive_->GetArchiveEnd());
        break;
      default:
        break;
    }
    return S_OK;
  });
}

HRESULT KVX7Z_CALL KvxHandler::GetNumberOfProperties(uint32_t* count) {
  *count = static_cast<uint32_t>(std::size(kItemProperties));
  return S_OK;
}

HRESULT KVX7Z_CALL KvxHandler::GetPropertyInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) {
  return DescribeProperty(kItemProperties, index, name, id, type);
}

HRESULT KVX7Z_CALL KvxHandler::GetNumberOfArchiveProperties(uint32_t* count) {
  *count = static_cast<uint32_t>(std::size(kArchiveProperties));
  return S_OK;
}

HRESULT KVX7Z_CALL KvxHandler::GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* id,
                                                      VARTYPE* type) {
  return DescribeProperty(kArchiveProperties, index, name, id, type);
}

HRESULT KvxHandler::ConfirmDataKey(const std::vector<int>& indices, IArchiveExtractCallback* callback) {
  if (data_key_confirmed_ || data_key_unconfirmed_ || archive_->IsEncrypted() == 0) return S_OK;
  if (std::none_of(indices.begin(), indices.end(), [&](int i) { return EntryEncrypted(i); })) return S_OK;
  const int probe = KeyProbeEntry(*archive_);
  if (probe < 0 || EntryDecodes(*archive_, probe)) {
    data_key_confirmed_ = true;
    return S_OK;
  }
  HRESULT result = S_OK;
  if (TryHostPassword(callback, /*probe_entries=*/true, &result)) {
    data_key_confirmed_ = true;
  } else {
    data_key_unconfirmed_ = true;
  }
  return result;
}

HRESULT KVX7Z_CALL KvxHandler::Extract(const uint32_t* indices, uint32_t count, int32_t test_mode,
                                       IArchiveExtractCallback* callback) {
  return Guarded([&]() -> HRESULT {
    if (callback == nullptr) return E_INVALIDARG;
    if (archive_ == nullptr) return E_FAIL;
    std::vector<int> wanted;
    if (count == kAllItems) {
      wanted.resize(paths_.size());
      for (size_t i = 0; i < wanted.size(); ++i) wanted[i] = static_cast<int>(i);
    } else {
      wanted.reserve(count);
      for (uint32_t k = 0; k < count; ++k) {
        if (indices[k] >= paths_.size()) return E_INVALIDARG;
        wanted.push_back(static_cast<int>(indices[k]));
      }
      // In archive order, each once: a solid stream is then read in one pass.
      std::sort(wanted.begin(), wanted.end());
      wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    }
    if (wanted.empty()) return callback->SetTotal(0);
    const HRESULT key = ConfirmDataKey(wanted, callback);
    if (key != S_OK) return key;
    ExtractRun run(*archive_, *source_, test_mode != 0, data_key_unconfirmed_, callback);
    return run.Run(wanted);
  });
}

HRESULT KVX7Z_CALL KvxHandler::SetProperties(const wchar_t* const* names, const PROPVARIANT* values,
                                             uint32_t count) {
  return Guarded([&]() -> HRESULT {
    for (uint32_t k = 0; k < count; ++k) {
      std::u16string name;
      for (const wchar_t* c = names[k]; *c != 0; ++c) {
        name.push_back(static_cast<char16_t>(*c >= L'A' && *c <= L'Z' ? *c - L'A' + L'a' : *c));
      }
      const PROPVARIANT& value = values[k];
      std::optional<uint32_t> number;
      if (value.vt == VT_UI4) {
        number = value.ulVal;
      } else if (value.vt == VT_BSTR) {
        const std::u16string text = TextOf(value.bstrVal);
        uint32_t parsed = 0;
        bool digits = !text.empty() && text.size() <= 9;
        for (char16_t c : text) {
          digits = digits && c >= u'0' && c <= u'9';
          parsed = parsed * 10 + (c - u'0');
        }
        if (digits) number = parsed;
      }
      if (name == u"cp") {
        if (!number) return E_INVALIDARG;
        charset_ = CodePageCharset(*number);
      } else if (name.rfind(u"mt", 0) == 0) {
        if (value.vt == VT_EMPTY) continue;  // -mmt: the default
        if (!number || *number == 0) return E_INVALIDARG;
        decode_threads_ = static_cast<int>(std::min<uint32_t>(*number, 64));
      } else {
        return E_INVALIDARG;
      }
    }
    return S_OK;
  });
}

}  // namespace kvx::sevenzip
