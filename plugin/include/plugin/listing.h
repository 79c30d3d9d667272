// Opening an archive for the host: one short-lived engine reads the directory and the plugin
// keeps a copy of every entry; rows are then handed out one by one without touching the file.
#pragma once

#include <string>

#include "plugin/module_state.h"

namespace kvx::plugin {

// Resets the module state and reads the archive's directory into the listing table. Returns the
// handle (the table's address) or null with *open_result set to kOpenError.
void* OpenArchiveAt(const std::string& path, int* open_result);
// The row ReadHeader hands out next, or null at the end of the listing or with nothing open.
const ListingRow* NextListingRow();
// 1 when a throw-away engine can read the file's directory, else 0. Leaves the module alone.
int CanHandleFile(const std::string& path);

// An engine for path: created, its password question answered, archive path set.
void PrepareEngine(EngineHandle& engine, const std::string& path);

}  // namespace kvx::plugin
