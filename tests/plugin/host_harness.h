// A stand-in for the file manager: loads the plugin module dynamically, resolves its exports by
// name and drives them in the host's order (OpenArchive, ReadHeader until 10 with one
// ProcessFile per row, CloseArchive), with a progress callback that can ask for a stop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugin/wcx_api.h"

namespace kvx::test {

// One row as the header function delivered it; the name in the host's 8-bit text.
struct HostRow {
  std::string name;
  uint64_t pack_size = 0;
  uint64_t unp_size = 0;
  uint32_t crc = 0;
  int32_t file_time = 0;
  uint32_t attributes = 0;
};

// What the host asks for one row: an operation and a full destination name.
struct HostRequest {
  int operation = wcx::kSkip;
  std::string dest_name;
};

struct HostSession {
  bool opened = false;
  int open_result = -1;
  std::vector<HostRow> rows;
  std::vector<int> process_results;  // one per row
  std::vector<uint64_t> progress_bytes;  // per row: the positive sizes reported during its call
  int stray_progress_values = 0;         // negative sizes that are no percentage (-1..-100)
  int end_code = -1;                 // what ended the ReadHeader loop
  int close_result = -1;
};

// Which functions the host calls: the 8-bit set (OpenArchive, ReadHeader, ProcessFile), the
// 8-bit set with 64-bit sizes (ReadHeaderEx in place of ReadHeader), or the wide set with
// 64-bit sizes (OpenArchiveW, ReadHeaderExW, ProcessFileW) that a host prefers when it is
// exported.
enum class HostCalls { kNarrow, kNarrowEx, kWide };

struct PluginExports {
  void*(KVX_WCX_CALL* OpenArchive)(tOpenArchiveData*) = nullptr;
  int(KVX_WCX_CALL* ReadHeader)(void*, tHeaderData*) = nullptr;
  int(KVX_WCX_CALL* ProcessFile)(void*, int, char*, char*) = nullptr;
  int(KVX_WCX_CALL* CloseArchive)(void*) = nullptr;
  void(KVX_WCX_CALL* SetChangeVolProc)(void*, tChangeVolProc) = nullptr;
  void(KVX_WCX_CALL* SetProcessDataProc)(void*, tProcessDataProc) = nullptr;
  int(KVX_WCX_CALL* GetPackerCaps)() = nullptr;
  int(KVX_WCX_CALL* CanYouHandleThisFile)(char*) = nullptr;
  void*(KVX_WCX_CALL* OpenArchiveW)(tOpenArchiveDataW*) = nullptr;
  int(KVX_WCX_CALL* ReadHeaderEx)(void*, tHeaderDataEx*) = nullptr;
  int(KVX_WCX_CALL* ReadHeaderExW)(void*, tHeaderDataExW*) = nullptr;
  int(KVX_WCX_CALL* ProcessFileW)(void*, int, WcxChar*, WcxChar*) = nullptr;
  int(KVX_WCX_CALL* CanYouHandleThisFileW)(WcxChar*) = nullptr;
  void(KVX_WCX_CALL* SetChangeVolProcW)(void*, tChangeVolProcW) = nullptr;
  void(KVX_WCX_CALL* SetProcessDataProcW)(void*, tProcessDataProcW) = nullptr;
};

class PluginHost {
 public:
  // Loads the module built beside the tests; error() tells why when loaded() is false.
  PluginHost();
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  bool loaded() const { return module_ != nullptr && exports_.OpenArchive != nullptr; }
  const std::string& error() const { return error_; }
  const PluginExports& exports() const { return exports_; }
  // Any export by name, or null.
  void* Resolve(const char* name) const;

  // The progress callback answers 0 on its nth call from now (0: never). Progress is counted
  // per calling thread.
  void StopAtProgressCall(int n);
  int progress_calls() const;
  uint64_t progress_bytes() const;

  // The Windows host calls the 8-bit functions in these tests unless told otherwise; the Linux
  // host prefers the wide ones (its 8-bit text and paths are UTF-8 either way).
  void UseCalls(HostCalls calls);
  HostCalls calls() const { return calls_; }

  // Opens with OpenMode 0 (list) and reads every row, skipping each.
  HostSession List(const std::string& archive);
  // Opens for extraction and asks decide() what to do with each row.
  HostSession Run(const std::string& archive,
                  const std::function<HostRequest(const HostRow&)>& decide);

 private:
  void* module_ = nullptr;
  PluginExports exports_;
  std::string error_;
#ifdef _WIN32
  HostCalls calls_ = HostCalls::kNarrow;
#else
  HostCalls calls_ = HostCalls::kWide;
#endif
};

// The full path of the plugin module this test binary loads.
std::string PluginModulePath();

}  // namespace kvx::test
