// A stand-in for the file manager: loads the plugin module dynamically, resolves its exports by
// name and drives them in the host's order (OpenArchive, ReadHeader until 10 with one
// ProcessFile per row, CloseArchive), with a progress callback that can ask for a stop, and a
// password store and input box that answer the plugin's password questions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plugin/host_extension.h"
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
  int flags = 0;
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
  void(KVX_WCX_CALL* PkSetCryptCallback)(tPkCryptProc, int, int) = nullptr;
  void(KVX_WCX_CALL* PkSetCryptCallbackW)(tPkCryptProcW, int, int) = nullptr;
  void (*ExtensionInitialize)(tExtensionStartupInfo*) = nullptr;  // the Linux module only
};

// The plugin's functions as linked into the test program (the static library), for tests that
// replace a part of it; a loaded module keeps its own copy of everything.
PluginExports LinkedExports();

// What the host's password sources were asked, since they were offered.
struct PasswordQuestions {
  std::vector<int> store_modes;            // every call of the store, load and save
  std::vector<std::string> store_names;    // the archive name of each call
  std::vector<std::string> saved;          // passwords the plugin offered to save
  std::vector<std::string> prompts;        // every prompt line shown, in order
  bool every_prompt_masked = true;
};

class PluginHost {
 public:
  // Loads the module built beside the tests; error() tells why when loaded() is false.
  PluginHost();
  // A host over functions it was given (LinkedExports()) rather than a module it loads.
  explicit PluginHost(const PluginExports& exports);
  ~PluginHost();  // takes its password sources away again
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // As the host does when it restarts: the module is unloaded and loaded again, which takes
  // everything it kept in memory away, and the host's callbacks are handed over anew (password
  // sources are not: offer them again). The linked plugin forgets what unloading takes away.
  void Reload();

  bool loaded() const { return exports_.OpenArchive != nullptr; }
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

  // The host's password store holds `password` for every archive (nothing when empty); it
  // answers load requests through the wide or the 8-bit callback and keeps what it is asked to
  // save. flags: the store's flags for the plugin (1: its user set a master password).
  void OfferStore(const std::string& password, bool wide = true,
                  int flags = wcx::kCryptMasterPasswordSet);
  // A prompt that answers: each prompt takes the next answer, nothing = Cancel; past the last
  // answer every prompt is cancelled. A loaded Linux module gets the host's input box (the
  // extension interface); the linked plugin has its own prompt replaced. False where neither
  // is possible (a loaded Windows module, whose prompt is its own dialog).
  bool OfferPrompt(std::vector<std::optional<std::string>> answers);
  const PasswordQuestions& questions() const;
  void ForgetQuestions();

  // Opens with OpenMode 0 (list) and reads every row, skipping each.
  HostSession List(const std::string& archive);
  // Opens for extraction and asks decide() what to do with each row.
  HostSession Run(const std::string& archive,
                  const std::function<HostRequest(const HostRow&)>& decide);

 private:
  void Load();
  void Unload();
  void WithdrawPasswordSources();

  void* module_ = nullptr;
  bool linked_ = false;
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
