/*
 * Exposes the C entry points 7-Zip loads for a single format, index 0. CreateObject builds a
 * handler only for the handler class id and the IInArchive interface; handler properties and the
 * signature test are delegated to format_info.
 */
#include "sevenzip/exports.h"

#include <new>

#include "sevenzip/com_values.h"
#include "sevenzip/format_info.h"
#include "sevenzip/kvx_handler.h"

using namespace kvx::sevenzip;

#ifndef KVX7Z_VERSION
// Module version 0 unless the build defines one.
#define KVX7Z_VERSION 0
#endif

extern "C" {

HRESULT KVX7Z_CALL CreateObject(const GUID* class_id, const GUID* iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (class_id == nullptr || iid == nullptr) return E_INVALIDARG;
  if (!SameGuid(*class_id, kHandlerClassId)) return CLASS_E_CLASSNOTAVAILABLE;
  if (!SameGuid(*iid, kIidInArchive)) return E_NOINTERFACE;
  // nothrow, so a failed allocation returns E_OUTOFMEMORY rather than throwing across the C
  // boundary.
  KvxHandler* handler = new (std::nothrow) KvxHandler();
  if (handler == nullptr) return E_OUTOFMEMORY;
  *object = static_cast<IInArchive*>(handler);  // the one reference, the caller's
  return S_OK;
}

HRESULT KVX7Z_CALL GetNumberOfFormats(UINT32* count) {
  *count = 1;
  return S_OK;
}

HRESULT KVX7Z_CALL GetHandlerProperty2(UINT32 format, PROPID id, PROPVARIANT* value) {
  if (format != 0) return E_INVALIDARG;
  return HandlerProperty(id, value);
}

HRESULT KVX7Z_CALL GetIsArc(UINT32 format, IsArcFunction* function) {
  if (format != 0) return E_INVALIDARG;
  *function = &IsKvxHead;
  return S_OK;
}

HRESULT KVX7Z_CALL GetModuleProp(PROPID id, PROPVARIANT* value) {
  switch (id) {
    case kModuleInterfaceType:
      SetUInt32(value, 0);
      break;
    case kModuleVersion:
      SetUInt32(value, KVX7Z_VERSION);
      break;
    // Unknown ids leave value untouched and still answer S_OK.
    default:
      break;
  }
  return S_OK;
}

}  // extern "C"
