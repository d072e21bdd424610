#include "rt/runtime/processors.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace korvane::rt {

namespace {

std::size_t read_usable_processors() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) == 0) {
    const int count = CPU_COUNT(&mask);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

std::size_t usable_processors() {
  static const std::size_t count = read_usable_processors();
  return count;
}

}  // namespace korvane::rt
