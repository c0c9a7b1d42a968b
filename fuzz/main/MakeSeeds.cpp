// ld-fuzzseeds DIR: writes every fuzz target's seeds, made by the board builder, into
// DIR/<target>/seed-<n>. The files are made afresh at each run, not kept in the tree.
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/targets/FuzzTargets.h"
#include "tools/boardbuilder/BoardBytes.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr, "usage: ld-fuzzseeds DIR\n  writes DIR/<target>/seed-<n> for every fuzz target\n");
    return argc == 2 ? 0 : 1;
  }
  std::filesystem::path root = argv[1];
  for (const fuzz::FuzzTarget& t : fuzz::FuzzTargets()) {
    std::filesystem::path dir = root / t.name;
    std::filesystem::create_directories(dir);
    int n = 0;
    for (const fuzz::Bytes& seed : t.seeds())
      board::WriteFileBytes((dir / ("seed-" + std::to_string(++n))).string(), seed);
    std::printf("%-12s %d seeds  %s\n", t.name, n, t.covers);
  }
  return 0;
}
