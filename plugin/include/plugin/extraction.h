// The host's extraction requests. Non-solid archives: each request extracts or tests its entry
// at once with a fresh engine. Solid archives: requests are collected, and CloseArchive decodes
// the archive once, handing each wanted entry straight to its destination.
#pragma once

#include <cstdint>
#include <string>

#include "engine/engine_handle.h"
#include "plugin/module_state.h"

namespace kvx::plugin {

// operation is kSkip, kTest or kExtract; destination where the file goes.
int ProcessCurrentEntry(int operation, const Destination& destination);
// Carries out pending solid requests, then releases the listing. Returns the host's result.
int CloseCurrentArchive();
// The engine's progress function: forwards a byte count to the host and passes the host's stop
// request on as its answer.
int ForwardProgress(uint64_t done, uint64_t total, EngineHandle* handle);
// Reports a byte count to the host's progress callback; false when the host asks to stop.
bool ReportToHost(int bytes);

}  // namespace kvx::plugin
