// The typed and string operations every stream inherits: byte order, one call each, and the
// rules for short reads and over-long strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/qov_memory_stream.h"

namespace kvx {
namespace {

// Counts the Read and Write calls the inherited operations make.
class CountingStream : public QovMemoryStream {
 public:
  uint32_t Read(void* buffer, uint32_t count) override {
    ++reads;
    return QovMemoryStream::Read(buffer, count);
  }
  uint32_t Write(const void* buffer, uint32_t count) override {
    ++writes;
    return QovMemoryStream::Write(buffer, count);
  }
  int reads = 0;
  int writes = 0;
};

// Both the write half and the read half must come to exactly six calls. That shows each typed
// value goes through one Write or one Read of its full width, not one call per byte.
TEST(TypedStream, ValuesAreLittleEndianWithOneCallEach) {
  // The block holds 19 bytes, which is 1 + 2 + 4 + 4 + 4 + 4. The last write fills it exactly, and
  // IsEnd reports 1 once all six values are read back.
  std::vector<uint8_t> block(19);
  CountingStream stream;
  stream.Attach(block.data(), static_cast<uint32_t>(block.size()));
  EXPECT_EQ(stream.WriteUInt8(0x81), 1u);
  EXPECT_EQ(stream.WriteUInt16(0x1234), 2u);
  EXPECT_EQ(stream.WriteUInt32(0xA1B2C3D4), 4u);
  // -2 is stored in two's complement, low byte first, as FE FF FF FF (bytes 7 to 10 of the
  // expected block).
  EXPECT_EQ(stream.WriteInt32(-2), 4u);
  EXPECT_EQ(stream.WriteLong(0x01020304), 4u);
  EXPECT_EQ(stream.WriteUInt32(7), 4u);
  EXPECT_EQ(stream.writes, 6);
  EXPECT_EQ(block, (std::vector<uint8_t>{0x81, 0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 0xFE, 0xFF, 0xFF, 0xFF,
                                         0x04, 0x03, 0x02, 0x01, 7, 0, 0, 0}));

  // A successful Seek returns 1.
  ASSERT_EQ(stream.Seek(0), 1);
  EXPECT_EQ(stream.ReadUInt8(), 0x81);
  EXPECT_EQ(stream.ReadUInt16(), 0x1234);
  EXPECT_EQ(stream.ReadUInt32(), 0xA1B2C3D4u);
  EXPECT_EQ(stream.ReadInt32(), -2);
  EXPECT_EQ(stream.ReadLong(), 0x01020304);
  EXPECT_EQ(stream.ReadUInt32(), 7u);
  EXPECT_EQ(stream.reads, 6);
  EXPECT_EQ(stream.IsEnd(), 1);
}

TEST(TypedStream, TypedWriteReportsAShortWrite) {
  uint8_t block[3] = {};
  QovMemoryStream stream;
  stream.Attach(block, 3);
  // Only 3 of the 4 bytes fit, and the count actually written comes back. The bytes that land are
  // the low-order ones, in order 0x44, 0x33, 0x22, so block[2] holds 0x22.
  EXPECT_EQ(stream.WriteUInt32(0x11223344), 3u);
  EXPECT_EQ(block[2], 0x22);
}

TEST(StringStream, RoundTripsBothLengthForms) {
  std::vector<uint8_t> block(64);
  QovMemoryStream stream;
  stream.Attach(block.data(), static_cast<uint32_t>(block.size()));
  // The returned count is the body length alone (7). The 4-byte length prefix is not included.
  EXPECT_EQ(stream.WriteString32("archive"), 7u);
  // The literal is six characters, "name", a backslash and "x", so its 2-byte length prefix holds
  // 6.
  EXPECT_EQ(stream.WriteString16("name\\x"), 6u);
  EXPECT_EQ(stream.WriteString32(""), 0u);
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 6), (std::vector<uint8_t>{7, 0, 0, 0, 'a', 'r'}));
  // The second string's 16-bit length starts at offset 11, right after 4 + 7 bytes of the first
  // string.
  EXPECT_EQ(block[11], 6);
  EXPECT_EQ(block[12], 0);
  ASSERT_EQ(stream.Seek(0), 1);
  EXPECT_EQ(stream.ReadString32(), "archive");
  EXPECT_EQ(stream.ReadString16(), "name\\x");
  EXPECT_EQ(stream.ReadString32(), "");
  EXPECT_EQ(stream.Tell(), 4u + 7 + 2 + 6 + 4);
}

TEST(StringStream, String16KeepsTheLengthModulo65536) {
  const std::string text(70000, 'q');
  std::vector<uint8_t> block(80000, 0xEE);
  QovMemoryStream stream;
  stream.Attach(block.data(), static_cast<uint32_t>(block.size()));
  // 70000 mod 65536 is 4464, so only 4464 body bytes are written, and that count is what is
  // returned.
  EXPECT_EQ(stream.WriteString16(text), 4464u);
  EXPECT_EQ(stream.Tell(), 2u + 4464);
  EXPECT_EQ(block[0] | block[1] << 8, 4464);
  EXPECT_EQ(block[2 + 4463], 'q');
  // The 0xEE fill just past the cut-off body shows no more of the text was written.
  EXPECT_EQ(block[2 + 4464], 0xEE);
}

struct ShortCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool wide_length;
};

class ShortStringTest : public ::testing::TestWithParam<ShortCase> {};

// Each case has too few bytes for the length field or for the body the length announces. The read
// then gives "" rather than a partial string.
TEST_P(ShortStringTest, GivesAnEmptyString) {
  std::vector<uint8_t> bytes = GetParam().bytes;
  QovMemoryStream stream;
  stream.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(GetParam().wide_length ? stream.ReadString32() : stream.ReadString16(), "");
}

// The last case stores the length 0x00100001, which is 1 MiB plus one byte, followed by only one
// body byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortStringTest,
    ::testing::Values(ShortCase{"TwoBytesForLength32", {5, 0}, true},
                      ShortCase{"OneByteForLength16", {5}, false},
                      ShortCase{"BodyShorterThanLength32", {4, 0, 0, 0, 'a', 'b', 'c'}, true},
                      ShortCase{"BodyShorterThanLength16", {4, 0, 'a', 'b', 'c'}, false},
                      // A huge stored length must not be trusted with an allocation.
                      ShortCase{"HugeLength32", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}, true},
                      ShortCase{"LengthJustOverOnePiece", {0x01, 0x00, 0x10, 0x00, 'a'}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StringStream, LongStringAcrossSeveralPiecesArrivesWhole) {
  // Longer than the piece size used when reading untrusted lengths.
  const uint32_t length = (3u << 20) + 5;
  std::vector<uint8_t> block(4 + length);
  // Only the three low bytes are set, because the length is below 2^24. Byte 3 stays zero from the
  // vector's initialisation.
  block[0] = static_cast<uint8_t>(length);
  block[1] = static_cast<uint8_t>(length >> 8);
  block[2] = static_cast<uint8_t>(length >> 16);
  // Multiplying by 7 and truncating to a byte gives a changing pattern, so a piece placed at the
  // wrong offset would show up in the comparison.
  for (uint32_t i = 0; i < length; ++i) block[4 + i] = static_cast<uint8_t>(i * 7);
  QovMemoryStream stream;
  stream.Attach(block.data(), static_cast<uint32_t>(block.size()));
  std::string text = stream.ReadString32();
  ASSERT_EQ(text.size(), length);
  EXPECT_EQ(std::string(block.begin() + 4, block.end()), text);
  EXPECT_EQ(stream.IsEnd(), 1);
}

}  // namespace
}  // namespace kvx
