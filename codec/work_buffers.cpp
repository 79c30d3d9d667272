/*
 * Owns the codec's six working buffers and allocates them with non-throwing new, so a failed
 * allocation leaves a null pointer instead of throwing. Allocate goes through
 * AllocateStageBuffers, which first frees everything, then fills the four stage buffers, and then
 * fills the two block buffers; success means every pointer is non-null.
 */
#include "codec/work_buffers.h"

#include <new>

namespace kvx {
namespace {

template <typename T>
std::unique_ptr<T[]> TryAllocate(size_t count) {
  // On failure new (std::nothrow) yields null, so the unique_ptr holds null, which callers test.
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

}  // namespace

bool WorkBuffers::Allocate() {
  const bool stages = AllocateStageBuffers();
  InputBlockBuffer = TryAllocate<uint8_t>(kInputBlockBytes);
  OutputBlockBuffer = TryAllocate<uint8_t>(kOutputBlockBytes);
  // The block buffers are allocated even when a stage buffer failed; the result needs both checks.
  return stages && AllReady();
}

bool WorkBuffers::AllocateStageBuffers() {
  Free();
  TransformBuffer = TryAllocate<uint8_t>(kTransformBytes);
  LiteralBuffer = TryAllocate<uint8_t>(kLiteralBytes);
  SuccessorTable = TryAllocate<uint32_t>(kSuccessorEntries);
  // The spare bytes become whole int32_t entries, rounded down.
  ContextPositionTable = TryAllocate<int32_t>(kContextPositionEntries +
                                              kContextPositionSpareBytes / sizeof(int32_t));
  return TransformBuffer && LiteralBuffer && SuccessorTable && ContextPositionTable;
}

void WorkBuffers::Free() {
  InputBlockBuffer.reset();
  OutputBlockBuffer.reset();
  TransformBuffer.reset();
  LiteralBuffer.reset();
  SuccessorTable.reset();
  ContextPositionTable.reset();
}

bool WorkBuffers::AllReady() const {
  return InputBlockBuffer && OutputBlockBuffer && TransformBuffer && LiteralBuffer &&
         SuccessorTable && ContextPositionTable;
}

}  // namespace kvx
