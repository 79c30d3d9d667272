// Data through the writer and back. The option bytes in front of the data pick the block
// method, CoderFlags, matches, the stored fallback and the block size, and whether the data
// go through block writing only (decoded by the entry decoder from memory) or become the
// entries of a whole archive of a chosen layout, solid or not, encrypted or not, extracted
// by the engine. Either way every byte must come back as it went in, with no CRC complaint.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "codec/block_format.h"
#include "codec/qov_entry_decoder.h"
#include "engine/qov_kvx_archive.h"
#include "io/qov_memory_stream.h"
#include "targets/fuzz_support.h"
#include "targets/fuzz_targets.h"
#include "writer/archive_writer.h"
#include "writer/block_writer.h"
#include "writer/symbol_encoder.h"

namespace kvx::fuzz {
namespace fs = std::filesystem;

namespace {

using namespace round_trip_options;

// Decodes data blocks from memory with the engine's own driver.
class MemoryBlockDecoder : public QovEntryDecoder {
 public:
  MemoryBlockDecoder() { KVX_FUZZ_CHECK(AllocateWorkBuffers()); }

  // The decoded bytes; the CRC the driver computed while writing them must match an
  // independent one.
  std::vector<uint8_t> Decode(std::vector<uint8_t>& stream, size_t size) {
    std::vector<uint8_t> out(size);
    QovMemoryStream input;
    QovMemoryStream output;
    input.Attach(stream.data(), static_cast<uint32_t>(stream.size()));
    output.Attach(out.data(), static_cast<uint32_t>(out.size()));
    RunningCrc = 0;
    CopyBlocks(output, input, size);
    KVX_FUZZ_CHECK(input.Tell() == stream.size());  // every block was consumed
    KVX_FUZZ_CHECK(RunningCrc == BitwiseCrc32(out.data(), out.size()));
    return out;
  }

 protected:
  int ReportProgress(uint64_t, uint64_t) override { return 1; }
};

// The nearest CoderFlags value whose every decision the writer can code.
uint32_t MakeEncodable(uint32_t flags) {
  using namespace block;
  for (const int mode : {kSymbolModeBit, kRunModeBit}) {
    if (FlagField(flags, mode) > 4) flags = WithFlagField(flags, mode, FlagField(flags, mode) & 3);
  }
  for (const int shift : {kSymbolShiftBit, kRunShiftBit, kSymbolContextShiftBit, kRunContextShiftBit}) {
    if (FlagField(flags, shift) == 0) flags = WithFlagField(flags, shift, 1);
  }
  KVX_FUZZ_CHECK(SymbolEncoder::Encodable(flags));
  return flags;
}

bool SameOptions(const BlockOptions& a, const BlockOptions& b) {
  return a.method == b.method && a.coder_flags == b.coder_flags && a.matches == b.matches &&
         a.stored_fallback == b.stored_fallback;
}

// A writer sets up megabytes of scratch space; consecutive inputs mostly share options, so
// the last one is kept. Its blocks do not depend on the blocks it wrote before.
BlockWriter& WriterFor(const BlockOptions& options) {
  static BlockOptions last_options;
  static std::unique_ptr<BlockWriter> last;
  if (!last || !SameOptions(options, last_options)) {
    last = std::make_unique<BlockWriter>(options);
    last_options = options;
  }
  return *last;
}

void RoundTripBlocks(const BlockOptions& options, uint32_t block_input, const uint8_t* data,
                     size_t size) {
  static MemoryBlockDecoder* decoder = new MemoryBlockDecoder;
  BlockWriter& writer = WriterFor(options);
  std::vector<uint8_t> stream;
  for (size_t pos = 0; pos < size; pos += block_input) {
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(block_input, size - pos));
    const std::span<const uint8_t> block = writer.Write(data + pos, length);
    stream.insert(stream.end(), block.begin(), block.end());
  }
  const std::vector<uint8_t> decoded = decoder->Decode(stream, size);
  KVX_FUZZ_CHECK(std::equal(decoded.begin(), decoded.end(), data));
}

int NoteCrcFailure(EventCode code, const std::string&, QovKVXArchive* engine) {
  if (code == event::kEntryCrcBad || code == event::kDirectoryCrcBad ||
      code == event::kWrongPassword || code == event::kReadFailed || code == event::kWriteFailed)
    *static_cast<bool*>(engine->EventContext()) = true;
  return -1;
}

std::vector<uint8_t> ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void RoundTripArchive(const BlockOptions& blocks, uint8_t archive_bits, uint32_t entries,
                      const uint8_t* data, size_t size) {
  ArchiveOptions options;
  options.layout = static_cast<Layout>((archive_bits & kLayoutMask) % 3);
  options.solid = archive_bits & kSolid;
  options.compress_entries = !(archive_bits & kRawEntries);
  options.blocks = blocks;
  options.encrypt_entries = archive_bits & kEncryptEntries;
  options.encrypt_directory = archive_bits & kEncryptDirectory;
  options.compress_directory = archive_bits & kCompressDirectory;
  if (archive_bits & kWithPassword) options.password = engine_options::kPasswordText;

  // The data split into entries of about equal size, some of them in a sub-directory.
  ArchiveWriter writer(options);
  std::vector<std::string> names;
  for (uint32_t i = 0, pos = 0; i < entries; ++i) {
    const size_t end = size * (i + 1) / entries;
    names.push_back(i % 2 ? "part" + std::to_string(i) : "sub\\part" + std::to_string(i));
    writer.AddBytes(names.back(), std::span<const uint8_t>(data + pos, data + end));
    pos = static_cast<uint32_t>(end);
  }
  const std::string archive = ScratchPath("round_trip.kvx");
  KVX_FUZZ_CHECK(writer.Finish(archive));

  constexpr char kOutput[] = "round_trip_out";
  ResetScratchDirectory(kOutput);
  bool complaint = false;
  QovKVXArchive engine;
  engine.SetArchivePath(archive);
  engine.SetOutputDirectory(ScratchPath(kOutput));
  engine.SetEventHandler(NoteCrcFailure, &complaint);
  if (options.encrypt_directory) engine.SetPasswordEnabled(1);
  engine.SetPassword(options.password);
  KVX_FUZZ_CHECK(engine.AllocateBuffers());
  KVX_FUZZ_CHECK(engine.Open());
  KVX_FUZZ_CHECK(engine.GetEntryCount() == static_cast<int>(entries));
  KVX_FUZZ_CHECK(engine.ExtractAll());
  KVX_FUZZ_CHECK(!complaint);
  engine.Release();

  std::vector<uint8_t> joined;
  for (const std::string& name : names) {
    fs::path path = ScratchPath(kOutput);
    for (size_t start = 0;;) {
      const size_t slash = name.find('\\', start);
      path /= name.substr(start, slash - start);
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    const std::vector<uint8_t> part = ReadFileBytes(path);
    joined.insert(joined.end(), part.begin(), part.end());
  }
  KVX_FUZZ_CHECK(joined.size() == size && std::equal(joined.begin(), joined.end(), data));
}

}  // namespace

int FuzzRoundTrip(const uint8_t* data, size_t size) {
  InputReader input(data, size);
  const uint8_t method_bits = input.Byte();
  BlockOptions blocks;
  blocks.method = static_cast<BlockMethod>((method_bits & kMethodMask) % 5);
  blocks.matches = !(method_bits & kNoMatches);
  blocks.stored_fallback = !(method_bits & kNoStoredFallback);
  blocks.coder_flags = MakeEncodable(input.Le32());
  const uint8_t block_bits = input.Byte();
  const uint32_t block_input =
      block_bits == 0 ? BlockWriter::kBlockInput : block_bits * kBlockInputUnit;
  const uint8_t archive_bits = input.Byte();
  const uint32_t entries = 1 + input.Byte() % kMaxEntries;

  if (method_bits & kThroughArchive) {
    RoundTripArchive(blocks, archive_bits, entries, input.rest(), input.rest_size());
  } else {
    RoundTripBlocks(blocks, block_input, input.rest(), input.rest_size());
  }
  return 0;
}

}  // namespace kvx::fuzz
