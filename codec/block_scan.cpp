// The scan of a file whose directory is lost: streams of blocks found with the same rule as
// a resynchronisation, followed block by block while their headers chain.
#include <algorithm>

#include "codec/block_salvage.h"

namespace kvx {

bool BlockSalvager::ScanStreams(const BlockRun& run, uint64_t first_within,
                                StreamListener& listener) {
  if (run.encrypted) keystream_.Key(run.key);
  Place at{run.begin, 0};
  uint64_t scan_end = first_within > file_size_ - std::min(file_size_, run.begin)
                          ? ~uint64_t{0}
                          : run.begin + first_within;
  while (at.position < file_size_) {
    Place found;
    BlockShape shape;
    if (!Resynchronise(run, at, &found, &shape, scan_end)) {
      // Nothing more, or the scan was told to stop.
      return !(run.scanned && !run.scanned(std::min(at.position, file_size_)));
    }
    scan_end = ~uint64_t{0};  // the keystream's origin is known from here on
    if (!listener.BeginStream(found.position)) return false;
    uint64_t out = 0;
    Place block = found;
    bool refused = false;  // a plausible header after the stream did not hold
    while (true) {
      // The block at `block` decoded exactly (its output is where DecodeAt left it).
      if (shape.output != 0) {
        const RecoveredBlock recovered{out, out + shape.output, block.position,
                                       block.position + shape.size};
        if (!listener.Deliver(out, block_output_, shape.output, recovered)) return false;
      }
      out += shape.output;
      block.position += shape.size;
      // The next block of the stream, or its end.
      bool taken = false;
      while (!taken) {
        if (run.ends_at && run.ends_at(block.position)) break;
        if (run.encrypted) keystream_.MarkAt(KeystreamPosition(run, block));
        shape = ProbeAt(run, block, keystream_);
        if (!shape.plausible) break;
        const Place next{block.position + shape.size, block.shift};
        const bool followed = (run.ends_at && run.ends_at(next.position)) ||
                              ProbeAt(run, next, keystream_).plausible;
        const BlockError error = DecodeAt(run, block, shape);
        if (error == BlockError::kNone && (shape.coded || followed)) {
          taken = true;
        } else if (error != BlockError::kNone && followed) {
          // The header holds and the stream goes on: only this block is lost.
          listener.Lose(LostStretch{out, out + shape.output, block.position, next.position,
                                    LossCause::kDamagedBlock, error});
          out += shape.output;
          block = next;
        } else {
          refused = true;
          break;
        }
      }
      if (!taken) break;
    }
    if (!listener.EndStream(block.position, out)) return false;
    // Never scan inside an accepted block, nor decode the refused one again.
    at = Place{block.position + (refused ? 1 : 0), block.shift};
  }
  return true;
}

}  // namespace kvx
