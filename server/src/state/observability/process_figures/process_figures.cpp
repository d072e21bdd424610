#include "state/observability/process_figures/process_figures.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <charconv>
#include <limits>
#include <utility>

#include "base/os_error/os_error_text.hpp"
#include "unique_fd.hpp"

namespace korvane::observability {

void write_line_or_stderr(const std::function<void(std::string_view)>& sink, std::string_view line) {
  if (sink) {
    sink(line);
    return;
  }
  std::string text(line);
  text.push_back('\n');
  std::fputs(text.c_str(), stderr);
}

std::uint64_t read_user_capacity(const session_registry::SessionCapacity* capacity) {
  if (capacity == nullptr) return std::numeric_limits<std::uint64_t>::max();
  return session_registry::read_session_capacity(*capacity);
}

OptionalFileText read_optional_system_file(const std::string& path) {
  const auto failed = [&](int error) {
    return std::unexpected("error_id=read-failed path=" + path + " error=" + os_error::os_error_text(error));
  };
  os_file::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    return failed(errno);
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

std::uint64_t process_memory_figure(const ProcessMemorySamples* samples) {
  if (samples != nullptr) {
    if (const auto sampled = samples->last_memory_sample()) return *sampled;
  }
  const auto statm = read_optional_system_file("/proc/self/statm");
  if (!statm || !*statm) return 0;
  // "size resident shared text lib data dt", in pages.
  const std::string_view text = **statm;
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return 0;
  const auto resident = text.substr(space + 1);
  std::uint64_t pages = 0;
  const auto parsed = std::from_chars(resident.data(), resident.data() + resident.size(), pages);
  if (parsed.ec != std::errc{} || parsed.ptr == resident.data()) return 0;
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return 0;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(pages, static_cast<std::uint64_t>(page_size), &bytes)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return bytes;
}

std::uint64_t read_guarded_value(const rt::Mutex<std::uint64_t>& value) { return value.copy_even_if_poisoned(); }

}  // namespace korvane::observability
