// The plugin as the file manager drives it: a script of host calls on two handles over one
// archive, through the exported functions (PluginHostDriver checks every answer). Afterwards
// every handle is closed and the module holds none, nothing exists beside the destination
// folder or above it in the scratch directory, and no partial output file is left.
#include <filesystem>
#include <set>
#include <string>

#include "targets/fuzz_support.h"
#include "targets/fuzz_targets.h"
#include "targets/host_driver.h"

namespace kvx::fuzz {
namespace fs = std::filesystem;

namespace {

// The destination lies two levels below a guard folder that must stay otherwise empty, so a
// name that climbs out of it is seen; one that climbs further shows in the scratch root.
constexpr char kGuard[] = "host_guard";
constexpr char kGuardInner[] = "host_guard/inner";
constexpr char kDestination[] = "host_guard/inner/out";
constexpr char kPartialMarker[] = ".kvx-partial-";

std::set<std::string> NamesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const fs::directory_entry& item : fs::directory_iterator(directory))
    names.insert(item.path().filename().string());
  return names;
}

void CheckDestination() {
  KVX_FUZZ_CHECK(NamesIn(ScratchPath(kGuard)) == std::set<std::string>{"inner"});
  KVX_FUZZ_CHECK(NamesIn(ScratchPath(kGuardInner)) == std::set<std::string>{"out"});
  for (const fs::directory_entry& item :
       fs::recursive_directory_iterator(ScratchPath(kDestination))) {
    KVX_FUZZ_CHECK(item.path().filename().string().find(kPartialMarker) == std::string::npos);
  }
}

void RunOperation(PluginHostDriver& host, uint8_t call_byte, uint8_t argument) {
  using namespace host_script;
  const int slot = (call_byte & kSlotBit) ? 1 : 0;
  switch (call_byte & kCallMask) {
    case kOpen:
      host.Open(slot, argument & 1, argument & 2);
      break;
    case kReadHeader:
      host.ReadHeader(slot, argument % 3);
      break;
    case kProcess:
      host.Process(slot, (argument & 3) % 3, argument & 4, (argument >> 3) & 3);
      break;
    case kSetProgress:
      host.SetProgress(slot, argument & 3, argument & 4, (argument >> 3) & 0xF, argument & 0x80);
      break;
    case kClose:
      host.Close(slot);
      break;
    case kClosedHandle:
      host.CallClosedHandle(argument & 3, (argument >> 2) & 3);
      break;
    case kCanHandle:
      host.CanHandle(argument & 1);
      break;
    case kHostLoop:
      host.HostLoop(slot, (argument & 3) % 3, argument & 4, (argument >> 3) & 3);
      break;
  }
}

}  // namespace

int FuzzHost(const uint8_t* data, size_t size) {
  InputReader input(data, size);
  const int operations = input.Byte() % (host_script::kMaxOperations + 1);
  uint8_t script[2 * host_script::kMaxOperations];
  for (int i = 0; i < 2 * operations; ++i) script[i] = input.Byte();
  const std::string archive = WriteScratchFile("host_input.kvx", input.rest(), input.rest_size());
  ResetScratchDirectory(kDestination);
  const std::set<std::string> scratch_before = NamesIn(ScratchRoot());

  PluginHostDriver host(archive, ScratchPath(kDestination));
  host.TakeReference();
  for (int i = 0; i < operations; ++i) RunOperation(host, script[2 * i], script[2 * i + 1]);
  host.CloseAll();
  CheckDestination();
  KVX_FUZZ_CHECK(NamesIn(ScratchRoot()) == scratch_before);
  return 0;
}

}  // namespace kvx::fuzz
