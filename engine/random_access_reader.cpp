#include "engine/random_access_reader.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "codec/block_decoder.h"
#include "codec/block_format.h"
#include "codec/block_framing.h"
#include "codec/qov_exception.h"
#include "codec/work_buffers.h"
#include "engine/block_cache.h"
#include "engine/block_table.h"
#include "engine/password_keys.h"

namespace kvx {

namespace {

class NoProgress : public BlockProgressListener {
 public:
  bool OnBlockProgress(uint64_t) override { return true; }
};

// What one thread needs to decode a block anywhere in the archive: its own file handle, the
// stage buffers, the block's stored bytes and the model tables.
struct BlockDecoderContext {
  QovFileStream file;
  WorkBuffers stages;
  std::unique_ptr<uint8_t[]> block;
  BlockDecoder decoder;
  QovCipher keystream;

  bool Open(const std::string& path) {
    block.reset(new (std::nothrow) uint8_t[block::kMaxBlockBytes]);
    return block && stages.AllocateStageBuffers() && file.OpenRead(path);
  }

  // Decodes the block of `span` into destination (BlockCache::SlotBytes()). `key`: the
  // stream's key string when it is encrypted, else null.
  BlockError Decode(const BlockSpan& span, bool raw, const std::string* key, uint8_t* destination) {
    if (key != nullptr) {
      if (span.keystream != nullptr) {
        keystream = *span.keystream;
      } else {
        keystream.SeedFromKey(*key);  // the stream's first block
      }
    }
    auto read = [&](uint8_t* buffer, uint32_t count) {
      if (file.Read(buffer, count) != count) throw QovException::Corrupt(BlockError::kTruncated);
      if (key != nullptr) keystream.Crypt(buffer, count);
    };
    try {
      if (!file.Seek(span.file_position)) return BlockError::kTruncated;
      if (raw) {
        read(destination, span.output_length);
        return BlockError::kNone;
      }
      const BlockFrame frame = ReadBlockFrame(read, block.get(), destination);
      // The header said otherwise when the table was built: the file changed under us.
      if (frame.output_length != span.output_length) return BlockError::kTruncated;
      if (!frame.coded) return BlockError::kNone;
      NoProgress progress;
      uint32_t length = 0;
      return decoder.TryDecodeBlock(block.get(), stages, destination, progress, length);
    } catch (const QovException& error) {
      return error.reason == BlockError::kNone ? BlockError::kTruncated : error.reason;
    }
  }
};

struct ReadAheadRequest {
  int entry;
  uint64_t position;  // in the entry's block stream
  int depth;          // blocks still to decode from there on
};

}  // namespace

struct RandomAccessReader::State {
  ArchiveDataLayout layout;
  RandomAccessOptions options;

  // Block tables: one per non-solid entry (made on first read), or the solid data area's.
  std::mutex tables_mutex;
  std::vector<std::unique_ptr<BlockTable>> tables;
  QovFileStream scan_file;

  std::unique_ptr<BlockCache> cache;

  std::mutex decoders_mutex;
  std::condition_variable decoder_free;
  std::vector<std::unique_ptr<BlockDecoderContext>> decoders;
  std::vector<BlockDecoderContext*> idle;

  std::mutex ahead_mutex;
  std::condition_variable ahead_wanted;
  std::deque<ReadAheadRequest> ahead;
  bool stopping = false;
  std::vector<std::thread> workers;

  size_t TableIndex(int entry) const { return layout.solid ? 0 : static_cast<size_t>(entry); }
  uint64_t StreamStart(int entry) const {
    return layout.solid ? layout.entries[static_cast<size_t>(entry)].stream_start : 0;
  }
  uint64_t StreamEnd(int entry) const {
    return layout.solid ? layout.solid_bytes : layout.entries[static_cast<size_t>(entry)].size;
  }

  // The key string of the entry's block stream: the archive's key alone for the one solid
  // stream, followed by the entry's stored name otherwise.
  std::string StreamKey(int entry) const {
    return layout.solid ? layout.key : layout.key + layout.names[static_cast<size_t>(entry)];
  }

  BlockTable::Located Locate(int entry, uint64_t position) {
    std::lock_guard<std::mutex> lock(tables_mutex);
    std::unique_ptr<BlockTable>& table = tables[TableIndex(entry)];
    if (table == nullptr) {
      BlockStreamSource source;
      source.encrypted = layout.encrypted;
      if (layout.solid) {
        source.file_position = layout.data_start;
        source.stored_bytes = UINT64_MAX - layout.data_start;
        source.output_bytes = layout.solid_bytes;
      } else {
        const EntryData& data = layout.entries[static_cast<size_t>(entry)];
        source.file_position = data.file_position;
        source.stored_bytes = data.stored_bytes;
        source.output_bytes = data.size;
        source.raw = !layout.compressed;
      }
      std::string key = StreamKey(entry);
      table = std::make_unique<BlockTable>(source, key);
      WipeSecret(&key);
    }
    return table->Locate(scan_file, position);
  }

  BlockDecoderContext* TakeDecoder() {
    std::unique_lock<std::mutex> lock(decoders_mutex);
    decoder_free.wait(lock, [this] { return !idle.empty(); });
    BlockDecoderContext* context = idle.back();
    idle.pop_back();
    return context;
  }

  void ReturnDecoder(BlockDecoderContext* context) {
    std::lock_guard<std::mutex> lock(decoders_mutex);
    idle.push_back(context);
    decoder_free.notify_one();
  }

  static uint64_t CacheKey(size_t table, size_t block) {
    return static_cast<uint64_t>(table) << 32 | static_cast<uint64_t>(block);
  }

  // Brings the block producing `position` of the entry's stream into the cache and hands it
  // to `use` (span, output); the block's error when it cannot.
  template <typename Use>
  BlockError WithBlock(int entry, uint64_t position, Use&& use) {
    const BlockTable::Located located = Locate(entry, position);
    if (located.error != BlockError::kNone) return located.error;
    BlockCache::Pin pin;
    if (!cache->Acquire(CacheKey(TableIndex(entry), located.index), &pin)) {
      return BlockError::kBuffersReleased;
    }
    if (pin.fill) {
      BlockDecoderContext* context = TakeDecoder();
      const bool raw = !layout.solid && !layout.compressed;
      std::string key = layout.encrypted ? StreamKey(entry) : std::string();
      const BlockError error =
          context->Decode(located.span, raw, layout.encrypted ? &key : nullptr, pin.data);
      WipeSecret(&key);
      ReturnDecoder(context);
      cache->Filled(&pin, located.span.output_length, error);
    }
    const BlockError error = pin.error;
    if (error == BlockError::kNone) use(located.span, pin.data);
    cache->Release(pin);
    return error;
  }

  void QueueReadAhead(int entry, uint64_t position, int depth) {
    if (depth <= 0 || position >= StreamEnd(entry)) return;
    std::lock_guard<std::mutex> lock(ahead_mutex);
    // Bounded: a reader that jumps about leaves at most a few stale requests behind.
    if (ahead.size() >= static_cast<size_t>(4 * options.read_ahead_blocks)) ahead.pop_front();
    ahead.push_back({entry, position, depth});
    // Started on first use: a process may fork between Create and its first read.
    if (workers.empty()) workers.emplace_back([this] { ReadAheadLoop(); });
    ahead_wanted.notify_one();
  }

  void ReadAheadLoop() {
    for (;;) {
      ReadAheadRequest request;
      {
        std::unique_lock<std::mutex> lock(ahead_mutex);
        ahead_wanted.wait(lock, [this] { return stopping || !ahead.empty(); });
        if (stopping) return;
        request = ahead.front();
        ahead.pop_front();
      }
      uint64_t next = 0;
      const BlockError error = WithBlock(request.entry, request.position,
                                         [&](const BlockSpan& span, const uint8_t*) {
                                           next = span.output_start + span.output_length;
                                         });
      if (error == BlockError::kNone) QueueReadAhead(request.entry, next, request.depth - 1);
    }
  }
};

RandomAccessReader::RandomAccessReader(std::unique_ptr<State> state)
    : state_(std::move(state)), layout_(&state_->layout) {}

RandomAccessReader::~RandomAccessReader() {
  {
    std::lock_guard<std::mutex> lock(state_->ahead_mutex);
    state_->stopping = true;
    state_->ahead_wanted.notify_all();
  }
  for (std::thread& worker : state_->workers) worker.join();
}

uint64_t RandomAccessReader::DecoderBytes() {
  return sizeof(BlockDecoderContext) + block::kMaxBlockBytes + WorkBuffers::kTransformBytes +
         WorkBuffers::kLiteralBytes + WorkBuffers::kSuccessorEntries * sizeof(uint32_t) +
         WorkBuffers::kContextPositionEntries * sizeof(int32_t);
}

std::unique_ptr<RandomAccessReader> RandomAccessReader::Create(ArchiveDataLayout layout,
                                                               const RandomAccessOptions& options) {
  auto state = std::make_unique<State>();
  state->options = options;
  state->layout = std::move(layout);
  state->tables.resize(state->layout.solid ? 1 : state->layout.entries.size());
  if (!state->scan_file.OpenRead(state->layout.path)) return nullptr;

  // Every decoder and the read-ahead worker may each pin a block while the others are cached.
  int decoders = std::max(1, options.decoders);
  const uint64_t slot_bytes = BlockCache::SlotBytes();
  auto slots_left = [&](int count) -> uint64_t {
    const uint64_t taken = count * DecoderBytes();
    return options.memory_limit > taken ? (options.memory_limit - taken) / slot_bytes : 0;
  };
  while (decoders > 1 && slots_left(decoders) < static_cast<uint64_t>(2 * decoders + 2)) --decoders;
  const size_t slots = static_cast<size_t>(std::max<uint64_t>(slots_left(decoders), 2 * decoders + 2));
  state->cache = std::make_unique<BlockCache>(slots);
  for (int i = 0; i < decoders; ++i) {
    auto context = std::make_unique<BlockDecoderContext>();
    if (!context->Open(state->layout.path)) {
      if (i == 0) return nullptr;
      break;
    }
    state->idle.push_back(context.get());
    state->decoders.push_back(std::move(context));
  }
  return std::unique_ptr<RandomAccessReader>(new RandomAccessReader(std::move(state)));
}

int RandomAccessReader::decoders() const { return static_cast<int>(state_->decoders.size()); }

size_t RandomAccessReader::cache_slots() const {
  return state_->cache->slot_count();
}

RangeRead RandomAccessReader::Read(int entry, uint64_t offset, uint8_t* out, size_t size,
                                   bool read_ahead) {
  RangeRead result;
  State& s = *state_;
  if (entry < 0 || static_cast<size_t>(entry) >= s.layout.entries.size()) return result;
  const uint64_t entry_size = s.layout.entries[static_cast<size_t>(entry)].size;
  if (offset >= entry_size) return result;
  const uint64_t base = s.StreamStart(entry);
  uint64_t position = base + offset;
  const uint64_t end = position + std::min<uint64_t>(size, entry_size - offset);
  BlockSpan last;  // the last block touched
  while (position < end) {
    result.error = s.WithBlock(entry, position, [&](const BlockSpan& span, const uint8_t* data) {
      const uint64_t within = position - span.output_start;
      const size_t count = static_cast<size_t>(std::min<uint64_t>(end - position, span.output_length - within));
      std::memcpy(out + result.bytes, data + within, count);
      result.bytes += count;
      position += count;
      last = span;
    });
    if (result.error != BlockError::kNone) return result;
  }
  // Only a read that has come past the middle of its block calls for the next ones: small
  // files read one after another in a solid archive then get them in time, and files read
  // in no order (each one's first read looks sequential) do not crowd the cache out.
  const uint64_t block_end = last.output_start + last.output_length;
  if (read_ahead && result.bytes != 0 && 2 * (end - last.output_start) >= last.output_length) {
    s.QueueReadAhead(entry, block_end, s.options.read_ahead_blocks);
  }
  return result;
}

}  // namespace kvx
