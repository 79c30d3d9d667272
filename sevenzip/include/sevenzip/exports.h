// The functions 7-Zip looks for in a format module (kvx.64.dll, kvx.32.dll), exported under
// their plain names (kvx7z.def). Built on every system, so that the native fuzz target and
// tests call them as 7-Zip does.
#pragma once

#include "sevenzip/seven_zip_com.h"

extern "C" {
// The handler, for 7-Zip's class id of the format and IInArchive.
HRESULT KVX7Z_CALL CreateObject(const GUID* class_id, const GUID* iid, void** object);
HRESULT KVX7Z_CALL GetNumberOfFormats(UINT32* count);
HRESULT KVX7Z_CALL GetHandlerProperty2(UINT32 format, PROPID id, PROPVARIANT* value);
HRESULT KVX7Z_CALL GetIsArc(UINT32 format, kvx::sevenzip::IsArcFunction* function);
// The module's interface type (0: the interfaces carry no virtual destructor) and version.
HRESULT KVX7Z_CALL GetModuleProp(PROPID id, PROPVARIANT* value);
}
