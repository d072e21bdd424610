#pragma once
// One argument of a received payload as text, in the session's wire encoding.

#include <optional>
#include <string>
#include <string_view>

#include "arguments.hpp"

namespace korvane::session_registry {

// Argument `index` of the payload: valid UTF-8 copied when `utf8`, else strictly decoded CP932;
// none when there is no such argument or its bytes are invalid.
std::optional<std::string> argument_text(std::string_view payload, const protocol::ArgumentSpans& arguments,
                                         std::size_t index, bool utf8);

}  // namespace korvane::session_registry
