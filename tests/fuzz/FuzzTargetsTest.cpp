// The fuzz targets' short form: each target's body over its seeds (those the board
// builder makes and those kept in fuzz/corpus/<target>/) and a few hundred inputs mutated
// from them by a fixed-seed generator. A reader that crashes, hangs or trips the
// sanitizers on a damaged board file shows here without clang; the long runs are
// fuzz/run-fuzzers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fuzz/targets/FuzzTargets.h"
#include "platform/Exit.h"
#include "tools/boardbuilder/BoardBytes.h"

namespace {

using fuzz::Bytes;

constexpr int kMutations = 300;

// Damage of the kinds that break board files: bytes and fields set to edge values (most
// often near the start of a file, where its header is), ranges cut out, inserted,
// copied, and the file cut short.
class Mutator {
 public:
  explicit Mutator(uint32_t seed) : rng_(seed) {}

  Bytes Mutate(const Bytes& seed, size_t parts) {
    if (parts < 2) return MutateFile(seed);
    auto split = fuzz::SplitInput(seed.data(), seed.size(), parts);
    size_t which = Pick(parts);
    if (Pick(16) == 0) {
      split[which].reset();  // the file goes missing
    } else {
      split[which] = MutateFile(split[which].value_or(Bytes{}));
    }
    return fuzz::JoinParts(split);
  }

 private:
  size_t Pick(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  size_t Offset(const Bytes& b) {
    if (b.empty()) return 0;
    return Pick(2) == 0 ? Pick(std::min<size_t>(b.size(), 64)) : Pick(b.size());
  }

  void Put(Bytes& b, size_t at, uint32_t v, size_t width) {
    for (size_t i = 0; i < width && at + i < b.size(); ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }

  Bytes MutateFile(Bytes b) {
    static const uint32_t kWords[] = {0, 1, 2, 6, 12, 24, 114, 128, 160, 208, 256, 0x7FFF, 0x8000, 0xFFFF};
    static const uint32_t kLongs[] = {0, 1, 2, 3, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 8332, 65536};
    const int steps = 1 + static_cast<int>(Pick(4));
    for (int s = 0; s < steps; ++s) {
      switch (Pick(8)) {
        case 0:
          if (!b.empty()) b[Offset(b)] ^= static_cast<uint8_t>(1u << Pick(8));
          break;
        case 1:
          if (!b.empty()) b[Offset(b)] = static_cast<uint8_t>(std::vector<int>{0, 1, 0x7F, 0x80, 0xFF}[Pick(5)]);
          break;
        case 2: Put(b, Offset(b), kWords[Pick(std::size(kWords))], 2); break;
        case 3: Put(b, Offset(b), kLongs[Pick(std::size(kLongs))], 4); break;
        case 4: {  // cut a range out
          size_t at = Offset(b);
          b.erase(b.begin() + static_cast<long>(at),
                  b.begin() + static_cast<long>(std::min(b.size(), at + 1 + Pick(32))));
          break;
        }
        case 5: {  // insert random bytes
          size_t at = Offset(b);
          Bytes extra(1 + Pick(16));
          for (auto& x : extra) x = static_cast<uint8_t>(Pick(256));
          b.insert(b.begin() + static_cast<long>(at), extra.begin(), extra.end());
          break;
        }
        case 6: {  // copy a piece over another place (a record over another)
          if (b.size() < 2) break;
          size_t from = Pick(b.size()), to = Pick(b.size());
          size_t n = std::min({b.size() - from, b.size() - to, 1 + Pick(256)});
          std::copy_n(b.begin() + static_cast<long>(from), n, b.begin() + static_cast<long>(to));
          break;
        }
        case 7: b.resize(Pick(b.size() + 1)); break;
      }
    }
    return b;
  }

  std::mt19937 rng_;
};

// The seeds kept in the tree (NAME.seed) beside the ones made at run time.
std::vector<Bytes> KeptSeeds(const std::string& target) {
  std::vector<Bytes> seeds;
  std::filesystem::path dir = std::filesystem::path(LETTERDROP_SOURCE_DIR) / "fuzz" / "corpus" / target;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".seed") continue;
    seeds.push_back(board::ReadFileBytes(entry.path().string()));
  }
  return seeds;
}

class FuzzTargetTest : public ::testing::TestWithParam<fuzz::FuzzTarget> {};

TEST_P(FuzzTargetTest, SeedsAndMutationsOfThemRunToAnEnd) {
  const fuzz::FuzzTarget& target = GetParam();
  const auto cwd = std::filesystem::current_path();
  std::vector<Bytes> seeds = target.seeds();
  ASSERT_FALSE(seeds.empty());
  for (Bytes& kept : KeptSeeds(target.name)) seeds.push_back(std::move(kept));

  for (const Bytes& seed : seeds) target.run(seed.data(), seed.size());
  Mutator mutator(20261222u);
  for (int i = 0; i < kMutations; ++i) {
    Bytes input = mutator.Mutate(seeds[static_cast<size_t>(i) % seeds.size()], target.parts);
    target.run(input.data(), input.size());
  }
  // Each run leaves nothing behind for the next one, nor for the tests after this.
  EXPECT_EQ(platform::ExitHandlerCount(), 0u);
  EXPECT_EQ(std::filesystem::current_path(), cwd);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzTargetTest, ::testing::ValuesIn(fuzz::FuzzTargets()),
                         [](const ::testing::TestParamInfo<fuzz::FuzzTarget>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
