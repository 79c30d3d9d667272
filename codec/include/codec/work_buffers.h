// The decoder's six fixed work buffers, allocated together once per engine use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kvx {

struct WorkBuffers {
  static constexpr size_t kInputBlockBytes = 1048608;
  static constexpr size_t kOutputBlockBytes = 1048608;
  static constexpr size_t kTransformBytes = 1048576;
  static constexpr size_t kLiteralBytes = 1048576;
  static constexpr size_t kSuccessorEntries = 1048576;
  static constexpr size_t kContextPositionEntries = 65536;
  static constexpr size_t kContextPositionSpareBytes = 32;

  // Frees what exists and allocates all six anew; false when any allocation failed (the
  // blocks obtained stay allocated).
  bool Allocate();
  // Only the four buffers the decoding stages use (transform, literal, successor and context
  // position tables): the scratch of a decoder that takes its blocks from elsewhere.
  bool AllocateStageBuffers();
  void Free();
  bool AllReady() const;

  std::unique_ptr<uint8_t[]> InputBlockBuffer;
  std::unique_ptr<uint8_t[]> OutputBlockBuffer;
  std::unique_ptr<uint8_t[]> TransformBuffer;
  std::unique_ptr<uint8_t[]> LiteralBuffer;
  std::unique_ptr<uint32_t[]> SuccessorTable;
  std::unique_ptr<int32_t[]> ContextPositionTable;
};

}  // namespace kvx
