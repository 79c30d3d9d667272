// The tool's commands. Each reports its own messages and returns an Outcome; main turns the
// outcome into the exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/archive_session.h"
#include "cli/outcome.h"

namespace kvx::cli {

struct ListOptions {
  SessionOptions session;
  bool json = false;
};

enum class ExistingFiles { kRefuse, kOverwrite, kSkip };

struct ExtractOptions {
  SessionOptions session;
  std::string output_directory = ".";
  ExistingFiles existing = ExistingFiles::kRefuse;
  bool flat = false;
  std::vector<std::string> names;  // stored names or patterns; empty: every entry
  bool salvage = false;            // recover what damaged entries still hold
  std::string report;              // with salvage: where the JSON report goes
};

struct TestOptions {
  SessionOptions session;
  bool salvage = false;  // forecast what salvage would recover, writing nothing
  std::string report;
};

enum class PackLayout { kClassic, kLocated, kExtended };

struct PackOptions {
  std::string archive;
  std::vector<std::string> inputs;  // files and directories
  bool solid = false;
  PackLayout layout = PackLayout::kClassic;
  bool encrypt = false;
  std::string password;  // empty: the format's default key
  std::string sfx_stub;
  bool overwrite = false;     // replace an existing archive
  bool follow_links = false;  // store what symbolic links below the inputs point to
  bool store = false;
  int threads = 1;  // blocks encoded at once
  bool quiet = false;
  std::string charset;  // stored names' charset; empty: CP932 where it round-trips, else UTF-8
};

struct MountCommandOptions {
  SessionOptions session;  // its archive: the one archive file, or the one folder given
  std::vector<std::string> archives;  // every archive file or folder given
  std::string mountpoint;
  bool foreground = false;
  bool debug = false;
  uint64_t memory_mib = 64;  // decoders and cached blocks together
  int64_t uid = -1;          // -1: the user who mounts
  int64_t gid = -1;
  uint32_t umask = 022;
};

Outcome RunList(const ListOptions& options);
Outcome RunExtract(const ExtractOptions& options);
Outcome RunTest(const TestOptions& options);
Outcome RunPack(const PackOptions& options);
// Only where the tool was built with FUSE (native Linux).
Outcome RunMount(const MountCommandOptions& options);
Outcome RunUnmount(const std::string& mountpoint);

// False where the tool was built without the writer (the Windows builds).
bool PackAvailable();

}  // namespace kvx::cli
