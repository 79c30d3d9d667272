// The container reader: finds the directory block (leading or through the locator record),
// checks, deciphers and decodes it, and fills the engine's directory. Every size taken from
// the file is checked against the bytes it must fit in before anything is allocated from it.
#include <cstring>
#include <new>

#include "codec/block_format.h"
#include "codec/qov_exception.h"
#include "engine/container_format.h"
#include "engine/qov_kvx_archive.h"
#include "growing_output_stream.h"
#include "io/little_endian.h"
#include "io/qov_memory_stream.h"

namespace kvx {

namespace c = container;

namespace {

bool HasKvxPrefix(const uint8_t* head) {
  return std::memcmp(head, c::kMagicPrefix, c::kMagicPrefixBytes) == 0;
}

bool ReadAll(QovFileStream& stream, uint8_t* buffer, uint32_t count) {
  return stream.Read(buffer, count) == count;
}

// The most bytes that data blocks stored in `coded_size` bytes can produce: a coded block
// takes at least its header and produces at most a block's capacity; a stored block
// produces less than it takes. A claimed size beyond it is refused before any decoding.
uint64_t MaxDecodedBytes(uint32_t coded_size) {
  return static_cast<uint64_t>(coded_size / block::kCodedFixedHeaderBytes) *
             block::kMaxOutputLength +
         coded_size;
}

// The largest decoded directory the reader accepts. A compressed directory's size word is
// not bounded by the file (a coded block of a few bytes can stand for a megabyte), so it is
// bounded here: 64 MiB hold over a million entries, more than a host's listing can take,
// and memory stays bounded whatever the size word claims.
constexpr uint32_t kMaxDecodedDirectoryBytes = 64u << 20;

}  // namespace

int QovKVXArchive::AnswerPasswordQuestion() {
  return PasswordSet ? 0 : RaiseEvent(event::kPasswordQuestion, "");
}

void QovKVXArchive::SizeDirectory() {
  EntryNames.assign(static_cast<size_t>(NumEntries), std::string());
  Entries.assign(static_cast<size_t>(NumEntries), DirectoryEntry());
  TotalUnpackedSize = 0;
}

bool QovKVXArchive::DecodeDirectoryData(uint8_t* coded, uint32_t coded_size,
                                        uint32_t decoded_size, std::vector<uint8_t>* decoded) {
  if (decoded_size > MaxDecodedBytes(coded_size) || decoded_size > kMaxDecodedDirectoryBytes)
    return false;
  const bool allocated_here = !BuffersReady();
  if (allocated_here && !AllocateBuffers()) {
    FreeWorkBuffers();  // AllocateBuffers keeps what it obtained
    return false;
  }
  decoded->clear();
  QovMemoryStream input;
  GrowingOutputStream output(decoded, decoded_size);
  input.Attach(coded, coded_size);
  TotalBytes = 0;
  DoneBytes = 0;
  BlockProgress = 0;
  bool ok = true;
  try {
    CopyBlocks(output, input, decoded_size);
  } catch (const QovException&) {
    ok = false;  // the blocks end early, overrun the size or do not decode
  } catch (const std::bad_alloc&) {
    ok = false;  // more output than memory for it
  }
  ok = ok && decoded->size() == decoded_size;
  // Buffers this read took for itself go again; that also closes the archive, and the rest
  // of the read works from memory.
  if (allocated_here) Release();
  return ok;
}

int QovKVXArchive::ReadDirectory() {
  // A directory block too large for the memory at hand is a failed read like any other.
  try {
    return ReadDirectoryBlock();
  } catch (const std::bad_alloc&) {
    Entries.clear();
    EntryNames.clear();
    return 0;
  }
}

int QovKVXArchive::ReadDirectoryBlock() {
  DirectoryLoaded = 0;
  NumEntries = 0;
  DecryptActive = 0;
  Entries.clear();
  EntryNames.clear();
  EntryPositions.clear();
  SolidNext = -1;

  ArchiveStream.reset();
  ArchiveStream = std::make_unique<QovFileStream>();
  if (!ArchiveStream->OpenRead(ArchiveName)) return 0;
  QovFileStream& file = *ArchiveStream;
  const uint64_t start = static_cast<uint64_t>(static_cast<int64_t>(ArchiveOffset));

  uint8_t first[c::kLocatorRecordBytes];
  if (!file.Seek(start) || !ReadAll(file, first, sizeof first) || !HasKvxPrefix(first)) return 0;
  const bool located = LoadLe32(first + c::kLocatorMagicOffset) == c::kMagicLocator;
  uint64_t directory_position = start;
  if (located) {
    if (LoadLe32(first + c::kLocatorReservedOffset) != 0) {
      RaiseEvent(event::kUnknownHead, "");
      return 0;
    }
    directory_position = start + LoadLe64(first + c::kLocatorDirectoryPositionOffset);
  }

  uint8_t head[c::kDirectoryHeadBytes];
  if (!file.Seek(directory_position) || !ReadAll(file, head, sizeof head) || !HasKvxPrefix(head))
    return 0;
  switch (head[c::kMagicKindOffset]) {
    case c::kKindClassic:
      Solid = 0;
      break;
    case c::kKindClassicSolid:
      Solid = 1;
      break;
    case c::kKindExtended:
      if (!file.Seek(directory_position)) return 0;
      return ReadExtendedDirectory();
    default:
      if (RaiseEvent(event::kUnknownHead, "") != 0) return 0;
      break;  // read as a classic head, Solid as it was
  }

  const uint32_t flags = LoadLe32(head + c::kHeadBlockFlagsOffset);
  NumEntries = static_cast<int32_t>(LoadLe32(head + c::kHeadEntryCountOffset));
  const uint32_t block_size = LoadLe32(head + c::kHeadBlockSizeOffset);
  DataOffset = located ? c::kLocatorRecordBytes : block_size;
  if (block_size < c::kDirectoryHeadBytes || file.GetSize() < block_size || NumEntries < 0)
    return 0;

  const uint32_t data_size = block_size - c::kDirectoryHeadBytes;  // D
  std::vector<uint8_t> data(data_size);
  if (!ReadAll(file, data.data(), data_size)) return 0;

  if (flags & c::kClassicFlagEncrypted) {
    if (data_size < c::kClassicVerifyWordFromEnd) return 0;
    if (AnswerPasswordQuestion() != 0) return 0;
    KeyCipher(std::string(c::kDirectoryKeySuffix));
    Cipher.Process(data.data(), data_size);
    if (LoadLe32(data.data() + data_size - c::kClassicVerifyWordFromEnd) != 0 &&
        RaiseEvent(event::kWrongPassword, "") != 0)
      return 0;
  }

  if (VerifyBlockCrc && (flags & c::kClassicFlagCheckCrc)) {
    if (data_size < c::kClassicBlockCrcFromEnd) return 0;
    const uint32_t covered = data_size - c::kClassicBlockCrcFromEnd;
    RunningCrc = CrcCalc.Update(data.data(), covered, CrcCalc.Update(head, sizeof head, 0));
    if (RunningCrc != LoadLe32(data.data() + covered) &&
        RaiseEvent(event::kDirectoryCrcBad, "") != 0)
      return 0;
  }

  const uint64_t records_size = static_cast<uint64_t>(NumEntries) * c::kRawEntryBytes;
  const uint8_t* records = data.data();
  uint64_t directory_size = data_size;
  std::vector<uint8_t> decoded;
  if (flags & c::kClassicFlagCompressed) {
    if (data_size < c::kDecodedSizeBytes) return 0;
    const uint32_t decoded_size = LoadLe32(data.data());
    if (records_size > decoded_size) return 0;
    if (!DecodeDirectoryData(data.data() + c::kDecodedSizeBytes,
                             data_size - c::kDecodedSizeBytes, decoded_size, &decoded))
      return 0;
    records = decoded.data();
    directory_size = decoded_size;
  }
  if (records_size > directory_size) return 0;

  if (!LoadClassicEntries(records, records + records_size, directory_size - records_size))
    return 0;
  DirectoryLoaded = 1;
  return 1;
}

bool QovKVXArchive::LoadClassicEntries(const uint8_t* records, const uint8_t* names,
                                       uint64_t names_size) {
  SizeDirectory();
  Compressed = Checksummed = Encrypted = 0;
  uint64_t p = 0;
  for (int32_t i = 0; i < NumEntries; ++i) {
    const uint8_t* raw = records + static_cast<size_t>(i) * c::kRawEntryBytes;
    // Length prefix: one byte when the next byte is already the name's first character.
    if (names_size < 2 || p > names_size - 2) return false;
    uint64_t length = names[p];
    uint64_t name_start = p + 1;
    if (names[p + 1] < c::kShortNameFirstCharMin) {
      length += 256u * names[p + 1];
      name_start = p + 2;
    }
    if (length > names_size - name_start) return false;
    EntryNames[i].assign(reinterpret_cast<const char*>(names + name_start), length);
    p = name_start + length;

    const uint32_t entry_flags = LoadLe32(raw + c::kRawFlagsOffset);
    DirectoryEntry& entry = Entries[i];
    entry.EntryCrc = LoadLe32(raw + c::kRawCrcOffset);
    entry.EntryAttributes = LoadLe32(raw + c::kRawAttributesOffset);
    entry.EntryTime = {LoadLe32(raw + c::kRawTimeOffset), LoadLe32(raw + c::kRawTimeOffset + 4)};
    entry.EntryUnpackedSize = LoadLe32(raw + c::kRawUnpackedSizeOffset);
    entry.EntryPackedSize = LoadLe32(raw + c::kRawPackedSizeOffset);
    if (entry_flags & c::kEntryFlagBlocks) Compressed = 1;
    if (entry_flags & c::kEntryFlagChecksum) Checksummed = 1;
    if (entry_flags & c::kEntryFlagEncrypted) Encrypted = 1;
    TotalUnpackedSize += entry.EntryUnpackedSize;
  }
  return true;
}

int QovKVXArchive::ReadExtendedDirectory() {
  if (ArchiveStream == nullptr) return 0;
  QovFileStream& file = *ArchiveStream;
  uint8_t head[c::kExtendedHeadBytes];
  if (!ReadAll(file, head, sizeof head)) return 0;
  const uint32_t flags = LoadLe32(head + c::kExtBlockFlagsOffset);
  Solid = (flags & c::kExtFlagSolid) ? 1 : 0;
  Checksummed = 1;
  Compressed = (flags & c::kExtFlagEntryBlocks) ? 1 : 0;
  Encrypted = (flags & c::kExtFlagEntryEncrypted) ? 1 : 0;
  DataOffset = c::kLocatorRecordBytes;

  const uint64_t block_size64 = LoadLe64(head + c::kExtBlockSizeOffset);
  if (block_size64 < c::kExtendedHeadBytes || block_size64 >= c::kExtBlockSizeLimit ||
      file.GetSize() < block_size64)
    return 0;
  const uint32_t block_size = static_cast<uint32_t>(block_size64);  // S
  std::vector<uint8_t> block(block_size);
  std::memcpy(block.data(), head, sizeof head);
  if (!ReadAll(file, block.data() + sizeof head, block_size - c::kExtendedHeadBytes)) return 0;

  if (flags & c::kExtFlagEncrypted) {
    if (AnswerPasswordQuestion() != 0) return 0;
    KeyCipher(std::string(c::kDirectoryKeySuffix));
    Cipher.Process(block.data() + c::kExtEncryptedFrom, block_size - c::kExtEncryptedFrom);
    if (LoadLe32(block.data() + c::kExtVerifyWordOffset) != 0 &&
        RaiseEvent(event::kWrongPassword, "") != 0)
      return 0;
  }

  const uint32_t stored_crc = LoadLe32(block.data() + c::kExtBlockCrcOffset);
  StoreLe32(block.data() + c::kExtBlockCrcOffset, 0);
  RunningCrc = CrcCalc.Update(block.data(), block_size, 0);
  if (RunningCrc != stored_crc && RaiseEvent(event::kDirectoryCrcBad, "") != 0) return 0;

  NumEntries = static_cast<int32_t>(LoadLe32(block.data() + c::kExtEntryCountOffset));
  if (NumEntries < 0) return 0;
  const uint64_t records_size = static_cast<uint64_t>(NumEntries) * c::kDirectoryEntryBytes;
  const uint8_t* records = block.data() + c::kExtendedHeadBytes;
  uint64_t directory_size = block_size - c::kExtendedHeadBytes;
  std::vector<uint8_t> decoded;
  if (flags & c::kExtFlagCompressed) {
    if (block_size < c::kExtCodedDataOffset) return 0;
    const uint32_t decoded_size = LoadLe32(block.data() + c::kExtDecodedSizeOffset);
    if (records_size > decoded_size) return 0;
    if (!DecodeDirectoryData(block.data() + c::kExtCodedDataOffset,
                             block_size - c::kExtCodedDataOffset, decoded_size, &decoded))
      return 0;
    records = decoded.data();
    directory_size = decoded_size;
  }
  if (records_size > directory_size) return 0;

  if (!LoadExtendedEntries(records, records + records_size, directory_size - records_size))
    return 0;
  DirectoryLoaded = 1;
  return 1;
}

bool QovKVXArchive::LoadExtendedEntries(const uint8_t* records, const uint8_t* names,
                                        uint64_t names_size) {
  SizeDirectory();
  uint64_t p = 0;
  for (int32_t i = 0; i < NumEntries; ++i) {
    const uint8_t* record = records + static_cast<size_t>(i) * c::kDirectoryEntryBytes;
    if (names_size < c::kExtNameLengthBytes || p > names_size - c::kExtNameLengthBytes)
      return false;
    const uint64_t length = LoadLe16(names + p);
    p += c::kExtNameLengthBytes;
    if (length > names_size - p) return false;
    EntryNames[i].assign(reinterpret_cast<const char*>(names + p), length);
    p += length;

    DirectoryEntry& entry = Entries[i];
    entry.EntryCrc = LoadLe32(record + c::kEntryCrcOffset);
    entry.EntryAttributes = LoadLe32(record + c::kEntryAttributesOffset);
    entry.EntryTime = {LoadLe32(record + c::kEntryTimeOffset),
                       LoadLe32(record + c::kEntryTimeOffset + 4)};
    entry.EntryUnpackedSize = LoadLe64(record + c::kEntryUnpackedSizeOffset);
    entry.EntryPackedSize = LoadLe64(record + c::kEntryPackedSizeOffset);
    TotalUnpackedSize += entry.EntryUnpackedSize;
  }
  return true;
}

}  // namespace kvx
