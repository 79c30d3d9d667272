/*
 * Serializes directory records and their names, either as they are or coded as data blocks, into a
 * classic or extended directory block. DirectoryData lays out fixed-size records first and then
 * the names area. AppendCoded prefixes coded data with its 32-bit size. Each builder reserves the
 * head, appends the body, and fills the head once the final size is known. It then computes the
 * CRC over the plain bytes and only afterwards enciphers the part after the head. Every size or
 * name that cannot fit its field throws WriterError before anything is returned.
 */
#include "writer/directory_block.h"

#include <cstring>

#include "crypto/qov_cipher.h"
#include "engine/container_format.h"
#include "io/little_endian.h"
#include "io/qov_crc32.h"
#include "writer/writer_error.h"

namespace kvx {

namespace {

using namespace container;

// Classic records and sizes are 32-bit fields.
constexpr uint64_t kClassicSizeLimit = uint64_t{1} << 32;
constexpr uint32_t kExtNameMaxLength = 0xFFFF;

void AppendLe32(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t bytes[4];
  StoreLe32(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

// Exactly 4 GiB (4294967296) already fails, since it does not fit 32 bits.
void CheckClassicSize(const DirectoryRecord& r, uint64_t value) {
  if (value >= kClassicSizeLimit) {
    throw WriterError("entry too large for the classic layout (4 GiB): " + r.name);
  }
}

// Records followed by the names area, as the reader finds them once decoded.
std::vector<uint8_t> DirectoryData(const std::vector<DirectoryRecord>& records, bool classic) {
  // The records area is sized before any name is appended, so records sit at offset 0 and the
  // names follow the last record.
  std::vector<uint8_t> data(records.size() * (classic ? kRawEntryBytes : kDirectoryEntryBytes));
  uint8_t* p = data.data();
  for (const DirectoryRecord& r : records) {
    if (classic) {
      // Checked before the casts below, so a size is never silently truncated.
      CheckClassicSize(r, r.unpacked_size);
      CheckClassicSize(r, r.packed_size);
      StoreLe32(p + kRawFlagsOffset, r.classic_flags);
      StoreLe32(p + kRawCrcOffset, r.crc);
      StoreLe32(p + kRawPackedSizeOffset, static_cast<uint32_t>(r.packed_size));
      StoreLe32(p + kRawUnpackedSizeOffset, static_cast<uint32_t>(r.unpacked_size));
      StoreLe32(p + kRawAttributesOffset, r.attributes);
      StoreLe64(p + kRawTimeOffset, r.filetime);
      p += kRawEntryBytes;
    } else {
      StoreLe32(p + kEntryCrcOffset, r.crc);
      StoreLe32(p + kEntryAttributesOffset, r.attributes);
      StoreLe64(p + kEntryTimeOffset, r.filetime);
      StoreLe64(p + kEntryUnpackedSizeOffset, r.unpacked_size);
      StoreLe64(p + kEntryPackedSizeOffset, r.packed_size);
      p += kDirectoryEntryBytes;
    }
  }
  for (const DirectoryRecord& r : records) {
    if (classic) {
      AppendClassicName(data, r.name);
    } else {
      // The extended prefix is u16, so names of up to 65535 bytes fit.
      if (r.name.size() > kExtNameMaxLength) throw WriterError("name too long: " + r.name);
      uint8_t length[2];
      StoreLe16(length, static_cast<uint16_t>(r.name.size()));
      data.insert(data.end(), length, length + 2);
      data.insert(data.end(), r.name.begin(), r.name.end());
    }
  }
  return data;
}

// U, then (extended) the 4 unread bytes, then the data as a sequence of blocks.
void AppendCoded(std::vector<uint8_t>& out, const std::vector<uint8_t>& data, bool extended,
                 BlockWriter& block_writer) {
  // The size word is 32-bit.
  if (data.size() >= kClassicSizeLimit) throw WriterError("directory too large");
  AppendLe32(out, static_cast<uint32_t>(data.size()));
  // The extra word in the extended layout is written as zero.
  if (extended) AppendLe32(out, 0);
  // Cut into kBlockInput pieces: 2.5 × kBlockInput bytes give three blocks, the last one
  // half-size. Empty data gives only the size word(s).
  for (size_t pos = 0; pos < data.size(); pos += BlockWriter::kBlockInput) {
    const size_t length = std::min<size_t>(BlockWriter::kBlockInput, data.size() - pos);
    const auto block = block_writer.Write(data.data() + pos, static_cast<uint32_t>(length));
    out.insert(out.end(), block.begin(), block.end());
  }
}

// Seeded afresh from the key string on every call, so each block's keystream starts at the same
// point.
void Encipher(const std::string& key, uint8_t* bytes, size_t size) {
  QovCipher cipher;
  cipher.SeedFromKey(key);
  cipher.Crypt(bytes, static_cast<int64_t>(size));
}

std::vector<uint8_t> ClassicBlock(const std::vector<DirectoryRecord>& records,
                                  const DirectorySettings& s, BlockWriter* block_writer) {
  // Zero-filled head space, written after the body so BlockSize is known.
  std::vector<uint8_t> block(kDirectoryHeadBytes);
  const auto data = DirectoryData(records, true);
  if (s.compressed) {
    AppendCoded(block, data, false, *block_writer);
  } else {
    block.insert(block.end(), data.begin(), data.end());
  }
  // VerifyWord and BlockCrc close every classic block; the reader looks at them only when
  // the flags ask for it.
  AppendLe32(block, 0);
  // The second word is the BlockCrc slot, overwritten at crc_at below.
  AppendLe32(block, 0);
  // The head stores the block size in 32 bits.
  if (block.size() >= kClassicSizeLimit) throw WriterError("directory too large");

  const uint32_t flags = (s.compressed ? kClassicFlagCompressed : 0) |
                         (s.checked ? kClassicFlagCheckCrc : 0) |
                         (s.encrypted ? kClassicFlagEncrypted : 0);
  uint8_t* head = block.data();
  StoreLe32(head + kHeadMagicOffset, s.solid ? kMagicClassicSolid : kMagicClassic);
  StoreLe32(head + kHeadBlockFlagsOffset, flags);
  StoreLe32(head + kHeadEntryCountOffset, static_cast<uint32_t>(records.size()));
  StoreLe32(head + kHeadBlockSizeOffset, static_cast<uint32_t>(block.size()));
  // The CRC is computed whether or not the checked flag is set. It covers every byte before its
  // own slot, including the finished head.
  const size_t crc_at = block.size() - kClassicBlockCrcFromEnd;
  StoreLe32(block.data() + crc_at, QovCrc32().Compute(block.data(), static_cast<uint32_t>(crc_at)));
  // Only the bytes after the head are enciphered, and after the CRC, so the reader can read the
  // flags and size before deciphering.
  if (s.encrypted) {
    Encipher(s.directory_key, block.data() + kDirectoryHeadBytes,
             block.size() - kDirectoryHeadBytes);
  }
  return block;
}

std::vector<uint8_t> ExtendedBlock(const std::vector<DirectoryRecord>& records,
                                   const DirectorySettings& s, BlockWriter* block_writer) {
  std::vector<uint8_t> block(kExtendedHeadBytes);
  const auto data = DirectoryData(records, false);
  if (s.compressed) {
    AppendCoded(block, data, true, *block_writer);
  } else {
    block.insert(block.end(), data.begin(), data.end());
  }
  // The extended head's own size limit, although BlockSize is a 64-bit field.
  if (block.size() >= kExtBlockSizeLimit) throw WriterError("directory too large");

  const uint32_t flags = (s.compressed ? kExtFlagCompressed : 0) |
                         (s.encrypted ? kExtFlagEncrypted : 0) |
                         (s.entry_blocks ? kExtFlagEntryBlocks : 0) |
                         (s.entry_encrypted ? kExtFlagEntryEncrypted : 0) |
                         (s.solid ? kExtFlagSolid : 0);
  uint8_t* head = block.data();
  StoreLe32(head + kExtMagicOffset, kMagicExtended);
  StoreLe32(head + kExtBlockFlagsOffset, flags);
  StoreLe64(head + kExtBlockSizeOffset, block.size());
  StoreLe32(head + kExtEntryCountOffset, static_cast<uint32_t>(records.size()));
  // The CRC covers the whole block with its own word as 0 (VerifyWord is 0 already).
  StoreLe32(head + kExtBlockCrcOffset,
            QovCrc32().Compute(block.data(), static_cast<uint32_t>(block.size())));
  // Enciphering starts at kExtEncryptedFrom, after the CRC has been taken over the plain bytes.
  if (s.encrypted) {
    Encipher(s.directory_key, block.data() + kExtEncryptedFrom, block.size() - kExtEncryptedFrom);
  }
  return block;
}

}  // namespace

// Long form is little-endian: a 300-byte name gets 0x2C 0x01. An empty name or one with a low
// first byte always takes two bytes, so an empty name is written as 0x00 0x00.
void AppendClassicName(std::vector<uint8_t>& out, const std::string& name) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const bool short_form = !name.empty() && name.size() <= 0xFF &&
                          bytes[0] >= kShortNameFirstCharMin;
  if (short_form) {
    out.push_back(static_cast<uint8_t>(name.size()));
  } else {
    if (name.size() > kLongNameMaxLength) throw WriterError("name too long: " + name);
    out.push_back(static_cast<uint8_t>(name.size()));
    out.push_back(static_cast<uint8_t>(name.size() >> 8));
  }
  out.insert(out.end(), bytes, bytes + name.size());
}

std::vector<uint8_t> BuildDirectoryBlock(const std::vector<DirectoryRecord>& records,
                                         const DirectorySettings& settings,
                                         BlockWriter* block_writer) {
  // The entry count is written as a 32-bit word, and this caps it below 2^31.
  if (records.size() > 0x7FFFFFFF) throw WriterError("too many entries");
  // A null block writer is accepted only when the directory is not compressed.
  if (settings.compressed && block_writer == nullptr) throw WriterError("no block writer");
  // Both kClassic and kClassicLocated produce the same classic block.
  return settings.layout == Layout::kExtended ? ExtendedBlock(records, settings, block_writer)
                                              : ClassicBlock(records, settings, block_writer);
}

}  // namespace kvx
