/*
 * Builds an archive from queued sources: each Add call appends a Source and a DirectoryRecord at
 * the same index, and Finish writes everything to a temporary file, then renames it over the
 * output. WriteEntryData streams each source through DataWriter, which fills in every record's CRC
 * and unpacked and packed sizes. DirectoryBlock encodes those records, so it must run after the
 * data has been written. The classic layout puts the directory first, so the data waits in a spill
 * file and is copied in afterwards. The other layout writes a zeroed locator, then the data and
 * the directory, and then patches the locator with the directory's position.
 */
#include "writer/archive_writer.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "crypto/qov_cipher.h"
#include "io/little_endian.h"
#include "io/qov_crc32.h"
#include "platform/file_system.h"
#include "platform/host_text.h"
#include "writer/block_pipeline.h"
#include "writer/writer_error.h"

namespace kvx {

namespace fs = std::filesystem;
using namespace container;

namespace {

// Reading files, slicing byte sources, and the largest pending block all use this one size.
constexpr size_t kPieceBytes = BlockWriter::kBlockInput;

// Any failed write throws, so every write error unwinds to the catch in Finish.
void WriteOrThrow(std::ostream& out, const uint8_t* bytes, size_t size) {
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  if (!out) throw WriterError("write failed");
}

// Removes the temporary files on every path out of Finish, unless the archive was renamed
// into place.
class TemporaryPaths {
 public:
  // Both temporary names are the output path plus a suffix and a tag made of two random draws, so
  // they sit beside the output.
  explicit TemporaryPaths(const fs::path& output) : archive(output), spill(output) {
    std::random_device entropy;  // names only; no data depends on it
    const std::string tag = std::to_string(entropy()) + std::to_string(entropy());
    archive += ".kvx-tmp-" + tag;
    spill += ".kvx-spill-" + tag;
  }
  // Runs on success and on failure alike. The spill file is always removed, and removal errors are
  // ignored so that cleanup itself never throws.
  ~TemporaryPaths() {
    std::error_code ignored;
    fs::remove(spill, ignored);
    if (!committed) fs::remove(archive, ignored);
  }
  fs::path archive, spill;
  bool committed = false;
};

}  // namespace

// Each Add call makes one Source. Kind decides how WriteEntryData reads it, bytes holds its own
// copy for kBytes, and cleared_flags is masked out of the entry flags in DirectoryBlock.
struct ArchiveWriter::Source {
  enum Kind { kFile, kBytes, kDirectory } kind;
  fs::path path;
  std::vector<uint8_t> bytes;
  uint32_t cleared_flags = 0;
  uint64_t file_size = 0;  // a file's size when it was added, to notice changes while read
};

// Streams entry data into the data area: CRC and sizes of every entry, data blocks (one
// stream over all entries when solid) or raw bytes, the cipher over every stored byte in
// order, and each block's stored bytes counted to the entry it starts in.
class ArchiveWriter::DataWriter {
 public:
  // The key is the password, or the default key when the password is empty. The block size is
  // clamped to 1..kPieceBytes, so a block_bytes of 0 gives 1-byte blocks. Solid with encryption
  // seeds the cipher once here, so one keystream runs across all entries.
  DataWriter(const ArchiveOptions& options, std::ostream& sink)
      : options_(options),
        sink_(sink),
        blocks_(BlockOptionsFor(options), options.threads,
                [this](std::span<const uint8_t> block) { EmitBlock(block); }),
        key_(options.password.empty() ? options.default_key : options.password),
        use_blocks_(options.compress_entries || options.solid),
        pending_(std::clamp<size_t>(options.block_bytes, 1, kPieceBytes)),
        staged_(block::kMaxBlockBytes) {
    if (options_.solid && options_.encrypt_entries) cipher_.SeedFromKey(key_);
  }

  // This must come before Put. Put and Emit keep the record pointer, so records_ must not grow
  // while data is being written.
  void BeginEntry(DirectoryRecord& record) {
    record.crc = 0;
    record.unpacked_size = 0;
    record.packed_size = 0;
    entry_ = &record;
  }

  // The CRC and unpacked size cover the input bytes. A block's owner is whichever entry is current
  // when the block starts empty. For example, in solid mode with 100-byte blocks, entry A puts 60
  // and entry B puts 70: block 1 holds 60 of A and 40 of B and is counted to A, and B's other 30
  // start block 2.
  void Put(const uint8_t* bytes, size_t size) {
    entry_->crc = crc_.Update(bytes, static_cast<uint32_t>(size), entry_->crc);
    entry_->unpacked_size += size;
    if (!use_blocks_) {
      Emit(bytes, size, *entry_);
      return;
    }
    while (size != 0) {
      if (pending_size_ == 0) block_owner_ = entry_;
      const size_t take = std::min(size, pending_.size() - pending_size_);
      std::copy_n(bytes, take, pending_.data() + pending_size_);
      pending_size_ += take;
      bytes += take;
      size -= take;
      if (pending_size_ == pending_.size()) FlushBlock();
    }
  }

  void EndEntry() {
    // Non-solid entries flush here, so no block mixes two entries. Solid blocks keep filling
    // across entries.
    if (!options_.solid) FlushBlock();
  }
  void EndData() {
    // This flushes the final partial block and drains the pipeline before DirectoryBlock reads the
    // packed sizes.
    FlushBlock();
    blocks_.Drain();
  }

 private:
  static BlockOptions BlockOptionsFor(const ArchiveOptions& options) {
    BlockOptions blocks = options.blocks;
    // A solid data area is always a block stream; uncompressed it holds stored blocks.
    if (!options.compress_entries) blocks.method = BlockMethod::kStore;
    return blocks;
  }

  void FlushBlock() {
    // Empty entries submit nothing, and their owner is never queued.
    if (pending_size_ == 0) return;
    // The owner is queued before Submit, because EmitBlock pops owners in submission order.
    block_owners_.push_back(block_owner_);
    blocks_.Submit(pending_.data(), static_cast<uint32_t>(pending_size_));
    pending_size_ = 0;
  }

  // Blocks come back in the order they were flushed, each counted to the entry it starts in.
  void EmitBlock(std::span<const uint8_t> block) {
    DirectoryRecord* owner = block_owners_.front();
    block_owners_.pop_front();
    Emit(block.data(), block.size(), *owner);
  }

  void Emit(const uint8_t* bytes, size_t size, DirectoryRecord& owner) {
    // Packed size counts stored bytes, after compression and before encipherment.
    owner.packed_size += size;
    // Non-solid, each entry's keystream starts afresh with its first stored byte, which may
    // go out after later entries were read.
    if (!options_.solid && options_.encrypt_entries && keyed_entry_ != &owner) {
      cipher_.SeedFromKey(key_ + owner.name);
      keyed_entry_ = &owner;
    }
    // Encipherment runs on a copy in staged_, which leaves the caller's buffer untouched.
    if (options_.encrypt_entries) {
      std::copy_n(bytes, size, staged_.data());
      cipher_.Crypt(staged_.data(), static_cast<int64_t>(size));
      bytes = staged_.data();
    }
    WriteOrThrow(sink_, bytes, size);
  }

  const ArchiveOptions& options_;
  std::ostream& sink_;
  BlockPipeline blocks_;
  std::deque<DirectoryRecord*> block_owners_;  // of the blocks not yet emitted
  QovCipher cipher_;
  QovCrc32 crc_;
  const std::string key_;
  const bool use_blocks_;
  std::vector<uint8_t> pending_;  // input of the next block
  size_t pending_size_ = 0;
  std::vector<uint8_t> staged_;  // enciphered copy of what goes out
  DirectoryRecord* entry_ = nullptr;
  DirectoryRecord* block_owner_ = nullptr;
  DirectoryRecord* keyed_entry_ = nullptr;  // whose key the cipher holds (non-solid)
};

ArchiveWriter::ArchiveWriter(ArchiveOptions options) : options_(std::move(options)) {}
ArchiveWriter::~ArchiveWriter() = default;

// Fails only when the path is not a regular file. The attributes and time are read now and
// compared again after reading.
bool ArchiveWriter::AddFile(const fs::path& path, const std::string& stored_name) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) {
    error_ = "not a readable file: " + platform::PathToUtf8(path);
    return false;
  }
  const uint64_t size = fs::file_size(path, error);
  // If the size cannot be read it is stored as 0, so after reading, any non-empty file is reported
  // as changed.
  sources_.push_back({Source::kFile, path, {}, 0, error ? 0 : size});
  records_.push_back({stored_name, AttributesOf(path), FileTimeOf(path)});
  return true;
}

// Lists the whole directory first and fails on any listing error. Children are sorted so the entry
// order does not depend on listing order. Each directory's record comes before its contents, and
// entries that are neither directories nor regular files are skipped.
bool ArchiveWriter::AddTree(const fs::path& path, const std::string& stored_prefix) {
  std::error_code error;
  std::vector<fs::directory_entry> children;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    children.push_back(*it);
  }
  if (error) {
    error_ = "cannot list directory: " + platform::PathToUtf8(path);
    return false;
  }
  std::sort(children.begin(), children.end());
  for (const fs::directory_entry& child : children) {
    const fs::path& child_path = child.path();
    // Stored names join with a backslash; an empty prefix gives the bare file name.
    const std::string name = (stored_prefix.empty() ? "" : stored_prefix + "\\") +
                             platform::PathToUtf8(child_path.filename());
    if (child.is_directory(error)) {
      if (child.is_symlink(error)) continue;  // a linked folder may lead back up the tree
      AddDirectory(name, AttributesOf(child_path), FileTimeOf(child_path));
      if (!AddTree(child_path, name)) return false;
    } else if (child.is_regular_file(error)) {
      if (!AddFile(child_path, name)) return false;
    }
  }
  return true;
}

void ArchiveWriter::AddDirectory(const std::string& stored_name, uint32_t attributes,
                                 uint64_t filetime) {
  // A directory carries no data, and WriteEntryData skips it.
  sources_.push_back({Source::kDirectory, {}, {}, 0});
  records_.push_back({stored_name, attributes | platform::kAttributeDirectory, filetime});
}

void ArchiveWriter::AddBytes(const std::string& stored_name, std::span<const uint8_t> bytes,
                             uint32_t attributes, uint64_t filetime) {
  // The bytes are copied now, so the caller's span need not outlive this call.
  sources_.push_back({Source::kBytes, {}, {bytes.begin(), bytes.end()}, 0});
  records_.push_back({stored_name, attributes, filetime});
}

void ArchiveWriter::ClearLastEntryFlags(uint32_t flags) {
  // This applies to the most recent Add, and does nothing before the first one.
  if (!sources_.empty()) sources_.back().cleared_flags |= flags;
}

bool ArchiveWriter::Finish(const fs::path& output_path) {
  error_.clear();
  changed_files_.clear();
  // Its destructor runs on both return paths. Only when committed is set, after a successful
  // rename, does the archive file survive.
  TemporaryPaths temporary(output_path);
  try {
    WriteArchive(temporary.archive, temporary.spill);
    std::error_code error;
    fs::rename(temporary.archive, output_path, error);
    if (error) {
      throw WriterError("cannot create " + platform::PathToUtf8(output_path) + ": " + error.message());
    }
    temporary.committed = true;
    return true;
  } catch (const std::exception& e) {
    error_ = e.what();
    return false;
  }
}

void ArchiveWriter::WriteEntryData(std::ostream& sink) {
  uint64_t total = 0;
  // Files count at their size when added, so done can pass total if a file grew in the meantime.
  for (const Source& s : sources_) total += s.kind == Source::kFile ? s.file_size : s.bytes.size();
  uint64_t done = 0;
  auto put = [&](DataWriter& data, const uint8_t* bytes, size_t size) {
    data.Put(bytes, size);
    done += size;
    if (options_.progress) options_.progress(done, total);
  };

  DataWriter data(options_, sink);
  std::vector<uint8_t> piece(kPieceBytes);
  for (size_t i = 0; i < sources_.size(); ++i) {
    const Source& s = sources_[i];
    DirectoryRecord& record = records_[i];
    // Every record is reset, directories included, even though directories skip BeginEntry.
    record.crc = 0;
    record.unpacked_size = record.packed_size = 0;
    if (s.kind == Source::kDirectory) continue;
    data.BeginEntry(record);
    if (s.kind == Source::kBytes) {
      for (size_t pos = 0; pos < s.bytes.size(); pos += kPieceBytes) {
        put(data, s.bytes.data() + pos, std::min(kPieceBytes, s.bytes.size() - pos));
      }
    } else {
      std::ifstream in(s.path, std::ios::binary);
      if (!in) throw WriterError("cannot open " + platform::PathToUtf8(s.path));
      uint64_t read = 0;
      // The last read is usually short and sets eof, but gcount still reports the partial bytes,
      // which are then put.
      while (in) {
        in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
        if (in.gcount() > 0) put(data, piece.data(), static_cast<size_t>(in.gcount()));
        read += static_cast<uint64_t>(in.gcount());
      }
      if (in.bad()) throw WriterError("cannot read " + platform::PathToUtf8(s.path));
      // The entry holds what was read, consistent with its CRC; the caller learns that it may
      // be neither the old nor the new content.
      std::error_code error;
      const uint64_t size_now = fs::file_size(s.path, error);
      // The entry is still written, but the file is reported if the bytes read differ from its
      // size when added or its size now, or if its write time has changed.
      if (read != s.file_size || error || size_now != read || FileTimeOf(s.path) != record.filetime) {
        changed_files_.push_back(s.path);
      }
    }
    data.EndEntry();
  }
  data.EndData();
}

std::vector<uint8_t> ArchiveWriter::DirectoryBlock() {
  const bool blocks = options_.compress_entries || options_.solid;
  const uint32_t entry_flags = (blocks ? kEntryFlagBlocks : 0) |
                               (options_.entry_crc ? kEntryFlagChecksum : 0) |
                               (options_.encrypt_entries ? kEntryFlagEncrypted : 0);
  for (size_t i = 0; i < sources_.size(); ++i) {
    // Each entry gets the shared flags minus those cleared for its own source.
    records_[i].classic_flags = entry_flags & ~sources_[i].cleared_flags;
  }
  DirectorySettings settings;
  settings.layout = options_.layout;
  settings.solid = options_.solid;
  settings.compressed = options_.compress_directory;
  settings.encrypted = options_.encrypt_directory;
  settings.checked = options_.directory_crc;
  settings.entry_blocks = blocks;
  settings.entry_encrypted = options_.encrypt_entries;
  settings.directory_key = (options_.password.empty() ? options_.default_key : options_.password) +
                           std::string(kDirectoryKeySuffix);
  // Raw entry data do not stop the directory from being coded.
  BlockOptions directory_blocks = options_.blocks;
  // Stored entry data do not force a stored directory, so the store method becomes fast here.
  if (directory_blocks.method == BlockMethod::kStore) directory_blocks.method = BlockMethod::kFast;
  std::optional<BlockWriter> coder;
  if (settings.compressed) coder.emplace(directory_blocks);
  return BuildDirectoryBlock(records_, settings, coder ? &*coder : nullptr);
}

void ArchiveWriter::WriteArchive(const fs::path& temp_path, const fs::path& spill_path) {
  std::ofstream file(temp_path, std::ios::binary | std::ios::trunc);
  if (!file) throw WriterError("cannot create " + platform::PathToUtf8(temp_path));
  if (!options_.sfx_stub.empty()) {
    WriteOrThrow(file, options_.sfx_stub.data(), options_.sfx_stub.size());
    const auto sfx = SfxBlock();
    WriteOrThrow(file, sfx.data(), sfx.size());
  }
  // Offsets in the archive start after any stub and SFX block.
  const uint64_t archive_start = static_cast<uint64_t>(file.tellp());

  if (options_.layout == Layout::kClassic) {
    // A leading directory needs the packed sizes before the data: they wait in a spill file.
    std::fstream spill(spill_path,
                       std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    if (!spill) throw WriterError("cannot create " + platform::PathToUtf8(spill_path));
    WriteEntryData(spill);
    const auto directory = DirectoryBlock();
    WriteOrThrow(file, directory.data(), directory.size());
    // The spill file was written and is now read back from its start in pieces.
    spill.seekg(0);
    std::vector<uint8_t> piece(kPieceBytes);
    while (spill) {
      spill.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
      if (spill.gcount() > 0) WriteOrThrow(file, piece.data(), static_cast<size_t>(spill.gcount()));
    }
    if (spill.bad()) throw WriterError("cannot read back " + platform::PathToUtf8(spill_path));
  } else {
    uint8_t locator[kLocatorRecordBytes] = {};
    WriteOrThrow(file, locator, sizeof locator);  // filled in once the directory's place is known
    WriteEntryData(file);
    // The position is relative to archive_start, so it does not depend on the stub's length.
    const uint64_t directory_position = static_cast<uint64_t>(file.tellp()) - archive_start;
    const auto directory = DirectoryBlock();
    WriteOrThrow(file, directory.data(), directory.size());
    StoreLe32(locator + kLocatorMagicOffset, kMagicLocator);
    StoreLe64(locator + kLocatorDirectoryPositionOffset, directory_position);
    // The stream rewinds to the zeroed placeholder and overwrites it with the filled-in locator.
    file.seekp(static_cast<std::streamoff>(archive_start));
    WriteOrThrow(file, locator, sizeof locator);
  }
  file.close();
  // close flushes the stream, so a late write failure shows up here.
  if (!file) throw WriterError("cannot finish " + platform::PathToUtf8(temp_path));
}

std::vector<uint8_t> SfxBlock() {
  // The length field holds the whole block's size, and the CRC covers every byte before the
  // checksum.
  std::vector<uint8_t> block(kSfxHeaderBytes + kSfxChecksumBytes);
  StoreLe32(block.data() + kSfxMarkerOffset, kMagicSfx);
  StoreLe32(block.data() + kSfxLengthOffset, static_cast<uint32_t>(block.size()));
  const uint32_t checked = static_cast<uint32_t>(block.size() - kSfxChecksumBytes);
  StoreLe32(block.data() + checked, QovCrc32().Compute(block.data(), checked));
  return block;
}

// Through the platform layer rather than std::filesystem, which on Windows keeps whole seconds
// only: the Windows and Linux tools store the same times for the same files.
uint64_t FileTimeOf(const fs::path& path) {
  uint64_t filetime = 0;
  // A failed lookup gives 0, and that value is what the change check compares against.
  return platform::GetLastWriteTime(path, &filetime) ? filetime : 0;
}

uint32_t AttributesOf(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) return 0;
  // A status failure yields 0. Otherwise the result is the directory or archive attribute, plus
  // read-only when the owner cannot write.
  uint32_t attributes = fs::is_directory(status) ? platform::kAttributeDirectory : platform::kAttributeArchive;
  if ((status.permissions() & fs::perms::owner_write) == fs::perms::none) {
    attributes |= platform::kAttributeReadOnly;
  }
  return attributes;
}

}  // namespace kvx
