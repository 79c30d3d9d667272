// Layout of the data blocks that make up stored entry data, and the parameters of the coded
// blocks' models. Shared by the decoder and the encoding side, so both read one definition.
// All header fields are unsigned 32-bit little-endian, read with LoadLe32(block + kOffset).
#pragma once

#include <cstdint>

namespace kvx::block {

// Magics as LoadLe32 of the first four bytes.
inline constexpr uint32_t kMagicStored = 0x304A564Bu;      // "KVJ0": raw bytes follow
inline constexpr uint32_t kMagicCodedFixed = 0x314A564Bu;  // "KVJ1": coded, fixed parameters
inline constexpr uint32_t kMagicCodedFlags = 0x324A564Bu;  // "KVJ2": coded, CoderFlags word

// Header field offsets from the first byte of a block.
inline constexpr uint32_t kMagicOffset = 0;
inline constexpr uint32_t kOutputLengthOffset = 4;     // bytes the block produces (L for KVJ0)
inline constexpr uint32_t kTransformLengthOffset = 8;  // n, block-sorted literal count
inline constexpr uint32_t kPrimaryIndexOffset = 12;    // start row of the inverse transform
inline constexpr uint32_t kSymbolStreamSizeOffset = 16;  // S1
inline constexpr uint32_t kMatchStreamSizeOffset = 20;   // S2
inline constexpr uint32_t kCoderFlagsOffset = 24;        // KVJ2 only

// Header sizes; the symbol stream starts right after the header, the match stream after it.
inline constexpr uint32_t kStoredHeaderBytes = 8;
inline constexpr uint32_t kCodedFixedHeaderBytes = 24;
inline constexpr uint32_t kCodedFlagsHeaderBytes = 28;

// Capacities, set by the decoder's work buffers.
inline constexpr uint32_t kMaxBlockBytes = 1048608;         // whole coded block, header included
inline constexpr uint32_t kMaxStoredLength = 1048608;       // L of a stored block
inline constexpr uint32_t kMaxOutputLength = 1048608;       // OutputLength of any block
inline constexpr uint32_t kMaxTransformLength = 1048576;    // n

// CoderFlags of a KVJ2 block. A KVJ1 block decodes as KVJ2 with kFixedCoderFlags:
// move-to-front and runs on, both modes 0, symbol shift 5, run shift 6, no position mask.
inline constexpr uint32_t kFixedCoderFlags = 0x11005600u;
inline constexpr uint32_t kFlagPositionMask = 1u << 31;  // XOR every 1023rd literal with its position
inline constexpr uint32_t kFlagMoveToFront = 1u << 28;   // symbols are move-to-front indices
inline constexpr uint32_t kFlagRuns = 1u << 24;          // every symbol is followed by a run count
// Four-bit fields: FlagField(flags, kSymbolModeBit) etc.
inline constexpr uint32_t kFieldMask = 0xF;
inline constexpr int kSymbolModeBit = 20;          // ms: 0 order-0, 2 averaged, else mixed weight
inline constexpr int kRunModeBit = 16;             // mr: 0 order-0, else mixed weight
inline constexpr int kSymbolShiftBit = 12;         // order-0 symbol table adaptation shift
inline constexpr int kRunShiftBit = 8;             // order-0 run table adaptation shift
inline constexpr int kSymbolContextShiftBit = 4;   // order-1 symbol tables adaptation shift
inline constexpr int kRunContextShiftBit = 0;      // order-1 run tables adaptation shift
inline constexpr uint32_t kSymbolModeOrderZero = 0;
inline constexpr uint32_t kSymbolModeAveraged = 2;
inline constexpr uint32_t kRunModeOrderZero = 0;

constexpr uint32_t FlagField(uint32_t flags, int bit) { return (flags >> bit) & kFieldMask; }
constexpr uint32_t WithFlagField(uint32_t flags, int bit, uint32_t value) {
  return (flags & ~(kFieldMask << bit)) | ((value & kFieldMask) << bit);
}

// Adaptive binary models: 12-bit probabilities of a 0, every entry starting at one half.
inline constexpr uint32_t kProbabilityBits = 12;
inline constexpr uint32_t kProbabilityOne = 1u << kProbabilityBits;  // 4096
inline constexpr uint32_t kProbabilityInit = 2048;
// Range coder: renormalise while Range <= kRangeBottom; Start sets Range to kRangeStart.
inline constexpr uint32_t kRangeBottom = 0x800000u;
inline constexpr uint32_t kRangeStart = 128;

// Model tables of the symbol stage.
inline constexpr uint32_t kSymbolBits = 8;
inline constexpr uint32_t kSymbolModelEntries = 256;  // tree for 8-bit symbols, entry 0 unused
inline constexpr uint32_t kCountPrefixLimit = 32;     // unary prefix limit of every count
inline constexpr uint32_t kRunModelEntries = 32;
inline constexpr uint32_t kContexts = 256;             // order-1 context: the previous byte

// Match stage.
inline constexpr uint32_t kMatchModelEntries = 32;  // literal count and match length tables
inline constexpr uint32_t kMatchModelShift = 6;
inline constexpr uint32_t kMinMatchLength = 64;
inline constexpr uint32_t kMatchContexts = 65536;   // two most recent output bytes

// Position mask stride.
inline constexpr uint32_t kPositionMaskStride = 1023;

}  // namespace kvx::block
