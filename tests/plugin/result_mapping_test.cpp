// How each way a request can end reaches the host.
#include "plugin/result_mapping.h"

#include <gtest/gtest.h>

#include "plugin/wcx_api.h"

namespace kvx::plugin {
namespace {

// One row of the table: label names the generated test, outcome is how the request ended, and
// result is the host code ProcessFileResult must return for it.
struct MappingCase {
  const char* label;
  RequestOutcome outcome;
  int result;
};

// Builds an outcome that reached its entry, whose entry status carries the given code; every other
// field keeps what a default-constructed RequestOutcome holds, so the code alone picks the
// mapping.
RequestOutcome Ended(StatusCode result) {
  RequestOutcome outcome;
  outcome.reached = true;
  outcome.entry = Status::Failed(result);
  return outcome;
}

// Sets one bool member through a pointer-to-member on a copy, so a single helper can add
// cannot_create, not_placed or stop_requested to any base outcome; With(Ended(kOk),
// &RequestOutcome::stop_requested), for example, must still give kAborted.
RequestOutcome With(RequestOutcome outcome, bool RequestOutcome::*flag) {
  outcome.*flag = true;
  return outcome;
}

class ResultMappingTest : public ::testing::TestWithParam<MappingCase> {};

TEST_P(ResultMappingTest, MapsOutcomeToHostCode) {
  EXPECT_EQ(ProcessFileResult(GetParam().outcome), GetParam().result);
}

// archive_failed_before_entry uses a default RequestOutcome, whose reached flag is never set, and
// expects kBadArchive; the last argument names each instance by its label, e.g.
// Cases/ResultMappingTest.MapsOutcomeToHostCode/crc.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResultMappingTest,
    ::testing::Values(
        MappingCase{"done", Ended(StatusCode::kOk), wcx::kSuccess},
        MappingCase{"archive_failed_before_entry", RequestOutcome(), wcx::kBadArchive},
        MappingCase{"crc", Ended(StatusCode::kCrcMismatch), wcx::kBadData},
        MappingCase{"corrupt", Ended(StatusCode::kCorrupt), wcx::kBadData},
        MappingCase{"read_error", Ended(StatusCode::kReadError), wcx::kBadData},
        MappingCase{"short_write", Ended(StatusCode::kWriteError), wcx::kWriteError},
        MappingCase{"refused_name", Ended(StatusCode::kRefusedName), wcx::kCreateError},
        MappingCase{"cancelled", Ended(StatusCode::kCancelled), wcx::kAborted},
        MappingCase{"not_creatable", With(Ended(StatusCode::kOk), &RequestOutcome::cannot_create),
                    wcx::kCreateError},
        MappingCase{"not_placed", With(Ended(StatusCode::kOk), &RequestOutcome::not_placed),
                    wcx::kWriteError},
        // The host's stop wins over the damage it cut short, and over a whole last entry.
        MappingCase{"stop_in_damage",
                    With(Ended(StatusCode::kCorrupt), &RequestOutcome::stop_requested),
                    wcx::kAborted},
        MappingCase{"stop_after_last_bytes",
                    With(Ended(StatusCode::kOk), &RequestOutcome::stop_requested),
                    wcx::kAborted}),
    [](const auto& info) { return std::string(info.param.label); });

// One open failure, whether the file began with a self-extractor block, and the host code expected
// for that pair.
struct OpenCase {
  DirectoryFailure failure;
  bool self_extractor_block;
  int result;
};

TEST(OpenResultMapping, MapsEachDirectoryFailureGroupToItsHostCode) {
  const OpenCase cases[] = {
      {DirectoryFailure::kCannotOpen, false, wcx::kOpenError},
      {DirectoryFailure::kCannotRead, true, wcx::kOpenError},
      {DirectoryFailure::kNoArchive, false, wcx::kUnknownFormat},
      // A self-extractor whose archive is missing is a damaged archive, not some other file.
      {DirectoryFailure::kNoArchive, true, wcx::kBadArchive},
      {DirectoryFailure::kDirectoryCrcMismatch, false, wcx::kBadArchive},
      {DirectoryFailure::kWrongKey, false, wcx::kBadArchive},
      {DirectoryFailure::kOutOfMemory, false, wcx::kNoMemory},
  };
  // Each directory status is built with 0 as its second argument; the failure number and the flag
  // are streamed on a mismatch so the failing row can be told apart.
  for (const OpenCase& c : cases) {
    EXPECT_EQ(OpenArchiveResult(Status::Directory(c.failure, 0), c.self_extractor_block), c.result)
        << static_cast<int>(c.failure) << " " << c.self_extractor_block;
  }
}

}  // namespace
}  // namespace kvx::plugin
