// Replaces the global operator new of the replay test: a single allocation above
// kLargestAllocation fails the run, as the fuzzers' malloc limit does. Whatever sizes an
// input claims, the code under test must check them against the data they describe before
// allocating, so memory stays bounded.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "targets/fuzz_support.h"

namespace kvx::fuzz {
namespace {

void* Allocate(size_t size) {
  if (size > kLargestAllocation) {
    char what[96];
    std::snprintf(what, sizeof what, "a single allocation of %zu bytes", size);
    PropertyFailed(__FILE__, __LINE__, what);
  }
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace
}  // namespace kvx::fuzz

void* operator new(size_t size) {
  if (void* block = kvx::fuzz::Allocate(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  if (void* block = kvx::fuzz::Allocate(size)) return block;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return kvx::fuzz::Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return kvx::fuzz::Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
