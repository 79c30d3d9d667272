// What the engine reported during one extraction, gathered by the plugin's event handler. The
// handler answers every question as an engine without a handler would, except the password
// question, which it answers "go on with the empty password" (the default key).
#pragma once

#include <set>
#include <string>

#include "engine/events.h"

namespace kvx {
class QovKVXArchive;
}

namespace kvx::plugin {

struct ExtractionLog {
  std::string current_output;         // the file being written: begun, not yet finished
  std::set<std::string> completed;    // output paths written completely
  std::set<std::string> crc_failed;   // output paths whose data failed the CRC check
  bool unsafe_name_refused = false;
  bool cannot_create = false;         // an output file or directory could not be created
  bool read_failed = false;
  bool write_failed = false;
};

// The handler installed on every engine the plugin creates; records into State().Log.
int RecordEvent(EventCode code, const std::string& text, QovKVXArchive* engine);

}  // namespace kvx::plugin
