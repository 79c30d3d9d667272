// Builds small KVX archives by hand, without the encoder: entry data raw or as stored
// ("KVJ0") blocks, directories plain or as stored blocks, CRCs and encryption as the
// container defines them. Enough to drive every path of the reader and the extraction
// drivers on any platform; coded blocks come from the writer's fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvx::test {

using Bytes = std::vector<uint8_t>;

struct TestEntry {
  std::string name;
  Bytes data;
  uint32_t attributes = 0x20;  // archive
  uint64_t time = 132000000000000000ull;  // a FILETIME in 2019
  bool directory = false;
  bool bad_crc = false;  // store a CRC that does not match the data
  Bytes stored;  // non-solid: when not empty, the entry's stored data as they are
};

enum class RawLayout { kClassic, kExtended };

struct RawOptions {
  RawLayout layout = RawLayout::kClassic;
  bool located = false;        // KVXX locator record, directory after the data (always for KVX3)
  bool solid = false;          // one stored-block stream over all entries
  bool blocks = false;         // entry data as stored blocks (forced by solid)
  uint32_t block_bytes = 5;    // data bytes per stored block
  bool checksummed = true;     // classic EntryFlags bit 1
  bool encrypt_entries = false;
  bool compress_directory = false;
  bool encrypt_directory = false;
  bool check_directory_crc = true;  // classic BlockFlags bit 1
  std::string key = "VelumOrchidSignet";  // password, or the default key
  uint32_t verify_word = 0;    // stored VerifyWord (before encryption)
  bool corrupt_directory_crc = false;
  uint8_t head_kind = 0;       // replaces the head's fourth byte when nonzero
  Bytes sfx_stub;              // when not empty: stub, a valid KVXS block, then the archive
};

// The archive's bytes, the SFX stub and block first when asked for.
Bytes BuildArchive(const std::vector<TestEntry>& entries, const RawOptions& options);

// Size of the stub and KVXS block in front of the archive.
uint32_t SfxPrefixBytes(const RawOptions& options);

// A valid KVXS block of `length` bytes (at least 12): marker, length, filler, CRC.
Bytes SfxBlock(uint32_t length);

// Classic name prefix and name bytes, in the form the reader expects.
Bytes ClassicName(const std::string& name);

uint32_t Crc32Of(const Bytes& bytes);

}  // namespace kvx::test
