// How each way an extraction can end reaches the host.
#include "plugin/result_mapping.h"

#include <gtest/gtest.h>

#include "codec/qov_exception.h"
#include "plugin/wcx_api.h"

namespace kvx::plugin {
namespace {

using End = ExtractionOutcome::End;

struct MappingCase {
  const char* label;
  ExtractionOutcome outcome;
  int process_file;   // non-solid ProcessFile
  int close_archive;  // solid CloseArchive
};

ExtractionOutcome Make(End end, int code = 0) {
  ExtractionOutcome outcome;
  outcome.end = end;
  outcome.exception_code = code;
  return outcome;
}

ExtractionOutcome With(ExtractionOutcome outcome, bool ExtractionOutcome::*flag) {
  outcome.*flag = true;
  return outcome;
}

class ResultMappingTest : public ::testing::TestWithParam<MappingCase> {};

TEST_P(ResultMappingTest, MapsOutcomeToHostCode) {
  EXPECT_EQ(ProcessFileResult(GetParam().outcome, false), GetParam().process_file);
  EXPECT_EQ(CloseArchiveResult(GetParam().outcome), GetParam().close_archive);
}

const ExtractionOutcome kRead = Make(End::kException, QovException::kReadError);

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultMappingTest,
    ::testing::Values(
        MappingCase{"done", Make(End::kDone), 0, 0},
        MappingCase{"crc", With(Make(End::kDone), &ExtractionOutcome::crc_failed), 12, 12},
        MappingCase{"no_buffers", Make(End::kNoBuffers), 12, 12},
        MappingCase{"exe_without_archive", Make(End::kNoArchiveInExe), 14, 14},
        MappingCase{"engine_failed", Make(End::kEngineFailed), 13, 13},
        MappingCase{"not_creatable",
                    With(Make(End::kEngineFailed), &ExtractionOutcome::cannot_create), 16, 16},
        MappingCase{"read_error", kRead, 12, 13},
        MappingCase{"short_write", Make(End::kException, QovException::kWriteError), 19, 13},
        MappingCase{"stop", With(kRead, &ExtractionOutcome::stop_requested), 21, 13},
        // A failed move matters only when everything else went right.
        MappingCase{"move_failed", With(Make(End::kDone), &ExtractionOutcome::move_failed), 19,
                    19},
        MappingCase{"move_failed_after_error",
                    With(Make(End::kEngineFailed), &ExtractionOutcome::move_failed), 13, 13}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ResultMappingTest, HostStopAfterCompletedEntryIsAbort) {
  EXPECT_EQ(ProcessFileResult(Make(End::kDone), true), wcx::kAborted);
}

}  // namespace
}  // namespace kvx::plugin
