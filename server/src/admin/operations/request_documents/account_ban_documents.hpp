#pragma once
// The bodies of the console's account and ban-lifting routes: registering a user, changing a
// registered user's level, and lifting a ban. Each skips keys outside its table. Read by the
// management action handlers, which check the values (level range, ban target) themselves.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/reader/read_error.hpp"
#include "base/json/record.hpp"

namespace korvane::admin {

// Keys `username`, `password`, `level`, all required. The password is any string; the empty
// string asks for an issued one. The reader takes every u8 level; the route takes 1 to 4.
struct CreateRegisteredUserDocument {
  std::string username;
  std::string password;
  std::uint8_t level = 0;
  friend bool operator==(const CreateRegisteredUserDocument&, const CreateRegisteredUserDocument&) = default;
};
const json::RecordSpec& record_spec(const CreateRegisteredUserDocument*);

// Key `level`, required; the route takes 0 to 4.
struct RegisteredUserLevelDocument {
  std::uint8_t level = 0;
  friend bool operator==(const RegisteredUserLevelDocument&, const RegisteredUserLevelDocument&) = default;
};
const json::RecordSpec& record_spec(const RegisteredUserLevelDocument*);

// Keys `username`, `ipAddress`, `reason`; none required: `{}` and `[]` read as no target and an
// empty reason.
struct UnbanDocument {
  std::optional<std::string> username;
  std::optional<std::string> ip_address;
  std::string reason;
  friend bool operator==(const UnbanDocument&, const UnbanDocument&) = default;
};
const json::RecordSpec& record_spec(const UnbanDocument*);

// The whole body text (white space may follow); a refusal's text_with_path() is its answer.
[[nodiscard]] std::expected<CreateRegisteredUserDocument, json::ReadError> read_create_registered_user_document(
    std::string_view body);
[[nodiscard]] std::expected<RegisteredUserLevelDocument, json::ReadError> read_registered_user_level_document(
    std::string_view body);
[[nodiscard]] std::expected<UnbanDocument, json::ReadError> read_unban_document(std::string_view body);

}  // namespace korvane::admin
