#pragma once
// The body of the registered-channel create and update routes, with the level words of its
// minimum level. Read by the admin channel routes.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json/reader/read_error.hpp"
#include "base/json/record.hpp"

namespace korvane::admin {

// User levels 0 to 4 by their words "leech", "user", "moderator", "admin", "elite"; the console
// level has no word. The enumerator's value is the level number.
enum class RegisteredChannelLevel : std::uint8_t { Leech, User, Moderator, Admin, Elite };
std::span<const std::string_view> variant_names(RegisteredChannelLevel);

// Keys `name`, `topic`, `private`, `minLevel`, `memberLimit`, `anonymous`; unknown keys refused.
// The first four are required; an absent `memberLimit` has no value (the route then uses its
// own), an absent `anonymous` is false.
struct RegisteredChannelDocument {
  std::string name;
  std::string topic;
  bool is_private = false;
  RegisteredChannelLevel min_level = RegisteredChannelLevel::Leech;
  std::optional<std::uint16_t> member_limit;
  bool anonymous = false;
  friend bool operator==(const RegisteredChannelDocument&,
                         const RegisteredChannelDocument&) = default;
};
const json::RecordSpec& record_spec(const RegisteredChannelDocument*);

// The whole body text (white space may follow); a refusal's text_with_path() is its answer.
[[nodiscard]] std::expected<RegisteredChannelDocument, json::ReadError>
read_registered_channel_document(std::string_view body);

}  // namespace korvane::admin
