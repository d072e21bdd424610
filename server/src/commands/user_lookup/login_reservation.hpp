#pragma once
// The nickname reservation step of a login: decided under the session registry's login
// ownership lock, so that two logins of one nickname (and a linked server's user arriving under
// it) are decided one after the other.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "commands/user_lookup/lookup_context.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "state/session_registry/registry_error.hpp"
#include "state/session_registry/session_id.hpp"

namespace korvane::user_lookup {

// What the login asks the registry to reserve: its session id, and whether the login may join
// the sessions of an account already online (several logins of one account).
struct LoginNickRequest {
  session_registry::SessionId session_id;
  bool additional = false;
};

enum class LoginNickRefusalKind : std::uint8_t {
  HeldRemotely,  // a user of a linked server has the nickname
  HeldByGuild,   // a guild user is present under the nickname
  Unavailable,   // a lock was poisoned or the resolution failed
  Registry,      // the session registry refused the reservation (see registry_error)
};

struct LoginNickRefusal {
  LoginNickRefusalKind kind = LoginNickRefusalKind::Unavailable;
  std::optional<session_registry::SessionRegistryError> registry_error;
  friend bool operator==(const LoginNickRefusal&, const LoginNickRefusal&) = default;
};

// Resolves the nickname (the registry first, then the remote-user directory): a remote holder
// refuses, and so does a removal still awaited from a link whose user's collision ended the name
// here; with nobody holding it, a guild user present under the folded name refuses (`guild`
// may be null: no guild); otherwise, held locally or free, the registry decides the reservation
// (a held name is UsernameUnavailable there, unless an additional session of the same account
// is asked for). Blocking for as long as another login holds the lock.
[[nodiscard]] std::expected<session_registry::SessionHandle, LoginNickRefusal> reserve_login_nick(
    const LookupContext& context, const GuildNameHolder* guild, std::string_view nickname,
    const LoginNickRequest& request);

}  // namespace korvane::user_lookup
