#include "engine/quick_pack.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kvx {

namespace {

// A sequence is a token (literal count in the high nibble, match length - kMinMatch in the
// low one, 15 meaning "more bytes follow, 255 each until a smaller one"), the literals, then
// a two-byte match distance and the match. The last sequence has literals only.
constexpr size_t kMinMatch = 4;
constexpr int kHashBits = 14;
constexpr size_t kLastLiterals = 8;  // the input's tail always goes out as literals
constexpr size_t kSkipShift = 5;     // every 32 positions without a match, the step grows by one
constexpr size_t kChunk = 16;        // what the unpacker copies at once where there is room

inline uint32_t Load32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

static_assert(std::endian::native == std::endian::little, "the first differing byte is the lowest");

// How many bytes from `a` on equal those from `b` on, `b` going no further than `limit`
// (`a` lies before `b`).
inline size_t MatchLength(const uint8_t* a, const uint8_t* b, const uint8_t* limit) {
  const uint8_t* const start = b;
  for (; b + 8 <= limit; a += 8, b += 8) {
    const uint64_t differ = Load64(a) ^ Load64(b);
    if (differ != 0) return static_cast<size_t>(b - start) + static_cast<size_t>(std::countr_zero(differ) / 8);
  }
  while (b < limit && *a == *b) ++a, ++b;
  return static_cast<size_t>(b - start);
}

inline uint32_t Hash(uint32_t four) { return (four * 2654435761u) >> (32 - kHashBits); }

inline uint8_t* PutLength(uint8_t* out, size_t extra) {
  for (; extra >= 255; extra -= 255) *out++ = 255;
  *out++ = static_cast<uint8_t>(extra);
  return out;
}

inline uint8_t* PutSequence(uint8_t* out, const uint8_t* literals, size_t literal_count,
                            size_t distance, size_t match_length) {
  uint8_t* token = out++;
  const size_t match_code = match_length == 0 ? 0 : match_length - kMinMatch;
  *token = static_cast<uint8_t>((literal_count < 15 ? literal_count : 15) << 4 |
                                (match_code < 15 ? match_code : 15));
  if (literal_count >= 15) out = PutLength(out, literal_count - 15);
  // An empty input has no buffer at all: memcpy must not see its null pointer.
  if (literal_count != 0) std::memcpy(out, literals, literal_count);
  out += literal_count;
  if (match_length == 0) return out;
  *out++ = static_cast<uint8_t>(distance);
  *out++ = static_cast<uint8_t>(distance >> 8);
  if (match_code >= 15) out = PutLength(out, match_code - 15);
  return out;
}

// Reads an extended length; false past the input's end.
inline bool TakeLength(const uint8_t*& in, const uint8_t* end, size_t* length) {
  for (;;) {
    if (in == end) return false;
    const uint8_t byte = *in++;
    *length += byte;
    if (byte != 255) return true;
  }
}

// Copies `count` literals; `room` bytes may be read and written. Short runs (most of them)
// go as one chunk, the bytes past them written over by what follows.
inline void CopyLiterals(uint8_t* to, const uint8_t* from, size_t count, size_t room) {
  if (count <= kChunk && room >= kChunk) {
    std::memcpy(to, from, kChunk);
  } else if (count != 0) {  // an empty input has no buffer at all
    std::memcpy(to, from, count);
  }
}

// Copies a match of `length` bytes from `distance` back; `room` (>= length) bytes may be
// written. A chunk no longer than the distance reads only bytes out already, so a match
// repeating what it produces goes in chunks of at most its distance.
inline void CopyMatch(uint8_t* to, size_t distance, size_t length, size_t room) {
  const uint8_t* from = to - distance;
  if (distance >= kChunk) {
    size_t at = 0;
    for (; at + kChunk <= length || (at < length && room >= at + kChunk); at += kChunk) {
      std::memcpy(to + at, from + at, kChunk);
    }
    if (at < length) std::memcpy(to + at, from + at, length - at);
  } else if (distance >= 8 && room >= length + 8) {
    for (size_t at = 0; at < length; at += 8) std::memcpy(to + at, from + at, 8);
  } else {
    for (size_t i = 0; i < length; ++i) to[i] = from[i];
  }
}

}  // namespace

// Each hash keeps the last two positions; the longer match of the two is taken, and a
// match is put off by one byte when the next position has a longer one. Where nothing
// matches for long, the positions tried grow further apart.
size_t QuickPack(const uint8_t* in, size_t size, uint8_t* out) {
  uint8_t* const start = out;
  const uint8_t* literals = in;
  if (size > kMinMatch + kLastLiterals) {
    uint16_t table[1 << kHashBits][2] = {};  // positions + 1 (0: none); inputs fit in 16 bits
    const uint8_t* const match_limit = in + size - kLastLiterals;
    // The longest match for p among its hash's positions (0 when none), noting p there.
    auto find = [&](const uint8_t* p, const uint8_t** match) -> size_t {
      const uint32_t four = Load32(p);
      uint16_t* bucket = table[Hash(four)];
      size_t best = 0;
      for (int way = 0; way < 2; ++way) {
        if (bucket[way] == 0) continue;
        const uint8_t* candidate = in + bucket[way] - 1;
        if (Load32(candidate) != four) continue;
        const size_t length = kMinMatch + MatchLength(candidate + kMinMatch, p + kMinMatch, match_limit);
        if (length > best) {
          best = length;
          *match = candidate;
        }
      }
      bucket[1] = bucket[0];
      bucket[0] = static_cast<uint16_t>(p - in + 1);
      return best;
    };
    const uint8_t* p = in;
    size_t misses = 0;  // since the last match: data that does not repeat is stepped over faster
    while (p + kMinMatch <= match_limit) {
      const uint8_t* match = nullptr;
      size_t length = find(p, &match);
      if (length == 0) {
        p += 1 + (misses++ >> kSkipShift);
        continue;
      }
      misses = 0;
      while (p + 1 + kMinMatch <= match_limit) {
        const uint8_t* next_match = nullptr;
        const size_t next = find(p + 1, &next_match);
        if (next <= length) break;
        ++p;
        length = next;
        match = next_match;
      }
      out = PutSequence(out, literals, static_cast<size_t>(p - literals), static_cast<size_t>(p - match), length);
      p += length;
      literals = p;
    }
  }
  return static_cast<size_t>(PutSequence(out, literals, static_cast<size_t>(in + size - literals), 0, 0) - start);
}

bool QuickUnpack(const uint8_t* packed, size_t packed_size, uint8_t* out, size_t size, size_t want) {
  const uint8_t* in = packed;
  const uint8_t* const in_end = packed + packed_size;
  size_t done = 0;
  while (done < want) {
    if (in == in_end) return false;
    const uint8_t token = *in++;
    size_t literal_count = token >> 4;
    if (literal_count == 15 && !TakeLength(in, in_end, &literal_count)) return false;
    const size_t in_left = static_cast<size_t>(in_end - in);
    if (literal_count > in_left || literal_count > size - done) return false;
    CopyLiterals(out + done, in, literal_count, std::min(in_left, size - done));
    in += literal_count;
    done += literal_count;
    if (done == size) return in == in_end;
    if (done >= want) return true;
    if (in_end - in < 2) return false;
    const size_t distance = in[0] | size_t{in[1]} << 8;
    in += 2;
    size_t length = token & 15;
    if (length == 15 && !TakeLength(in, in_end, &length)) return false;
    length += kMinMatch;
    if (distance == 0 || distance > done || length > size - done) return false;
    CopyMatch(out + done, distance, length, size - done);
    done += length;
  }
  return true;
}

}  // namespace kvx
