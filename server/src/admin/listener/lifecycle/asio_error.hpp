#pragma once
// Boost error codes as the standard ones the server's texts are made from. Internal to the
// administration lifecycle.

#include <system_error>

#include <boost/system/error_code.hpp>

namespace korvane::admin_lifecycle {

// A system error keeps its number in the system category, so its text is the OS error text.
inline std::error_code to_std_error(const boost::system::error_code& error) {
  if (error.category() == boost::system::system_category() || error.category() == boost::system::generic_category()) {
    return std::error_code(error.value(), std::system_category());
  }
  return std::error_code(error);
}

}  // namespace korvane::admin_lifecycle
