#include "engine/random_access_reader.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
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
#include "engine/packed_block_cache.h"
#include "engine/password_keys.h"
#include "entry_checks.h"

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
  std::unique_ptr<uint8_t[]> pack_scratch;  // for keeping decoded blocks packed
  BlockDecoder decoder;
  QovCipher keystream;

  bool Open(const std::string& path) {
    block.reset(new (std::nothrow) uint8_t[block::kMaxBlockBytes]);
    pack_scratch.reset(new (std::nothrow) uint8_t[PackedBlockCache::ScratchBytes()]);
    return block && pack_scratch && stages.AllocateStageBuffers() && file.OpenRead(path);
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
  uint64_t end;       // and where the blocks wanted end
  int depth;          // blocks to decode from there on, at most
  // Non-solid archives: the first blocks of `depth` entries from `entry` on in archive
  // order are wanted instead.
  bool entries = false;
};

}  // namespace

struct RandomAccessReader::State {
  ArchiveDataLayout layout;
  RandomAccessOptions options;

  // Block tables: one per non-solid entry (made on first read), or the solid data area's.
  // Non-solid tables take at most half the packed blocks' share (TableCap): past that the
  // tables read longest ago go (made again from their headers when their entries are read
  // again). A table lives on while a reader still decodes with a span of it.
  std::mutex tables_mutex;
  std::vector<std::shared_ptr<BlockTable>> tables;
  std::vector<uint32_t> table_used;  // non-solid: when each table was last used
  uint32_t table_clock = 0;
  uint64_t table_bytes = 0;    // what the tables hold
  uint64_t packed_share = 0;   // the memory for packed blocks and tables together
  QovFileStream scan_file;

  std::unique_ptr<EntryChecks> checks;         // every entry's CRC, made as blocks are decoded
  std::unique_ptr<BlockCache> cache;           // decoded blocks
  std::unique_ptr<PackedBlockCache> packed;    // and, behind them, blocks kept packed

  // How far each entry has been read from its start without a gap, and whether through to
  // its end: a packed piece whose entries were all read through is let go, since the
  // readers have its bytes (the mount's page cache keeps them).
  std::mutex progress_mutex;
  std::vector<uint64_t> read_to;
  std::vector<bool> read_through;
  std::vector<int> by_stream;  // the entries with data, in the order their data lie
  std::atomic<uint64_t> through_end{UINT64_MAX};  // where the entry last read through ends
  std::atomic<int> last_through{-1};              // and which entry that was

  std::mutex decoders_mutex;
  std::condition_variable decoder_free;
  std::vector<std::unique_ptr<BlockDecoderContext>> decoders;
  std::vector<BlockDecoderContext*> idle;

  std::mutex ahead_mutex;
  std::condition_variable ahead_wanted;
  std::deque<ReadAheadRequest> ahead;
  std::pair<size_t, uint64_t> last_asked{SIZE_MAX, 0};  // table and position last queued
  size_t entries_asked = 0;  // non-solid: by_stream up to here was asked for
  std::deque<int> read_through_queue;  // entries read through, their packed pieces to let go
  bool stopping = false;
  std::vector<std::thread> workers;

  size_t TableIndex(int entry) const { return layout.solid ? 0 : static_cast<size_t>(entry); }
  uint64_t StreamStart(int entry) const {
    return layout.solid ? layout.entries[static_cast<size_t>(entry)].stream_start : 0;
  }
  uint64_t StreamEnd(int entry) const {
    return layout.solid ? layout.solid_bytes : layout.entries[static_cast<size_t>(entry)].size;
  }

  // The block producing `position` of the entry's stream. `holder` keeps its table (and the
  // span's keystream) while the caller decodes with it.
  BlockTable::Located Locate(int entry, uint64_t position,
                             std::shared_ptr<const BlockTable>* holder = nullptr) {
    std::lock_guard<std::mutex> lock(tables_mutex);
    std::shared_ptr<BlockTable>& table = tables[TableIndex(entry)];
    const bool fresh = table == nullptr;
    if (fresh) {
      std::string key = StreamKeyOf(layout, entry);
      table = std::make_shared<BlockTable>(StreamSourceOf(layout, entry), key);
      WipeSecret(&key);
    }
    if (holder != nullptr) *holder = table;
    if (!layout.solid) table_used[TableIndex(entry)] = ++table_clock;
    // The tables grow with the blocks found: what they take comes off the packed blocks.
    const uint64_t before = table->memory_bytes();
    const BlockTable::Located located = table->Locate(scan_file, position);
    const uint64_t after = table->memory_bytes();
    if (after != before || fresh) {
      table_bytes += after - (fresh ? 0 : before);
      if (!layout.solid && table_bytes > TableCap()) EvictTables(TableIndex(entry));
      packed->SetBudget(packed_share > table_bytes ? packed_share - table_bytes : 0);
    }
    return located;
  }

  // At least enough tables that letting the older half go is seldom, however small the limit.
  uint64_t TableCap() const { return std::max<uint64_t>(packed_share / 2, kLeastTableBytes); }

  // Lets the older half of the non-solid tables go, all but table `keep`. Under tables_mutex.
  void EvictTables(size_t keep) {
    std::vector<std::pair<uint32_t, size_t>> live;
    for (size_t i = 0; i < tables.size(); ++i) {
      if (tables[i] != nullptr && i != keep) live.emplace_back(table_used[i], i);
    }
    const auto middle = live.begin() + static_cast<ptrdiff_t>((live.size() + 1) / 2);
    std::nth_element(live.begin(), middle, live.end());
    for (auto it = live.begin(); it != middle; ++it) {
      table_bytes -= tables[it->second]->memory_bytes();
      tables[it->second].reset();
    }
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

  // Fills the pinned slot with block `key`: unpacked when it is kept packed, else decoded.
  // The good block the slot held is kept packed first, as far as it is still wanted: a
  // block is packed only when it leaves the decoded cache with entries in it not read yet.
  void FillSlot(int entry, uint64_t key, const BlockSpan& span, BlockCache::Pin* pin) {
    BlockDecoderContext* context = nullptr;
    if (pin->evicted) {
      context = TakeDecoder();
      KeepPacked(pin->evicted_key, pin->data, pin->evicted_length, context->pack_scratch.get());
    }
    if (packed->CopyBlock(key, span.output_length, pin->data)) {
      cache->Filled(pin, span.output_length, BlockError::kNone);
    } else {
      if (context == nullptr) context = TakeDecoder();
      const bool raw = !layout.solid && !layout.compressed;
      std::string stream_key = StreamKeyOf(layout, entry);
      const BlockError error =
          context->Decode(span, raw, layout.encrypted ? &stream_key : nullptr, pin->data);
      WipeSecret(&stream_key);
      if (error == BlockError::kNone) CheckBlock(entry, span, pin->data);
      cache->Filled(pin, span.output_length, error);
    }
    if (context != nullptr) ReturnDecoder(context);
  }

  // Adds a block just decoded to the CRC checks of the entries it holds, before any reader
  // is given it. Blocks kept packed or unpacked again were checked when they were decoded.
  void CheckBlock(int entry, const BlockSpan& span, const uint8_t* data) {
    if (!layout.solid) {
      checks->AddPart(entry, layout.entries[static_cast<size_t>(entry)].size, span.output_start, data,
                      span.output_length);
      return;
    }
    ForEachOverlapping(span.output_start, span.output_start + span.output_length,
                       [&](int holder, uint64_t start, uint64_t end) {
                         const EntryData& held = layout.entries[static_cast<size_t>(holder)];
                         checks->AddPart(holder, held.size, start - held.stream_start,
                                         data + (start - span.output_start), static_cast<uint32_t>(end - start));
                       });
  }

  // Entries up to this size are checked before their first byte is given: the first read of
  // one decodes all its blocks. A larger entry is checked once all its blocks were decoded.
  static constexpr uint64_t kCheckedFirstBytes = block::kMaxOutputLength;

  // Withdraws what a read took of entry `entry` from the blocks of output [from, to) when the
  // entry failed its CRC, or when it is small and cannot be checked: its other blocks are
  // decoded here, and one that is lost or does not decode fails the read.
  void Check(int entry, uint64_t from, uint64_t to, RangeRead* read) {
    if (!checks->enabled()) return;
    EntryChecks::Verdict verdict = checks->Of(entry);
    const uint64_t start = StreamStart(entry);
    const uint64_t end = start + layout.entries[static_cast<size_t>(entry)].size;
    if (verdict == EntryChecks::Verdict::kPending && end - start <= kCheckedFirstBytes) {
      for (uint64_t position = start; position < end && read->error == BlockError::kNone;) {
        if (position >= from && position < to) {
          position = to;
          continue;
        }
        read->error = WithBlock(entry, position, [&position](const BlockSpan& span, const uint8_t*) {
          position = span.output_start + span.output_length;
        });
      }
      verdict = checks->Of(entry);
      if (verdict == EntryChecks::Verdict::kPending) read->bytes = 0;
    }
    if (verdict != EntryChecks::Verdict::kBad) return;
    read->bytes = 0;
    read->error = BlockError::kNone;
    read->crc_mismatch = true;
  }

  // `data`, the block's output, is the caller's to overwrite.
  void KeepPacked(uint64_t key, uint8_t* data, uint32_t length, uint8_t* scratch) {
    const size_t table = static_cast<size_t>(key >> 32);
    BlockSpan span;
    {
      std::lock_guard<std::mutex> lock(tables_mutex);
      // A table let go since: its entry was not read for long, and the block is not kept.
      const size_t index = static_cast<size_t>(key & 0xFFFFFFFFu);
      if (tables[table] == nullptr || index >= tables[table]->blocks_known()) return;
      span = tables[table]->span(index);
    }
    const bool cleared =
        layout.solid && ZeroReadThrough(span.output_start, span.output_start + span.output_length, data);
    packed->Keep(key, data, length, scratch, [&](size_t piece) { return PieceWanted(table, span, piece); },
                 cleared);
  }

  // Solid archives: the first entry in stream order that may overlap output from `position`
  // on (the last one starting at or before it).
  std::vector<int>::const_iterator FirstOverlapping(uint64_t position) const {
    auto first = std::upper_bound(by_stream.begin(), by_stream.end(), position, [this](uint64_t p, int e) {
      return p < layout.entries[static_cast<size_t>(e)].stream_start;
    });
    return first == by_stream.begin() ? first : first - 1;
  }

  // Calls visit(entry, from, to) for each entry with output in [from, to) of the solid
  // stream, with the part of [from, to) it has.
  template <typename Visit>
  void ForEachOverlapping(uint64_t from, uint64_t to, Visit&& visit) const {
    for (auto it = FirstOverlapping(from); it != by_stream.end(); ++it) {
      const EntryData& entry = layout.entries[static_cast<size_t>(*it)];
      if (entry.stream_start >= to) break;
      const uint64_t start = std::max(entry.stream_start, from);
      const uint64_t end = std::min(entry.stream_start + entry.size, to);
      if (start < end) visit(*it, start, end);
    }
  }

  // Overwrites with zeros the bytes of [from, to) of the solid stream, at `data`, that belong
  // to entries read through: they pack to almost nothing. True when there were any.
  bool ZeroReadThrough(uint64_t from, uint64_t to, uint8_t* data) {
    std::lock_guard<std::mutex> lock(progress_mutex);
    bool zeroed = false;
    ForEachOverlapping(from, to, [&](int entry, uint64_t start, uint64_t end) {
      if (!read_through[static_cast<size_t>(entry)]) return;
      std::memset(data + (start - from), 0, static_cast<size_t>(end - start));
      zeroed = true;
    });
    return zeroed;
  }

  bool ReadThrough(int entry) {
    std::lock_guard<std::mutex> lock(progress_mutex);
    return read_through[static_cast<size_t>(entry)];
  }

  // The output range of piece `piece` of block `span`.
  static std::pair<uint64_t, uint64_t> PieceRange(const BlockSpan& span, size_t piece) {
    const uint64_t from = span.output_start + uint64_t{PackedBlockCache::kPieceBytes} * piece;
    return {from, std::min(from + PackedBlockCache::kPieceBytes, span.output_start + span.output_length)};
  }

  // How many bytes of piece `piece` of block `span` of block table `table` belong to entries
  // not read through yet.
  uint32_t PieceWanted(size_t table, const BlockSpan& span, size_t piece) {
    const auto [from, to] = PieceRange(span, piece);
    std::lock_guard<std::mutex> lock(progress_mutex);
    if (!layout.solid) return read_through[table] ? 0 : static_cast<uint32_t>(to - from);
    uint64_t wanted = 0;
    ForEachOverlapping(from, to, [&](int entry, uint64_t start, uint64_t end) {
      if (!read_through[static_cast<size_t>(entry)]) wanted += end - start;
    });
    return static_cast<uint32_t>(wanted);
  }

  static constexpr size_t kReleaseBatch = 32;

  // Notes that [offset, offset + bytes) of the entry was read; once it is read through, the
  // packed pieces no entry wants any more are let go. In a solid archive that means packing
  // what is left of a piece again, which costs more than the read itself: the worker does it
  // in batches, and the reply does not wait for it.
  void NoteRead(int entry, uint64_t offset, size_t bytes) {
    const uint64_t size = layout.entries[static_cast<size_t>(entry)].size;
    {
      std::lock_guard<std::mutex> lock(progress_mutex);
      uint64_t& to = read_to[static_cast<size_t>(entry)];
      if (offset > to || offset + bytes <= to) return;
      to = offset + bytes;
      if (to < size) return;
      read_through[static_cast<size_t>(entry)] = true;
    }
    through_end.store(StreamStart(entry) + size, std::memory_order_relaxed);
    last_through.store(entry, std::memory_order_relaxed);
    // A non-solid entry's pieces are all let go at once, which costs next to nothing.
    if (!layout.solid) {
      ReleaseReadThrough(entry);
      return;
    }
    std::lock_guard<std::mutex> lock(ahead_mutex);
    read_through_queue.push_back(entry);
    // Woken for a batch, not for every small file read.
    if (read_through_queue.size() < kReleaseBatch) return;
    StartWorker();
    ahead_wanted.notify_one();
  }

  void ReleaseReadThrough(int entry) {
    const uint64_t end = StreamStart(entry) + layout.entries[static_cast<size_t>(entry)].size;
    for (uint64_t position = StreamStart(entry); position < end;) {
      const BlockTable::Located located = Locate(entry, position);
      if (located.error != BlockError::kNone) return;
      const BlockSpan& span = located.span;
      const uint64_t block_end = span.output_start + span.output_length;
      const size_t first = static_cast<size_t>((position - span.output_start) / PackedBlockCache::kPieceBytes);
      const size_t last = static_cast<size_t>((std::min(end, block_end) - 1 - span.output_start) /
                                              PackedBlockCache::kPieceBytes);
      for (size_t piece = first; piece <= last; ++piece) {
        const auto [from, to] = PieceRange(span, piece);
        packed->Update(CacheKey(TableIndex(entry), located.index), piece, PieceWanted(TableIndex(entry), span, piece),
                       [&, from = from, to = to](uint8_t* data) { ZeroReadThrough(from, to, data); });
      }
      position = block_end;
    }
  }

  // Brings the block producing `position` of the entry's stream into the cache and hands it
  // to `use` (span, output); the block's error when it cannot.
  template <typename Use>
  BlockError WithBlock(int entry, uint64_t position, Use&& use) {
    std::shared_ptr<const BlockTable> holder;
    const BlockTable::Located located = Locate(entry, position, &holder);
    if (located.error != BlockError::kNone) return located.error;
    const uint64_t key = CacheKey(TableIndex(entry), located.index);
    BlockCache::Pin pin;
    if (!cache->Acquire(key, &pin)) return BlockError::kBuffersReleased;
    if (pin.fill) FillSlot(entry, key, located.span, &pin);
    const BlockError error = pin.error;
    if (error == BlockError::kNone) use(located.span, pin.data);
    cache->Release(pin);
    return error;
  }

  // Copies output [position, end) of the entry's stream, as far as the block producing
  // `position` holds it, into `out`: from the decoded block when it is cached, else from the
  // packed one, else by decoding it. Returns the span of that block through `span`.
  BlockError CopyFromBlock(int entry, uint64_t position, uint64_t end, uint8_t* out,
                           size_t* copied, BlockSpan* span) {
    std::shared_ptr<const BlockTable> holder;
    const BlockTable::Located located = Locate(entry, position, &holder);
    if (located.error != BlockError::kNone) return located.error;
    *span = located.span;
    const uint32_t within = static_cast<uint32_t>(position - located.span.output_start);
    const uint32_t count = static_cast<uint32_t>(
        std::min<uint64_t>(end - position, located.span.output_length - within));
    const uint64_t key = CacheKey(TableIndex(entry), located.index);
    BlockCache::Pin pin;
    const bool cached = cache->Lookup(key, &pin);
    // The packed copy has the entry's bytes unless the entry was read through before the
    // copy ended (its bytes may have been cleared then); read-through marks never go away.
    if (!cached && packed->Copy(key, within, count, out) && !ReadThrough(entry)) {
      *copied = count;
      return BlockError::kNone;
    }
    if (!cached) {
      if (!cache->Acquire(key, &pin)) return BlockError::kBuffersReleased;
      if (pin.fill) FillSlot(entry, key, located.span, &pin);
    }
    const BlockError error = pin.error;
    if (error == BlockError::kNone) {
      std::memcpy(out, pin.data + within, count);
      *copied = count;
    }
    cache->Release(pin);
    return error;
  }

  // Asks the worker for `depth` blocks from `position` of the entry's stream on, up to `end`;
  // a reader asks once per block it enters, so the window slides one block at a time.
  void QueueReadAhead(int entry, uint64_t position, uint64_t end, int depth) {
    if (depth <= 0 || position >= end) return;
    std::lock_guard<std::mutex> lock(ahead_mutex);
    const std::pair<size_t, uint64_t> asked{TableIndex(entry), position};
    if (asked == last_asked) return;
    last_asked = asked;
    Enqueue({entry, position, end, depth});
  }

  // Under ahead_mutex. Bounded: a reader that jumps about leaves at most a few stale
  // requests behind.
  void Enqueue(const ReadAheadRequest& request) {
    if (ahead.size() >= static_cast<size_t>(4 * options.read_ahead_blocks)) ahead.pop_front();
    ahead.push_back(request);
    StartWorker();
    ahead_wanted.notify_one();
  }

  // Non-solid archives: the place in by_stream of entry `entry`, which has data. Entries
  // claiming one position (a damaged directory) lie there in index order.
  size_t ArchivePlace(int entry) const {
    auto key = [this](int e) { return std::pair(layout.entries[static_cast<size_t>(e)].file_position, e); };
    const auto it = std::lower_bound(by_stream.begin(), by_stream.end(), key(entry),
                                     [&key](int e, const std::pair<uint64_t, int>& k) { return key(e) < k; });
    return static_cast<size_t>(it - by_stream.begin());
  }

  // Non-solid archives: an entry whose first read comes right after the entry before it in
  // archive order was read through (a copy of the whole tree) has the first blocks of the
  // entries after it decoded ahead. The window is asked for again once half of it is used,
  // so the worker is not woken for every small file.
  void QueueEntriesAhead(int entry) {
    const size_t at = ArchivePlace(entry);
    if (at == 0 || by_stream[at - 1] != last_through.load(std::memory_order_relaxed)) return;
    const size_t depth = static_cast<size_t>(options.read_ahead_blocks);
    std::lock_guard<std::mutex> lock(ahead_mutex);
    const bool jumped = entries_asked > at + 1 + depth;  // back to an earlier entry
    if (!jumped && entries_asked > at + depth / 2) return;
    const size_t from = jumped ? at + 1 : std::max(entries_asked, at + 1);
    const size_t to = std::min(by_stream.size(), at + 1 + depth);
    if (from >= to) return;
    entries_asked = to;
    Enqueue({by_stream[from], 0, 0, static_cast<int>(to - from), true});
  }

  // Under ahead_mutex. Started on first use: a process may fork between Create and its
  // first read.
  void StartWorker() {
    if (workers.empty()) workers.emplace_back([this] { WorkerLoop(); });
  }

  // A request waiting for the same block stream starts further on and covers the rest of
  // the current one's window.
  bool Superseded(int entry) {
    std::lock_guard<std::mutex> lock(ahead_mutex);
    for (const ReadAheadRequest& waiting : ahead) {
      if (!waiting.entries && TableIndex(waiting.entry) == TableIndex(entry)) return true;
    }
    return stopping;
  }

  bool Stopping() {
    std::lock_guard<std::mutex> lock(ahead_mutex);
    return stopping;
  }

  // Blocks ahead of sequential readers first, then the entries read through.
  void WorkerLoop() {
    std::deque<int> released;
    for (;;) {
      ReadAheadRequest request{-1, 0, 0, 0, false};
      {
        std::unique_lock<std::mutex> lock(ahead_mutex);
        ahead_wanted.wait(lock, [this] { return stopping || !ahead.empty() || !read_through_queue.empty(); });
        if (stopping) return;
        if (!ahead.empty()) {
          request = ahead.front();
          ahead.pop_front();
        } else {
          released.swap(read_through_queue);
        }
      }
      if (request.entry >= 0) ReadAhead(request);
      for (const int entry : released) ReleaseReadThrough(entry);
      released.clear();
    }
  }

  void ReadAhead(const ReadAheadRequest& request) {
    if (request.entries) {
      const size_t from = ArchivePlace(request.entry);
      for (size_t at = from; at < from + static_cast<size_t>(request.depth) && !Stopping(); ++at) {
        WithBlock(by_stream[at], 0, [](const BlockSpan&, const uint8_t*) {});
      }
      return;
    }
    uint64_t position = request.position;
    for (int block = 0; block < request.depth && position < request.end; ++block) {
      const BlockError error = WithBlock(request.entry, position,
                                         [&](const BlockSpan& span, const uint8_t*) {
                                           position = span.output_start + span.output_length;
                                         });
      if (error != BlockError::kNone || Superseded(request.entry)) break;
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
  return sizeof(BlockDecoderContext) + block::kMaxBlockBytes + PackedBlockCache::ScratchBytes() +
         WorkBuffers::kTransformBytes +
         WorkBuffers::kLiteralBytes + WorkBuffers::kSuccessorEntries * sizeof(uint32_t) +
         WorkBuffers::kContextPositionEntries * sizeof(int32_t);
}

std::unique_ptr<RandomAccessReader> RandomAccessReader::Create(ArchiveDataLayout layout,
                                                               const RandomAccessOptions& options) {
  auto state = std::make_unique<State>();
  state->options = options;
  state->layout = std::move(layout);
  state->tables.resize(state->layout.solid ? 1 : state->layout.entries.size());
  if (!state->layout.solid) state->table_used.resize(state->tables.size());
  const std::vector<EntryData>& entries = state->layout.entries;
  state->read_to.resize(entries.size());
  state->read_through.resize(entries.size());
  state->checks = std::make_unique<EntryChecks>(entries.size(), state->layout.crcs);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].size != 0) state->by_stream.push_back(static_cast<int>(i));
  }
  const bool solid = state->layout.solid;
  std::stable_sort(state->by_stream.begin(), state->by_stream.end(), [&entries, solid](int a, int b) {
    const EntryData& x = entries[static_cast<size_t>(a)];
    const EntryData& y = entries[static_cast<size_t>(b)];
    return solid ? x.stream_start < y.stream_start : x.file_position < y.file_position;
  });
  if (!state->scan_file.OpenRead(state->layout.path)) return nullptr;

  // Every decoder and every reader may each pin a decoded block, and the blocks read ahead
  // wait in slots of their own (at most a quarter of the limit); what the decoders and those
  // slots leave goes to blocks kept packed, which hold about three times as much text per
  // byte as decoded slots would. Decoders past the first give way until the packed blocks
  // have two thirds of the limit: a solid archive read in no order gains more from blocks
  // kept than from blocks decoded at once.
  int decoders = std::max(1, options.decoders);
  const uint64_t slot_bytes = BlockCache::SlotBytes();
  const int ahead_blocks = static_cast<int>(std::clamp<uint64_t>(
      options.memory_limit / 4 / slot_bytes, 1, static_cast<uint64_t>(std::max(1, options.read_ahead_blocks))));
  state->options.read_ahead_blocks = ahead_blocks;
  auto slots_for = [ahead_blocks](int count) { return static_cast<uint64_t>(2 * count + ahead_blocks); };
  auto left = [&](int count) -> uint64_t {
    const uint64_t taken = count * DecoderBytes() + slots_for(count) * slot_bytes;
    return options.memory_limit > taken ? options.memory_limit - taken : 0;
  };
  while (decoders > 1 && left(decoders) < options.memory_limit / 3 * 2) --decoders;
  state->cache = std::make_unique<BlockCache>(static_cast<size_t>(slots_for(decoders)));
  // The tables' index and the reading progress take their share first.
  const uint64_t bookkeeping = entries.size() * (sizeof(state->tables[0]) + sizeof(uint32_t) +
                                                 sizeof(uint64_t) + sizeof(int) + EntryChecks::kBytesPerEntry) +
                               entries.size() / 8;
  state->packed_share = left(decoders) > bookkeeping ? left(decoders) - bookkeeping : 0;
  state->packed = std::make_unique<PackedBlockCache>(state->packed_share);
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

uint64_t RandomAccessReader::table_bytes() const {
  std::lock_guard<std::mutex> lock(state_->tables_mutex);
  return state_->table_bytes;
}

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
  result.crc_mismatch = s.checks->Of(entry) == EntryChecks::Verdict::kBad;
  if (result.crc_mismatch) return result;
  uint64_t taken_from = position;  // the output of the blocks copied from
  BlockSpan last;                  // the last block touched
  while (position < end) {
    size_t copied = 0;
    result.error = s.CopyFromBlock(entry, position, end, out + result.bytes, &copied, &last);
    if (result.error != BlockError::kNone) break;
    if (result.bytes == 0) taken_from = last.output_start;
    result.bytes += copied;
    position += copied;
  }
  s.Check(entry, taken_from, result.bytes == 0 ? taken_from : last.output_start + last.output_length, &result);
  if (result.error != BlockError::kNone || result.crc_mismatch) return result;
  // A read that ends its entry wants the blocks after it only when entries are read in
  // stream order, the one before it last (small files of a solid archive copied in order);
  // entries read in no order would crowd the caches out with blocks decoded for nothing.
  const bool ends_entry = end == base + entry_size;
  const bool stream_order = s.through_end.load(std::memory_order_relaxed) == base;
  const bool in_order = !ends_entry || stream_order;
  if (read_ahead && offset == 0 && !s.layout.solid && result.bytes != 0) s.QueueEntriesAhead(entry);
  s.NoteRead(entry, offset, result.bytes);
  // Only a read that has come past the middle of its block calls for the next ones: small
  // files read one after another get them in time, and an entry's first read, which looks
  // sequential, does not fetch blocks it may never need. A large entry read out of stream
  // order wants the blocks ahead only as far as its own end.
  const uint64_t block_end = last.output_start + last.output_length;
  if (read_ahead && in_order && result.bytes != 0 && 2 * (end - last.output_start) >= last.output_length) {
    s.QueueReadAhead(entry, block_end, stream_order ? s.StreamEnd(entry) : base + entry_size,
                     s.options.read_ahead_blocks);
  }
  return result;
}

}  // namespace kvx
