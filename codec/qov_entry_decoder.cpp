/*
 * Decodes one entry from an input stream, copying stored data in chunks and coded data block by
 * block, optionally decrypting what it reads and checksumming what it writes. Blocks come from a
 * ParallelBlockDecoder when more than one thread was set and its buffers allocate; otherwise they
 * decode on this thread through Buffers. Progress is reported after each chunk or block, and an
 * answer of zero sets StopRequested_, which ThrowIfStopped turns into an exception before the next
 * read. CopySolid keeps a partly used block across calls in BlockBytesLeft and BlockReadOffset, so
 * BeginSolidRun must start each run.
 */
#include "codec/qov_entry_decoder.h"

#include <algorithm>
#include <cstring>

#include "codec/block_format.h"
#include "codec/block_framing.h"
#include "codec/qov_exception.h"

namespace kvx {

QovEntryDecoder::QovEntryDecoder() = default;
QovEntryDecoder::~QovEntryDecoder() = default;

// Returns 1 on success, 0 on failure; BuffersReady_ is what ThrowIfStopped and OnBlockProgress
// check.
int QovEntryDecoder::AllocateWorkBuffers() {
  if (!Buffers.Allocate()) return 0;
  BuffersReady_ = 1;
  return 1;
}

void QovEntryDecoder::FreeWorkBuffers() {
  Buffers.Free();
  BuffersReady_ = 0;
}

// The stop request is sticky: a later nonzero answer does not clear it.
void QovEntryDecoder::Report(uint64_t done, uint64_t total) {
  if (ReportProgress(done, total) == 0) StopRequested_ = true;
}

void QovEntryDecoder::ThrowIfStopped() const {
  // The owner stops decoding by its answer; buffers released from inside a report end it
  // the same way, before anything touches them again.
  if (StopRequested_ || BuffersReady_ == 0) throw QovException::Corrupt(BlockError::kBuffersReleased);
}

// A short read is reported as truncation; decryption happens in place only after the full count
// arrived.
void QovEntryDecoder::ReadExact(uint8_t* buffer, QovStream& input, uint32_t count) {
  ThrowIfStopped();
  if (input.Read(buffer, count) != count) throw QovException::Corrupt(BlockError::kTruncated);
  if (DecryptActive) Cipher.Crypt(buffer, count);
}

void QovEntryDecoder::WriteExact(QovStream& output, const uint8_t* buffer, uint32_t count) {
  // The CRC covers the bytes before the write is attempted, so it includes a write that then
  // fails.
  if (Checksummed) RunningCrc = CrcCalc.Update(buffer, count, RunningCrc);
  if (output.Write(buffer, count) != count) throw QovException(QovException::kWriteError);
}

// Used when a block decodes on this thread: reports entry progress plus the block's own, and
// returning false makes the decoder stop.
bool QovEntryDecoder::OnBlockProgress(uint64_t block_progress) {
  BlockProgress = block_progress;
  Report(DoneBytes + BlockProgress, TotalBytes);
  return !StopRequested_ && BuffersReady_ != 0;
}

uint32_t QovEntryDecoder::ReadBlock(uint8_t* destination, QovStream& input) {
  const BlockFrame frame = ReadBlockFrame(
      [this, &input](uint8_t* buffer, uint32_t count) { ReadExact(buffer, input, count); },
      Buffers.InputBlockBuffer.get(), destination);
  if (!frame.coded) return frame.output_length;
  BlockProgress = 0;
  return Blocks.DecodeBlock(Buffers, destination, *this);
}

// Passes stored data through the output buffer in chunks of at most kRawChunkBytes, so two and a
// half chunks' worth is read as two full chunks then a half one.
void QovEntryDecoder::CopyStored(QovStream& output, QovStream& input, uint64_t count) {
  uint8_t* const chunk_buffer = Buffers.OutputBlockBuffer.get();
  while (count != 0) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(count, kRawChunkBytes));
    ReadExact(chunk_buffer, input, chunk);
    WriteExact(output, chunk_buffer, chunk);
    DoneBytes += chunk;
    Report(DoneBytes, TotalBytes);
    count -= chunk;
  }
}

void QovEntryDecoder::SetDecodeThreads(int threads) {
  if (threads == DecodeThreads()) return;
  Parallel.reset();
  // One thread or fewer leaves Parallel empty, so blocks decode on this thread.
  if (threads > 1) Parallel = std::make_unique<ParallelBlockDecoder>(threads);
}

ParallelBlockDecoder* QovEntryDecoder::ParallelReady() {
  // Short of memory once, decoding stays on this thread rather than trying again per block.
  if (Parallel && !Parallel->Ready()) Parallel.reset();
  return Parallel.get();
}

// Without a damage pointer a failed block throws; with one, it is returned as zeros of its frame's
// OutputLength and the error goes to damage. A decode cut short still throws.
uint32_t QovEntryDecoder::NextBlock(QovStream& input, uint64_t needed, const uint8_t** output,
                                    BlockError* damage) {
  if (ParallelReady() == nullptr) {
    uint8_t* const destination = Buffers.OutputBlockBuffer.get();
    *output = destination;
    if (damage == nullptr) return ReadBlock(destination, input);
    const BlockFrame frame = ReadBlockFrame(
        [this, &input](uint8_t* buffer, uint32_t count) { ReadExact(buffer, input, count); },
        Buffers.InputBlockBuffer.get(), destination);
    if (!frame.coded) return frame.output_length;
    BlockProgress = 0;
    uint32_t produced = 0;
    const BlockError error = Blocks.TryDecodeBlock(Buffers, destination, *this, produced);
    if (error == BlockError::kBuffersReleased) throw QovException::Corrupt(error);
    if (error == BlockError::kNone) return produced;
    std::memset(destination, 0, frame.output_length);
    *damage = error;
    return frame.output_length;
  }
  // Workers never report progress, so the stop is checked here before more input is read.
  ThrowIfStopped();
  return Parallel->Next(
      [this, &input](uint8_t* buffer, uint32_t count) { ReadExact(buffer, input, count); },
      needed, output, damage);
}

// Drops any partly used block and any read-ahead from an earlier run.
void QovEntryDecoder::BeginSolidRun(uint64_t output_bytes) {
  BlockBytesLeft = 0;
  SolidRunLeft = output_bytes;
  if (ParallelReady() != nullptr) Parallel->Restart();
}

void QovEntryDecoder::CopyBlocks(QovStream& output, QovStream& input, uint64_t count) {
  // Blocks are read ahead only within this call's count: the stream is this entry's.
  if (ParallelReady() != nullptr) Parallel->Restart();
  while (count != 0) {
    const uint8_t* block_output = nullptr;
    const uint32_t produced = NextBlock(input, count, &block_output);
    // Nothing beyond the entry's size is ever written.
    if (produced > count) throw QovException::Corrupt(BlockError::kBlockPastEntryEnd);
    WriteExact(output, block_output, produced);
    DoneBytes += produced;
    Report(DoneBytes, TotalBytes);
    count -= produced;
  }
}

// A null output skips bytes. The parallel read-ahead is asked for the larger of count and the rest
// of the run, so it can read past this call's bytes.
void QovEntryDecoder::CopySolid(QovStream* output, QovStream& input, uint64_t count) {
  while (count != 0) {
    if (BlockBytesLeft == 0) {
      SolidBlockDamage = BlockError::kNone;
      BlockBytesLeft =
          NextBlock(input, std::max(count, SolidRunLeft), &SolidBlock, &SolidBlockDamage);
      // The min keeps SolidRunLeft from wrapping when a block holds more than the run has left.
      SolidRunLeft -= std::min<uint64_t>(SolidRunLeft, BlockBytesLeft);
      DoneBytes += BlockBytesLeft;
      BlockReadOffset = 0;
      Report(DoneBytes, TotalBytes);
      ThrowIfStopped();
    }
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(count, BlockBytesLeft));
    // Damage is recorded only when bytes of a damaged block are actually consumed.
    if (SolidBlockDamage != BlockError::kNone && take != 0) SteppedOver = SolidBlockDamage;
    if (output != nullptr) {
      WriteExact(*output, SolidBlock + BlockReadOffset, take);
    }
    BlockBytesLeft -= take;
    BlockReadOffset += take;
    count -= take;
  }
}

}  // namespace kvx
