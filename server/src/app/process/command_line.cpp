#include "app/process/command_line.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/process/os_text.hpp"
#include "base/diagnostic_line/stderr_line.hpp"
#include "settings/documents/version_banner.hpp"
#include "utf8.hpp"

namespace korvane::lib {
namespace {

constexpr std::string_view kInventoryUsage = "unsupported arguments: use inventory-facenap --source <absolute-path>";

std::vector<std::string>& recorded_arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

// A closed standard descriptor would be handed out by the next open(), and the database or the
// lock file would then receive the output meant for it.
void reopen_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd) std::abort();
  }
}

}  // namespace

std::string version_line() {
  return std::string(open_nap_settings::PRODUCT_NAME) + " " + std::string(open_nap_settings::PRODUCT_VERSION) +
         " (" + std::string(kMakerName) + ")";
}

std::string short_version_line() {
  return std::string(kShortName) + " " + std::string(open_nap_settings::PRODUCT_VERSION);
}

const std::vector<std::string>& process_arguments() { return recorded_arguments(); }

int run_from_process_args() { return run_command_line(process_arguments()); }

int run_command_line(std::span<const std::string> args) {
  if (args.empty()) {
    write_stderr_line("unsupported arguments");
    return kExitUsage;
  }
  if (args.size() == 1) {
    write_stdout_line(short_version_line());
    return kExitSuccess;
  }
  if (args.size() == 2 && args[1] == "--version") {
    write_stdout_line(version_line());
    return kExitSuccess;
  }
  const std::string& word = args[1];
  const auto rest = args.subspan(2);
  if (word == "serve") return serve_command(rest);
  if (word == "init") return init_command(rest);
  if (word == "import-facenap") return import_legacy_command(rest);
  if (word == "reset-admin-password") return reset_admin_password_command(rest);
  if (word == "inventory-facenap") {
    if (args.size() == 4 && args[2] == "--source") return inventory_legacy_command(args[3]);
    write_stderr_line(kInventoryUsage);
    return kExitUsage;
  }
  if (!encoding::is_valid_utf8(word)) {
    write_stderr_line("unsupported non-Unicode argument");
  } else {
    write_stderr_line("unsupported argument: " + word);
  }
  return kExitUsage;
}

void program_main(int argc, char** argv) {
  reopen_closed_standard_descriptors();
  // Before any thread starts: a line written to std::cerr in pieces leaves whole.
  diagnostic_line::gather_standard_error_lines();
  std::signal(SIGPIPE, SIG_IGN);
  // Before any argument is read or any thread started: everything the process creates is
  // closed to group and others.
  ::umask(077);
  auto& arguments = recorded_arguments();
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  const int code = arguments.size() == 1 ? run_from_process_args() : run_command_line(arguments);
  // No static destructors: the diagnostic log thread is never joined and may still be writing.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace korvane::lib
