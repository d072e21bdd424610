#include "app/process/os_text.hpp"

#include <cerrno>
#include <string>

#include <unistd.h>

#include "base/diagnostic_line/stderr_line.hpp"
#include "utf8_lossy.hpp"

namespace korvane::lib {

std::string display_path(const std::filesystem::path& path) {
  return encoding::decode_utf8_lossy(path.native());
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void write_line(int fd, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  // A line for the operator's terminal: a failed write has nowhere else to be reported.
  (void)write_all(fd, line);
}

void write_stderr_line(std::string_view text) { diagnostic_line::write_stderr_line(text); }

void write_stdout_line(std::string_view text) { write_line(STDOUT_FILENO, text); }

}  // namespace korvane::lib
