// The entry decoding driver: reads stored entry data (raw chunks or data blocks) with
// decryption in stream order, decodes blocks, checksums every byte written and writes it.
// The archive engine derives from this class; its state is the engine's decoding state.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/block_decoder.h"
#include "codec/block_progress.h"
#include "codec/parallel_block_decoder.h"
#include "codec/work_buffers.h"
#include "crypto/qov_cipher.h"
#include "io/qov_crc32.h"
#include "io/qov_stream.h"

namespace kvx {

class QovEntryDecoder : private BlockProgressListener {
 public:
  static constexpr uint32_t kRawChunkBytes = 1048576;

  QovEntryDecoder();
  virtual ~QovEntryDecoder();
  QovEntryDecoder(const QovEntryDecoder&) = delete;
  QovEntryDecoder& operator=(const QovEntryDecoder&) = delete;

  // Throw QovException code 5 on a short read (reason kTruncated), code 6 on a short write.
  void ReadExact(uint8_t* buffer, QovStream& input, uint32_t count);
  void WriteExact(QovStream& output, const uint8_t* buffer, uint32_t count);
  // One data block into destination; returns the bytes placed there (0 for an unknown magic).
  uint32_t ReadBlock(uint8_t* destination, QovStream& input);
  void CopyStored(QovStream& output, QovStream& input, uint64_t count);
  // Data blocks until count bytes are produced; a block producing more than remains throws 5.
  void CopyBlocks(QovStream& output, QovStream& input, uint64_t count);
  // One continuous block stream across entries; without output the bytes are dropped.
  void CopySolid(QovStream* output, QovStream& input, uint64_t count);

  int BuffersReady() const { return BuffersReady_; }
  // The owner answered a progress report with 0; cleared by ClearStop.
  bool StopRequested() const { return StopRequested_; }
  void ClearStop() { StopRequested_ = false; }

  // Opt-in: CopyBlocks and CopySolid decode up to `threads` blocks at once on worker threads
  // (about 10 MB each) while reading, deciphering, checksumming and writing stay on the
  // caller's thread in stream order. Output, errors and the progress after each block are
  // those of one thread; the reports inside a block are left out. 1 (the default) decodes
  // everything on the caller's thread. Falls back to that when the memory is short.
  void SetDecodeThreads(int threads);
  int DecodeThreads() const { return Parallel ? Parallel->threads() : 1; }

  // Starts a solid block stream that produces `output_bytes` in all (BlockBytesLeft = 0), so
  // blocks may be read ahead across entries up to its end.
  void BeginSolidRun(uint64_t output_bytes);

 protected:
  // Calls the owner's progress handler; 0 asks decoding to stop.
  virtual int ReportProgress(uint64_t done, uint64_t total) = 0;

  // Allocates the six work buffers (1 ok, 0 failed; BuffersReady only set on success).
  int AllocateWorkBuffers();
  void FreeWorkBuffers();  // BuffersReady = 0

  int32_t BuffersReady_ = 0;
  bool StopRequested_ = false;
  int32_t Checksummed = 1;
  int32_t DecryptActive = 0;
  uint32_t RunningCrc = 0;
  uint64_t TotalBytes = 0;
  uint64_t DoneBytes = 0;
  uint64_t BlockProgress = 0;
  uint32_t BlockReadOffset = 0;
  uint32_t BlockBytesLeft = 0;
  QovCrc32 CrcCalc;
  QovCipher Cipher;
  WorkBuffers Buffers;
  BlockDecoder Blocks;  // the model tables, embedded
  std::unique_ptr<ParallelBlockDecoder> Parallel;  // only with SetDecodeThreads(2 or more)
  uint64_t SolidRunLeft = 0;   // output bytes of the solid stream not yet decoded
  const uint8_t* SolidBlock = nullptr;  // the block CopySolid delivers from
  // A block of the solid stream whose header held but which did not decode is stepped over
  // by its OutputLength, so the blocks after it stay in place: why the block CopySolid
  // delivers from is zeros (kNone when it decoded), and the reason once CopySolid handed
  // out bytes of such a block, until the caller clears it.
  BlockError SolidBlockDamage = BlockError::kNone;
  BlockError SteppedOver = BlockError::kNone;

 private:
  // Progress inside a coded block: BlockProgress = block_progress, then a report; false once
  // the report released the buffers.
  bool OnBlockProgress(uint64_t block_progress) override;
  // Reports progress; an answer of 0 asks decoding to stop at its next read of stored data.
  void Report(uint64_t done, uint64_t total);
  // QovException code 5 (reason kBuffersReleased) once the owner asked to stop or released
  // the buffers from inside a report.
  void ThrowIfStopped() const;
  // The worker threads when they are set and ready, else null (and from then on one thread).
  ParallelBlockDecoder* ParallelReady();
  // The next block of the stream, its output in *output: from the worker threads when they
  // are ready, else decoded here into OutputBlockBuffer. `needed`: bytes still wanted.
  // With `damage`, a coded block read whole that does not decode is stepped over: zeros of
  // its OutputLength, and *damage says why.
  uint32_t NextBlock(QovStream& input, uint64_t needed, const uint8_t** output,
                     BlockError* damage = nullptr);
};

}  // namespace kvx
