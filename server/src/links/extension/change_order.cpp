#include "links/extension/change_order.hpp"

#include <algorithm>
#include <chrono>

namespace korvane::link_extension {

std::int64_t change_clock_millis() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

ChangeOrder next_local_order(std::int64_t now_millis, std::string_view own_server,
                             const std::optional<ChangeOrder>& current) {
  std::int64_t millis = std::max<std::int64_t>(0, now_millis);
  if (current && current->millis >= millis) millis = current->millis + 1;
  return ChangeOrder{millis, std::string(own_server)};
}

bool order_wins(const ChangeOrder& candidate, const std::optional<ChangeOrder>& current) {
  return !current || candidate > *current;
}

namespace {

// The letter's place among the orders; none for a bit that is not one of the four.
std::optional<std::size_t> letter_index(std::uint64_t bit) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (bit == (std::uint64_t{1} << i)) return i;
  }
  return std::nullopt;
}

std::uint64_t with_word(std::uint64_t bits, const ModeLetterChange& word) {
  return word.set ? (bits | word.bit) : (bits & ~word.bit);
}

}  // namespace

OrderedModeLetters apply_local_mode_words(std::uint64_t bits, const ModeLetterOrders& held,
                                          const std::vector<ModeLetterChange>& words, std::int64_t now_millis,
                                          std::string_view own_server) {
  OrderedModeLetters result{bits, held, std::nullopt, false};
  std::optional<ChangeOrder> greatest;
  for (const ModeLetterChange& word : words) {
    const auto index = letter_index(word.bit);
    if (!index) continue;
    result.bits = with_word(result.bits, word);
    if (held[*index] && (!greatest || *held[*index] > *greatest)) greatest = held[*index];
  }
  if (result.bits == bits) return result;
  result.taken = next_local_order(now_millis, own_server, greatest);
  for (const ModeLetterChange& word : words) {
    if (const auto index = letter_index(word.bit)) result.orders[*index] = result.taken;
  }
  return result;
}

OrderedModeLetters apply_ordered_mode_words(std::uint64_t bits, const ModeLetterOrders& held,
                                            const std::vector<ModeLetterChange>& words, const ChangeOrder& order) {
  OrderedModeLetters result{bits, held, std::nullopt, false};
  for (const ModeLetterChange& word : words) {
    const auto index = letter_index(word.bit);
    if (!index) continue;
    if (!order_wins(order, held[*index])) {
      result.lost = true;
      continue;
    }
    result.bits = with_word(result.bits, word);
    result.orders[*index] = order;
  }
  return result;
}

}  // namespace korvane::link_extension
