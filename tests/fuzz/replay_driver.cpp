// Runs a fuzz target as an ordinary test: replays its seed corpus, then a bounded
// number of deterministic random mutations of the seeds.
#include "fuzz_target.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace {

// Loads each regular file directly in the directory as one seed, which main feeds to the target
// unchanged and then uses as the base for mutations. A path that is not a directory gives no
// seeds, and a file that cannot be opened gives an empty one.
std::vector<std::vector<uint8_t>> readCorpus(const std::filesystem::path& dir) {
  std::vector<std::vector<uint8_t>> seeds;
  if (!std::filesystem::is_directory(dir)) return seeds;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(entry.path());
  // Directory order is unspecified, and main picks seeds by index, so sorting keeps the mutations
  // repeatable.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return seeds;
}

// Works on its own copy, so the seed stays intact, and applies 1 to 8 edits in a row.
std::vector<uint8_t> mutate(std::vector<uint8_t> data, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < edits; ++i) {
    switch (rng() % 4) {
      case 0:  // flip a byte
        if (!data.empty()) data[rng() % data.size()] = static_cast<uint8_t>(rng());
        break;
      case 1:  // insert a byte
        data.insert(data.begin() + (data.empty() ? 0 : rng() % (data.size() + 1)), static_cast<uint8_t>(rng()));
        break;
      case 2:  // erase a run
        if (!data.empty()) {
          size_t at = rng() % data.size();
          // Clips the run to the end: with 10 bytes and at = 7, at most 3 are erased.
          size_t n = std::min<size_t>(data.size() - at, 1 + rng() % 16);
          data.erase(data.begin() + at, data.begin() + at + n);
        }
        break;
      default:  // truncate
        // The new length is below the old one, possibly 0.
        if (!data.empty()) data.resize(rng() % data.size());
        break;
    }
  }
  return data;
}

}  // namespace

// Usage: driver CORPUS_DIR [MUTATIONS]
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [MUTATIONS]\n", argv[0]);
    return 2;
  }
  auto seeds = readCorpus(argv[1]);
  // One empty input stands in for a missing corpus and keeps the modulo below from dividing by
  // zero.
  if (seeds.empty()) seeds.emplace_back();
  // Text that is not a number parses as 0, which replays the seeds alone.
  const long mutations = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 2000;
  for (const auto& seed : seeds) LLVMFuzzerTestOneInput(seed.data(), seed.size());
  // The fixed seed makes a failing input come up again on the next run with the same corpus.
  std::mt19937 rng(12345);
  for (long i = 0; i < mutations; ++i) {
    auto input = mutate(seeds[rng() % seeds.size()], rng);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("replayed %zu seeds and %ld mutations\n", seeds.size(), mutations);
  return 0;
}
