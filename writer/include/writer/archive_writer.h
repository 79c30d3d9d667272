// Writes a KVX archive: entries added in order, encoded and written by Finish. Input files
// are streamed in 1 MiB pieces, so memory stays bounded whatever their size; the archive is
// written under a temporary name and renamed into place only when it is complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/container_format.h"
#include "platform/file_system.h"
#include "writer/block_writer.h"
#include "writer/directory_block.h"

namespace kvx {

struct ArchiveOptions {
  Layout layout = Layout::kExtended;
  bool solid = false;               // one block stream and one keystream over all entries
  bool compress_entries = true;     // entry data as data blocks; false stores them raw
  BlockOptions blocks;              // how entry data and a compressed directory are coded
  int threads = 1;                  // entry data blocks encoded at once; the archive is the same
  uint32_t block_bytes = BlockWriter::kBlockInput;  // input bytes per data block (1 to that)
  bool encrypt_entries = false;     // non-solid: keyed with the key base + stored name
  bool encrypt_directory = false;   // keyed with the key base + "Mantle"
  bool compress_directory = false;
  bool directory_crc = true;        // classic: BlockFlags bit 1 (extended: always checked)
  bool entry_crc = true;            // classic: EntryFlags bit 1 (extended: always checked)
  std::string password;             // the key base; empty means default_key
  std::string default_key = std::string(container::kDefaultKey);
  std::vector<uint8_t> sfx_stub;    // when set: stub, a "KVXS" block, then the archive
  std::function<void(uint64_t done, uint64_t total)> progress;  // input bytes so far
};

class ArchiveWriter {
 public:
  explicit ArchiveWriter(ArchiveOptions options);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // A file on disk, read when the archive is written; attributes and last-write time come
  // from the file. False (with Error()) when it cannot be examined. Paths are taken as the
  // standard library holds them, so a Windows name outside the ANSI code page is reached too.
  bool AddFile(const std::filesystem::path& path, const std::string& stored_name);
  // A directory on disk and everything below it, in name order, stored under prefix; the
  // names below it are stored as UTF-8 (on Linux, as their bytes).
  bool AddTree(const std::filesystem::path& path, const std::string& stored_prefix);
  void AddDirectory(const std::string& stored_name, uint32_t attributes = platform::kAttributeDirectory,
                    uint64_t filetime = 0);
  void AddBytes(const std::string& stored_name, std::span<const uint8_t> bytes,
                uint32_t attributes = platform::kAttributeArchive, uint64_t filetime = 0);
  // Classic layouts: EntryFlags bits to leave out of the last added entry's record, for
  // archives whose switches come from some entries only.
  void ClearLastEntryFlags(uint32_t flags);

  // Writes the archive to output_path (replacing it); false with Error() on failure, in which
  // case nothing is left at output_path or in temporary files.
  bool Finish(const std::filesystem::path& output_path);
  const std::string& Error() const { return error_; }

  // Files whose size or last-write time changed between AddFile and the end of their read
  // during the last Finish: each is stored as read.
  const std::vector<std::filesystem::path>& ChangedFiles() const { return changed_files_; }

  // The records of the archive written last (sizes, CRC, packed sizes), in entry order.
  const std::vector<DirectoryRecord>& Records() const { return records_; }

 private:
  struct Source;
  class DataWriter;

  void WriteArchive(const std::filesystem::path& temp_path, const std::filesystem::path& spill_path);
  // Entry data into sink; fills in the records' CRCs and sizes.
  void WriteEntryData(std::ostream& sink);
  std::vector<uint8_t> DirectoryBlock();

  ArchiveOptions options_;
  std::vector<Source> sources_;
  std::vector<DirectoryRecord> records_;
  std::vector<std::filesystem::path> changed_files_;
  std::string error_;
};

// The self-extractor block that precedes an archive after the stub: "KVXS", its length, and
// the CRC-32 of everything before the CRC.
std::vector<uint8_t> SfxBlock();

// FILETIME of a file's last write, and its Windows attributes (read-only, directory, archive).
uint64_t FileTimeOf(const std::filesystem::path& path);
uint32_t AttributesOf(const std::filesystem::path& path);

}  // namespace kvx
