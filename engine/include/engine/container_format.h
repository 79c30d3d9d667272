// Layout of the KVX container: the locator record, the classic and extended directory blocks,
// the entry records, the names areas, and the self-extractor block that precedes an archive
// inside an executable. Shared by the reader and the writer, so both read one definition.
// All integers are little-endian, read with LoadLe32(bytes + kOffset) and friends.
#pragma once

#include <cstdint>
#include <string_view>

namespace kvx::container {

// Magics as LoadLe32 of the first four bytes. Every head starts with "KVX"; the fourth byte
// tells the kind.
inline constexpr uint32_t kMagicLocator = 0x5858564Bu;       // "KVXX"
inline constexpr uint32_t kMagicClassic = 0x3058564Bu;       // "KVX0": classic, non-solid
inline constexpr uint32_t kMagicClassicSolid = 0x3158564Bu;  // "KVX1": classic, solid
inline constexpr uint32_t kMagicExtended = 0x3358564Bu;      // "KVX3": extended layout
inline constexpr uint8_t kMagicPrefix[3] = {'K', 'V', 'X'};
inline constexpr uint32_t kMagicPrefixBytes = 3;
inline constexpr uint32_t kMagicKindOffset = 3;  // the fourth byte
inline constexpr uint8_t kKindClassic = 0x30;
inline constexpr uint8_t kKindClassicSolid = 0x31;
inline constexpr uint8_t kKindExtended = 0x33;
inline constexpr uint8_t kKindLocator = 0x58;

// LocatorRecord: 16 bytes at archive offset 0; entry data follow from offset 16 on.
inline constexpr uint32_t kLocatorMagicOffset = 0;
inline constexpr uint32_t kLocatorReservedOffset = 4;           // u32, must be 0
inline constexpr uint32_t kLocatorDirectoryPositionOffset = 8;  // u64 from the archive start
inline constexpr uint32_t kLocatorRecordBytes = 16;

// DirectoryHead of the classic layout (16 bytes), then D = BlockSize - 16 bytes of data.
inline constexpr uint32_t kHeadMagicOffset = 0;
inline constexpr uint32_t kHeadBlockFlagsOffset = 4;
inline constexpr uint32_t kHeadEntryCountOffset = 8;  // int32
inline constexpr uint32_t kHeadBlockSizeOffset = 12;  // u32 J, head included
inline constexpr uint32_t kDirectoryHeadBytes = 16;
// The last 8 bytes of a classic block, counted back from its end.
inline constexpr uint32_t kClassicVerifyWordFromEnd = 8;
inline constexpr uint32_t kClassicBlockCrcFromEnd = 4;

// BlockFlags of the classic layout.
inline constexpr uint32_t kClassicFlagCompressed = 0x1;  // data: u32 U, then data blocks
inline constexpr uint32_t kClassicFlagCheckCrc = 0x2;
inline constexpr uint32_t kClassicFlagEncrypted = 0x4;  // all D bytes after the head

// Compressed directory data of either layout start with the decoded size U.
inline constexpr uint32_t kDecodedSizeBytes = 4;

// ExtendedHead (32 bytes, "KVX3"), then the directory data from offset 32.
inline constexpr uint32_t kExtMagicOffset = 0;
inline constexpr uint32_t kExtBlockFlagsOffset = 4;
inline constexpr uint32_t kExtBlockSizeOffset = 8;    // u64 S, head included, 32 <= S < 2^32
inline constexpr uint32_t kExtVerifyWordOffset = 16;  // 0 after decryption with the right key
inline constexpr uint32_t kExtBlockCrcOffset = 20;    // CRC of all S bytes, this word as 0
inline constexpr uint32_t kExtEntryCountOffset = 24;  // int32
inline constexpr uint32_t kExtendedHeadBytes = 32;
inline constexpr uint32_t kExtEncryptedFrom = 16;       // encryption covers [16, S)
inline constexpr uint32_t kExtDecodedSizeOffset = 32;   // u32 U of a compressed directory
inline constexpr uint32_t kExtCodedDataOffset = 40;     // 4 unread bytes after U
inline constexpr uint64_t kExtBlockSizeLimit = 1ull << 32;

// BlockFlags of the extended layout.
inline constexpr uint32_t kExtFlagCompressed = 0x1;
inline constexpr uint32_t kExtFlagEncrypted = 0x2;
inline constexpr uint32_t kExtFlagEntryBlocks = 0x10;     // Compressed
inline constexpr uint32_t kExtFlagEntryEncrypted = 0x20;  // Encrypted
inline constexpr uint32_t kExtFlagSolid = 0x100;          // Solid

// RawEntry of the classic layout, 32 bytes.
inline constexpr uint32_t kRawFlagsOffset = 0;
inline constexpr uint32_t kRawCrcOffset = 4;
inline constexpr uint32_t kRawPackedSizeOffset = 12;    // u32
inline constexpr uint32_t kRawUnpackedSizeOffset = 16;  // u32
inline constexpr uint32_t kRawAttributesOffset = 20;
inline constexpr uint32_t kRawTimeOffset = 24;  // FILETIME, low half first
inline constexpr uint32_t kRawEntryBytes = 32;

// EntryFlags of a RawEntry; any entry with a bit sets the archive-wide switch.
inline constexpr uint32_t kEntryFlagBlocks = 0x1;     // Compressed
inline constexpr uint32_t kEntryFlagChecksum = 0x2;   // Checksummed
inline constexpr uint32_t kEntryFlagEncrypted = 0x4;  // Encrypted

// DirectoryEntry, 32 bytes: the engine's record and the stored record of the extended layout.
inline constexpr uint32_t kEntryCrcOffset = 0;
inline constexpr uint32_t kEntryAttributesOffset = 4;
inline constexpr uint32_t kEntryTimeOffset = 8;  // FILETIME, low half first
inline constexpr uint32_t kEntryUnpackedSizeOffset = 16;  // u64
inline constexpr uint32_t kEntryPackedSizeOffset = 24;    // u64
inline constexpr uint32_t kDirectoryEntryBytes = 32;

// Classic names area: a one-byte length when the byte after it is at least 0x20 (the name's
// first character), else a two-byte length b0 + 256 * b1.
inline constexpr uint8_t kShortNameFirstCharMin = 0x20;
inline constexpr uint32_t kLongNameMaxLength = 8191;
// Extended names area: a u16 length before every name.
inline constexpr uint32_t kExtNameLengthBytes = 2;

// Key strings: the default key when no password is given, and the suffix that keys a
// directory block.
inline constexpr std::string_view kDefaultKey = "VelumOrchidSignet";
inline constexpr std::string_view kDirectoryKeySuffix = "Mantle";

// SfxTrailer: the block before an archive inside a self-extracting executable.
inline constexpr uint32_t kMagicSfx = 0x5358564Bu;  // "KVXS"
inline constexpr uint32_t kSfxMarkerOffset = 0;
inline constexpr uint32_t kSfxLengthOffset = 4;  // u32 k: whole block, marker and checksum
inline constexpr uint32_t kSfxHeaderBytes = 8;
inline constexpr uint32_t kSfxChecksumBytes = 4;  // CRC-32 of the first k - 4 bytes, at k - 4
inline constexpr uint32_t kSfxMinLength = 4;
inline constexpr uint32_t kSfxSearchWindow = 1048576;  // the marker must start in these bytes

}  // namespace kvx::container
