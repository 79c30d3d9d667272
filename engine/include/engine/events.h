// Engine events: a 32-bit code and a text, answered by the owner's handler (-1 without one).
#pragma once

#include <cstdint>
#include <string>

namespace kvx {

class QovKVXArchive;

using EventCode = uint32_t;

// Called with the code, the text and the engine; the engine's EventContext() gives back the
// context pointer installed with the handler.
using EventHandler = int (*)(EventCode code, const std::string& text, QovKVXArchive* engine);

namespace event {
inline constexpr EventCode kExtractBegin = 0x040A0800;        // text: output path
inline constexpr EventCode kExtractDone = 0x040B0800;         // text: output path
inline constexpr EventCode kPasswordQuestion = 0x04240400;    // 0: go on with Password
inline constexpr EventCode kSolidEntryAlone = 0x08840400;     // one solid entry asked for alone
inline constexpr EventCode kReadFailed = 0x0C180400;          // extract-all ended on a read error
inline constexpr EventCode kWriteFailed = 0x0C1C0800;         // extract-all ended on a write error
inline constexpr EventCode kDirectoryCrcBad = 0x0C200400;     // 0: go on
inline constexpr EventCode kEntryCrcBad = 0x0C200800;         // text: output path
inline constexpr EventCode kWrongPassword = 0x0C240400;       // VerifyWord not 0; 0: go on
inline constexpr EventCode kCannotCreateDirectory = 0x0C280C00;  // text: directory path
inline constexpr EventCode kUnknownHead = 0x0C800400;         // 0: read as classic head
inline constexpr EventCode kOutputExists = 0x100C0800;        // 0 normal+overwrite, 1 skip, 3 stop
// Added by this engine: a stored name that would land outside the output directory was
// refused; text: the stored name.
inline constexpr EventCode kUnsafeName = 0x0C300800;
// Added by this engine: an output file could not be created; text: output path.
inline constexpr EventCode kCannotCreateFile = 0x0C2C0800;
}  // namespace event

// Replies to kOutputExists.
inline constexpr int kReplyNormalizeAndOverwrite = 0;
inline constexpr int kReplySkip = 1;
inline constexpr int kReplyStop = 3;

}  // namespace kvx
