#include "app/runtime/startup_steps/host_name_source.hpp"

#include <unistd.h>

#include <array>
#include <cstring>

#include "utf8.hpp"

namespace korvane::runtime_bootstrap::startup_steps {

bool is_printable_name(std::string_view name) {
  std::size_t position = 0;
  while (position < name.size()) {
    const std::int32_t code_point = encoding::next_code_point(name, position);
    if (code_point == encoding::kInvalidUtf8 || code_point < 32 || (code_point >= 127 && code_point <= 159)) {
      return false;
    }
  }
  return true;
}

std::expected<std::string, HostNameUnavailable> os_host_name() {
  std::array<char, 256> buffer{};
  if (::gethostname(buffer.data(), buffer.size()) != 0) return std::unexpected(HostNameUnavailable{});
  // A name that fills the buffer may come without its NUL.
  buffer.back() = '\0';
  std::string name(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
  if (!is_printable_name(name)) return std::unexpected(HostNameUnavailable{});
  return name;
}

}  // namespace korvane::runtime_bootstrap::startup_steps
