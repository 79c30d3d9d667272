// Writes the seed corpora of the fuzz targets with the writer: archives of every layout
// (leading and located classic directories, extended, solid, raw, encrypted with a password
// or the default key, compressed directories, self-extractors) and data blocks of every
// method and CoderFlags setting, each behind the option bytes its target reads; the host
// target's archives behind scripts of host calls, the 7-Zip target's behind its options.
// Usage: kvx_make_fuzz_seeds OUTPUT_DIR (one folder per target is made in it).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec/block_format.h"
#include "targets/fuzz_support.h"
#include "targets/fuzz_targets.h"
#include "writer/archive_writer.h"
#include "writer/block_writer.h"

namespace kvx::fuzz {
namespace {
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

fs::path output_root;

void WriteSeed(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path folder = output_root / target;
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write seed " + name);
}

Bytes Prefixed(std::initializer_list<uint8_t> prefix, const Bytes& rest) {
  Bytes out(prefix);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Small samples: fuzz inputs stay a few KiB, so every execution is quick.
struct Sample {
  std::string name;
  Bytes bytes;
};

std::vector<Sample> Samples() {
  std::mt19937 random(20240611);  // fixed: the same seeds on every build
  Bytes text;
  const char* words[] = {"archive ", "block ", "entry ", "name ", "data\r\n", "the ", "of "};
  while (text.size() < 3000) {
    const char* word = words[random() % std::size(words)];
    text.insert(text.end(), word, word + std::char_traits<char>::length(word));
  }
  Bytes runs;
  for (int i = 0; i < 40; ++i) runs.insert(runs.end(), 1 + random() % 90, static_cast<uint8_t>(random() % 4));
  Bytes noise(700);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  Bytes repeats;  // long matches for the match stage
  for (int i = 0; i < 12; ++i) repeats.insert(repeats.end(), text.begin() + 100, text.begin() + 260);
  return {{"text", text}, {"runs", runs}, {"noise", noise}, {"repeats", repeats}, {"empty", {}}};
}

// CoderFlags settings covering every symbol mode, run mode, the switches and the mask.
const uint32_t kCoderFlags[] = {
    block::kFixedCoderFlags,
    0x11005600u | block::kFlagPositionMask,
    0x00005000u,                      // no move-to-front, no runs, order-0
    0x10005000u,                      // move-to-front only
    0x01005600u,                      // runs only
    0x11225655u,                      // averaged symbols, mixed runs
    0x11315633u,                      // mixed weights 3 and 1
    0x11445644u | block::kFlagPositionMask,
};

void BlockSeeds(const std::vector<Sample>& samples) {
  for (const Sample& sample : samples) {
    if (sample.bytes.empty()) continue;
    int index = 0;
    for (const BlockMethod method : {BlockMethod::kStore, BlockMethod::kClassic, BlockMethod::kBest}) {
      BlockOptions options;
      options.method = method;
      options.stored_fallback = false;
      BlockWriter writer(options);
      const auto block = writer.Write(sample.bytes.data(), static_cast<uint32_t>(sample.bytes.size()));
      WriteSeed("block_decoder", sample.name + "-method" + std::to_string(index++),
                Prefixed({0}, Bytes(block.begin(), block.end())));
    }
    for (const uint32_t flags : kCoderFlags) {
      BlockOptions options;
      options.method = BlockMethod::kFlags;
      options.coder_flags = flags;
      options.stored_fallback = false;
      BlockWriter writer(options);
      const auto block = writer.Write(sample.bytes.data(), static_cast<uint32_t>(sample.bytes.size()));
      char name[64];
      std::snprintf(name, sizeof name, "%s-flags%08x", sample.name.c_str(), flags);
      WriteSeed("block_decoder", name, Prefixed({0}, Bytes(block.begin(), block.end())));
      if (sample.name == "text") WriteSeed("block_decoder", std::string(name) + "-cancel", Prefixed({1}, Bytes(block.begin(), block.end())));
    }
  }
}

void RangeSeeds(const std::vector<Sample>& samples) {
  // One script per operation kind (shifts 5 and 4, parameter 0x28: weight 2, 1 bit) and a
  // mixed one, over coded-looking bytes.
  const Bytes& coded = samples[2].bytes;
  for (uint8_t kind = 0; kind < 8; ++kind) {
    Bytes script = {64};
    for (uint8_t i = 0; i < 64; ++i) {
      script.push_back(kind < 7 ? kind : i);
      script.push_back(0x45);
      script.push_back(kind < 7 ? 0x28 : static_cast<uint8_t>(i * 37));
    }
    script.insert(script.end(), coded.begin(), coded.begin() + 200);
    WriteSeed("range_decoder", "kind" + std::to_string(kind), script);
  }
}

void RoundTripSeeds(const std::vector<Sample>& samples) {
  using namespace round_trip_options;
  for (const Sample& sample : samples) {
    for (uint8_t method = 0; method < 5; ++method) {
      const uint32_t flags = kCoderFlags[method + 3];
      WriteSeed("round_trip", sample.name + "-blocks" + std::to_string(method),
                Prefixed({method, static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8),
                          static_cast<uint8_t>(flags >> 16), static_cast<uint8_t>(flags >> 24),
                          static_cast<uint8_t>(method * 7), 0, 0},
                         sample.bytes));
    }
  }
  const uint8_t archive_bits[] = {0, 1, 2, kSolid | 2, kRawEntries, kEncryptEntries | kWithPassword,
                                  kEncryptDirectory | kCompressDirectory | 1,
                                  kSolid | kEncryptEntries | kEncryptDirectory | 2};
  for (const uint8_t bits : archive_bits) {
    WriteSeed("round_trip", "text-archive" + std::to_string(bits),
              Prefixed({kThroughArchive | 1, 0, 0x56, 0, 0x11, 0, bits, 3}, samples[0].bytes));
  }
}

struct ArchiveKind {
  std::string name;
  ArchiveOptions options;
  bool password = false;  // entry data or directory keyed with the seed password
};

std::vector<ArchiveKind> ArchiveKinds() {
  std::vector<ArchiveKind> kinds;
  const std::pair<const char*, Layout> layouts[] = {{"classic", Layout::kClassic},
                                                    {"located", Layout::kClassicLocated},
                                                    {"extended", Layout::kExtended}};
  for (const auto& [layout_name, layout] : layouts) {
    const std::string base = layout_name;
    ArchiveOptions plain;
    plain.layout = layout;
    plain.blocks.method = BlockMethod::kFast;
    kinds.push_back({base, plain});

    ArchiveOptions raw = plain;
    raw.compress_entries = false;
    raw.directory_crc = false;
    raw.entry_crc = false;
    kinds.push_back({base + "-raw-unchecked", raw});

    ArchiveOptions solid = plain;
    solid.solid = true;
    solid.compress_directory = true;
    kinds.push_back({base + "-solid-packed-directory", solid});

    ArchiveOptions encrypted = plain;
    encrypted.encrypt_entries = true;
    encrypted.encrypt_directory = true;
    encrypted.password = engine_options::kPasswordText;
    kinds.push_back({base + "-encrypted-password", encrypted, true});

    ArchiveOptions default_key = plain;
    default_key.encrypt_entries = true;
    default_key.solid = true;
    kinds.push_back({base + "-solid-encrypted-default-key", default_key});

    ArchiveOptions sfx = plain;
    sfx.sfx_stub = Bytes(300, 0x90);
    sfx.blocks.method = BlockMethod::kClassic;
    kinds.push_back({base + "-sfx", sfx});
  }
  return kinds;
}

Bytes Finished(ArchiveWriter& writer) {
  const std::string path = ScratchPath("seed.kvx");
  if (!writer.Finish(path)) throw std::runtime_error("cannot write archive: " + writer.Error());
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes WriteArchive(const ArchiveOptions& options, const std::vector<Sample>& samples) {
  ArchiveWriter writer(options);
  writer.AddDirectory("docs");
  writer.AddBytes("docs\\text.txt", samples[0].bytes);
  writer.AddBytes("runs.bin", samples[1].bytes, platform::kAttributeArchive | platform::kAttributeReadOnly);
  writer.AddBytes("empty", samples[4].bytes);
  writer.AddBytes(std::string(300, 'n'), samples[2].bytes);  // a two-byte classic length
  return Finished(writer);
}

#ifdef KVX_HAVE_PLUGIN
// Host scripts as the file manager runs them: a listing, an extraction with each header and
// process call, two handles interleaved, stops from the progress procedure, calls on closed
// handles. Each runs on every archive kind, and one on a damaged copy.
using HostOperation = std::pair<uint8_t, uint8_t>;

Bytes HostScript(std::initializer_list<HostOperation> operations, const Bytes& archive) {
  Bytes out = {static_cast<uint8_t>(operations.size())};
  for (const auto& [call, argument] : operations) {
    out.push_back(call);
    out.push_back(argument);
  }
  out.insert(out.end(), archive.begin(), archive.end());
  return out;
}

void HostSeeds(const std::string& kind, const Bytes& archive) {
  using namespace host_script;
  constexpr uint8_t kSlot1 = kSlotBit;
  constexpr uint8_t kWide = 1, kExtractMode = 2;            // kOpen
  constexpr uint8_t kEx = 1, kExW = 2;                      // kReadHeader, kHostLoop
  constexpr uint8_t kTestOp = 1, kExtractOp = 2, kWideCall = 4;  // kProcess, kHostLoop
  constexpr uint8_t kInTurn = 3 << 3, kAllExtract = 2 << 3;     // kHostLoop
  constexpr uint8_t kWideProcedure = 4;                        // kSetProgress
  constexpr uint8_t kFolderForm = kFolderAndName << 3;
  const auto stop_at = [](int report) { return static_cast<uint8_t>(report << 3); };
  WriteSeed("host", kind + "-list", HostScript({{kOpen, kWide}, {kHostLoop, kExW}}, archive));
  WriteSeed("host", kind + "-extract-narrow",
            HostScript({{kSetProgress, kForNull},
                        {kOpen, kExtractMode},
                        {kHostLoop, kAllExtract},
                        {kClose, 0}},
                       archive));
  WriteSeed("host", kind + "-wide-in-turn",
            HostScript({{kSetProgress, kForNull | kWideProcedure},
                        {kOpen, kWide | kExtractMode},
                        {kHostLoop, kExW | kWideCall | kInTurn}},
                       archive));
  WriteSeed("host", kind + "-interleaved",
            HostScript({{kOpen, kExtractMode},
                        {kOpen | kSlot1, kWide | kExtractMode},
                        {kSetProgress | kSlot1, kForSlot | kWideProcedure},
                        {kReadHeader, kEx},
                        {kReadHeader | kSlot1, kExW},
                        {kReadHeader | kSlot1, kExW},
                        {kProcess | kSlot1, kExtractOp | kWideCall},
                        {kReadHeader, kEx},
                        {kProcess, kTestOp},
                        {kReadHeader, 0},
                        {kProcess, kExtractOp | kFolderForm},
                        {kClose, 0},
                        {kClosedHandle, 1 | 2 << 2},
                        {kReadHeader | kSlot1, kExW},
                        {kProcess | kSlot1, kExtractOp},
                        {kHostLoop | kSlot1, kExW | kWideCall | kInTurn}},
                       archive));
  WriteSeed("host", kind + "-stops",
            HostScript({{kSetProgress, kForNull | stop_at(1)},
                        {kOpen, kExtractMode},
                        {kHostLoop, kEx | kAllExtract},
                        {kOpen, kExtractMode},
                        {kSetProgress, kForSlot | stop_at(2) | 0x80},
                        {kHostLoop, kEx | kInTurn},
                        {kClose, 0},
                        {kCanHandle, 1},
                        {kClosedHandle, 3 | 2 << 2}},
                       archive));
  // A byte changed in the middle: damaged data, or a damaged directory.
  Bytes damaged = archive;
  damaged[damaged.size() / 2] ^= 0x5A;
  WriteSeed("host", kind + "-damaged-in-turn",
            HostScript({{kOpen, kWide | kExtractMode},
                        {kHostLoop, kExW | kWideCall | kInTurn},
                        {kCanHandle, 0}},
                       damaged));
}
#endif

#ifdef KVX_HAVE_SEVENZIP
// 7-Zip's calls on every archive kind: a test and an extraction (with the password offered
// where the archive has one), and on some the stream's other shapes and a cancel.
void SevenZipSeeds(const std::string& kind, const Bytes& archive, bool password) {
  using namespace seven_zip_options;
  const uint8_t offered = password ? kPassword : 0;
  WriteSeed("seven_zip", kind + "-test", Prefixed({offered}, archive));
  WriteSeed("seven_zip", kind + "-extract", Prefixed({static_cast<uint8_t>(kExtract | offered)}, archive));
  if (kind.find("-raw") == std::string::npos) return;
  Bytes after_other = Prefixed({'M', 'Z', 0}, archive);
  WriteSeed("seven_zip", kind + "-pieces-after-other-bytes",
            Prefixed({static_cast<uint8_t>(kExtract | kReadsInPieces | kAfterOtherBytes)}, after_other));
  WriteSeed("seven_zip", kind + "-every-other-cancel2",
            Prefixed({static_cast<uint8_t>(kExtract | kEveryOtherReversed | 2 << kCancelShift)}, archive));
}
#endif

// Names a host must never see land outside its destination, and names in no charset or in
// the archives' double-byte code page, whose trail bytes include the backslash.
Bytes HostileNamesArchive(const std::vector<Sample>& samples) {
  ArchiveOptions options;
  options.blocks.method = BlockMethod::kFast;
  ArchiveWriter writer(options);
  for (const char* name : {"..\\..\\..\\climbed", "docs\\..\\..\\up", "\\rooted", "C:\\drive",
                           "dots\\. .\\x", "\x83\x5C\\x", "\xC4\x81\\..\\y", "\xFF%\\b", "a/../../z"}) {
    writer.AddBytes(name, samples[1].bytes);
  }
  return Finished(writer);
}

void ArchiveSeeds(const std::vector<Sample>& samples) {
  using namespace engine_options;
#ifdef KVX_HAVE_PLUGIN
  HostSeeds("hostile-names", HostileNamesArchive(samples));
#endif
  for (const ArchiveKind& kind : ArchiveKinds()) {
    const Bytes archive = WriteArchive(kind.options, samples);
    const bool sfx = !kind.options.sfx_stub.empty();
    const uint8_t keyed = kind.password ? kPassword | kSeedPassword : kPassword;
    if (sfx) {
      WriteSeed("sfx_locator", kind.name, archive);
    } else {
      WriteSeed("directory_reader", kind.name, archive);
    }
    WriteSeed("engine", kind.name, Prefixed({static_cast<uint8_t>((sfx ? kLocate : 0) | keyed)}, archive));
    if (!sfx) WriteSeed("salvage", kind.name, Prefixed({keyed}, archive));
#ifdef KVX_HAVE_PLUGIN
    HostSeeds(kind.name, archive);
#endif
#ifdef KVX_HAVE_SEVENZIP
    SevenZipSeeds(kind.name, archive, kind.password);
#endif
    if (kind.name.find("-raw") == std::string::npos) continue;
    // The other engine paths on the simplest archives: flat names with an event handler,
    // entry by entry, and a cancel at the first and second progress report.
    WriteSeed("engine", kind.name + "-flat-answering",
              Prefixed({static_cast<uint8_t>(kFlatNames | kAnswerZero)}, archive));
    WriteSeed("engine", kind.name + "-entry-by-entry", Prefixed({kEntryByEntry}, archive));
    WriteSeed("engine", kind.name + "-cancel1",
              Prefixed({static_cast<uint8_t>(kEntryByEntry | 1 << kCancelShift)}, archive));
    WriteSeed("engine", kind.name + "-cancel2", Prefixed({static_cast<uint8_t>(2 << kCancelShift)}, archive));
  }
  // A marker whose checksum fails, then a valid block: the locator must go on searching.
  Bytes stub(64, 0x4D);
  const Bytes block = SfxBlock();
  Bytes broken = block;
  broken.back() ^= 0x55;
  Bytes twice = stub;
  twice.insert(twice.end(), broken.begin(), broken.end());
  twice.insert(twice.end(), block.begin(), block.end());
  twice.insert(twice.end(), 64, 0);
  WriteSeed("sfx_locator", "broken-then-valid", twice);
}

}  // namespace
}  // namespace kvx::fuzz

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  try {
    kvx::fuzz::output_root = argv[1];
    const auto samples = kvx::fuzz::Samples();
    kvx::fuzz::BlockSeeds(samples);
    kvx::fuzz::RangeSeeds(samples);
    kvx::fuzz::RoundTripSeeds(samples);
    kvx::fuzz::ArchiveSeeds(samples);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvx_make_fuzz_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
