#include "state/session_registry/argument_text.hpp"

#include "wire_text.hpp"

namespace korvane::session_registry {

std::optional<std::string> argument_text(std::string_view payload, const protocol::ArgumentSpans& arguments,
                                         std::size_t index, bool utf8) {
  if (index >= arguments.size()) return std::nullopt;
  const auto& span = arguments[index];
  return protocol::decode_wire_text(payload.substr(span.start, span.size()), utf8);
}

}  // namespace korvane::session_registry
