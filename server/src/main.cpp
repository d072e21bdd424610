#include <string_view>
#include <vector>

#include "lib/entry.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return korvane::lib::run_main(args);
}
