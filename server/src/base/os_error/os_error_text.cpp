#include "base/os_error/os_error_text.hpp"

#include <fmt/format.h>

namespace korvane::os_error {

std::string os_error_text(int error_number) {
  // The category's message is strerror_r's, in the C locale the process never leaves.
  return fmt::format("{} (os error {})", std::system_category().message(error_number), error_number);
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

std::string_view connection_error_word(const std::error_code& error) {
  if (error.category() != std::system_category() && error.category() != std::generic_category()) return "other";
  switch (static_cast<std::errc>(error.value())) {
    case std::errc::connection_refused: return "connection_refused";
    case std::errc::network_unreachable:
    case std::errc::network_down: return "network_unreachable";
    case std::errc::host_unreachable: return "host_unreachable";
    case std::errc::timed_out: return "timed_out";
    case std::errc::connection_reset:
    case std::errc::connection_aborted:
    case std::errc::broken_pipe: return "connection_reset";
    case std::errc::address_not_available: return "address_unavailable";
    case std::errc::permission_denied:
    case std::errc::operation_not_permitted: return "not_permitted";
    default: return "other";
  }
}

}  // namespace korvane::os_error
