#pragma once
// A user's link speed as it changes: the client's speed change (700) and the linked-user
// update that servers exchange (8017), whose speed may arrive as a word such as "DSL".
// Pure codecs for command execution and the server-link layer.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "bytes.hpp"
#include "decoded.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {


// The whole payload as an integer literal from 0 to 10 ("$A" is 10); anything else is refused.
Decoded<std::uint8_t> decode_speed_change(const WireMessage& message);

struct LinkUserUpdate {
  Bytes name;
  // Update values 1 to 7 (words 2 to 7 and word 9): the low 16 bits of each integer literal,
  // absent where the word is not one.
  std::array<std::optional<std::uint16_t>, 7> values;
  std::uint8_t link_speed = 0;  // word 8
};

// Nine words split at ASCII white space; fewer is refused.
Decoded<LinkUserUpdate> decode_link_user_update(const WireMessage& message);

// The link speed that word 8 of an 8017 stands for: a number (low 8 bits), or a connection
// name such as "ISDN-128K" (6) or "56K" (4); 0 when it names nothing.
std::uint8_t parse_link_speed_word(std::string_view word);

struct LinkUserValues {
  std::string_view name;
  std::uint16_t value_1 = 0;
  std::uint16_t value_2 = 0;
  std::int16_t value_3 = 0;
  std::int16_t value_4 = 0;
  std::int16_t value_5 = 0;
  std::int16_t value_6 = 0;
  std::uint8_t link_speed = 0;
  std::uint16_t value_7 = 0;
};

// None when the name is empty or holds a space.
std::optional<WireMessage> encode_link_user_update(const LinkUserValues& values);

}  // namespace korvane::protocol
