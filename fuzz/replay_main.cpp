// Runs every fuzz target over its seed corpus, fuzz/corpus/<target>/, so that CI proves each
// target builds, runs and still accepts the inputs it was seeded with. A target without a corpus
// folder, or a folder without a target, is an error too. A crash ends the run (the sanitizers
// report it).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fuzz_target.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  int failures = 0;
  std::set<std::string> folders;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.is_directory()) folders.insert(entry.path().filename().string());
  }
  std::size_t inputs = 0;
  for (const auto& target : korvane::fuzz::targets()) {
    const std::string name(target.name);
    if (folders.erase(name) == 0) {
      std::fprintf(stderr, "target %s has no corpus folder\n", name.c_str());
      ++failures;
      continue;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(root / name)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
      std::fprintf(stderr, "target %s has an empty corpus\n", name.c_str());
      ++failures;
    }
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
      target.entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ++inputs;
    }
  }
  for (const auto& orphan : folders) {
    std::fprintf(stderr, "corpus folder %s has no target\n", orphan.c_str());
    ++failures;
  }
  std::printf("%zu targets, %zu inputs, %d problems\n", korvane::fuzz::targets().size(), inputs,
              failures);
  return failures == 0 ? 0 : 1;
}
