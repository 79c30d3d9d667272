// What a command achieved; main turns it into the exit status.
#pragma once

namespace kvx::cli {

enum class Outcome {
  kSuccess,          // everything asked for was done
  kEntryFailed,      // some entry failed: CRC mismatch, corrupt data, refused name, write error
  kUsageError,       // the command line is wrong
  kArchiveUnusable,  // the archive cannot be opened or is not a KVX archive
  kPasswordRefused,  // a password option gave none; mount: the password is missing or wrong
  kMountFailed,      // mount: the mount point could not be mounted on; unmount: not unmounted
};

}  // namespace kvx::cli
