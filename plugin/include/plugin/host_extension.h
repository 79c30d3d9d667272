// The Linux host's extension interface: after loading the plugin it calls ExtensionInitialize
// with a record of its dialog functions. The plugin uses only its InputBox, a prompt with
// masked input. The record is packed and its path fields are 16 KiB each, as the host lays it
// out; the host fills StructSize with the size of its record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/wcx_api.h"

extern "C" {

// Shows Prompt with the text in Value (UTF-8, ValueMaxLen bytes with the terminating zero),
// masked when MaskInput is nonzero; nonzero when the user confirmed.
typedef int (*tInputBoxProc)(char* Caption, char* Prompt, int MaskInput, char* Value,
                             int ValueMaxLen);

inline constexpr size_t kExtensionPathBytes = 16384;

#pragma pack(push, 1)
struct tExtensionStartupInfo {
  uint32_t StructSize;
  char PluginDir[kExtensionPathBytes];
  char PluginConfDir[kExtensionPathBytes];
  tInputBoxProc InputBox;
  void* MessageBox;  // the dialog functions after InputBox are not used here
  void* DialogBoxLFM;
  void* DialogBoxLRS;
  void* DialogBoxLFMFile;
  void* SendDlgMsg;
  unsigned char Reserved[4096 * sizeof(void*)];
};
#pragma pack(pop)

#if !defined(_WIN32)
KVX_WCX_EXPORT void ExtensionInitialize(tExtensionStartupInfo* StartupInfo);
#endif

}  // extern "C"

// The fields up to the input box, as the host places them.
static_assert(offsetof(tExtensionStartupInfo, PluginConfDir) == 4 + kExtensionPathBytes);
static_assert(offsetof(tExtensionStartupInfo, InputBox) == 4 + 2 * kExtensionPathBytes);
