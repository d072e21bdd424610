#pragma once
// The bodies of the two user action routes: one action on a set of online users (by nickname)
// or of registered accounts (by id), with their action words. Read by the admin user routes,
// which check the values (list size, level, reason) themselves.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "admin/operations/request_documents/uuid_value.hpp"
#include "base/json/reader/read_error.hpp"
#include "base/json/record.hpp"

namespace korvane::admin {

// "disconnect", "toggleMuzzle", "toggleCloak", "idBan", "ipBan", "setLevel", "nuke", "register".
enum class OnlineUserAction : std::uint8_t {
  Disconnect,
  ToggleMuzzle,
  ToggleCloak,
  IdBan,
  IpBan,
  SetLevel,
  Nuke,
  Register,
};
std::span<const std::string_view> variant_names(OnlineUserAction);

// "delete", "idBan", "ipBan", "setLevel", "toggleMuzzle", "toggleCloak".
enum class RegisteredUserAction : std::uint8_t {
  Delete,
  IdBan,
  IpBan,
  SetLevel,
  ToggleMuzzle,
  ToggleCloak,
};
std::span<const std::string_view> variant_names(RegisteredUserAction);

// Keys `action`, `names`, `level`, `reason`; unknown keys refused. `level` and `reason` may be
// absent (also left off the array form).
struct OnlineUserActionDocument {
  OnlineUserAction action = OnlineUserAction::Disconnect;
  std::vector<std::string> names;
  std::optional<std::uint8_t> level;
  std::optional<std::string> reason;
  friend bool operator==(const OnlineUserActionDocument&,
                         const OnlineUserActionDocument&) = default;
};
const json::RecordSpec& record_spec(const OnlineUserActionDocument*);

// Keys `action`, `ids`, `level`, `reason`; as above, with account ids in place of nicknames.
// A refused id reports its place in the list (`ids[2]`).
struct RegisteredUserActionDocument {
  RegisteredUserAction action = RegisteredUserAction::Delete;
  std::vector<Uuid> ids;
  std::optional<std::uint8_t> level;
  std::optional<std::string> reason;
  friend bool operator==(const RegisteredUserActionDocument&,
                         const RegisteredUserActionDocument&) = default;
};
const json::RecordSpec& record_spec(const RegisteredUserActionDocument*);

// The whole body text (white space may follow); a refusal's text_with_path() is its answer.
[[nodiscard]] std::expected<OnlineUserActionDocument, json::ReadError>
read_online_user_action_document(std::string_view body);
[[nodiscard]] std::expected<RegisteredUserActionDocument, json::ReadError>
read_registered_user_action_document(std::string_view body);

}  // namespace korvane::admin
