// What the plugin shares across its open archives: which handles are live, the progress
// callback the host gave before it opened anything, and where passwords come from. Each open archive is a HostArchive of
// its own; hosts may call different handles from different threads, so this registry is the
// only shared state and a mutex guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/directory_entry.h"
#include "plugin/host_extension.h"
#include "plugin/wcx_api.h"

namespace kvx::plugin {

class HostArchive;

// One entry as the host will see it. The name is kept whole and sizes keep 64 bits; each host
// record takes what fits its fields.
struct ListingRow {
  std::string Name;
  uint64_t Size = 0;
  uint64_t PackedSize = 0;
  uint32_t Attributes = 0;
  FileTime Time;
  uint32_t Crc = 0;
  bool Encrypted = false;  // the entry has data, and they are enciphered
};

// Where the host wants an entry, as an 8-bit path or, where the system's wide calls reach
// further, as a UTF-16 path (the host's, or its 8-bit one converted). Its own name is used
// only when exact is set; otherwise the entry is written under its stored name in the
// destination's folder.
struct Destination {
  std::string path;     // plugin form, 8-bit; empty when the wide path is used
  std::u16string wide;  // written through the wide calls
  bool exact = false;   // written at exactly this name rather than under the entry's own
  bool empty() const { return path.empty() && wide.empty(); }
};

// The host's progress callback, 8-bit or wide: whichever it gave last.
struct HostProgressProcs {
  tProcessDataProc narrow = nullptr;
  tProcessDataProcW wide = nullptr;
};

// Handles the host holds: registered by OpenArchive, dropped by CloseArchive. Lookup gives
// the session of a live handle, null for anything else.
void RegisterSession(HostArchive* session);
void UnregisterSession(HostArchive* session);
HostArchive* LiveSession(void* handle);
// How many handles are open: none once the host has closed every one it opened.
size_t LiveSessionCount();

// A callback given with a handle that is not open becomes the default of later opens.
void SetDefaultProgress(const HostProgressProcs& procs);
HostProgressProcs DefaultProgress();

// The host's password store: its callback (8-bit or wide; the wide one is used when both
// are given), the number it passes back, and its flags.
struct HostCryptProcs {
  tPkCryptProc narrow = nullptr;
  tPkCryptProcW wide = nullptr;
  int crypto_nr = 0;
  int flags = 0;
};
void SetCryptNarrow(tPkCryptProc proc, int crypto_nr, int flags);
void SetCryptWide(tPkCryptProcW proc, int crypto_nr, int flags);
HostCryptProcs CryptProcs();

// The host's prompt (the Linux host's extension interface), or null.
void SetHostInputBox(tInputBoxProc input_box);
tInputBoxProc HostInputBox();

}  // namespace kvx::plugin
