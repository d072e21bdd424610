#include "admin/console/operation_log/event_cursor.hpp"

#include <limits>

namespace korvane::admin_operation_log {
namespace {

std::optional<std::uint64_t> read_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (largest - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<EventCursor> parse_event_cursor(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto generation = read_number(text.substr(0, colon));
  auto sequence = read_number(text.substr(colon + 1));
  if (!generation || !sequence) return std::nullopt;
  return EventCursor{*generation, *sequence};
}

std::string format_event_cursor(const EventCursor& cursor) {
  return std::to_string(cursor.generation) + ":" + std::to_string(cursor.sequence);
}

}  // namespace korvane::admin_operation_log
