#pragma once
// The texts of channel mode bits that the operator notices and the mode commands show.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::channel_membership {

// For each bit that differs, in the order PRIVATE, MODERATED, TOPIC, REGISTERED: a space, '+'
// when set in `after` or '-' when cleared, and the word. Empty when nothing differs.
std::string format_channel_mode_changes(std::uint64_t before, std::uint64_t after);

// "+WORD" for each set bit in the order REGISTERED, PRIVATE, MODERATED, TOPIC, joined by single
// spaces; "<empty>" when none is set.
std::string format_channel_modes(std::uint64_t mode);

// A word of the mode command: it sets (plus) or clears (minus) one bit.
struct ChannelModeWord {
  std::string_view word;
  std::uint64_t bit = 0;
  bool set = false;
};

// The word ("+p", "-private", "+M", ... compared after ASCII lower-casing); none for another.
const ChannelModeWord* find_channel_mode_word(std::string_view text);

}  // namespace korvane::channel_membership
