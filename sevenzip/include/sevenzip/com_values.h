// Values across the COM boundary: texts in BSTRs, properties in PROPVARIANTs, and the
// reference counting every object handed to 7-Zip does.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "sevenzip/seven_zip_com.h"

namespace kvx::sevenzip {

// A BSTR's characters (none for a null BSTR).
std::u16string TextOf(BSTR text);
// A new BSTR holding `text`, or null when memory is short.
BSTR NewText(std::u16string_view text);
// A password the host handed over: its text, and the BSTR wiped and freed.
std::u16string TakeSecretText(BSTR* text);

// PROPVARIANT values; `value` holds nothing of its own before (the host hands it empty).
HRESULT SetText(PROPVARIANT* value, std::u16string_view text);
HRESULT SetBytes(PROPVARIANT* value, const void* bytes, uint32_t size);  // a BSTR of bytes
void SetBool(PROPVARIANT* value, bool flag);
void SetUInt32(PROPVARIANT* value, uint32_t number);
void SetUInt64(PROPVARIANT* value, uint64_t number);
// A FILETIME (100 ns ticks since 1601, UTC), said to be exact to the tick.
void SetFileTime(PROPVARIANT* value, uint64_t ticks);

// A reference held on a host object for as long as it lives.
template <typename Interface>
class HostRef {
 public:
  HostRef() = default;
  explicit HostRef(Interface* object) : object_(object) {
    if (object_ != nullptr) object_->AddRef();
  }
  ~HostRef() { Reset(); }
  HostRef(const HostRef&) = delete;
  HostRef& operator=(const HostRef&) = delete;

  // Takes a reference already counted for us (an out parameter the host filled).
  Interface** Receive() {
    Reset();
    return &object_;
  }
  void Reset() {
    if (object_ != nullptr) object_->Release();
    object_ = nullptr;
  }
  Interface* get() const { return object_; }
  Interface* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  Interface* object_ = nullptr;
};

// Asks a host object for another of its interfaces; null when it has none.
template <typename Interface>
void QueryHost(IUnknown* object, const GUID& iid, HostRef<Interface>* out) {
  out->Reset();
  if (object == nullptr) return;
  void* found = nullptr;
  if (object->QueryInterface(iid, &found) == S_OK && found != nullptr) {
    *out->Receive() = static_cast<Interface*>(found);
  }
}

}  // namespace kvx::sevenzip
