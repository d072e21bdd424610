#include "messages/operator_commands/user_mode.hpp"

#include <bit>

#include "arguments.hpp"
#include "messages/message_decoding.hpp"

namespace korvane::protocol {
namespace {

// Bit positions 1 to 29 each map to a category or to none (positions 3 and 19).
constexpr int kFirstPosition = 1;
constexpr int kLastPosition = 29;
constexpr std::size_t kNoMode = kUserModes.size();

constexpr std::array<std::size_t, kLastPosition - kFirstPosition + 1> make_position_slots() {
  std::array<std::size_t, kLastPosition - kFirstPosition + 1> slots{};
  for (auto& slot : slots) slot = kNoMode;
  for (std::size_t i = 0; i < kUserModes.size(); ++i) {
    slots[static_cast<std::size_t>(std::countr_zero(kUserModes[i].bit) - kFirstPosition)] = i;
  }
  return slots;
}

constexpr auto kPositionSlots = make_position_slots();

std::optional<UserMode> find_mode(std::string_view name, bool operator_flag) {
  for (const auto& mode : kUserModes) {
    if (mode.operator_only && !operator_flag) continue;
    if (equals_ascii_case_insensitive(mode.name, name)) return mode;
  }
  return std::nullopt;
}

}  // namespace

std::uint64_t apply_user_mode_changes(std::uint64_t mask, std::string_view arguments,
                                      bool operator_flag) {
  for (const auto& span : split_arguments(arguments)) {
    const auto word = arguments.substr(span.start, span.size());
    if (word.empty()) continue;
    if (equals_ascii_case_insensitive(word, "all")) {
      mask &= ~kFullModeSet;
    } else if (equals_ascii_case_insensitive(word, "none")) {
      mask |= kFullModeSet;
    } else if (word[0] == '-' || word[0] == '+') {
      const auto mode = find_mode(word.substr(1), operator_flag);
      if (!mode) continue;
      mask = word[0] == '-' ? mask | mode->bit : mask & ~mode->bit;
    }
  }
  return mask;
}

std::string format_user_mode(std::uint64_t mask, bool operator_flag) {
  std::string text;
  for (const auto& mode : kUserModes) {
    if ((mask & mode.bit) != 0 || (mode.operator_only && !operator_flag)) continue;
    if (!text.empty()) text.push_back(' ');
    text.append(mode.name);
  }
  return text;
}

std::string format_user_mode_switches(std::uint64_t mask, bool operator_flag) {
  std::string text;
  for (const auto& mode : kUserModes) {
    if (mode.operator_only && !operator_flag) continue;
    if (!text.empty()) text.push_back(' ');
    text.push_back((mask & mode.bit) != 0 ? '-' : '+');
    text.append(mode.name);
  }
  return text;
}

std::optional<UserMode> user_mode_for_bit(std::uint64_t value) {
  if (!std::has_single_bit(value)) return std::nullopt;
  const int position = std::countr_zero(value);
  if (position < kFirstPosition || position > kLastPosition) return std::nullopt;
  const auto slot = kPositionSlots[static_cast<std::size_t>(position - kFirstPosition)];
  if (slot == kNoMode) return std::nullopt;
  return kUserModes[slot];
}

}  // namespace korvane::protocol
