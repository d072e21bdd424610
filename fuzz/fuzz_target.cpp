#include "fuzz_target.hpp"

#include <algorithm>
#include <vector>

namespace korvane::fuzz {
namespace {

std::vector<Target>& registry() {
  static std::vector<Target> all;
  return all;
}

}  // namespace

bool register_target(std::string_view name, Entry entry) {
  auto& all = registry();
  all.push_back({name, entry});
  std::sort(all.begin(), all.end(),
            [](const Target& a, const Target& b) { return a.name < b.name; });
  return true;
}

std::span<const Target> targets() { return registry(); }

}  // namespace korvane::fuzz
