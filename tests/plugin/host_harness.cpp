#include "host_harness.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kvx::test {

namespace {

constexpr int kOpenForListing = 0;
constexpr int kOpenForExtraction = 1;

struct ProgressState {
  int calls = 0;
  int stop_at = 0;
  uint64_t bytes = 0;
};
ProgressState progress;

int KVX_WCX_CALL HostProgress(char* /*file_name*/, int size) {
  ++progress.calls;
  progress.bytes += static_cast<uint32_t>(size);
  return progress.stop_at != 0 && progress.calls == progress.stop_at ? 0 : 1;
}

int KVX_WCX_CALL HostChangeVolume(char* /*arc_name*/, int /*mode*/) { return 0; }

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

template <typename F>
void Bind(void* module, const char* name, F* slot, std::string* error) {
  *slot = reinterpret_cast<F>(FindExport(module, name));
  if (*slot == nullptr && error->empty()) *error = std::string("missing export ") + name;
}

}  // namespace

std::string PluginModulePath() {
  std::string path = KVX_PLUGIN_MODULE;
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') {
    for (char& c : path) c = c == '/' ? '\\' : c;
    path = "Z:" + path;
  }
#endif
  return path;
}

PluginHost::PluginHost() {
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
  if (!error_.empty()) {
    exports_ = PluginExports();
    return;
  }
  // The host hands its callbacks over before it opens anything.
  exports_.SetChangeVolProc(nullptr, &HostChangeVolume);
  exports_.SetProcessDataProc(nullptr, &HostProgress);
}

PluginHost::~PluginHost() {
  if (module_ != nullptr) UnloadModule(module_);
}

void* PluginHost::Resolve(const char* name) const {
  return module_ == nullptr ? nullptr : FindExport(module_, name);
}

void PluginHost::StopAtProgressCall(int n) {
  progress = ProgressState();
  progress.stop_at = n;
}

int PluginHost::progress_calls() const { return progress.calls; }
uint64_t PluginHost::progress_bytes() const { return progress.bytes; }

namespace {

HostSession Drive(const PluginExports& exports, const std::string& archive, int open_mode,
                  const std::function<HostRequest(const HostRow&)>& decide) {
  HostSession session;
  std::vector<char> name(archive.begin(), archive.end());
  name.push_back('\0');
  tOpenArchiveData open_data{};
  open_data.ArcName = name.data();
  open_data.OpenMode = open_mode;
  open_data.OpenResult = -1;
  void* handle = exports.OpenArchive(&open_data);
  session.open_result = open_data.OpenResult;
  session.opened = handle != nullptr;
  if (handle == nullptr) return session;
  for (;;) {
    tHeaderData header{};
    const int code = exports.ReadHeader(handle, &header);
    if (code != wcx::kSuccess) {
      session.end_code = code;
      break;
    }
    HostRow row;
    row.name.assign(header.FileName, strnlen(header.FileName, sizeof header.FileName));
    row.pack_size = static_cast<uint32_t>(header.PackSize);
    row.unp_size = static_cast<uint32_t>(header.UnpSize);
    row.crc = static_cast<uint32_t>(header.FileCRC);
    row.file_time = header.FileTime;
    row.attributes = static_cast<uint32_t>(header.FileAttr);
    session.rows.push_back(row);
    const HostRequest request = decide(row);
    std::vector<char> dest(request.dest_name.begin(), request.dest_name.end());
    dest.push_back('\0');
    session.process_results.push_back(exports.ProcessFile(
        handle, request.operation, nullptr, request.dest_name.empty() ? nullptr : dest.data()));
  }
  session.close_result = exports.CloseArchive(handle);
  return session;
}

}  // namespace

HostSession PluginHost::List(const std::string& archive) {
  return Drive(exports_, archive, kOpenForListing, [](const HostRow&) { return HostRequest(); });
}

HostSession PluginHost::Run(const std::string& archive,
                            const std::function<HostRequest(const HostRow&)>& decide) {
  return Drive(exports_, archive, kOpenForExtraction, decide);
}

}  // namespace kvx::test
