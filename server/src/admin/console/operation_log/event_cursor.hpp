#pragma once
// Where an operation event lies: the generation of the operation store's log and the event's
// sequence within it, written "<generation>:<sequence>" in decimal and ordered by generation
// first. Pure.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::admin_operation_log {

struct EventCursor {
  std::uint64_t generation = 0;
  std::uint64_t sequence = 0;
  friend auto operator<=>(const EventCursor&, const EventCursor&) = default;
};

// Split at the first colon; each side a decimal unsigned 64-bit number with at most one leading
// "+" and no overflow. Anything else is none.
std::optional<EventCursor> parse_event_cursor(std::string_view text);

std::string format_event_cursor(const EventCursor& cursor);

}  // namespace korvane::admin_operation_log
