/*
 * Tests each decoder stage on its own: the inverse block-sorting transform, the position mask, the
 * symbol stage and the match stage. Inputs come from the reference encoder (ForwardTransform,
 * EncodeSymbols, EncodeMatchCounts, EncodeMatches) or are hand-built, and each result is checked
 * against expected bytes or an expected BlockError. The symbol and match fixtures keep their
 * models, and the match fixture its contexts, across every Decode call within one test.
 * ContextsOfAnEarlierBlockAreForgotten depends on that. Output buffers are refilled with 0xEE
 * before each decode so that bytes the decoder never wrote stand out.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/block_format.h"
#include "codec/inverse_transform.h"
#include "codec/match_stage.h"
#include "codec/position_mask.h"
#include "codec/symbol_stage.h"
#include "recording_listener.h"
#include "reference_encoder.h"
#include "support/scratch_dir.h"

namespace kvx {
namespace {

using namespace block;
using test::RecordingListener;
using test::SymbolEvent;

// Copies every char of s, embedded zero bytes included, so a std::string built with an explicit
// length keeps them.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// ---- inverse transform ----

struct TransformCase {
  // The block-sorted column handed to InverseTransform, one char per byte.
  std::string last_column;
  // Row of the sorted rotations that holds the literal stream itself; the inverse starts its walk
  // there.
  uint32_t primary_index;
  std::string literals;
};

class InverseTransformTest : public testing::TestWithParam<TransformCase> {};

// Inverts with one walk and with the lane walk (given spare room); both must agree.
std::vector<uint8_t> Invert(const std::vector<uint8_t>& last, uint32_t primary, bool lanes) {
  // A copy, because the caller's column is reused for the second walk.
  std::vector<uint8_t> in = last;  // overwritten
  std::vector<uint32_t> successors(in.size());
  // Passing nullptr as the last argument selects the single walk, so the lane walk is only
  // exercised when this spare buffer is supplied.
  std::vector<uint8_t> spare(lanes ? kMaxOutputLength : 0);
  std::vector<uint8_t> out(in.size());
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
  // on failure the test still compares whatever landed in out.
  EXPECT_EQ(InverseTransform(in.data(), static_cast<uint32_t>(in.size()), primary,
                             successors.data(), out.data(), lanes ? spare.data() : nullptr),
            BlockError::kNone);
  return out;
}

TEST_P(InverseTransformTest, RestoresTheLiteralStream) {
  const TransformCase& c = GetParam();
  // Both walks must produce the same literals for every case, so a lane-only mistake shows as a
  // mismatch tagged with the lanes flag.
  for (bool lanes : {false, true}) {
    const std::vector<uint8_t> out = Invert(Bytes(c.last_column), c.primary_index, lanes);
    EXPECT_EQ(std::string(out.begin(), out.end()), c.literals) << "lanes " << lanes;
  }
}

// Worked example: the six sorted rotations of banana are abanan, anaban, ananab, banana, nabana,
// nanaba. Their last characters give nnbaaa, and banana itself sits in row 3.
INSTANTIATE_TEST_SUITE_P(Examples, InverseTransformTest,
                         testing::Values(TransformCase{"x", 0, "x"}, TransformCase{"ba", 0, "ab"},
                                         TransformCase{"cab", 0, "abc"},
                                         // Not a sorted column: the links close a cycle before
                                         // n steps.
                                         TransformCase{"bcad", 0, "acba"},
                                         TransformCase{"abcab", 3, "bcbab"},
                                         TransformCase{"nnbaaa", 3, "banana"},
                                         TransformCase{"bbaa", 1, "abab"}));

TEST(InverseTransformTest, InvertsTheSortedRotationsOfRandomData) {
  // 3000 bytes take one walk; from 16384 on the lanes walk (the primary row may fall on one
  // of their evenly spaced starts, or between them).
  for (uint32_t seed : {3u, 4u, 5u, 6u}) {
    for (uint32_t size : {3000u, 16384u, 70001u}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " size " << size);
      // Odd seeds give text-like data with many repeats, and even seeds give random bytes, so both
      // kinds reach every size.
      const std::vector<uint8_t> literals = seed % 2 == 1 ? test::TextLikeBytes(seed, size)
                                                          : test::RandomBytes(seed, size);
      uint32_t primary = 0;
      // ForwardTransform returns the last column and sets primary to the original's row, by
      // reference.
      const std::vector<uint8_t> last = test::ForwardTransform(literals, primary);
      EXPECT_EQ(Invert(last, primary, false), literals);
      EXPECT_EQ(Invert(last, primary, true), literals);
    }
  }
}

// A column that is no block's: its links form several cycles, some through no start row, or
// a short one through the primary row. The lane walk gives what one walk gives.
TEST(InverseTransformTest, DamagedColumnsYieldWhatOneWalkYields) {
  // Well above the 16384 from which the lane walk is used, so the damaged columns reach it.
  const uint32_t size = 100000;
  // Three columns no forward transform produced: random bytes, one repeated byte, and (added
  // below) an alternating pair.
  std::vector<std::vector<uint8_t>> columns = {test::RandomBytes(8, size),
                                               std::vector<uint8_t>(size, 'z')};
  std::vector<uint8_t> two_letters(size);
  for (uint32_t i = 0; i < size; ++i) two_letters[i] = static_cast<uint8_t>('a' + i % 2);
  columns.push_back(two_letters);
  for (size_t c = 0; c < columns.size(); ++c) {
    // Primary rows at the first row, an interior row and the last row.
    for (uint32_t primary : {0u, 1234u, size - 1}) {
      SCOPED_TRACE(testing::Message() << "column " << c << " primary " << primary);
      // There are no right literals for a damaged column, so the single walk is the reference the
      // lane walk must match.
      EXPECT_EQ(Invert(columns[c], primary, true), Invert(columns[c], primary, false));
    }
  }
}

TEST(InverseTransformTest, RefusesAPrimaryIndexNotBelowN) {
  std::vector<uint8_t> in = Bytes("abc");
  std::vector<uint32_t> successors(3);
  std::vector<uint8_t> out(3);
  // A primary index of n, one past the last row, is the smallest refused value; 0xFFFFFFFF checks
  // the top of the range.
  EXPECT_EQ(InverseTransform(in.data(), 3, 3, successors.data(), out.data()),
            BlockError::kPrimaryIndexOutOfRange);
  EXPECT_EQ(InverseTransform(in.data(), 3, 0xFFFFFFFFu, successors.data(), out.data()),
            BlockError::kPrimaryIndexOutOfRange);
  // Nothing to invert: the index does not matter.
  EXPECT_EQ(InverseTransform(in.data(), 0, 7, successors.data(), out.data()), BlockError::kNone);
}

// ---- position mask ----

TEST(PositionMaskTest, FlipsEvery1023rdByteWithItsPosition) {
  // Long enough to reach both masked positions, 1023 and 2046, while every other byte keeps 0x5A.
  std::vector<uint8_t> literals(3000, 0x5A);
  ApplyPositionMask(literals.data(), static_cast<uint32_t>(literals.size()));
  for (size_t i = 0; i < literals.size(); ++i) {
    uint8_t expected = 0x5A;
    // The expected values are the position's low byte: 1023 is 0x3FF, giving 0xFF; 2046 is 0x7FE,
    // giving 0xFE.
    if (i == 1023) expected = 0x5A ^ 0xFF;
    if (i == 2046) expected = 0x5A ^ 0xFE;
    // ASSERT stops at the first wrong byte instead of reporting up to 3000.
    ASSERT_EQ(literals[i], expected) << "position " << i;  // position 0 is XORed with 0
  }
}

// ---- symbol stage ----

class SymbolStageFixture : public testing::Test {
 protected:
  // out is resized to n and refilled with 0xEE, so bytes the decoder did not write keep that
  // value.
  BlockError Decode(uint32_t flags, const std::vector<uint8_t>& stream, uint32_t n,
                    BlockProgressListener& listener) {
    out.assign(n, 0xEE);
    return DecodeSymbols(stream.data(), static_cast<uint32_t>(stream.size()), flags, *models,
                         out.data(), n, listener);
  }
  // For tests that do not check progress reports; the listener is discarded afterwards.
  BlockError Decode(uint32_t flags, const std::vector<uint8_t>& stream, uint32_t n) {
    RecordingListener listener;
    return Decode(flags, stream, n, listener);
  }

  // Held by the fixture, so every Decode in one test passes the same models object.
  std::unique_ptr<SymbolModels> models = std::make_unique<SymbolModels>();
  std::vector<uint8_t> out;
};

// Every switch and mode, with shifts that differ per field so a swapped field shows.
class SymbolFlagsTest : public SymbolStageFixture, public testing::WithParamInterface<uint32_t> {};

TEST_P(SymbolFlagsTest, RoundTripsEventsIncludingEmptyRuns) {
  const uint32_t flags = GetParam();
  // Derived from the flags so that each instantiation codes different text.
  const uint32_t seed = flags ^ 0x9E3779B9u;
  SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags << " seed " << seed);
  std::vector<SymbolEvent> events =
      test::SymbolEventsFor(flags, test::TextLikeBytes(seed, 6000));
  // Both inserted events carry negative runs, -1 and INT32_MIN, so the bottom of the range is
  // covered too.
  if (flags & kFlagRuns) {
    // An empty run still moves its byte to the front and becomes the context.
    events.insert(events.begin() + 10, SymbolEvent{'Q', -1});
    events.insert(events.begin() + 20, SymbolEvent{'Z', INT32_MIN});
  }
  // The expected output length is also the n handed to the decoder; a decode that stops short or
  // runs long fails on the ASSERT or the comparison.
  const std::vector<uint8_t> expected = test::ExpandSymbols(flags, events);
  ASSERT_EQ(Decode(flags, test::EncodeSymbols(flags, events),
                   static_cast<uint32_t>(expected.size())),
            BlockError::kNone);
  EXPECT_EQ(out, expected);
}

// Builds the two switches and the two modes, then gives each of the four shift fields its own
// value (4, 6, 3, 5).
constexpr uint32_t Flags(bool mtf, bool runs, uint32_t ms, uint32_t mr) {
  uint32_t f = (mtf ? kFlagMoveToFront : 0) | (runs ? kFlagRuns : 0);
  f = WithFlagField(f, kSymbolModeBit, ms);
  f = WithFlagField(f, kRunModeBit, mr);
  f = WithFlagField(f, kSymbolShiftBit, 4);
  f = WithFlagField(f, kRunShiftBit, 6);
  f = WithFlagField(f, kSymbolContextShiftBit, 3);
  return WithFlagField(f, kRunContextShiftBit, 5);
}

// The last two entries override one shift field with 1 after Flags has set it, so a field read
// from the wrong place disagrees.
INSTANTIATE_TEST_SUITE_P(
    Modes, SymbolFlagsTest,
    testing::Values(kFixedCoderFlags, Flags(false, false, 0, 0), Flags(true, false, 0, 0),
                    Flags(false, true, 0, 0), Flags(true, true, 2, 0), Flags(true, true, 1, 0),
                    Flags(true, true, 3, 1), Flags(true, true, 4, 2), Flags(false, true, 2, 3),
                    Flags(true, true, 0, 4), Flags(true, false, 2, 0), Flags(false, false, 3, 0),
                    WithFlagField(Flags(true, true, 2, 1), kSymbolShiftBit, 1),
                    WithFlagField(Flags(true, true, 1, 3), kRunContextShiftBit, 1)));

// Decision by decision: symbol s, then its run count.
std::vector<uint8_t> CodeSymbolsAndRuns(const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
  // Fresh tables at kProbabilityInit, with the 8-bit tree, shift 5, kCountPrefixLimit and shift 6,
  // must match the state and settings the decoder uses for kFixedCoderFlags, because these streams
  // are decoded with those flags.
  test::ReferenceRangeEncoder enc;
  std::vector<uint32_t> tree(kSymbolModelEntries, kProbabilityInit);
  std::vector<uint32_t> runs(kRunModelEntries, kProbabilityInit);
  for (const auto& [s, run] : pairs) {
    enc.EncodeTree(tree.data(), 8, 5, s);
    enc.EncodeNumber(runs.data(), kCountPrefixLimit, 6, run);
  }
  return enc.Finish();
}

// Trace: the list starts 0, 1, 2, .... Coded 0 picks byte 1, and run 0 writes it once. Byte 1
// moves to the front, so coded 0 then picks byte 0, and run 2 writes it three times: a run of r
// writes r + 1 bytes.
TEST_F(SymbolStageFixture, WithRunsCodedZeroIsTheSecondListEntry) {
  ASSERT_EQ(Decode(kFixedCoderFlags, CodeSymbolsAndRuns({{0, 0}, {0, 2}}), 4), BlockError::kNone);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 0, 0, 0}));
}

TEST_F(SymbolStageFixture, NegativeRunWritesNothingButMovesItsByteToTheFront) {
  // Coded 4 is list position 5: byte 5, with an empty run. Then coded 0 is position 1, which
  // holds 0 now that 5 went to the front.
  ASSERT_EQ(Decode(kFixedCoderFlags, CodeSymbolsAndRuns({{4, 0x80000000u}, {0, 0}}), 1),
            BlockError::kNone);
  EXPECT_EQ(out, (std::vector<uint8_t>{0}));
}

TEST_F(SymbolStageFixture, RefusesARunPastTheEnd) {
  // First case: 2 + 3 = 5 bytes into a block of 4. Second: 0x7FFFFFFF is the largest count still
  // read as non-negative (0x80000000 is an empty run above).
  EXPECT_EQ(Decode(kFixedCoderFlags, CodeSymbolsAndRuns({{0, 1}, {0, 2}}), 4),
            BlockError::kRunPastEnd);
  EXPECT_EQ(Decode(kFixedCoderFlags, CodeSymbolsAndRuns({{0, 0x7FFFFFFFu}}), 4),
            BlockError::kRunPastEnd);
}

TEST_F(SymbolStageFixture, StopsOnEmptyRunsLongAfterTheStreamEnded) {
  // Zeros decode to symbol 0 with the longest prefix: a negative run, for ever.
  EXPECT_EQ(Decode(kFixedCoderFlags, std::vector<uint8_t>(16, 0), 10),
            BlockError::kSymbolStreamOverrun);
}

TEST_F(SymbolStageFixture, ReportsEvery65536BytesOnceAndStopsWhenReleased) {
  const uint32_t flags = Flags(false, true, 0, 0);
  // pos goes 70000, 70001, 200001 (past two marks in one symbol, one report), 200011.
  const std::vector<SymbolEvent> events = {{1, 69999}, {2, 0}, {3, 129999}, {4, 9}};
  const std::vector<uint8_t> stream = test::EncodeSymbols(flags, events);
  RecordingListener listener;
  ASSERT_EQ(Decode(flags, stream, 200011, listener), BlockError::kNone);
  // The values are what the listener recorded, in order.
  EXPECT_EQ(listener.reports, (std::vector<uint64_t>{32768, 65536, 98304}));

  RecordingListener cancelling(0);
  // The same stream with a listener built with 0 stops at its first report with kBuffersReleased.
  EXPECT_EQ(Decode(flags, stream, 200011, cancelling), BlockError::kBuffersReleased);
  EXPECT_EQ(cancelling.reports.size(), 1u);
}

// ---- match stage ----

class MatchStageFixture : public testing::Test {
 protected:
  // literals are consumed in order by the decoder's literal counts; out is refilled with 0xEE
  // before each call.
  BlockError Decode(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& literals,
                    uint32_t length) {
    out.assign(length, 0xEE);
    return DecodeMatches(stream.data(), static_cast<uint32_t>(stream.size()), literals.data(),
                         static_cast<uint32_t>(literals.size()), contexts.data(), models,
                         out.data(), length);
  }
  // One entry per match context, all zero at fixture construction and not cleared between Decode
  // calls in a test.
  std::vector<int32_t> contexts = std::vector<int32_t>(kMatchContexts, 0);
  MatchModels models;
  std::vector<uint8_t> out;
};

TEST_F(MatchStageFixture, MatchOnThePreviousPositionRepeatsTheLastByte) {
  // After "aaa" the context "aa" last came before position 2, one behind pos.
  ASSERT_EQ(Decode(test::EncodeMatchCounts({3, 0}), Bytes("aaa"), 67), BlockError::kNone);
  EXPECT_EQ(out, std::vector<uint8_t>(67, 'a'));
}

TEST_F(MatchStageFixture, OverlappingMatchRepeatsAPattern) {
  // "xyxyx": context "yx" last preceded position 3, so the copy starts two back.
  ASSERT_EQ(Decode(test::EncodeMatchCounts({5, 1, 2}), Bytes("xyxyxEF"), 72), BlockError::kNone);
  std::string expected;
  for (int i = 0; i < 70; ++i) expected += (i % 2 == 0) ? 'x' : 'y';
  expected += "EF";
  EXPECT_EQ(std::string(out.begin(), out.end()), expected);
}

TEST_F(MatchStageFixture, RoundTripsGreedyMatches) {
  for (uint32_t seed : {11u, 12u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const std::vector<uint8_t> data = test::MixedSample(seed, 20000);
    const test::MatchStream m = test::EncodeMatches(data);
    // The matches must take out more than a quarter of the bytes, so the round trip really goes
    // through the match path.
    ASSERT_LT(m.literals.size(), data.size() * 3 / 4);
    ASSERT_EQ(Decode(m.coded, m.literals, static_cast<uint32_t>(data.size())), BlockError::kNone);
    EXPECT_EQ(out, data);
  }
}

struct CorruptMatchCase {
  const char* name;
  std::vector<uint32_t> counts;
  std::string literals;
  uint32_t length;
  BlockError expected;
};

class CorruptMatchTest : public MatchStageFixture,
                         public testing::WithParamInterface<CorruptMatchCase> {};

TEST_P(CorruptMatchTest, IsRefused) {
  const CorruptMatchCase& c = GetParam();
  EXPECT_EQ(Decode(test::EncodeMatchCounts(c.counts), Bytes(c.literals), c.length), c.expected);
}

// Traces: 5 literals for length 4; 0x80000000 as a literal count; 3 literals with only 2 supplied;
// 3 + 65 = 68 past 67; a huge extra; a match with no bytes before it; and "xaa", whose context
// "aa" has no earlier position. The name becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorruptMatchTest,
    testing::Values(
        CorruptMatchCase{"literals_past_length", {5}, "abcde", 4, BlockError::kLiteralCountPastEnd},
        CorruptMatchCase{"negative_literal_count", {0x80000000u}, "ab", 4,
                         BlockError::kLiteralCountPastEnd},
        CorruptMatchCase{"literals_run_out", {3}, "ab", 4, BlockError::kLiteralsExhausted},
        CorruptMatchCase{"match_past_length", {3, 1}, "aaa", 67, BlockError::kMatchPastEnd},
        CorruptMatchCase{"match_huge", {3, 0xFFFFFFF0u}, "aaa", 100, BlockError::kMatchPastEnd},
        CorruptMatchCase{"unwritten_context", {0, 0}, "", 64,
                         BlockError::kMatchReferenceOutOfRange},
        CorruptMatchCase{"context_never_seen", {3, 0}, "xaa", 67,
                         BlockError::kMatchReferenceOutOfRange}),
    [](const testing::TestParamInfo<CorruptMatchCase>& info) { return info.param.name; });

TEST_F(MatchStageFixture, ContextsOfAnEarlierBlockAreForgotten) {
  // Leaves entries in the fixture's contexts vector, which the second call below receives
  // unchanged.
  ASSERT_EQ(Decode(test::EncodeMatchCounts({3, 0}), Bytes("xaa"), 3), BlockError::kNone);
  // The context "aa" was written by the block before: this block must not follow it.
  EXPECT_EQ(Decode(test::EncodeMatchCounts({0, 0}), {}, 64),
            BlockError::kMatchReferenceOutOfRange);
}

}  // namespace
}  // namespace kvx
