// Output files, created the same careful way for every frontend. An entry is written to a
// temporary file in its target's own directory and moved over the target only when it ends,
// as the caller's policy says; directories that come from stored names are created one
// component at a time and never entered through a link this run did not make.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "io/qov_stream.h"
#include "platform/file_system.h"

namespace kvx {

// Failures of the output component's own, besides the system's codes.
inline constexpr int kErrorLinkRefused = -1;   // a directory from a stored name is a link
inline constexpr int kErrorFileInTheWay = -2;  // a file where a directory must go
// The words for error(): the system's text, or one of the two above.
std::string OutputErrorText(int error);

// What is wrong with an entry's output when it ends.
enum class OutputDamage : uint8_t {
  kNone,
  kChecksum,    // complete, but the CRC-32 differs from the directory's
  kIncomplete,  // cut short: a read, decode or write failure, or a stop
};

// What becomes of an output file when its entry ends. Callers spell every field by name
// (`{.replace_existing = true, ...}`), so each choice shows where it is made.
struct OutputPolicy {
  bool replace_existing = true;        // false: an existing target stays and the output goes
  bool replace_only_when_sound = false;  // replace an existing target only with undamaged output
  bool keep_checksum_failures = true;  // a complete file that failed its CRC still lands
  bool keep_incomplete = false;        // a file cut short still lands
};

// Where one output file ended up.
enum class OutputPlacement : uint8_t {
  kPlaced,        // the target now holds the entry's data
  kKeptExisting,  // the policy kept the existing target; the output was dropped
  kDropped,       // damaged output the policy does not keep; the target is untouched
  kFailed,        // the move over the target failed; error() tells why
};

// The one place that creates output directories, for the tool, the engine's file sink and
// the plugin alike. The output directory itself (the root) is the caller's choice: it is made
// as it is named, links on its way included. What lies below it comes from stored names and
// is never entered through a link this run did not make. Either separator separates; a
// UTF-16 root goes through the system's wide calls (on Windows past MAX_PATH).
template <typename Path>
class BasicOutputTree {
 public:
  explicit BasicOutputTree(Path root) : root_(std::move(root)) {}

  // The tree of a target whose last `named` components come from a stored name: the root is
  // what precedes them, and *relative gets them. All of a target with no more components.
  static BasicOutputTree Above(const Path& target, size_t named, Path* relative);

  // Creates the root and its missing parents; true when it is a directory afterwards (also
  // when another process made it meanwhile). An empty root is the current directory.
  bool MakeRoot();
  // Creates every missing directory of `relative` below the root, in order from the top.
  // Refuses (false, error() set) a component that is a link or reparse point unless this
  // run created it, and a component where a file is in the way.
  bool MakeDirectories(const Path& relative);
  int error() const { return error_; }

 private:
  Path root_;
  std::set<Path> created_;  // full paths of the directories this run created
  int error_ = 0;
};

using OutputTree = BasicOutputTree<std::string>;
using WideOutputTree = BasicOutputTree<std::u16string>;
extern template class BasicOutputTree<std::string>;
extern template class BasicOutputTree<std::u16string>;

// The components of a path split at either separator, empty ones kept; an 8-bit path is
// split the Shift_JIS-aware way (SplitPath).
std::vector<std::string> PathComponents(const std::string& path);
std::vector<std::u16string> PathComponents(const std::u16string& path);

// One output file: a QovStream on its temporary file until Finish or Discard.
class OutputFile : public QovStream {
 public:
  OutputFile() = default;
  ~OutputFile() override;  // discards an unfinished temporary file
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file beside `target`, where Finish moves it. False with error()
  // set. A UTF-16 target goes through the system's wide calls (on Windows past MAX_PATH).
  bool Create(const std::string& target);
  bool Create(const std::u16string& target);

  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void* buffer, uint32_t count) override;  // error() set on a short write
  int Seek(uint64_t) override { return 0; }
  uint64_t Tell() override { return written_; }

  // Sets the last-write time, closes, moves the file over the target as the policy says
  // for its damage, then sets the attributes (after the close, so read-only cannot block
  // the time). Anything not placed is deleted.
  OutputPlacement Finish(uint64_t filetime, uint32_t attributes, OutputDamage damage,
                         const OutputPolicy& policy);
  void Discard();  // closes and deletes the temporary file

  int error() const { return error_; }  // the system's code of the last failure
  int LastError() const override { return error_; }

 private:
  // The target and its temporary file, named in the form the caller gave.
  template <typename Path>
  struct Names {
    Path target;
    Path temporary;  // empty once moved or deleted
  };
  template <typename Path>
  bool CreateBeside(const Path& target, Names<Path>* names);
  template <typename Path>
  OutputPlacement Place(Names<Path>* names, uint64_t filetime, uint32_t attributes,
                        OutputDamage damage, const OutputPolicy& policy);
  template <typename Path>
  void DeleteTemporary(Names<Path>* names);

  platform::FileHandle handle_ = platform::kInvalidFile;
  Names<std::string> narrow_;
  Names<std::u16string> wide_;
  uint64_t written_ = 0;
  int error_ = 0;
};

}  // namespace kvx
