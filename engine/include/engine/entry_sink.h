// How extracted entries leave the engine. One walk over the directory hands each requested
// entry, by index, to a sink the caller chose: Begin says where its bytes go (or that it is
// skipped), End receives what happened to it. The engine itself creates no files here.
#pragma once

#include <cstdint>

#include "codec/block_error.h"
#include "engine/directory_entry.h"
#include "io/qov_stream.h"

namespace kvx {

enum class EntryResult : uint8_t {
  kOk,
  kCrcMismatch,  // every byte written; the CRC-32 differs from the directory's
  kCorrupt,      // the stored data do not decode; EntryOutcome::reason says why
  kReadError,    // the archive could not be read
  kWriteError,   // the output took fewer bytes than given; system_error says why
  kRefusedName,  // the sink refused the entry's stored name
  kCancelled,    // the progress report said stop
};

struct EntryOutcome {
  EntryResult result = EntryResult::kOk;
  BlockError reason = BlockError::kNone;  // kCorrupt only
  int system_error = 0;  // kWriteError: the system's code when the sink knows it, else 0

  bool ok() const { return result == EntryResult::kOk; }
  static EntryOutcome Failed(EntryResult result, int system_error = 0) {
    EntryOutcome outcome;
    outcome.result = result;
    outcome.system_error = system_error;
    return outcome;
  }
};

// Begin's answer for one entry.
struct EntryStart {
  enum class Action : uint8_t {
    kDecode,  // decode into output (null: decode, check and drop the bytes)
    kSkip,    // pass over the entry; End is not called
    kFail,    // the entry ends before decoding with `failure`; End is called with it
    kStop,    // end the walk here
  };
  Action action = Action::kDecode;
  QovStream* output = nullptr;
  EntryOutcome failure;

  static EntryStart Decode(QovStream* output) { return {Action::kDecode, output, {}}; }
  static EntryStart Skip() { return {Action::kSkip, nullptr, {}}; }
  static EntryStart Stop() { return {Action::kStop, nullptr, {}}; }
  static EntryStart Fail(EntryOutcome failure) { return {Action::kFail, nullptr, failure}; }
};

class EntrySink {
 public:
  // Directory entries come here too; they carry no data, so decoding one only ends it.
  virtual EntryStart Begin(int index, const DirectoryEntry& entry) = 0;
  // False ends the walk after this entry.
  virtual bool End(int index, const EntryOutcome& outcome) = 0;

 protected:
  ~EntrySink() = default;
};

}  // namespace kvx
