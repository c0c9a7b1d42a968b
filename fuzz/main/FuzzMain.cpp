// One libFuzzer executable per target: the build names the target in
// LETTERDROP_FUZZ_TARGET.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fuzz/targets/FuzzTargets.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

const fuzz::FuzzTarget& Target() {
  static const fuzz::FuzzTarget* target = [] {
    const fuzz::FuzzTarget* t = fuzz::FindFuzzTarget(LETTERDROP_FUZZ_TARGET);
    if (!t) {
      std::fprintf(stderr, "no fuzz target named %s\n", LETTERDROP_FUZZ_TARGET);
      std::abort();
    }
    return t;
  }();
  return *target;
}

}  // namespace

// Every run works in a scratch directory of its own (it is the current directory while
// the run lasts), so a relative corpus or artifact path would be taken from there: such
// paths are made absolute before libFuzzer reads its arguments, and artifacts go to the
// directory the fuzzer was started in unless told otherwise.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<std::string> args;
  static std::vector<char*> pointers;
  const std::filesystem::path here = std::filesystem::current_path();
  auto absolute = [&](const std::string& p) { return p.empty() || p[0] == '/' ? p : (here / p).string(); };
  bool artifactPrefix = false;
  for (int i = 0; i < *argc; ++i) {
    std::string a = (*argv)[i];
    if (i > 0 && !a.starts_with("-")) {
      a = absolute(a);
    } else {
      for (const char* flag : {"-artifact_prefix=", "-exact_artifact_path=", "-dict=", "-features_dir="}) {
        if (a.starts_with(flag)) {
          a = flag + absolute(a.substr(std::strlen(flag)));
          if (std::strcmp(flag, "-artifact_prefix=") == 0) artifactPrefix = true;
        }
      }
    }
    args.push_back(a);
  }
  if (!artifactPrefix) args.push_back("-artifact_prefix=" + here.string() + "/");
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = pointers.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return Target().run(data, size); }

// An input of several files is mutated one file at a time, so that the lengths between
// them stay whole and a mutation lands inside a file rather than across two; now and
// then the input is mutated whole, lengths included.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  const size_t parts = Target().parts;
  std::minstd_rand rng(seed);
  if (parts < 2 || rng() % 16 == 0) return LLVMFuzzerMutate(data, size, maxSize);

  auto split = fuzz::SplitInput(data, size, parts);
  const size_t which = rng() % parts;
  if (!split[which] || rng() % 64 == 0) {
    // A missing file appears empty; a present one now and then goes missing.
    split[which] = split[which] ? std::nullopt : std::optional<fuzz::Bytes>(fuzz::Bytes{});
  } else {
    fuzz::Bytes& file = *split[which];
    const size_t others = fuzz::JoinParts(split).size() - file.size();
    if (others >= maxSize) return size;
    const size_t room = maxSize - others;
    size_t used = std::min(file.size(), room);
    file.resize(room);
    if (used == 0) file[used++] = static_cast<uint8_t>(rng());
    file.resize(LLVMFuzzerMutate(file.data(), used, room));
  }
  fuzz::Bytes joined = fuzz::JoinParts(split);
  if (joined.size() > maxSize) return size;
  std::memcpy(data, joined.data(), joined.size());
  return joined.size();
}
