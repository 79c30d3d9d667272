/*
 * Drives a plugin the way the file manager does, either from a module loaded at run time or from
 * the functions linked into the test program. Load binds every export by name and hands over the
 * change-volume and progress callbacks; OfferStore and OfferPrompt then give password sources, and
 * List or Run open an archive, read headers with one ProcessFile per row, and close it. The
 * password sources live in one mutex-guarded global shared by every PluginHost, while progress
 * counters are per thread, so read them from the thread that drove the archive. Unload takes the
 * password sources away while the exports are still bound, and only then unloads the module.
 */
#include "host_harness.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "platform/host_text.h"
#include "plugin/password_sources.h"
#include "plugin/remembered_passwords.h"
#include "support/scratch_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kvx::test {

namespace {

// Passed as OpenMode: List opens with 0 and Run with 1.
constexpr int kOpenForListing = 0;
constexpr int kOpenForExtraction = 1;

// Per thread: a host may drive two archives on two threads, each reporting on its own.
struct ProgressState {
  int calls = 0;
  int stop_at = 0;
  uint64_t bytes = 0;     // positive sizes only
  int stray_values = 0;   // negative values outside the percentage form -1..-100
};
thread_local ProgressState progress;

// Every call is counted, and only the call whose number equals stop_at answers 0. With stop_at 3,
// calls 1 and 2 answer 1, call 3 answers 0, and call 4 answers 1 again.
int KVX_WCX_CALL HostProgress(char* /*file_name*/, int size) {
  ++progress.calls;
  if (size >= 0) {
    progress.bytes += static_cast<uint32_t>(size);
  } else if (size < -100) {
    ++progress.stray_values;
  }
  return progress.stop_at != 0 && progress.calls == progress.stop_at ? 0 : 1;
}

// Forwards only the size, so both callback forms share the same counters.
int KVX_WCX_CALL HostProgressW(WcxChar* /*file_name*/, int size) {
  return HostProgress(nullptr, size);
}

// The password sources' answers and what they were asked; one host at a time offers them.
struct PasswordSources {
  std::mutex mutex;
  std::string stored;
  std::vector<std::optional<std::string>> answers;
  size_t next_answer = 0;
  PasswordQuestions questions;
};
// A single instance: two hosts alive at once would share and overwrite each other's sources and
// questions.
PasswordSources password_sources;

std::string Narrow(const std::u16string& wide);
std::u16string Wide(const std::string& narrow);

// The store side shared by both callbacks: fills `password` for a load, keeps it for a save.
int StoreCall(int mode, const std::string& archive_name, std::string* password) {
  const std::lock_guard<std::mutex> lock(password_sources.mutex);
  password_sources.questions.store_modes.push_back(mode);
  password_sources.questions.store_names.push_back(archive_name);
  switch (mode) {
    case wcx::kCryptSavePassword:
      password_sources.questions.saved.push_back(*password);
      return wcx::kSuccess;
    case wcx::kCryptLoadPasswordNoUi:
      if (password_sources.stored.empty()) return wcx::kNoFiles;
      *password = password_sources.stored;
      return wcx::kSuccess;
    default:
      return wcx::kNoFiles;
  }
}

int KVX_WCX_CALL HostStore(int /*crypto_nr*/, int mode, char* archive_name, char* password,
                           int max_length) {
  std::string text = password;
  const int result = StoreCall(mode, archive_name, &text);
  if (mode != wcx::kCryptSavePassword && result == wcx::kSuccess) {
    // The password needs size + 1 bytes. With max_length 8, up to 7 characters fit; 8 characters
    // give kSmallBuffer, and the call is still recorded.
    if (static_cast<int>(text.size()) >= max_length) return wcx::kSmallBuffer;
    std::memcpy(password, text.c_str(), text.size() + 1);
  }
  return result;
}

int KVX_WCX_CALL HostStoreW(int /*crypto_nr*/, int mode, WcxChar* archive_name, WcxChar* password,
                            int max_length) {
  // Both texts are narrowed for StoreCall, and the answer is widened back. The length limit is
  // counted in UTF-16 units, not bytes.
  std::string text = Narrow(password);
  const int result = StoreCall(mode, Narrow(archive_name), &text);
  if (mode != wcx::kCryptSavePassword && result == wcx::kSuccess) {
    const std::u16string wide = Wide(text);
    if (static_cast<int>(wide.size()) >= max_length) return wcx::kSmallBuffer;
    std::memcpy(password, wide.c_str(), (wide.size() + 1) * sizeof(WcxChar));
  }
  return result;
}

// Any unmasked prompt clears every_prompt_masked for good. A nullopt entry and running past the
// last answer both cancel, but only the entry advances next_answer.
std::optional<std::string> NextAnswer(const std::string& prompt, bool masked) {
  const std::lock_guard<std::mutex> lock(password_sources.mutex);
  password_sources.questions.prompts.push_back(prompt);
  if (!masked) password_sources.questions.every_prompt_masked = false;
  if (password_sources.next_answer >= password_sources.answers.size()) return std::nullopt;
  return password_sources.answers[password_sources.next_answer++];
}

int HostInputBox(char* /*caption*/, char* prompt, int mask_input, char* value, int max_length) {
  const std::optional<std::string> answer = NextAnswer(prompt, mask_input != 0);
  // An answer too long for the field is treated as Cancel, even though it has used up its entry.
  if (!answer || static_cast<int>(answer->size()) >= max_length) return 0;
  std::memcpy(value, answer->c_str(), answer->size() + 1);
  return 1;
}

// In place of the linked plugin's own dialog, which masks by its nature.
std::optional<std::u16string> FakeDialog(const std::u16string& /*caption*/,
                                         const std::u16string& prompt) {
  // Recorded as masked in every case, since the dialog it replaces always masks.
  const std::optional<std::string> answer = NextAnswer(platform::Utf16ToUtf8(prompt), true);
  if (!answer) return std::nullopt;
  return platform::Utf8ToUtf16(*answer);
}

// Always answers 0 for any volume request.
int KVX_WCX_CALL HostChangeVolume(char* /*arc_name*/, int /*mode*/) { return 0; }
int KVX_WCX_CALL HostChangeVolumeW(WcxChar* /*arc_name*/, int /*mode*/) { return 0; }

// The error is written only on failure. RTLD_NOW resolves every symbol at load time, so unresolved
// dependencies fail here rather than on the first call.
void* LoadModule(const std::string& path, std::string* error) {
#ifdef _WIN32
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) *error = "LoadLibrary failed with " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
#else
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) *error = dlerror();
  return module;
#endif
}

void* FindExport(void* module, const char* name) {
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
  return dlsym(module, name);
#endif
}

void UnloadModule(void* module) {
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(module));
#else
  dlclose(module);
#endif
}

// A missing export leaves its slot null. Only the first missing name is kept in the error.
template <typename F>
void Bind(void* module, const char* name, F* slot, std::string* error) {
  *slot = reinterpret_cast<F>(FindExport(module, name));
  if (*slot == nullptr && error->empty()) *error = std::string("missing export ") + name;
}

}  // namespace

std::string PluginModulePath() { return HostPath(KVX_PLUGIN_MODULE); }

// ExtensionInitialize exists only outside Windows, so it stays null there.
PluginExports LinkedExports() {
  PluginExports linked;
  linked.OpenArchive = &::OpenArchive;
  linked.ReadHeader = &::ReadHeader;
  linked.ProcessFile = &::ProcessFile;
  linked.CloseArchive = &::CloseArchive;
  linked.SetChangeVolProc = &::SetChangeVolProc;
  linked.SetProcessDataProc = &::SetProcessDataProc;
  linked.GetPackerCaps = &::GetPackerCaps;
  linked.CanYouHandleThisFile = &::CanYouHandleThisFile;
  linked.OpenArchiveW = &::OpenArchiveW;
  linked.ReadHeaderEx = &::ReadHeaderEx;
  linked.ReadHeaderExW = &::ReadHeaderExW;
  linked.ProcessFileW = &::ProcessFileW;
  linked.CanYouHandleThisFileW = &::CanYouHandleThisFileW;
  linked.SetChangeVolProcW = &::SetChangeVolProcW;
  linked.SetProcessDataProcW = &::SetProcessDataProcW;
  linked.PkSetCryptCallback = &::PkSetCryptCallback;
  linked.PkSetCryptCallbackW = &::PkSetCryptCallbackW;
#ifndef _WIN32
  linked.ExtensionInitialize = &::ExtensionInitialize;
#endif
  return linked;
}

// module_ stays null, so Unload never unloads anything and Resolve always answers null. UseCalls
// uses the platform's default set.
PluginHost::PluginHost(const PluginExports& exports) : linked_(true), exports_(exports) {
  UseCalls(calls_);
}

PluginHost::PluginHost() { Load(); }

// If any export is missing, all exports are cleared so that loaded() reports false. The module
// itself stays loaded until Unload, and no callbacks are handed over.
void PluginHost::Load() {
  error_.clear();
  exports_ = PluginExports();
  module_ = LoadModule(PluginModulePath(), &error_);
  if (module_ == nullptr) return;
  Bind(module_, "OpenArchive", &exports_.OpenArchive, &error_);
  Bind(module_, "ReadHeader", &exports_.ReadHeader, &error_);
  Bind(module_, "ProcessFile", &exports_.ProcessFile, &error_);
  Bind(module_, "CloseArchive", &exports_.CloseArchive, &error_);
  Bind(module_, "SetChangeVolProc", &exports_.SetChangeVolProc, &error_);
  Bind(module_, "SetProcessDataProc", &exports_.SetProcessDataProc, &error_);
  Bind(module_, "GetPackerCaps", &exports_.GetPackerCaps, &error_);
  Bind(module_, "CanYouHandleThisFile", &exports_.CanYouHandleThisFile, &error_);
  Bind(module_, "OpenArchiveW", &exports_.OpenArchiveW, &error_);
  Bind(module_, "ReadHeaderEx", &exports_.ReadHeaderEx, &error_);
  Bind(module_, "ReadHeaderExW", &exports_.ReadHeaderExW, &error_);
  Bind(module_, "ProcessFileW", &exports_.ProcessFileW, &error_);
  Bind(module_, "CanYouHandleThisFileW", &exports_.CanYouHandleThisFileW, &error_);
  Bind(module_, "SetChangeVolProcW", &exports_.SetChangeVolProcW, &error_);
  Bind(module_, "SetProcessDataProcW", &exports_.SetProcessDataProcW, &error_);
  Bind(module_, "PkSetCryptCallback", &exports_.PkSetCryptCallback, &error_);
  Bind(module_, "PkSetCryptCallbackW", &exports_.PkSetCryptCallbackW, &error_);
#ifndef _WIN32
  Bind(module_, "ExtensionInitialize", &exports_.ExtensionInitialize, &error_);
#endif
  if (!error_.empty()) {
    exports_ = PluginExports();
    return;
  }
  UseCalls(calls_);
}

// Calls the setter of the chosen set with a null handle, so it needs bound exports. Calling it on
// a host whose Load failed would call through a null pointer.
void PluginHost::UseCalls(HostCalls calls) {
  calls_ = calls;
  // The host hands its callbacks over before it opens anything.
  if (calls == HostCalls::kWide) {
    exports_.SetChangeVolProcW(nullptr, &HostChangeVolumeW);
    exports_.SetProcessDataProcW(nullptr, &HostProgressW);
  } else {
    exports_.SetChangeVolProc(nullptr, &HostChangeVolume);
    exports_.SetProcessDataProc(nullptr, &HostProgress);
  }
}

PluginHost::~PluginHost() { Unload(); }

// The password sources must be withdrawn while the exports are still bound. A linked host keeps
// exports_, so it still counts as loaded afterwards.
void PluginHost::Unload() {
  if (loaded()) WithdrawPasswordSources();
  // The linked copy stays in memory: it forgets what unloading takes away.
  if (linked_) plugin::ForgetAllKeys();
  if (module_ == nullptr) return;
  UnloadModule(module_);
  module_ = nullptr;
  exports_ = PluginExports();
}

// A linked host only unloads: its exports stay, and its callbacks are not handed over again.
void PluginHost::Reload() {
  Unload();
  if (!linked_) Load();
}

void PluginHost::OfferStore(const std::string& password, bool wide, int flags) {
  {
    const std::lock_guard<std::mutex> lock(password_sources.mutex);
    password_sources.stored = password;
    // Resets every question, including prompts from an earlier OfferPrompt. Call OfferStore before
    // OfferPrompt, as the tests do.
    password_sources.questions = PasswordQuestions();
  }
  // A host that has both gives both, the wide one first; the plugin uses the wide one then.
  if (wide) exports_.PkSetCryptCallbackW(&HostStoreW, 1, flags);
  // Crypto number 1 is passed to both forms. The 8-bit form is given even when the wide one was
  // given as well.
  exports_.PkSetCryptCallback(&HostStore, 1, flags);
}

bool PluginHost::OfferPrompt(std::vector<std::optional<std::string>> answers) {
  // Answers false only for a loaded module that has no ExtensionInitialize.
  if (!linked_ && exports_.ExtensionInitialize == nullptr) return false;
  {
    const std::lock_guard<std::mutex> lock(password_sources.mutex);
    password_sources.answers = std::move(answers);
    password_sources.next_answer = 0;
    // Only the prompt questions are reset here, so the store questions recorded since OfferStore
    // survive.
    password_sources.questions.prompts.clear();
    password_sources.questions.every_prompt_masked = true;
  }
  if (linked_) {
    plugin::ReplaceOwnPrompt(&FakeDialog);
    return true;
  }
  // The record is the host's, as it hands it over; the plugin keeps only the input box.
  auto info = std::make_unique<tExtensionStartupInfo>();
  info->StructSize = sizeof(tExtensionStartupInfo);
  info->InputBox = &HostInputBox;
  exports_.ExtensionInitialize(info.get());
  return true;
}

// Read without the lock, so read it only while no plugin call is running.
const PasswordQuestions& PluginHost::questions() const { return password_sources.questions; }

void PluginHost::ForgetQuestions() {
  const std::lock_guard<std::mutex> lock(password_sources.mutex);
  password_sources.questions = PasswordQuestions();
  // Also rewinds the answers, so the next prompt takes the first answer again.
  password_sources.next_answer = 0;
}

void PluginHost::WithdrawPasswordSources() {
  exports_.PkSetCryptCallbackW(nullptr, 0, 0);
  exports_.PkSetCryptCallback(nullptr, 0, 0);
  if (linked_) plugin::ReplaceOwnPrompt(nullptr);
  if (exports_.ExtensionInitialize != nullptr) {
    auto info = std::make_unique<tExtensionStartupInfo>();
    info->StructSize = sizeof(tExtensionStartupInfo);
    // Called with a value-initialized record, so InputBox is null.
    exports_.ExtensionInitialize(info.get());
  }
  // The questions are kept so tests can still read them after the sources are withdrawn.
  const std::lock_guard<std::mutex> lock(password_sources.mutex);
  password_sources.stored.clear();
  password_sources.answers.clear();
}

void* PluginHost::Resolve(const char* name) const {
  return module_ == nullptr ? nullptr : FindExport(module_, name);
}

void PluginHost::StopAtProgressCall(int n) {
  // Also resets this thread's call, byte and stray counts.
  progress = ProgressState();
  progress.stop_at = n;
}

int PluginHost::progress_calls() const { return progress.calls; }
uint64_t PluginHost::progress_bytes() const { return progress.bytes; }

namespace {

// The host's 8-bit text of a wide name.
std::string Narrow(const std::u16string& wide) {
  std::string narrow;
  platform::Utf16ToNarrowExact(wide, &narrow);
  return narrow;
}

std::u16string Wide(const std::string& narrow) { return platform::NarrowToUtf16(narrow); }

HostSession Drive(const PluginExports& exports, HostCalls calls, const std::string& archive,
                  int open_mode, const std::function<HostRequest(const HostRow&)>& decide) {
  // OpenResult is preset to -1, so a plugin that never writes it leaves -1 in session.open_result.
  HostSession session;
  const bool wide = calls == HostCalls::kWide;
  std::string name = archive;
  std::u16string wide_name = Wide(archive);
  void* handle = nullptr;
  if (wide) {
    tOpenArchiveDataW open_data{};
    open_data.ArcName = wide_name.data();
    open_data.OpenMode = open_mode;
    open_data.OpenResult = -1;
    handle = exports.OpenArchiveW(&open_data);
    session.open_result = open_data.OpenResult;
  } else {
    tOpenArchiveData open_data{};
    open_data.ArcName = name.data();
    open_data.OpenMode = open_mode;
    open_data.OpenResult = -1;
    handle = exports.OpenArchive(&open_data);
    session.open_result = open_data.OpenResult;
  }
  session.opened = handle != nullptr;
  // A handle that failed to open is never closed.
  if (handle == nullptr) return session;
  for (;;) {
    HostRow row;
    int code;
    if (wide) {
      // The wide and Ex header records are allocated on the heap; their zeroed fields come from
      // value-initialization.
      auto header = std::make_unique<tHeaderDataExW>();
      code = exports.ReadHeaderExW(handle, header.get());
      row.name = Narrow(header->FileName);
      // High and low halves are joined. For example, PackSizeHigh 1 and PackSize 5 give
      // 4294967301.
      row.pack_size = static_cast<uint64_t>(header->PackSizeHigh) << 32 | header->PackSize;
      row.unp_size = static_cast<uint64_t>(header->UnpSizeHigh) << 32 | header->UnpSize;
      row.crc = static_cast<uint32_t>(header->FileCRC);
      row.file_time = header->FileTime;
      row.attributes = static_cast<uint32_t>(header->FileAttr);
      row.flags = header->Flags;
    } else if (calls == HostCalls::kNarrowEx) {
      auto header = std::make_unique<tHeaderDataEx>();
      code = exports.ReadHeaderEx(handle, header.get());
      // strnlen keeps the copy inside the field if the name has no terminator.
      row.name.assign(header->FileName, strnlen(header->FileName, sizeof header->FileName));
      row.pack_size = static_cast<uint64_t>(header->PackSizeHigh) << 32 | header->PackSize;
      row.unp_size = static_cast<uint64_t>(header->UnpSizeHigh) << 32 | header->UnpSize;
      row.crc = static_cast<uint32_t>(header->FileCRC);
      row.file_time = header->FileTime;
      row.attributes = static_cast<uint32_t>(header->FileAttr);
      row.flags = header->Flags;
    } else {
      tHeaderData header{};
      code = exports.ReadHeader(handle, &header);
      row.name.assign(header.FileName, strnlen(header.FileName, sizeof header.FileName));
      // The value is cast to 32 bits before widening, so a negative size such as -1 becomes
      // 4294967295 rather than a sign-extended value.
      row.pack_size = static_cast<uint32_t>(header.PackSize);
      row.unp_size = static_cast<uint32_t>(header.UnpSize);
      row.crc = static_cast<uint32_t>(header.FileCRC);
      row.file_time = header.FileTime;
      row.attributes = static_cast<uint32_t>(header.FileAttr);
      row.flags = header.Flags;
    }
    // Any code other than kSuccess ends the loop, and the row that came with it is not stored.
    if (code != wcx::kSuccess) {
      session.end_code = code;
      break;
    }
    // The row is stored before decide runs, so rows and process_results keep the same length.
    session.rows.push_back(row);
    const HostRequest request = decide(row);
    // The bytes are counted per row from this thread's counter.
    const uint64_t bytes_before = progress.bytes;
    if (wide) {
      // A null DestPath and the full name, or an empty one when nothing is written.
      std::u16string dest = Wide(request.dest_name);
      session.process_results.push_back(
          exports.ProcessFileW(handle, request.operation, nullptr, dest.data()));
    } else {
      std::string dest = request.dest_name;
      session.process_results.push_back(exports.ProcessFile(
          handle, request.operation, nullptr, dest.empty() ? nullptr : dest.data()));
    }
    session.progress_bytes.push_back(progress.bytes - bytes_before);
  }
  // The stray count has accumulated since the last StopAtProgressCall, not just during this
  // session.
  session.stray_progress_values = progress.stray_values;
  session.close_result = exports.CloseArchive(handle);
  return session;
}

}  // namespace

// The default request skips each row and has no destination name.
HostSession PluginHost::List(const std::string& archive) {
  return Drive(exports_, calls_, archive, kOpenForListing,
               [](const HostRow&) { return HostRequest(); });
}

HostSession PluginHost::Run(const std::string& archive,
                            const std::function<HostRequest(const HostRow&)>& decide) {
  return Drive(exports_, calls_, archive, kOpenForExtraction, decide);
}

}  // namespace kvx::test
