// One libFuzzer executable per target: the build names the target in
// LETTERDROP_FUZZ_TARGET.
#include <cstdio>
#include <cstdlib>

#include "fuzz/targets/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::FuzzTarget* target = [] {
    const fuzz::FuzzTarget* t = fuzz::FindFuzzTarget(LETTERDROP_FUZZ_TARGET);
    if (!t) {
      std::fprintf(stderr, "no fuzz target named %s\n", LETTERDROP_FUZZ_TARGET);
      std::abort();
    }
    return t;
  }();
  return target->run(data, size);
}
