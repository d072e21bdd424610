#include "protocol/text/slot_substitution.hpp"

namespace korvane::protocol_text {
namespace {

bool has_brace(std::string_view text) { return text.find_first_of("{}") != std::string_view::npos; }

}  // namespace

std::optional<std::string> substitute_exact_slots(std::string_view text,
                                                  std::span<const SlotValue> slots) {
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  for (const SlotValue& slot : slots) {
    const std::size_t at = rest.find(slot.token);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view before = rest.substr(0, at);
    const std::string_view after = rest.substr(at + slot.token.size());
    if (has_brace(before) || after.find(slot.token) != std::string_view::npos) return std::nullopt;
    out += before;
    out += slot.value;
    rest = after;
  }
  if (has_brace(rest)) return std::nullopt;
  out += rest;
  return out;
}

}  // namespace korvane::protocol_text
