// Replay driver for the fuzz targets in ordinary builds: runs the target over
// every file of the given corpus folders (kept crashes included), then over a
// fixed number of seeded random and mutated inputs, so that CTest exercises
// each target without libFuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> ReadCorpus(int argc, char** argv) {
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(argv[i], ec)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return inputs;
}

void Run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> corpus = ReadCorpus(argc, argv);
  for (const std::string& input : corpus) Run(input);

  std::mt19937_64 rng(20261215);
  constexpr int kRandomRuns = 3000;
  for (int i = 0; i < kRandomRuns; ++i) {
    std::string input;
    if (!corpus.empty() && i % 2 == 0) {
      input = corpus[rng() % corpus.size()];
      const int edits = 1 + static_cast<int>(rng() % 8);
      for (int e = 0; e < edits && !input.empty(); ++e) {
        input[rng() % input.size()] = static_cast<char>(rng());
      }
      if (rng() % 4 == 0) input.resize(rng() % (input.size() + 1));
    } else {
      input.resize(rng() % 256);
      for (char& c : input) c = static_cast<char>(rng());
    }
    Run(input);
  }
  std::printf("replayed %zu corpus inputs and %d random inputs\n", corpus.size(), kRandomRuns);
  return 0;
}
