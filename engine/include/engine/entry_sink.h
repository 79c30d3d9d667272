// How extracted entries leave the engine. One walk over the directory hands each requested
// entry, by index, to a sink the caller chose: Begin says where its bytes go (or that it is
// skipped), End receives what happened to it. The engine itself creates no files here.
#pragma once

#include <cstdint>

#include "engine/directory_entry.h"
#include "engine/status.h"
#include "io/output_file.h"
#include "io/qov_stream.h"

namespace kvx {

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
  Status failure;

  static EntryStart Decode(QovStream* output) { return {Action::kDecode, output, {}}; }
  static EntryStart Skip() { return {Action::kSkip, nullptr, {}}; }
  static EntryStart Stop() { return {Action::kStop, nullptr, {}}; }
  static EntryStart Fail(Status failure) { return {Action::kFail, nullptr, failure}; }
};

// What an entry's outcome leaves wrong with its output file.
inline OutputDamage OutputDamageOf(const Status& outcome) {
  if (outcome.ok()) return OutputDamage::kNone;
  return outcome.code == StatusCode::kCrcMismatch ? OutputDamage::kChecksum
                                                  : OutputDamage::kIncomplete;
}

class EntrySink {
 public:
  // Directory entries come here too; they carry no data, so decoding one only ends it.
  virtual EntryStart Begin(int index, const DirectoryEntry& entry) = 0;
  // False ends the walk after this entry.
  virtual bool End(int index, const Status& outcome) = 0;

 protected:
  ~EntrySink() = default;
};

}  // namespace kvx
