#include "messages/transfers/speed_change.hpp"

#include <algorithm>
#include <string>

#include "arguments.hpp"
#include "ascii_case.hpp"
#include "messages/message_encoding.hpp"

namespace korvane::protocol {
namespace {

constexpr std::uint32_t kMaxSpeed = 10;
constexpr std::size_t kLinkUserUpdateWords = 9;

struct SpeedName {
  std::string_view part;
  std::uint8_t speed;
};

// Tested in this order on the lower-cased word; each match replaces the earlier result, so
// "isdn-128k" ends at 6 after matching "28" first.
constexpr std::array<SpeedName, 10> kSpeedNames = {{
    {"14", 1},
    {"28", 2},
    {"33", 3},
    {"56", 4},
    {"64", 5},
    {"128", 6},
    {"cable", 7},
    {"dsl", 8},
    {"t1", 9},
    {"t3", 10},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::uint16_t> low_16_bits(std::string_view word) {
  const auto value = parse_integer_literal(word);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value & 0xFFFF);
}

}  // namespace

Decoded<std::uint8_t> decode_speed_change(const WireMessage& message) {
  if (message.type != kSpeedChangeType) return NotThisMessage{};
  const auto value = parse_integer_literal(message.payload.view());
  // A negative literal comes back as its two's-complement pattern, far above the limit.
  if (!value || *value > kMaxSpeed) return Refused{};
  return static_cast<std::uint8_t>(*value);
}

std::uint8_t parse_link_speed_word(std::string_view word) {
  if (!word.empty() && std::all_of(word.begin(), word.end(), is_digit)) {
    return static_cast<std::uint8_t>(parse_integer_or_default(word, 0) & 0xFF);
  }
  if (word.size() == 1) return 0;
  const std::string lowered = encoding::ascii_lowercase(word);
  std::uint8_t speed = 0;
  for (const auto& name : kSpeedNames) {
    if (lowered.find(name.part) != std::string::npos) speed = name.speed;
  }
  return speed;
}

Decoded<LinkUserUpdate> decode_link_user_update(const WireMessage& message) {
  if (message.type != kLinkUserUpdateType) return NotThisMessage{};
  const auto words = split_ascii_words(message.payload, kLinkUserUpdateWords);
  if (words.size() < kLinkUserUpdateWords) return Refused{};
  LinkUserUpdate update{.name = words[0]};
  for (std::size_t i = 0; i < 6; ++i) update.values[i] = low_16_bits(words[1 + i].view());
  update.link_speed = parse_link_speed_word(words[7].view());
  update.values[6] = low_16_bits(words[8].view());
  return update;
}

std::optional<WireMessage> encode_link_user_update(const LinkUserValues& v) {
  if (v.name.empty() || v.name.find(' ') != std::string_view::npos) return std::nullopt;
  return fields_message(
      kLinkUserUpdateType,
      {Field::text(v.name), Field::number(v.value_1), Field::number(v.value_2),
       Field::signed_number(v.value_3), Field::signed_number(v.value_4),
       Field::signed_number(v.value_5), Field::signed_number(v.value_6),
       Field::number(v.link_speed), Field::number(v.value_7)});
}

}  // namespace korvane::protocol
