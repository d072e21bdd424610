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

}  // namespace korvane::os_error
