/*
 * Builds little-endian integers and length-prefixed strings on the stream's own Read and Write.
 * The fixed-size readers start from zeroed bytes, so the bytes a short Read does not fill come
 * back as zeros. The string readers return an empty string on any short read, which looks the same
 * as a stored length of zero.
 */
#include "io/qov_stream.h"

#include <algorithm>

#include "io/little_endian.h"

namespace kvx {

namespace {

// A stored length is untrusted: strings are read in pieces of at most this size, so memory
// grows only with the bytes that actually arrive.
constexpr uint32_t kStringPiece = 1u << 20;

}  // namespace

uint8_t QovStream::ReadUInt8() {
  uint8_t value = 0;
  Read(&value, 1);
  return value;
}

uint32_t QovStream::WriteUInt8(uint8_t value) { return Write(&value, 1); }

uint16_t QovStream::ReadUInt16() {
  uint8_t bytes[2] = {};
  Read(bytes, 2);
  return LoadLe16(bytes);
}

uint32_t QovStream::WriteUInt16(uint16_t value) {
  uint8_t bytes[2];
  StoreLe16(bytes, value);
  return Write(bytes, 2);
}

uint32_t QovStream::ReadUInt32() {
  uint8_t bytes[4] = {};
  Read(bytes, 4);
  return LoadLe32(bytes);
}

uint32_t QovStream::WriteUInt32(uint32_t value) {
  uint8_t bytes[4];
  StoreLe32(bytes, value);
  return Write(bytes, 4);
}

int32_t QovStream::ReadInt32() { return static_cast<int32_t>(ReadUInt32()); }

uint32_t QovStream::WriteInt32(int32_t value) { return WriteUInt32(static_cast<uint32_t>(value)); }

int32_t QovStream::ReadLong() { return static_cast<int32_t>(ReadUInt32()); }

uint32_t QovStream::WriteLong(int32_t value) { return WriteUInt32(static_cast<uint32_t>(value)); }

// The length is four little-endian bytes; a missing length and a short body both give an empty
// string.
std::string QovStream::ReadString32() {
  uint8_t length[4];
  if (Read(length, 4) != 4) return {};
  uint32_t remaining = LoadLe32(length);
  std::string text;
  while (remaining > 0) {
    uint32_t piece = std::min(remaining, kStringPiece);
    size_t at = text.size();
    // The string grows one piece at a time: a stored length of 3 MiB is read as three pieces of 1
    // MiB, and a stream that ends after 100 bytes stops at the first piece with only 1 MiB
    // allocated.
    text.resize(at + piece);
    if (Read(text.data() + at, piece) != piece) return {};
    remaining -= piece;
  }
  return text;
}

uint32_t QovStream::WriteString32(const std::string& text) {
  uint32_t length = static_cast<uint32_t>(text.size());
  WriteUInt32(length);
  // The count returned is the text's only, without the four bytes of the length field.
  return Write(text.data(), length);
}

std::string QovStream::ReadString16() {
  uint8_t length[2];
  if (Read(length, 2) != 2) return {};
  // A 16-bit length is at most 65535 bytes, so the whole string is allocated at once.
  std::string text(LoadLe16(length), '\0');
  if (Read(text.data(), static_cast<uint32_t>(text.size())) != text.size()) return {};
  return text;
}

uint32_t QovStream::WriteString16(const std::string& text) {
  // The length field holds the size modulo 65536, and only that many bytes follow.
  uint16_t length = static_cast<uint16_t>(text.size());
  WriteUInt16(length);
  return Write(text.data(), length);
}

}  // namespace kvx
