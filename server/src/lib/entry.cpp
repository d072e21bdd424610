#include "lib/entry.hpp"

#include <cstdio>

namespace korvane::lib {

int run_main(std::span<const std::string_view> args) {
  // Until the serve sequence exists the server can only say so; exit code 2 matches
  // what an unsupported invocation will return.
  (void)args;
  std::fputs("korvane-server: serving is not built yet\n", stderr);
  return 2;
}

}  // namespace korvane::lib
