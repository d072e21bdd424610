// The serve sub-command: checks its options, records the restart exit code, starts the stderr
// tee and the runtime, and runs the serve sequence on it until it ends.

#include <exception>
#include <memory>

#include <fmt/format.h>

#include "app/process/application_run.hpp"
#include "app/process/serve_run/service_bindings.hpp"
#include "app/process/command_line.hpp"
#include "app/process/os_text.hpp"
#include "app/process/commands/serve_arguments.hpp"
#include "app/process/stderr_tee.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/memory_release.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::lib {
namespace {

int run_serve(std::span<const std::string> args) {
  auto request = read_serve_options(args);
  if (!request) {
    write_stderr_line(request.error());
    return kExitUsage;
  }
  if (request->restart_exit_code) {
    if (auto set = set_restart_exit_code(*request->restart_exit_code); !set) {
      write_stderr_line(fmt::format("restart exit code is already set to {} in this process", set.error()));
      return kExitUsage;
    }
  }
  rt::bound_allocator_arenas();
  std::unique_ptr<rt::Runtime> runtime;
  try {
    runtime = std::make_unique<rt::Runtime>(rt::RuntimeOptions{.connection_contexts = true});
  } catch (const std::exception& error) {
    write_stderr_line(std::string("failed to start administration runtime: ") + error.what());
    return kExitFailure;
  }
  int code = kExitFailure;
  try {
    code = rt::block_on(*runtime, run_application(std::move(request->arguments), service_bindings(), ServeEnv{}));
  } catch (const std::exception& error) {
    write_stderr_line(std::string("serve sequence failed: ") + error.what());
  }
  runtime.reset();
  return code;
}

}  // namespace

int serve_command(std::span<const std::string> args) {
  start_stderr_tee();
  const int code = run_serve(args);
  stop_stderr_tee();
  return code;
}

}  // namespace korvane::lib
