// A minimal file-manager host for timing the plugin from outside: loads the module, opens an
// archive for extraction and asks for every entry to be tested, one ProcessFile call per
// entry, as the host's "test archive" does.
//   kvx_plugin_test_host MODULE ARCHIVE
// Exit status 0 when every entry tested good, 1 otherwise, 2 when the module or archive
// cannot be opened.
#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "plugin/wcx_api.h"

namespace {

constexpr int kOpenForExtraction = 1;

int KVX_WCX_CALL KeepGoing(char* /*file_name*/, int /*size*/) { return 1; }

template <typename Function>
Function Export(void* module, const char* name) {
  return reinterpret_cast<Function>(dlsym(module, name));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MODULE ARCHIVE\n", argv[0]);
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  auto open = Export<void*(KVX_WCX_CALL*)(tOpenArchiveData*)>(module, "OpenArchive");
  auto read_header = Export<int(KVX_WCX_CALL*)(void*, tHeaderDataEx*)>(module, "ReadHeaderEx");
  auto process = Export<int(KVX_WCX_CALL*)(void*, int, char*, char*)>(module, "ProcessFile");
  auto close = Export<int(KVX_WCX_CALL*)(void*)>(module, "CloseArchive");
  auto set_progress =
      Export<void(KVX_WCX_CALL*)(void*, tProcessDataProc)>(module, "SetProcessDataProc");
  if (!open || !read_header || !process || !close || !set_progress) {
    std::fprintf(stderr, "%s lacks a host export\n", argv[1]);
    return 2;
  }

  tOpenArchiveData open_data{};
  open_data.ArcName = argv[2];
  open_data.OpenMode = kOpenForExtraction;
  void* handle = open(&open_data);
  if (handle == nullptr) {
    std::fprintf(stderr, "cannot open %s: %d\n", argv[2], open_data.OpenResult);
    return 2;
  }
  set_progress(handle, &KeepGoing);
  auto header = std::make_unique<tHeaderDataEx>();
  int failures = 0;
  while (read_header(handle, header.get()) == kvx::wcx::kSuccess) {
    const int result = process(handle, kvx::wcx::kTest, nullptr, nullptr);
    if (result != kvx::wcx::kSuccess) {
      std::fprintf(stderr, "%s: %d\n", header->FileName, result);
      ++failures;
    }
  }
  if (close(handle) != kvx::wcx::kSuccess) ++failures;
  return failures == 0 ? 0 : 1;
}
