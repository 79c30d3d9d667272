// Directory blocks of both layouts: the classic head ("KVX0"/"KVX1") with its RawEntry
// records, length-prefixed names and closing VerifyWord and BlockCrc, and the extended head
// ("KVX3") with DirectoryEntry records and u16-prefixed names. The directory data may be
// coded as data blocks and the block enciphered with the directory key string.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writer/block_writer.h"

namespace kvx {

enum class Layout {
  kClassic,         // classic directory block first, entry data after it
  kClassicLocated,  // "KVXX" locator, entry data, classic directory block
  kExtended,        // "KVXX" locator, entry data, extended directory block
};

struct DirectoryRecord {
  std::string name;  // stored bytes, backslash-separated
  uint32_t attributes = 0;
  uint64_t filetime = 0;
  uint32_t crc = 0;
  uint64_t unpacked_size = 0;
  uint64_t packed_size = 0;
  uint32_t classic_flags = 0;  // EntryFlags of the classic record
};

struct DirectorySettings {
  Layout layout = Layout::kExtended;
  bool solid = false;
  bool compressed = false;       // directory data as data blocks
  bool encrypted = false;        // keyed with directory_key
  bool checked = true;           // classic: BlockFlags bit 1 (the extended CRC is always checked)
  bool entry_blocks = true;      // extended: BlockFlags bit 4
  bool entry_encrypted = false;  // extended: BlockFlags bit 5
  std::string directory_key;     // key string: password or default key, then the suffix
};

// The whole directory block; block_writer codes compressed directory data (it may be null
// otherwise). Throws WriterError when a name or size does not fit the layout.
std::vector<uint8_t> BuildDirectoryBlock(const std::vector<DirectoryRecord>& records,
                                         const DirectorySettings& settings,
                                         BlockWriter* block_writer);

// The classic length prefix: one byte when the name is 1 to 255 bytes long and starts with a
// byte of at least 0x20, else two bytes (the reader tells them apart by the second byte).
void AppendClassicName(std::vector<uint8_t>& out, const std::string& name);

}  // namespace kvx
