#include "messages/links/linked_form.hpp"

#include "arguments.hpp"

namespace korvane::protocol {

std::optional<OriginAndInner> split_origin_at_first_space(const WireMessage& message) {
  const auto space = message.payload.view().find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  return OriginAndInner{message.payload.slice(0, space),
                        WireMessage{message.type, message.payload.slice(space + 1)}};
}

std::optional<OriginAndInner> split_origin_argument(const WireMessage& message) {
  const auto spans = split_arguments(message.payload.view());
  if (spans.size() < 2) return std::nullopt;
  auto rest = argument_rest(message.payload, 1);
  if (!rest) return std::nullopt;
  return OriginAndInner{message.payload.slice(spans[0].start, spans[0].size()),
                        WireMessage{message.type, std::move(*rest)}};
}

}  // namespace korvane::protocol
