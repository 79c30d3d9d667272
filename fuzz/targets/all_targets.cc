/*
 * Names each fuzz target with its entry function; the host, 7-Zip and round-trip targets are
 * listed only when their build switches are defined.
 */
#include "targets/fuzz_targets.h"

namespace kvx::fuzz {

std::span<const FuzzTarget> AllTargets() {
  // Static storage, so the returned span stays valid after the call.
  static constexpr FuzzTarget kTargets[] = {
      {"sfx_locator", FuzzSfxLocator},
      {"directory_reader", FuzzDirectoryReader},
      {"block_decoder", FuzzBlockDecoder},
      {"range_decoder", FuzzRangeDecoder},
      {"engine", FuzzEngine},
      {"salvage", FuzzSalvage},
#ifdef KVX_HAVE_PLUGIN
      {"host", FuzzHost},
#endif
#ifdef KVX_HAVE_SEVENZIP
      {"seven_zip", FuzzSevenZip},
#endif
#ifdef KVX_HAVE_WRITER
      {"round_trip", FuzzRoundTrip},
#endif
  };
  return kTargets;
}

}  // namespace kvx::fuzz
