#include "plugin/extraction_log.h"

#include "plugin/module_state.h"

namespace kvx::plugin {

namespace {
// The answer of an engine without a handler: every question takes its default course.
constexpr int kNoReply = -1;
constexpr int kGoOnWithPassword = 0;
}  // namespace

int RecordEvent(EventCode code, const std::string& text, QovKVXArchive* /*engine*/) {
  // An enciphered directory is read with the empty password, that is the format's default
  // key; a directory enciphered with another key still fails its check word.
  if (code == event::kPasswordQuestion) return kGoOnWithPassword;
  ModuleState& state = State();
  if (state.ActiveEngine == nullptr) return kNoReply;  // not extracting: nothing to record
  ExtractionLog& log = state.Log;
  switch (code) {
    case event::kExtractBegin:
      log.current_output = text;
      break;
    case event::kExtractDone:
      log.completed.insert(text);
      log.current_output.clear();
      break;
    case event::kEntryCrcBad:
      log.crc_failed.insert(text);
      break;
    case event::kUnsafeName:
      log.unsafe_name_refused = true;
      break;
    case event::kCannotCreateFile:
    case event::kCannotCreateDirectory:
      log.cannot_create = true;
      log.current_output.clear();  // nothing of ours is at that path
      break;
    case event::kReadFailed:
      log.read_failed = true;
      break;
    case event::kWriteFailed:
      log.write_failed = true;
      break;
    default:
      break;
  }
  return kNoReply;
}

}  // namespace kvx::plugin
