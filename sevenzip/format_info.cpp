#include "sevenzip/format_info.h"

#include <cstring>
#include <string>

#include "engine/container_format.h"
#include "io/little_endian.h"
#include "sevenzip/com_values.h"

namespace kvx::sevenzip {

namespace c = container;

namespace {

// Every head a KVX archive starts with, each with its length before it: the classic heads,
// the extended head, the locator record, and the block before an archive inside a program.
constexpr char kSignatures[] = "\x04KVX0\x04KVX1\x04KVX3\x04KVXX\x04KVXS";

}  // namespace

HRESULT HandlerProperty(PROPID id, PROPVARIANT* value) {
  switch (id) {
    case handler_pid::kName:
      return SetText(value, u"KVX");
    case handler_pid::kClassId:
      return SetBytes(value, &kHandlerClassId, sizeof kHandlerClassId);
    case handler_pid::kExtension:
      return SetText(value, u"kvx");
    case handler_pid::kUpdate:
      SetBool(value, false);  // reading only
      return S_OK;
    case handler_pid::kKeepName:
      SetBool(value, false);
      return S_OK;
    case handler_pid::kMultiSignature:
      return SetBytes(value, kSignatures, sizeof kSignatures - 1);
    case handler_pid::kFlags:
      // The signature may lie after other data (a self-extractor's program): 7-Zip searches.
      SetUInt32(value, kFormatFindSignature | kFormatMultiSignature);
      return S_OK;
    default:
      return S_OK;  // left empty
  }
}

uint32_t KVX7Z_CALL IsKvxHead(const uint8_t* bytes, size_t size) {
  if (size < 4) return kIsArcNeedMore;
  if (std::memcmp(bytes, c::kMagicPrefix, c::kMagicPrefixBytes) != 0) return kIsArcNo;
  switch (bytes[c::kMagicKindOffset]) {
    case c::kKindClassic:
    case c::kKindClassicSolid: {
      if (size < c::kDirectoryHeadBytes) return kIsArcNeedMore;
      const int32_t entries = static_cast<int32_t>(LoadLe32(bytes + c::kHeadEntryCountOffset));
      return entries >= 0 && LoadLe32(bytes + c::kHeadBlockSizeOffset) >= c::kDirectoryHeadBytes
                 ? kIsArcYes
                 : kIsArcNo;
    }
    case c::kKindExtended: {
      if (size < c::kExtendedHeadBytes) return kIsArcNeedMore;
      const uint64_t block = LoadLe64(bytes + c::kExtBlockSizeOffset);
      return block >= c::kExtendedHeadBytes && block < c::kExtBlockSizeLimit ? kIsArcYes : kIsArcNo;
    }
    case c::kKindLocator: {
      if (size < c::kLocatorRecordBytes) return kIsArcNeedMore;
      return LoadLe32(bytes + c::kLocatorReservedOffset) == 0 &&
                     LoadLe64(bytes + c::kLocatorDirectoryPositionOffset) >= c::kLocatorRecordBytes
                 ? kIsArcYes
                 : kIsArcNo;
    }
    case 'S': {  // a self-extractor's block; the archive follows it
      if (size < c::kSfxHeaderBytes) return kIsArcNeedMore;
      const uint32_t length = LoadLe32(bytes + c::kSfxLengthOffset);
      if (length < c::kSfxHeaderBytes + c::kSfxChecksumBytes) return kIsArcNo;
      if (size < static_cast<size_t>(length) + c::kMagicPrefixBytes) return kIsArcYes;
      return std::memcmp(bytes + length, c::kMagicPrefix, c::kMagicPrefixBytes) == 0 ? kIsArcYes
                                                                                     : kIsArcNo;
    }
    default:
      return kIsArcNo;
  }
}

}  // namespace kvx::sevenzip
