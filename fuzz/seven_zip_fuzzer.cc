// libFuzzer entry point; the property it checks is in targets/seven_zip.cc.
#include "targets/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kvx::fuzz::FuzzSevenZip(data, size);
}
