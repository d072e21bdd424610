#pragma once
// Strict slot substitution for the few texts whose callers cannot accept a reworded slot
// layout: each slot exactly once, in order, and no other brace. Any code may call it.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane::protocol_text {

struct SlotValue {
  std::string_view token;  // the placeholder with its braces, e.g. "{name}"
  std::string_view value;
};

// Replaces the slots in the given order; none when a slot is missing, repeated, out of order,
// or when any other "{" or "}" is in the text.
std::optional<std::string> substitute_exact_slots(std::string_view text,
                                                  std::span<const SlotValue> slots);

}  // namespace korvane::protocol_text
