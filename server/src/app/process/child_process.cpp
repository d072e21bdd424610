#include "app/process/child_process.hpp"

#include <csignal>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include "app/process/stderr_tee.hpp"

extern char** environ;

namespace korvane::lib {
namespace {

struct SpawnPlan {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnPlan() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnPlan() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;
};

}  // namespace

std::expected<pid_t, std::error_code> start_child_process(std::span<const std::string> argv) {
  if (argv.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const ChildStderr child_stderr = stderr_for_child();
  SpawnPlan plan;
  int first_error = 0;
  const auto step = [&first_error](int result) {
    if (first_error == 0) first_error = result;
  };
  switch (child_stderr.kind) {
    case ChildStderr::Kind::Inherit:
      break;
    case ChildStderr::Kind::Descriptor:
      step(posix_spawn_file_actions_adddup2(&plan.actions, child_stderr.fd.get(), STDERR_FILENO));
      break;
    case ChildStderr::Kind::Null:
      step(posix_spawn_file_actions_addopen(&plan.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0));
      break;
  }
  // Nothing past the standard three: not the sockets, the lock file or the tee's pipe, even one
  // that some library opened without close-on-exec.
  step(posix_spawn_file_actions_addclosefrom_np(&plan.actions, 3));

  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigset_t empty;
  sigemptyset(&empty);
  step(posix_spawnattr_setsigdefault(&plan.attributes, &defaults));
  step(posix_spawnattr_setsigmask(&plan.attributes, &empty));
  step(posix_spawnattr_setflags(&plan.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  if (first_error != 0) return std::unexpected(std::error_code(first_error, std::system_category()));

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, args[0], &plan.actions, &plan.attributes, args.data(), environ);
  if (error != 0) return std::unexpected(std::error_code(error, std::system_category()));
  return pid;
}

}  // namespace korvane::lib
