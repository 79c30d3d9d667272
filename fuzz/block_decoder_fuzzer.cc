// libFuzzer entry point; the property it checks is in targets/block_decoder.cc.
#include "targets/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kvx::fuzz::FuzzBlockDecoder(data, size);
}
