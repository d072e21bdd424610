#pragma once
// The text of an operating-system error wherever a message shows one: the system's message for
// the error number, then " (os error ", the number and ")", as in
// "No such file or directory (os error 2)". Pure; any code may call these.

#include <string>
#include <string_view>
#include <system_error>

namespace korvane::os_error {

std::string os_error_text(int error_number);
// System and generic errors by their number; an error of another category by its own message.
std::string os_error_text(const std::error_code& error);

// The word an operator's console tells a failed connection's error by, in its own language:
// "connection_refused", "network_unreachable", "host_unreachable", "timed_out",
// "connection_reset", "address_unavailable", "not_permitted" or, for any other error, "other".
std::string_view connection_error_word(const std::error_code& error);

}  // namespace korvane::os_error
