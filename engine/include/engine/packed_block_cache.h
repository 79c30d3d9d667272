// The second level behind BlockCache: decoded blocks kept packed (QuickPack, in pieces of
// kQuickPackWindow bytes packed on their own), so that about three times as many blocks of
// text fit in the same memory. Any byte range of a kept block is had by unpacking only the
// pieces it covers, far cheaper than decoding the block again: this is what lets a solid
// archive larger than the cache be read in any order. A piece nobody will ask for again
// (its entries were read through) is let go on its own; whole blocks are dropped least
// recently used first once the packed bytes would pass the budget. Safe from many threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kvx {

class PackedBlockCache {
 public:
  static constexpr uint32_t kPieceBytes = 65536;
  // Room Keep needs for packing one piece.
  static size_t ScratchBytes();

  explicit PackedBlockCache(uint64_t budget_bytes);
  PackedBlockCache(const PackedBlockCache&) = delete;
  PackedBlockCache& operator=(const PackedBlockCache&) = delete;

  // Keeps block `key`'s `length` decoded bytes, packed through `scratch` (ScratchBytes()),
  // those pieces only of which `wanted(piece index)` bytes are still wanted. `cleared`: the
  // caller has overwritten bytes nobody wants. Nothing is kept when the budget cannot hold
  // the block or memory is short.
  void Keep(uint64_t key, const uint8_t* data, uint32_t length, uint8_t* scratch,
            const std::function<uint32_t(size_t)>& wanted, bool cleared);
  // Bytes [from, from + count) of block `key` into `out`; false when the block or a piece of
  // the range is not kept. The caller makes sure the range was wanted, not cleared.
  bool Copy(uint64_t key, uint32_t from, uint32_t count, uint8_t* out);
  // The whole of block `key` (`length` bytes) into `out`; false unless all of it is kept as
  // it was decoded.
  bool CopyBlock(uint64_t key, uint32_t length, uint8_t* out);
  // Piece `piece` of block `key`, if kept, now has `wanted` bytes still wanted: it is let go
  // when none are, and, while room runs short (three quarters of the budget taken), packed
  // again once no more than half of those it was packed with are: `clear` overwrites the
  // unwanted bytes of the unpacked piece (with zeros, which pack to almost nothing).
  void Update(uint64_t key, size_t piece, uint32_t wanted, const std::function<void(uint8_t*)>& clear);

  uint64_t packed_bytes();
  uint64_t budget_bytes();
  // A new budget; blocks are dropped at once to keep within it.
  void SetBudget(uint64_t budget_bytes);

 private:
  struct Piece {
    std::unique_ptr<uint8_t[]> bytes;  // null once let go
    uint32_t size = 0;                 // packed (or stored) size
    uint32_t wanted = 0;               // bytes still wanted when it was packed
    bool stored = false;               // kept as it is: packing did not pay
  };
  struct Block {
    uint32_t length = 0;
    std::vector<Piece> pieces;
    uint64_t cost = 0;
    uint64_t last_use = 0;
    bool cleared = false;  // bytes nobody wanted were overwritten
    // Copies running from this block's pieces; a piece is freed only when there are none.
    uint32_t readers = 0;
  };
  // Makes room for `bytes` more; false when even an empty cache could not.
  bool MakeRoom(uint64_t bytes);
  bool CopyPieces(const Block& block, uint32_t from, uint32_t count, uint8_t* out);
  // Packs `size` bytes into `piece`; false when memory is short.
  static bool PackPiece(const uint8_t* data, uint32_t size, uint8_t* scratch, Piece* piece);
  static uint32_t PieceSize(const Block& block, size_t index);
  // Pins `key` against pieces being freed; null when it is not kept.
  std::shared_ptr<Block> Pin(uint64_t key);
  void Unpin(Block& block);

  uint64_t budget_;
  std::mutex mutex_;
  std::unordered_map<uint64_t, std::shared_ptr<Block>> blocks_;
  uint64_t packed_ = 0;
  uint64_t clock_ = 0;
  std::map<uint64_t, uint64_t> by_use_;  // the kept blocks' keys by last use, oldest first
};

}  // namespace kvx
