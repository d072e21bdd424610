#pragma once
// Starting another program from the server (the restart copy, "shutdown", the browser opener):
// posix_spawn with a fixed argument vector and no shell. The child gets this process's standard
// input and output, the standard error from stderr_for_child, no other descriptor, default
// SIGPIPE, SIGINT and SIGTERM and an empty signal mask. Any thread may call it.

#include <sys/types.h>

#include <expected>
#include <span>
#include <string>
#include <system_error>

namespace korvane::lib {

// `argv[0]` names the program: a path when it holds "/", otherwise it is looked up in PATH.
// The caller reaps the child.
[[nodiscard]] std::expected<pid_t, std::error_code> start_child_process(std::span<const std::string> argv);

}  // namespace korvane::lib
