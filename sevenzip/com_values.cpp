#include "sevenzip/com_values.h"


namespace kvx::sevenzip {

namespace {

// BSTR characters are 16-bit units on every system: wchar_t on Windows, char16_t elsewhere.
const char16_t* UnitsOf(BSTR text) { return reinterpret_cast<const char16_t*>(text); }

// 7-Zip reads a FILETIME's precision from the first reserved field: its base (16) plus the
// number of decimal digits of a second it holds, here 7 (100 ns ticks).
constexpr uint16_t kTimePrecision100ns = 16 + 7;

}  // namespace

std::u16string TextOf(BSTR text) {
  if (text == nullptr) return std::u16string();
  return std::u16string(UnitsOf(text), SysStringLen(text));
}

BSTR NewText(std::u16string_view text) {
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                           static_cast<uint32_t>(text.size()));
}

std::u16string TakeSecretText(BSTR* text) {
  std::u16string secret = TextOf(*text);
  if (*text != nullptr) {
    volatile OLECHAR* units = *text;
    for (uint32_t i = 0, n = SysStringLen(*text); i < n; ++i) units[i] = 0;
    SysFreeString(*text);
    *text = nullptr;
  }
  return secret;
}

HRESULT SetText(PROPVARIANT* value, std::u16string_view text) {
  BSTR copy = NewText(text);
  if (copy == nullptr) return E_OUTOFMEMORY;
  value->vt = VT_BSTR;
  value->bstrVal = copy;
  return S_OK;
}

HRESULT SetBytes(PROPVARIANT* value, const void* bytes, uint32_t size) {
  BSTR copy = SysAllocStringByteLen(static_cast<const char*>(bytes), size);
  if (copy == nullptr) return E_OUTOFMEMORY;
  value->vt = VT_BSTR;
  value->bstrVal = copy;
  return S_OK;
}

void SetBool(PROPVARIANT* value, bool flag) {
  value->vt = VT_BOOL;
  value->boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
}

void SetUInt32(PROPVARIANT* value, uint32_t number) {
  value->vt = VT_UI4;
  value->ulVal = number;
}

void SetUInt64(PROPVARIANT* value, uint64_t number) {
  value->vt = VT_UI8;
  value->uhVal.QuadPart = number;
}

void SetFileTime(PROPVARIANT* value, uint64_t ticks) {
  value->vt = VT_FILETIME;
  value->filetime.dwLowDateTime = static_cast<uint32_t>(ticks);
  value->filetime.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
  value->wReserved1 = kTimePrecision100ns;
  value->wReserved2 = 0;
}

}  // namespace kvx::sevenzip
