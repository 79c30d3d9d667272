/*
 * Keeps decoded blocks in memory, packed with QuickPack in pieces of kPieceBytes that each pack on
 * their own, so a later read can copy part of a block without decoding the archive again. Keep
 * packs only the pieces some reader still wants, outside the lock, then enters the block under the
 * lock and evicts least recently used blocks until its cost fits the budget. Pin and Unpin bracket
 * every copy with a reader count, and a block evicted while pinned lives on through its shared_ptr
 * until the copy ends. Update lowers a piece's wanted count, freeing the piece at zero or, when
 * room runs short, repacking it after a caller-given clear.
 */
#include "engine/packed_block_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/quick_pack.h"

namespace kvx {

namespace {

// What a kept block and a piece cost besides the packed bytes: records, the map's node and
// the allocator's own words.
constexpr uint64_t kBlockOverhead = 256;
constexpr uint64_t kPieceOverhead = 48;

static_assert(PackedBlockCache::kPieceBytes == kQuickPackWindow, "a piece packs on its own");

}  // namespace

// The scratch buffer handed to Keep must hold this many bytes: the packed bound of one full piece.
size_t PackedBlockCache::ScratchBytes() { return QuickPackBound(kPieceBytes); }

PackedBlockCache::PackedBlockCache(uint64_t budget_bytes) : budget_(budget_bytes) {}

uint64_t PackedBlockCache::budget_bytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return budget_;
}

void PackedBlockCache::SetBudget(uint64_t budget_bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  budget_ = budget_bytes;
  // MakeRoom(0) evicts least recently used blocks until the bytes already kept fit the new,
  // possibly lower budget.
  MakeRoom(0);
}

uint64_t PackedBlockCache::packed_bytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return packed_;
}

// The last piece holds what is left of the block: in a block of two and a half pieces, index 2
// gets half a piece, and every other piece is kPieceBytes.
uint32_t PackedBlockCache::PieceSize(const Block& block, size_t index) {
  return std::min(block.length - static_cast<uint32_t>(index * kPieceBytes), kPieceBytes);
}

// A piece whose packed form is no smaller than its bytes is kept raw (stored), so a piece never
// costs more than its size; false only when its buffer cannot be allocated.
bool PackedBlockCache::PackPiece(const uint8_t* data, uint32_t size, uint8_t* scratch, Piece* piece) {
  const size_t packed = QuickPack(data, size, scratch);
  piece->stored = packed >= size;
  piece->size = piece->stored ? size : static_cast<uint32_t>(packed);
  piece->bytes.reset(new (std::nothrow) uint8_t[piece->size]);
  if (piece->bytes == nullptr) return false;
  std::memcpy(piece->bytes.get(), piece->stored ? data : scratch, piece->size);
  return true;
}

void PackedBlockCache::Keep(uint64_t key, const uint8_t* data, uint32_t length, uint8_t* scratch,
                            const std::function<uint32_t(size_t)>& wanted, bool cleared) {
  {
    // A block is skipped before any work when a quarter of its length plus the overhead already
    // passes the budget: with a 1 MiB budget, a 4 MiB block is skipped.
    std::lock_guard<std::mutex> lock(mutex_);
    // Kept already (the block was unpacked from here): packing it again would be thrown away.
    if (length == 0 || kBlockOverhead + length / 4 > budget_ || blocks_.count(key) != 0) return;
  }
  std::shared_ptr<Block> block;
  try {
    block = std::make_shared<Block>();
    block->length = length;
    block->cost = kBlockOverhead;
    block->cleared = cleared;
    block->pieces.resize((length + kPieceBytes - 1) / kPieceBytes);
  } catch (const std::bad_alloc&) {
    return;
  }
  // A piece with a wanted count of zero keeps no bytes, and a copy that reaches it fails. A failed
  // allocation drops the whole block, and the pieces packed so far are freed with it.
  for (size_t index = 0; index < block->pieces.size(); ++index) {
    Piece& piece = block->pieces[index];
    piece.wanted = wanted(index);
    if (piece.wanted == 0) continue;
    const uint32_t size = PieceSize(*block, index);
    if (!PackPiece(data + index * kPieceBytes, size, scratch, &piece)) return;
    block->cost += piece.size + kPieceOverhead;
  }
  // Nothing wanted (its entries were read through): a record alone would serve no copy.
  if (block->cost == kBlockOverhead) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked again because another thread may have kept the same key while this one packed outside
  // the lock.
  if (blocks_.count(key) != 0 || !MakeRoom(block->cost)) return;
  // by_use_ is ordered by this clock, so its first element is the least recently used block.
  block->last_use = ++clock_;
  packed_ += block->cost;
  by_use_.emplace(block->last_use, key);
  blocks_.emplace(key, std::move(block));
}

bool PackedBlockCache::MakeRoom(uint64_t bytes) {
  // Refused before anything is evicted, so a block that could never fit does not empty the cache.
  if (bytes > budget_) return false;
  while (packed_ + bytes > budget_) {
    const auto oldest = blocks_.find(by_use_.begin()->second);
    by_use_.erase(by_use_.begin());
    // A copy still running from it holds the block until it is done.
    packed_ -= oldest->second->cost;
    blocks_.erase(oldest);
  }
  return true;
}

std::shared_ptr<PackedBlockCache::Block> PackedBlockCache::Pin(uint64_t key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = blocks_.find(key);
  if (found == blocks_.end()) return nullptr;
  // Moving the block to the newest clock value keeps a block just read from being evicted next.
  // The reader count stops Update from freeing or swapping its pieces while the copy runs.
  by_use_.erase(found->second->last_use);
  found->second->last_use = ++clock_;
  by_use_.emplace(found->second->last_use, key);
  ++found->second->readers;
  return found->second;
}

void PackedBlockCache::Unpin(Block& block) {
  std::lock_guard<std::mutex> lock(mutex_);
  --block.readers;
}

void PackedBlockCache::Update(uint64_t key, size_t index, uint32_t wanted,
                              const std::function<void(uint8_t*)>& clear) {
  std::shared_ptr<Block> block;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = blocks_.find(key);
    if (found == blocks_.end() || index >= found->second->pieces.size()) return;
    block = found->second;
    Piece& piece = block->pieces[index];
    // Only a fall to half or less of the count the piece was packed for is acted on: from 10, a
    // new count of 6 returns at once, and 5 goes on.
    if (piece.bytes == nullptr || 2 * uint64_t{wanted} > piece.wanted) return;
    if (wanted == 0) {
      if (block->readers != 0) return;  // a copy is unpacking it; the next update lets it go
      const uint64_t freed = piece.size + kPieceOverhead;
      piece.bytes.reset();
      block->cost -= freed;
      packed_ -= freed;
      return;
    }
    // Packing the rest again pays only when room runs short; until then the piece waits for
    // its next entry read through, and goes whole with the last one.
    if (packed_ < budget_ / 4 * 3) return;
    // Counted as a reader so that no other update frees the piece while it is unpacked here.
    ++block->readers;
  }
  // Packed again outside the lock; swapped in only when no copy reads the old bytes.
  uint8_t unpacked[kPieceBytes];
  uint8_t scratch[QuickPackBound(kPieceBytes)];
  const uint32_t size = PieceSize(*block, index);
  Piece repacked;
  // clear edits the unpacked bytes before they are packed again, and it runs only when the unpack
  // succeeded.
  const bool ready = CopyPieces(*block, static_cast<uint32_t>(index * kPieceBytes), size, unpacked) &&
                     (clear(unpacked), PackPiece(unpacked, size, scratch, &repacked));
  std::lock_guard<std::mutex> lock(mutex_);
  --block->readers;
  Piece& piece = block->pieces[index];
  // Another reader, a failed repack or a piece freed meanwhile leaves the old bytes in place, and
  // the repacked copy is dropped.
  if (!ready || block->readers != 0 || piece.bytes == nullptr) return;
  // A block evicted while this ran no longer counts in packed_, so only its own cost is adjusted.
  const bool in_cache = blocks_.count(key) != 0 && blocks_[key] == block;
  if (in_cache) packed_ = packed_ - piece.size + repacked.size;
  block->cost = block->cost - piece.size + repacked.size;
  repacked.wanted = wanted;
  piece = std::move(repacked);
  // Once cleared, the block no longer holds the bytes as they were decoded, so CopyBlock refuses
  // it while Copy still serves ranges from it.
  block->cleared = true;
}

bool PackedBlockCache::Copy(uint64_t key, uint32_t from, uint32_t count, uint8_t* out) {
  const std::shared_ptr<Block> block = Pin(key);
  if (block == nullptr) return false;
  const bool copied = CopyPieces(*block, from, count, out);
  Unpin(*block);
  return copied;
}

bool PackedBlockCache::CopyBlock(uint64_t key, uint32_t length, uint8_t* out) {
  const std::shared_ptr<Block> block = Pin(key);
  if (block == nullptr) return false;
  // A whole-block copy is given only for a block never cleared and of exactly the length asked
  // for.
  const bool copied = !block->cleared && block->length == length && CopyPieces(*block, 0, length, out);
  Unpin(*block);
  return copied;
}

bool PackedBlockCache::CopyPieces(const Block& block, uint32_t from, uint32_t count, uint8_t* out) {
  // Written so that from + count cannot wrap: with a length of 100, a from of 90 and a count of 20
  // is refused.
  if (from > block.length || count > block.length - from) return false;
  uint8_t unpacked[kPieceBytes];
  const uint32_t end = from + count;
  for (uint32_t at = from; at < end;) {
    const size_t index = at / kPieceBytes;
    const Piece& piece = block.pieces[index];
    const uint32_t piece_start = static_cast<uint32_t>(index * kPieceBytes);
    const uint32_t piece_size = PieceSize(block, index);
    const uint32_t within = at - piece_start;
    const uint32_t take = std::min(end - at, piece_size - within);
    if (piece.bytes == nullptr) return false;
    if (piece.stored) {
      std::memcpy(out, piece.bytes.get() + within, take);
    } else if (within == 0 && take == piece_size) {
      if (!QuickUnpack(piece.bytes.get(), piece.size, out, piece_size, piece_size)) return false;
    } else {
      if (!QuickUnpack(piece.bytes.get(), piece.size, unpacked, piece_size, within + take)) return false;
      std::memcpy(out, unpacked + within, take);
    }
    out += take;
    at += take;
  }
  return true;
}

}  // namespace kvx
