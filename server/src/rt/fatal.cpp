#include "rt/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace korvane::rt {

void fatal(std::string_view message) noexcept {
  std::fprintf(stderr, "KORVANE_RT_FATAL %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace korvane::rt
