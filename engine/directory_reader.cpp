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
#include "platform/file_system.h"

// Returns from the reader with the failure's name when the condition holds.
#define KVX_FAIL_IF(condition, failure) \
  do {                                  \
    if (condition) return (failure);    \
  } while (false)

namespace kvx {

namespace c = container;
using F = DirectoryFailure;

namespace {

bool HasKvxPrefix(const uint8_t* head) {
  return std::memcmp(head, c::kMagicPrefix, c::kMagicPrefixBytes) == 0;
}

bool ReadAll(SourceStream& stream, uint8_t* buffer, uint32_t count) {
  return stream.Read(buffer, count) == count;
}

// Whether `count` bytes from `position` lie inside the file; a read past its end is a
// damage to name, not a read error.
bool FileHolds(SourceStream& file, uint64_t position, uint64_t count) {
  const uint64_t size = file.GetSize();
  return position <= size && count <= size - position;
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

DirectoryFailure QovKVXArchive::SystemFailure(DirectoryFailure failure) {
  OpenErrorCode = platform::LastError();
  return failure;
}

DirectoryFailure QovKVXArchive::ReadAt(uint64_t position, uint8_t* buffer, uint32_t count,
                                       DirectoryFailure beyond_end) {
  SourceStream& file = *ArchiveStream;
  KVX_FAIL_IF(!FileHolds(file, position, count), beyond_end);
  KVX_FAIL_IF(!file.Seek(position) || !ReadAll(file, buffer, count), SystemFailure(F::kCannotRead));
  return F::kNone;
}

DirectoryFailure QovKVXArchive::DecodeDirectoryData(uint8_t* coded, uint32_t coded_size,
                                                    uint32_t decoded_size,
                                                    std::vector<uint8_t>* decoded) {
  KVX_FAIL_IF(decoded_size > MaxDecodedBytes(coded_size) ||
                  decoded_size > kMaxDecodedDirectoryBytes,
              F::kSizeBeyondLimits);
  const bool allocated_here = !BuffersReady();
  if (allocated_here && !AllocateBuffers()) {
    FreeWorkBuffers();  // AllocateBuffers keeps what it obtained
    return F::kOutOfMemory;
  }
  decoded->clear();
  QovMemoryStream input;
  GrowingOutputStream output(decoded, decoded_size);
  input.Attach(coded, coded_size);
  TotalBytes = 0;
  DoneBytes = 0;
  BlockProgress = 0;
  DirectoryFailure failure = F::kNone;
  try {
    CopyBlocks(output, input, decoded_size);
  } catch (const QovException&) {
    failure = F::kBadCompressedDirectory;  // the blocks end early, overrun the size or do not decode
  } catch (const std::bad_alloc&) {
    failure = F::kOutOfMemory;  // more output than memory for it
  }
  if (failure == F::kNone && decoded->size() != decoded_size) failure = F::kBadCompressedDirectory;
  // Buffers this read took for itself go again; that also closes the archive, and the rest
  // of the read works from memory.
  if (allocated_here) Release();
  return failure;
}

int QovKVXArchive::ReadDirectory() {
  OpenErrorCode = 0;
  // A directory block too large for the memory at hand is a failed read like any other.
  try {
    LastOpenFailure = ReadDirectoryBlock();
  } catch (const std::bad_alloc&) {
    Entries.clear();
    EntryNames.clear();
    LastOpenFailure = F::kOutOfMemory;
  }
  return LastOpenFailure == F::kNone ? 1 : 0;
}

DirectoryFailure QovKVXArchive::ReadDirectoryBlock() {
  DirectoryLoaded = 0;
  NumEntries = 0;
  DecryptActive = 0;
  Entries.clear();
  EntryNames.clear();
  EntryPositions.clear();
  SolidNext = -1;

  ArchiveStream.reset();
  if (Source != nullptr) ArchiveStream = Source->OpenStream(&OpenErrorCode);
  KVX_FAIL_IF(ArchiveStream == nullptr, F::kCannotOpen);
  SourceStream& file = *ArchiveStream;
  const uint64_t start = static_cast<uint64_t>(static_cast<int64_t>(ArchiveOffset));

  uint8_t first[c::kLocatorRecordBytes];
  if (!FileHolds(file, start, sizeof first)) {
    // Too short for the first record: a cut archive when it starts like one, else no archive.
    const DirectoryFailure failure = ReadAt(start, first, c::kMagicPrefixBytes, F::kNoArchive);
    KVX_FAIL_IF(failure != F::kNone, failure);
    return HasKvxPrefix(first) ? F::kTruncatedDirectory : F::kNoArchive;
  }
  DirectoryFailure failure = ReadAt(start, first, sizeof first, F::kNoArchive);
  KVX_FAIL_IF(failure != F::kNone, failure);
  KVX_FAIL_IF(!HasKvxPrefix(first), F::kNoArchive);
  const bool located = LoadLe32(first + c::kLocatorMagicOffset) == c::kMagicLocator;
  uint64_t directory_position = start;
  if (located) {
    if (LoadLe32(first + c::kLocatorReservedOffset) != 0) {
      RaiseEvent(event::kUnknownHead, "");
      return F::kUnknownHead;
    }
    directory_position = start + LoadLe64(first + c::kLocatorDirectoryPositionOffset);
  }

  uint8_t head[c::kDirectoryHeadBytes];
  failure = ReadAt(directory_position, head, sizeof head, F::kNoDirectoryAtLocator);
  KVX_FAIL_IF(failure != F::kNone, failure);
  KVX_FAIL_IF(!HasKvxPrefix(head), F::kNoDirectoryAtLocator);
  switch (head[c::kMagicKindOffset]) {
    case c::kKindClassic:
      Solid = 0;
      break;
    case c::kKindClassicSolid:
      Solid = 1;
      break;
    case c::kKindExtended:
      return ReadExtendedDirectory(directory_position);
    default:
      KVX_FAIL_IF(RaiseEvent(event::kUnknownHead, "") != 0, F::kUnknownHead);
      break;  // read as a classic head, Solid as it was
  }

  const uint32_t flags = LoadLe32(head + c::kHeadBlockFlagsOffset);
  NumEntries = static_cast<int32_t>(LoadLe32(head + c::kHeadEntryCountOffset));
  const uint32_t block_size = LoadLe32(head + c::kHeadBlockSizeOffset);
  DataOffset = located ? c::kLocatorRecordBytes : block_size;
  KVX_FAIL_IF(block_size < c::kDirectoryHeadBytes, F::kBadBlockSize);
  KVX_FAIL_IF(NumEntries < 0, F::kTooManyEntries);

  const uint32_t data_size = block_size - c::kDirectoryHeadBytes;  // D
  KVX_FAIL_IF(!FileHolds(file, directory_position + sizeof head, data_size),
              F::kTruncatedDirectory);
  DirectoryEnd = directory_position + block_size;
  std::vector<uint8_t> data(data_size);
  failure = ReadAt(directory_position + sizeof head, data.data(), data_size, F::kTruncatedDirectory);
  KVX_FAIL_IF(failure != F::kNone, failure);

  if (flags & c::kClassicFlagEncrypted) {
    KVX_FAIL_IF(data_size < c::kClassicVerifyWordFromEnd, F::kBadBlockSize);
    KVX_FAIL_IF(AnswerPasswordQuestion() != 0, F::kNoPassword);
    KeyCipher(std::string(c::kDirectoryKeySuffix));
    Cipher.Crypt(data.data(), data_size);
    KVX_FAIL_IF(LoadLe32(data.data() + data_size - c::kClassicVerifyWordFromEnd) != 0 &&
                    RaiseEvent(event::kWrongPassword, "") != 0,
                F::kWrongKey);
  }

  if (VerifyBlockCrc && (flags & c::kClassicFlagCheckCrc)) {
    KVX_FAIL_IF(data_size < c::kClassicBlockCrcFromEnd, F::kBadBlockSize);
    const uint32_t covered = data_size - c::kClassicBlockCrcFromEnd;
    RunningCrc = CrcCalc.Update(data.data(), covered, CrcCalc.Update(head, sizeof head, 0));
    KVX_FAIL_IF(RunningCrc != LoadLe32(data.data() + covered) &&
                    RaiseEvent(event::kDirectoryCrcBad, "") != 0,
                F::kDirectoryCrcMismatch);
  }

  const uint64_t records_size = static_cast<uint64_t>(NumEntries) * c::kRawEntryBytes;
  const uint8_t* records = data.data();
  uint64_t directory_size = data_size;
  std::vector<uint8_t> decoded;
  if (flags & c::kClassicFlagCompressed) {
    KVX_FAIL_IF(data_size < c::kDecodedSizeBytes, F::kBadBlockSize);
    const uint32_t decoded_size = LoadLe32(data.data());
    KVX_FAIL_IF(records_size > decoded_size, F::kTooManyEntries);
    failure = DecodeDirectoryData(data.data() + c::kDecodedSizeBytes,
                                  data_size - c::kDecodedSizeBytes, decoded_size, &decoded);
    KVX_FAIL_IF(failure != F::kNone, failure);
    records = decoded.data();
    directory_size = decoded_size;
  }
  KVX_FAIL_IF(records_size > directory_size, F::kTooManyEntries);

  KVX_FAIL_IF(!LoadClassicEntries(records, records + records_size, directory_size - records_size),
              F::kNamesOutOfBounds);
  DirectoryLoaded = 1;
  return F::kNone;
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

DirectoryFailure QovKVXArchive::ReadExtendedDirectory(uint64_t position) {
  SourceStream& file = *ArchiveStream;
  uint8_t head[c::kExtendedHeadBytes];
  DirectoryFailure failure = ReadAt(position, head, sizeof head, F::kTruncatedDirectory);
  KVX_FAIL_IF(failure != F::kNone, failure);
  const uint32_t flags = LoadLe32(head + c::kExtBlockFlagsOffset);
  Solid = (flags & c::kExtFlagSolid) ? 1 : 0;
  Checksummed = 1;
  Compressed = (flags & c::kExtFlagEntryBlocks) ? 1 : 0;
  Encrypted = (flags & c::kExtFlagEntryEncrypted) ? 1 : 0;
  DataOffset = c::kLocatorRecordBytes;

  const uint64_t block_size64 = LoadLe64(head + c::kExtBlockSizeOffset);
  KVX_FAIL_IF(block_size64 < c::kExtendedHeadBytes, F::kBadBlockSize);
  KVX_FAIL_IF(block_size64 >= c::kExtBlockSizeLimit, F::kSizeBeyondLimits);
  KVX_FAIL_IF(!FileHolds(file, position, block_size64), F::kTruncatedDirectory);
  DirectoryEnd = position + block_size64;
  const uint32_t block_size = static_cast<uint32_t>(block_size64);  // S
  std::vector<uint8_t> block(block_size);
  std::memcpy(block.data(), head, sizeof head);
  failure = ReadAt(position + sizeof head, block.data() + sizeof head,
                   block_size - c::kExtendedHeadBytes, F::kTruncatedDirectory);
  KVX_FAIL_IF(failure != F::kNone, failure);

  if (flags & c::kExtFlagEncrypted) {
    KVX_FAIL_IF(AnswerPasswordQuestion() != 0, F::kNoPassword);
    KeyCipher(std::string(c::kDirectoryKeySuffix));
    Cipher.Crypt(block.data() + c::kExtEncryptedFrom, block_size - c::kExtEncryptedFrom);
    KVX_FAIL_IF(LoadLe32(block.data() + c::kExtVerifyWordOffset) != 0 &&
                    RaiseEvent(event::kWrongPassword, "") != 0,
                F::kWrongKey);
  }

  const uint32_t stored_crc = LoadLe32(block.data() + c::kExtBlockCrcOffset);
  StoreLe32(block.data() + c::kExtBlockCrcOffset, 0);
  RunningCrc = CrcCalc.Update(block.data(), block_size, 0);
  KVX_FAIL_IF(RunningCrc != stored_crc && RaiseEvent(event::kDirectoryCrcBad, "") != 0,
              F::kDirectoryCrcMismatch);

  NumEntries = static_cast<int32_t>(LoadLe32(block.data() + c::kExtEntryCountOffset));
  KVX_FAIL_IF(NumEntries < 0, F::kTooManyEntries);
  const uint64_t records_size = static_cast<uint64_t>(NumEntries) * c::kDirectoryEntryBytes;
  const uint8_t* records = block.data() + c::kExtendedHeadBytes;
  uint64_t directory_size = block_size - c::kExtendedHeadBytes;
  std::vector<uint8_t> decoded;
  if (flags & c::kExtFlagCompressed) {
    KVX_FAIL_IF(block_size < c::kExtCodedDataOffset, F::kBadBlockSize);
    const uint32_t decoded_size = LoadLe32(block.data() + c::kExtDecodedSizeOffset);
    KVX_FAIL_IF(records_size > decoded_size, F::kTooManyEntries);
    failure = DecodeDirectoryData(block.data() + c::kExtCodedDataOffset,
                                  block_size - c::kExtCodedDataOffset, decoded_size, &decoded);
    KVX_FAIL_IF(failure != F::kNone, failure);
    records = decoded.data();
    directory_size = decoded_size;
  }
  KVX_FAIL_IF(records_size > directory_size, F::kTooManyEntries);

  KVX_FAIL_IF(!LoadExtendedEntries(records, records + records_size, directory_size - records_size),
              F::kNamesOutOfBounds);
  DirectoryLoaded = 1;
  return F::kNone;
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
