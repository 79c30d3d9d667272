// The 7-Zip handler as 7-Zip drives it, through the module's CreateObject: an archive opened
// from a stream (read in pieces, or starting after other bytes), every item's listed
// properties read, then the items tested or extracted into memory, a password offered when
// asked, 7-Zip cancelling at a progress report when the script says so. Checked: every answer
// is one 7-Zip takes; each item goes through GetStream, PrepareOperation and exactly one
// result, in archive order; an item reported sound has its size and CRC; the handler lets go
// of every stream and callback and of itself.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "sevenzip/exports.h"
#include "sevenzip/kvx_handler.h"
#include "targets/fuzz_support.h"
#include "targets/fuzz_targets.h"

namespace kvx::fuzz {
namespace {

using namespace kvx::sevenzip;

// Reference counting with a count the checks can read.
template <typename Interface>
class Counted : public Interface {
 public:
  // A successful query hands out one more reference, which the caller must release; an unknown
  // interface leaves *object null and returns E_NOINTERFACE.
  HRESULT KVX7Z_CALL QueryInterface(REFIID iid, void** object) override {
    *object = nullptr;
    if (!Answers(iid)) return E_NOINTERFACE;
    *object = Self(iid);
    AddRef();
    return S_OK;
  }
  // The count only moves and nothing is ever deleted here, so the checks at the end can read it;
  // the objects live on the stack or are freed by their owner.
  ULONG KVX7Z_CALL AddRef() override { return ++references; }
  ULONG KVX7Z_CALL Release() override { return --references; }
  // A count back at 1 at the end means the handler released every reference it took.
  ULONG references = 1;  // the test's own

 protected:
  // Derived classes widen this to the interfaces they serve, and Self returns the matching
  // pointer.
  virtual bool Answers(REFIID iid) { return SameGuid(iid, kIidUnknown); }
  virtual void* Self(REFIID) { return static_cast<Interface*>(this); }
};

// Reads the fuzz input from offset start, so the handler can be tested on an archive that does not
// begin the stream.
class MemoryInStream : public Counted<IInStream> {
 public:
  MemoryInStream(const uint8_t* data, size_t size, size_t start, bool in_pieces)
      : data_(data), size_(size), position_(start), in_pieces_(in_pieces) {}
  HRESULT KVX7Z_CALL Read(void* buffer, uint32_t size, uint32_t* processed) override {
    // At or past the end nothing is read, so a seek beyond the data makes later reads return 0
    // bytes.
    uint64_t n = position_ < size_ ? std::min<uint64_t>(size, size_ - position_) : 0;
    // Short reads of 1 to 7 bytes depend on the position: at position 10, 10 % 7 is 3, so at most
    // 4 bytes come back.
    if (in_pieces_) n = std::min<uint64_t>(n, 1 + position_ % 7);  // short reads before the end
    if (n != 0) std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    if (processed != nullptr) *processed = static_cast<uint32_t>(n);
    return S_OK;
  }
  HRESULT KVX7Z_CALL Seek(int64_t offset, uint32_t origin, uint64_t* position) override {
    // An unknown origin picks size_ as its base here but is rejected on the next line before the
    // position changes.
    const int64_t base = origin == kSeekSet ? 0 : origin == kSeekCurrent ? static_cast<int64_t>(position_)
                                                                         : static_cast<int64_t>(size_);
    // A seek beyond the end is allowed; only one to a negative position fails, and it leaves the
    // position as it was.
    if (origin > kSeekEnd || base + offset < 0) return E_INVALIDARG;
    position_ = static_cast<uint64_t>(base + offset);
    if (position != nullptr) *position = position_;
    return S_OK;
  }

 private:
  bool Answers(REFIID iid) override {
    return Counted::Answers(iid) || SameGuid(iid, kIidInStream) || SameGuid(iid, kIidSequentialInStream);
  }
  const uint8_t* data_;
  size_t size_;
  uint64_t position_;
  bool in_pieces_;
};

// The password 7-Zip would take from -p, answered by either callback.
HRESULT AnswerPassword(BSTR* password) {
  // The length of 4 covers the four characters without the terminator; the caller owns the BSTR it
  // receives.
  static constexpr char16_t kPassword[] = u"fuzz";
  *password = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(kPassword), 4);
  return S_OK;
}

// Both bases' IUnknown calls are routed to the one Counted count, so references add up wherever
// the handler takes them.
class OpenCallback : public Counted<IArchiveOpenCallback>, public ICryptoGetTextPassword {
 public:
  explicit OpenCallback(bool password) : password_(password) {}
  HRESULT KVX7Z_CALL QueryInterface(REFIID iid, void** object) override { return Counted::QueryInterface(iid, object); }
  ULONG KVX7Z_CALL AddRef() override { return Counted::AddRef(); }
  ULONG KVX7Z_CALL Release() override { return Counted::Release(); }
  HRESULT KVX7Z_CALL SetTotal(const uint64_t*, const uint64_t*) override { return S_OK; }
  HRESULT KVX7Z_CALL SetCompleted(const uint64_t*, const uint64_t*) override { return S_OK; }
  HRESULT KVX7Z_CALL CryptoGetTextPassword(BSTR* password) override { return AnswerPassword(password); }

 private:
  // The password interface is offered only when the options ask for it, so without that bit the
  // handler must open with no password.
  bool Answers(REFIID iid) override {
    return Counted::Answers(iid) || SameGuid(iid, kIidArchiveOpenCallback) ||
           (password_ && SameGuid(iid, kIidCryptoGetTextPassword));
  }
  // The two bases are at different addresses, so each interface has to get its own subobject
  // pointer.
  void* Self(REFIID iid) override {
    if (SameGuid(iid, kIidCryptoGetTextPassword)) return static_cast<ICryptoGetTextPassword*>(this);
    return static_cast<IArchiveOpenCallback*>(this);
  }
  bool password_;
};

// Takes every write whole and keeps it, so an extracted item can be compared with its listed size
// and CRC.
class MemoryOutStream final : public Counted<ISequentialOutStream> {
 public:
  HRESULT KVX7Z_CALL Write(const void* data, uint32_t size, uint32_t* processed) override {
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    if (processed != nullptr) *processed = size;
    return S_OK;
  }
  std::vector<uint8_t> bytes;
};

// One item's progress through the callback: the ask from GetStream, then PrepareOperation, then at
// most one result. The stream belongs to the callback.
struct ItemRun {
  int32_t ask = -1;
  bool prepared = false;
  int results = 0;
  int32_t result = -1;
  MemoryOutStream* stream = nullptr;
};

class ExtractCallback : public Counted<IArchiveExtractCallback>, public ICryptoGetTextPassword {
 public:
  ExtractCallback(bool test, bool password, int cancel_at) : test_(test), password_(password), cancel_at_(cancel_at) {}
  // The callback frees the streams itself because Release never deletes.
  ~ExtractCallback() {
    for (auto& [index, run] : items) delete run.stream;
  }
  HRESULT KVX7Z_CALL QueryInterface(REFIID iid, void** object) override { return Counted::QueryInterface(iid, object); }
  ULONG KVX7Z_CALL AddRef() override { return Counted::AddRef(); }
  ULONG KVX7Z_CALL Release() override { return Counted::Release(); }
  HRESULT KVX7Z_CALL SetTotal(uint64_t) override { return S_OK; }
  HRESULT KVX7Z_CALL SetCompleted(const uint64_t*) override {
    // With cancel_at 0 there is never a cancel; with cancel_at 2, the first report returns S_OK,
    // and the second and every later one return E_ABORT and set cancelled.
    return cancel_at_ != 0 && ++reports_ >= cancel_at_ ? (cancelled = true, E_ABORT) : S_OK;
  }
  HRESULT KVX7Z_CALL GetStream(uint32_t index, ISequentialOutStream** stream, int32_t ask) override {
    *stream = nullptr;
    // current_ is set by GetStream and cleared by SetOperationResult, so items cannot overlap.
    KVX_FUZZ_CHECK(current_ < 0);  // the item before has its result
    KVX_FUZZ_CHECK(items.count(index) == 0);  // each item once
    // Indices must rise even when the request listed them in reverse order.
    KVX_FUZZ_CHECK(order.empty() || index > order.back());  // in archive order
    KVX_FUZZ_CHECK(ask == (test_ ? kAskTest : kAskExtract) || ask == kAskSkip);
    order.push_back(index);
    ItemRun& run = items[index];
    run.ask = ask;
    current_ = static_cast<int64_t>(index);
    // Test and skip get no stream; the AddRef is the handler's reference, so the count returns to
    // 1 once the handler lets go.
    if (ask == kAskExtract) {
      run.stream = new MemoryOutStream();
      run.stream->AddRef();
      *stream = run.stream;
    }
    return S_OK;
  }
  HRESULT KVX7Z_CALL PrepareOperation(int32_t ask) override {
    KVX_FUZZ_CHECK(current_ >= 0);
    ItemRun& run = items[static_cast<uint32_t>(current_)];
    // The ask must repeat the one given to GetStream, and it may be prepared only once.
    KVX_FUZZ_CHECK(!run.prepared && ask == run.ask);
    run.prepared = true;
    return S_OK;
  }
  HRESULT KVX7Z_CALL SetOperationResult(int32_t result) override {
    KVX_FUZZ_CHECK(current_ >= 0);
    ItemRun& run = items[static_cast<uint32_t>(current_)];
    KVX_FUZZ_CHECK(run.prepared && run.results == 0);
    // Any result outside 7-Zip's known codes fails the run.
    KVX_FUZZ_CHECK(result >= kResultOk && result <= kResultWrongPassword);
    run.results = 1;
    run.result = result;
    // Clearing current_ lets the next item's GetStream pass its check.
    current_ = -1;
    return S_OK;
  }
  HRESULT KVX7Z_CALL CryptoGetTextPassword(BSTR* password) override {
    // A password request is valid only if this callback offered the interface.
    KVX_FUZZ_CHECK(password_);
    return AnswerPassword(password);
  }

  std::map<uint32_t, ItemRun> items;
  std::vector<uint32_t> order;
  bool cancelled = false;

 private:
  // Progress is served too, so a handler that reports progress through it reaches SetCompleted and
  // can be cancelled.
  bool Answers(REFIID iid) override {
    return Counted::Answers(iid) || SameGuid(iid, kIidArchiveExtractCallback) ||
           SameGuid(iid, kIidProgress) || (password_ && SameGuid(iid, kIidCryptoGetTextPassword));
  }
  void* Self(REFIID iid) override {
    if (SameGuid(iid, kIidCryptoGetTextPassword)) return static_cast<ICryptoGetTextPassword*>(this);
    return static_cast<IArchiveExtractCallback*>(this);
  }
  bool test_;
  bool password_;
  int cancel_at_;
  int reports_ = 0;
  int64_t current_ = -1;
};

struct ItemFacts {
  bool directory = false;
  uint64_t size = 0;
  bool has_crc = false;
  uint32_t crc = 0;
};

// Reads every property the handler lists; each comes back empty or of its listed type.
std::vector<ItemFacts> ReadProperties(IInArchive& archive, uint32_t count) {
  // The property ids come from the handler's own list, so every listed property is read for every
  // item.
  uint32_t listed = 0;
  KVX_FUZZ_CHECK(archive.GetNumberOfProperties(&listed) == S_OK);
  std::vector<ItemFacts> facts(count);
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t k = 0; k < listed; ++k) {
      BSTR name = nullptr;
      PROPID id = 0;
      VARTYPE type = VT_EMPTY;
      // This handler lists its properties by id only, with no name strings.
      KVX_FUZZ_CHECK(archive.GetPropertyInfo(k, &name, &id, &type) == S_OK && name == nullptr);
      PROPVARIANT value{};
      KVX_FUZZ_CHECK(archive.GetProperty(i, id, &value) == S_OK);
      KVX_FUZZ_CHECK(value.vt == VT_EMPTY || value.vt == type);
      // Each item must have a path.
      KVX_FUZZ_CHECK(id != pid::kPath || value.vt == VT_BSTR);
      // Only these three properties are used in the later size and CRC checks; the rest are only
      // checked for their type.
      if (id == pid::kIsDir && value.vt == VT_BOOL) facts[i].directory = value.boolVal != VARIANT_FALSE;
      if (id == pid::kSize && value.vt == VT_UI8) facts[i].size = value.uhVal.QuadPart;
      if (id == pid::kCrc && value.vt == VT_UI4) facts[i].has_crc = true, facts[i].crc = value.ulVal;
      // Frees any BSTR the value holds.
      PropVariantClear(&value);
    }
  }
  uint32_t archive_listed = 0;
  KVX_FUZZ_CHECK(archive.GetNumberOfArchiveProperties(&archive_listed) == S_OK);
  // Each of these archive properties must be readable, even on an archive that failed to open; the
  // values are not used.
  for (PROPID id : {pid::kPhySize, pid::kSolid, pid::kEncrypted, pid::kErrorFlags, pid::kWarningFlags}) {
    PROPVARIANT value{};
    KVX_FUZZ_CHECK(archive.GetArchiveProperty(id, &value) == S_OK);
    PropVariantClear(&value);
  }
  return facts;
}

}  // namespace

int FuzzSevenZip(const uint8_t* data, size_t size) {
  using namespace seven_zip_options;
  InputReader input(data, size);
  const uint8_t options = input.Byte();
  // The run tests unless the extract bit is set.
  const bool test = (options & kExtract) == 0;
  // Two option bits give a cancel point from 0 to 3.
  const int cancel_at = (options >> kCancelShift) & 3;
  // Clamped, so on a short input the stream starts at its end.
  const size_t start = (options & kAfterOtherBytes) ? std::min<size_t>(kOtherBytes, input.rest_size()) : 0;

  void* object = nullptr;
  // The handler comes with one reference, which the Release at the end must drop to 0.
  KVX_FUZZ_CHECK(CreateObject(&kHandlerClassId, &kIidInArchive, &object) == S_OK);
  IInArchive& archive = *static_cast<IInArchive*>(object);
  MemoryInStream stream(input.rest(), input.rest_size(), start, options & kReadsInPieces);
  OpenCallback opening(options & kPassword);
  const HRESULT opened = archive.Open(&stream, nullptr, &opening);
  // On damaged data, Open may only decline with S_FALSE or run out of memory.
  KVX_FUZZ_CHECK(opened == S_OK || opened == S_FALSE || opened == E_OUTOFMEMORY);
  uint32_t count = 0;
  KVX_FUZZ_CHECK(archive.GetNumberOfItems(&count) == S_OK);
  // A failed open leaves no items.
  KVX_FUZZ_CHECK(opened == S_OK || count == 0);
  const std::vector<ItemFacts> facts = ReadProperties(archive, count);

  uint64_t claimed = 0;
  // Each size is capped at budget+1, so a single huge claim is enough to skip extraction.
  for (const ItemFacts& item : facts) claimed += std::min<uint64_t>(item.size, kExtractionBudget + 1);
  if (opened == S_OK && claimed <= kExtractionBudget) {
    std::vector<uint32_t> wanted;
    for (uint32_t i = 0; i < count; ++i) {
      // With five items the request becomes 0, 2, 4 and then 4, 2, 0 after the reverse, while
      // GetStream still requires rising order.
      if (!(options & kEveryOtherReversed) || i % 2 == 0) wanted.push_back(i);
    }
    if (options & kEveryOtherReversed) std::reverse(wanted.begin(), wanted.end());
    ExtractCallback extracting(test, options & kPassword, cancel_at);
    // A null list with kAllItems asks for every item.
    const HRESULT extracted = archive.Extract((options & kEveryOtherReversed) ? wanted.data() : nullptr,
                                              (options & kEveryOtherReversed) ? static_cast<uint32_t>(wanted.size())
                                                                               : kAllItems,
                                              test ? 1 : 0, &extracting);
    // E_ABORT is accepted only if this callback asked for it.
    KVX_FUZZ_CHECK(extracted == S_OK || (extracted == E_ABORT && extracting.cancelled));
    std::sort(wanted.begin(), wanted.end());
    for (uint32_t index : wanted) {
      const auto found = extracting.items.find(index);
      if (found == extracting.items.end()) {
        // An item may be missing only if the run was aborted.
        KVX_FUZZ_CHECK(extracted == E_ABORT);  // every item is reached unless 7-Zip stopped
        continue;
      }
      const ItemRun& run = found->second;
      KVX_FUZZ_CHECK(run.results == 1 || extracted == E_ABORT);
      // Failed results, tests, skips and directories have no bytes to compare.
      if (run.result != kResultOk || run.stream == nullptr || facts[index].directory) continue;
      // A sound item has all its bytes, and the CRC the listing shows.
      KVX_FUZZ_CHECK(run.stream->bytes.size() == facts[index].size);
      // An empty item skips the CRC comparison.
      if (facts[index].has_crc && facts[index].size != 0) {
        KVX_FUZZ_CHECK(BitwiseCrc32(run.stream->bytes.data(), run.stream->bytes.size()) == facts[index].crc);
      }
    }
    // Every item's stream was let go, and the callback itself.
    for (const auto& [index, run] : extracting.items) KVX_FUZZ_CHECK(run.stream == nullptr || run.stream->references == 1);
    // The handler has released every reference it took on the callback.
    KVX_FUZZ_CHECK(extracting.references == 1);
  }
  KVX_FUZZ_CHECK(archive.Close() == S_OK);
  // After Close, the handler no longer holds the input stream or the open callback.
  KVX_FUZZ_CHECK(stream.references == 1);
  KVX_FUZZ_CHECK(opening.references == 1);
  // Zero means the handler is held by nothing else, not even by itself.
  KVX_FUZZ_CHECK(archive.Release() == 0);
  return 0;
}

}  // namespace kvx::fuzz
