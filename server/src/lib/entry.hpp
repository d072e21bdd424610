#pragma once
// Process entry: reads the command line and dispatches on the sub-command.
// Called once, from main(); returns the process exit code.

#include <span>
#include <string_view>

namespace korvane::lib {

int run_main(std::span<const std::string_view> args);

}  // namespace korvane::lib
