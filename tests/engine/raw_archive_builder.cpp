/*
 * Assembles KVX archive bytes directly for tests. Entry data go into a data area: raw, as stored
 * blocks, or as one solid stored-block stream, each optionally ciphered. A classic or extended
 * directory block is built over that area with its CRC and optional cipher, and BuildArchive joins
 * the two in the order the layout asks for. StoreEntries runs first because both directory
 * builders read the per-entry packed sizes it returns. An SFX stub and a 24-byte KVXS block can go
 * in front; offsets inside the archive do not count that prefix, and SfxPrefixBytes reports its
 * size.
 */
#include "raw_archive_builder.h"

#include <algorithm>

#include "codec/block_format.h"
#include "crypto/qov_cipher.h"
#include "engine/container_format.h"
#include "io/little_endian.h"
#include "io/qov_crc32.h"

namespace kvx::test {

namespace c = container;

namespace {

void Append32(Bytes& out, uint32_t v) {
  uint8_t b[4];
  StoreLe32(b, v);
  out.insert(out.end(), b, b + 4);
}

void Append64(Bytes& out, uint64_t v) {
  Append32(out, static_cast<uint32_t>(v));
  Append32(out, static_cast<uint32_t>(v >> 32));
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Data as stored blocks of at most `block_bytes` each.
Bytes StoredBlocks(const Bytes& data, uint32_t block_bytes) {
  Bytes out;
  // Each block is an 8-byte head (stored magic, payload length) followed by up to block_bytes of
  // data. With block_bytes 5, 12 bytes become blocks of 5, 5 and 2, which is 36 bytes in all.
  // Empty data yields no blocks.
  for (size_t at = 0; at < data.size(); at += block_bytes) {
    const size_t n = std::min<size_t>(block_bytes, data.size() - at);
    Append32(out, block::kMagicStored);
    Append32(out, static_cast<uint32_t>(n));
    out.insert(out.end(), data.begin() + at, data.begin() + at + n);
  }
  return out;
}

// A fresh cipher is seeded on every call, so each call's keystream starts over at the first byte
// it covers. The salvage test's MapBlocks deciphers each stream the same way.
void Encrypt(const std::string& key, uint8_t* bytes, size_t size) {
  QovCipher cipher;
  cipher.SeedFromKey(key);
  cipher.Crypt(bytes, static_cast<int64_t>(size));
}

// The data area and, per entry, the size the directory records as packed. Without solid this is
// the stored byte count; with solid it is the raw data size, and 0 for directories.
struct StoredData {
  Bytes area;                   // the data area
  std::vector<uint64_t> packed;  // per entry
};

StoredData StoreEntries(const std::vector<TestEntry>& entries, const RawOptions& o) {
  StoredData out;
  // Solid: the data of all non-directory entries are joined into one stream, cut into stored
  // blocks, and ciphered as a whole with the bare key when asked.
  if (o.solid) {
    Bytes all;
    for (const TestEntry& e : entries) {
      if (!e.directory) Append(all, e.data);
      out.packed.push_back(e.directory ? 0 : e.data.size());
    }
    out.area = StoredBlocks(all, o.block_bytes);
    if (o.encrypt_entries) Encrypt(o.key, out.area.data(), out.area.size());
    return out;
  }
  for (const TestEntry& e : entries) {
    // Precedence: directories store nothing, explicit stored bytes are used as given, stored
    // blocks come next when asked, and raw data otherwise.
    Bytes stored = e.directory        ? Bytes()
                   : !e.stored.empty() ? e.stored
                   : o.blocks          ? StoredBlocks(e.data, o.block_bytes)
                                       : e.data;
    // Each entry is seeded with the key plus its name. Ciphering keeps the size, so the packed
    // size recorded next is the stored size.
    if (o.encrypt_entries) Encrypt(o.key + e.name, stored.data(), stored.size());
    out.packed.push_back(stored.size());
    Append(out.area, stored);
  }
  return out;
}

// XORing a nonzero constant always changes the value, so a bad_crc entry carries a CRC that never
// matches its data.
uint32_t EntryCrc(const TestEntry& e) { return Crc32Of(e.data) ^ (e.bad_crc ? 0x5A5A5A5Au : 0); }

Bytes ClassicDirectoryData(const std::vector<TestEntry>& entries, const StoredData& stored,
                           const RawOptions& o) {
  Bytes records;
  Bytes names;
  const uint32_t flags = ((o.blocks || o.solid) ? c::kEntryFlagBlocks : 0) |
                         (o.checksummed ? c::kEntryFlagChecksum : 0) |
                         (o.encrypt_entries ? c::kEntryFlagEncrypted : 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    const TestEntry& e = entries[i];
    // Each record is 32 bytes: the shared flags, the CRC, a zero word, packed and unpacked sizes
    // cut to 32 bits, attributes with 0x10 set for directories, and the 64-bit time. All names
    // follow all records, in entry order.
    Append32(records, flags);
    Append32(records, EntryCrc(e));
    Append32(records, 0);
    Append32(records, static_cast<uint32_t>(stored.packed[i]));
    Append32(records, static_cast<uint32_t>(e.data.size()));
    Append32(records, e.attributes | (e.directory ? 0x10u : 0u));
    Append64(records, e.time);
    Append(names, ClassicName(e.name));
  }
  Append(records, names);
  return records;
}

Bytes ExtendedDirectoryData(const std::vector<TestEntry>& entries, const StoredData& stored) {
  Bytes records;
  Bytes names;
  // Records are 32 bytes here too, with 64-bit sizes and unpacked before packed. Every name gets a
  // two-byte little-endian length, with no short form.
  for (size_t i = 0; i < entries.size(); ++i) {
    const TestEntry& e = entries[i];
    Append32(records, EntryCrc(e));
    Append32(records, e.attributes | (e.directory ? 0x10u : 0u));
    Append64(records, e.time);
    Append64(records, e.data.size());
    Append64(records, stored.packed[i]);
    names.push_back(static_cast<uint8_t>(e.name.size()));
    names.push_back(static_cast<uint8_t>(e.name.size() >> 8));
    names.insert(names.end(), e.name.begin(), e.name.end());
  }
  Append(records, names);
  return records;
}

std::string DirectoryKey(const RawOptions& o) { return o.key + std::string(c::kDirectoryKeySuffix); }

Bytes ClassicBlock(const std::vector<TestEntry>& entries, const StoredData& stored,
                   const RawOptions& o) {
  const Bytes directory = ClassicDirectoryData(entries, stored, o);
  Bytes data;
  // A compressed directory is its raw size followed by 64-byte stored blocks. For example, a
  // 100-byte directory becomes 4 + (8+64) + (8+36) = 120 bytes.
  if (o.compress_directory) {
    Append32(data, static_cast<uint32_t>(directory.size()));
    Append(data, StoredBlocks(directory, 64));
  } else {
    data = directory;
  }
  Append32(data, o.verify_word);
  Append32(data, 0);  // BlockCrc, filled below
  Bytes block;
  Append32(block, o.solid ? c::kMagicClassicSolid : c::kMagicClassic);
  Append32(block, (o.compress_directory ? c::kClassicFlagCompressed : 0) |
                      (o.check_directory_crc ? c::kClassicFlagCheckCrc : 0) |
                      (o.encrypt_directory ? c::kClassicFlagEncrypted : 0));
  Append32(block, static_cast<uint32_t>(entries.size()));
  Append32(block, static_cast<uint32_t>(c::kDirectoryHeadBytes + data.size()));
  // The byte is replaced before the CRC is taken, so the CRC still matches the altered head.
  if (o.head_kind) block[c::kMagicKindOffset] = o.head_kind;
  QovCrc32 crc32;
  // The CRC covers the 16-byte head and the data up to, but not including, its own slot. It is
  // computed over plaintext before any cipher. corrupt_directory_crc flips only its lowest bit.
  uint32_t crc = crc32.Update(block.data(), static_cast<uint32_t>(block.size()), 0);
  crc = crc32.Update(data.data(), static_cast<uint32_t>(data.size() - 4), crc);
  StoreLe32(data.data() + data.size() - 4, crc ^ (o.corrupt_directory_crc ? 1u : 0u));
  // Only the data part is ciphered; the head stays plain.
  if (o.encrypt_directory) Encrypt(DirectoryKey(o), data.data(), data.size());
  Append(block, data);
  return block;
}

Bytes ExtendedBlock(const std::vector<TestEntry>& entries, const StoredData& stored,
                    const RawOptions& o) {
  const Bytes directory = ExtendedDirectoryData(entries, stored);
  Bytes data;
  if (o.compress_directory) {
    Append32(data, static_cast<uint32_t>(directory.size()));
    Append32(data, 0);
    Append(data, StoredBlocks(directory, 64));
  } else {
    data = directory;
  }
  Bytes block;
  Append32(block, c::kMagicExtended);
  Append32(block, (o.compress_directory ? c::kExtFlagCompressed : 0) |
                      (o.encrypt_directory ? c::kExtFlagEncrypted : 0) |
                      ((o.blocks || o.solid) ? c::kExtFlagEntryBlocks : 0) |
                      (o.encrypt_entries ? c::kExtFlagEntryEncrypted : 0) |
                      (o.solid ? c::kExtFlagSolid : 0));
  Append64(block, c::kExtendedHeadBytes + data.size());
  Append32(block, o.verify_word);
  Append32(block, 0);
  Append32(block, static_cast<uint32_t>(entries.size()));
  Append32(block, 0);
  Append(block, data);
  // The CRC is taken over the whole block as built and written at kExtBlockCrcOffset. Ciphering
  // from kExtEncryptedFrom happens afterwards, so the CRC is over plaintext.
  const uint32_t crc = Crc32Of(block) ^ (o.corrupt_directory_crc ? 1u : 0u);
  StoreLe32(block.data() + c::kExtBlockCrcOffset, crc);
  if (o.encrypt_directory)
    Encrypt(DirectoryKey(o), block.data() + c::kExtEncryptedFrom, block.size() - c::kExtEncryptedFrom);
  return block;
}

}  // namespace

uint32_t Crc32Of(const Bytes& bytes) {
  return QovCrc32().Update(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
}

// Names of 1 to 255 bytes whose first byte is at least 0x20 get one length byte. Others get two,
// low byte first: a 300-byte name starts 0x2C 0x01, and an empty name is 0x00 0x00.
Bytes ClassicName(const std::string& name) {
  Bytes out;
  const bool short_form = name.size() <= 255 && !name.empty() && static_cast<uint8_t>(name[0]) >= 0x20;
  out.push_back(static_cast<uint8_t>(name.size()));
  if (!short_form) out.push_back(static_cast<uint8_t>(name.size() >> 8));
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

// The filler byte at each position is the low 8 bits of position times 7, up to length - 4,
// followed by the CRC of everything before it. SfxBlock(24) is 8 head bytes, 12 filler bytes and 4
// CRC bytes.
Bytes SfxBlock(uint32_t length) {
  Bytes block;
  Append32(block, c::kMagicSfx);
  Append32(block, length);
  while (block.size() < length - 4) block.push_back(static_cast<uint8_t>(block.size() * 7));
  Append32(block, Crc32Of(block));
  return block;
}

uint32_t SfxPrefixBytes(const RawOptions& options) {
  // The 24 matches the SfxBlock(24) that BuildArchive writes after the stub, so the two change
  // together.
  return options.sfx_stub.empty() ? 0 : static_cast<uint32_t>(options.sfx_stub.size() + 24);
}

Bytes BuildArchive(const std::vector<TestEntry>& entries, const RawOptions& options) {
  const StoredData stored = StoreEntries(entries, options);
  const bool extended = options.layout == RawLayout::kExtended;
  const Bytes directory =
      extended ? ExtendedBlock(entries, stored, options) : ClassicBlock(entries, stored, options);
  Bytes archive;
  // Extended archives always get the 16-byte locator record. Its 64-bit field is
  // kLocatorRecordBytes plus the data area size, and the area and then the directory follow it.
  // Without a locator, the directory comes first and the data follow.
  if (options.located || extended) {
    Append32(archive, c::kMagicLocator);
    Append32(archive, 0);
    Append64(archive, c::kLocatorRecordBytes + stored.area.size());
    Append(archive, stored.area);
    Append(archive, directory);
  } else {
    archive = directory;
    Append(archive, stored.area);
  }
  if (options.sfx_stub.empty()) return archive;
  Bytes out = options.sfx_stub;
  // The order is stub, a 24-byte KVXS block, then the unchanged archive.
  Append(out, SfxBlock(24));
  Append(out, archive);
  return out;
}

}  // namespace kvx::test
