// BSTRs off Windows, laid out as the system lays them out: a 32-bit byte length, then the
// characters and a terminating zero character.
#include "sevenzip/com_shim.h"

#include <cstdlib>
#include <cstring>

namespace {

// Block layout: 4-byte length, the bytes, then sizeof(OLECHAR)+1 zero bytes, so even an odd byte
// length ends in a whole zero character; for 3 two-byte characters the block is 4+6+3 = 13 bytes.
BSTR Allocate(const void* bytes, uint32_t byte_length) {
  auto* block = static_cast<uint8_t*>(std::malloc(sizeof(uint32_t) + byte_length + sizeof(OLECHAR) + 1));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &byte_length, sizeof byte_length);
  uint8_t* text = block + sizeof(uint32_t);
  // A null source gives a zero-filled text of the asked length.
  if (bytes != nullptr) {
    std::memcpy(text, bytes, byte_length);
  } else {
    std::memset(text, 0, byte_length);
  }
  std::memset(text + byte_length, 0, sizeof(OLECHAR) + 1);
  return reinterpret_cast<BSTR>(text);
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length) {
  // Characters to bytes: 3 characters of 2-byte OLECHAR store a length of 6.
  return Allocate(text, length * static_cast<uint32_t>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(const char* bytes, uint32_t length) { return Allocate(bytes, length); }

void SysFreeString(BSTR text) {
  // Frees from the block's start, the length prefix just before the returned pointer.
  if (text != nullptr) std::free(reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t));
}

uint32_t SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t length = 0;
  std::memcpy(&length, reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t), sizeof length);
  return length;
}

// Integer division: an odd byte length such as 5 counts as 2 characters.
uint32_t SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

HRESULT PropVariantClear(PROPVARIANT* value) {
  // Only a BSTR value owns memory here; any other type is just marked empty.
  if (value->vt == VT_BSTR) SysFreeString(value->bstrVal);
  value->vt = VT_EMPTY;
  return S_OK;
}
