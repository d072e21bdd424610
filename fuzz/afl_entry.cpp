// The entry point of one fuzzing executable: LLVMFuzzerTestOneInput runs the target named by
// KORVANE_FUZZ_TARGET_NAME, which the build defines per executable. AFL++'s driver supplies
// main().

#include <cstdlib>

#include "fuzz_target.hpp"

namespace {

korvane::fuzz::Entry chosen() {
  for (const auto& target : korvane::fuzz::targets()) {
    if (target.name == KORVANE_FUZZ_TARGET_NAME) return target.entry;
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const korvane::fuzz::Entry entry = chosen();
  return entry(data, size);
}
