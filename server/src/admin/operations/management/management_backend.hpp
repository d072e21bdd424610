#pragma once
// The management backend as the console's account, ban and user-action handlers see it: the
// operations that write accounts and bans and act on online users (and tell linked servers, and
// issue passwords), each completing with success or one of its failure outcomes. Implemented over
// the moderation operations (moderation_backend.hpp); while none is attached the handlers answer
// their "unavailable" statuses.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "admin/operations/management/registration_checks.hpp"
#include "rt/awaitable.hpp"
#include "secret.hpp"

namespace korvane::admin_management {

// Of registering a user and of setting a registered user's level.
enum class RegisteredUserOutcome : std::uint8_t { Success, Unavailable, NotFound, Rejected, Refused };

struct RegisterUserResult {
  RegisteredUserOutcome outcome = RegisteredUserOutcome::Unavailable;
  // The password the backend issued for an empty one; none when the given one was used.
  std::optional<protocol::SecretBytes> issued_password;
  // Why a Rejected registration was refused, when it was for the name.
  std::optional<RegistrationRefusal> refusal;
  // Or when it was for the password the administrator typed.
  std::optional<PasswordRuleRefusal> password_refusal;
};

// TargetRefused: the ban command would not place a ban of that pattern (an IPv6 wildcard).
enum class AddBanOutcome : std::uint8_t { Success, DurationRefused, BanExists, TargetRefused, Unavailable };
enum class RemoveBanOutcome : std::uint8_t { Success, NotFound, Unavailable };

// The outcome of one change as the user-action routes report it per user ("ok", "not_found",
// "rejected", "conflict", "unavailable").
enum class ManagementChangeResult : std::uint8_t { Done, NotFound, Rejected, Conflict, Unavailable };

struct UserChangeOutcome {
  ManagementChangeResult result = ManagementChangeResult::Unavailable;
  std::optional<bool> state;  // the new on/off state of a done muzzle or cloak toggle
};

// What an online-user action does to one user (the level of SetLevel travels beside it).
enum class OnlineModeration : std::uint8_t { Disconnect, ToggleMuzzle, ToggleCloak, SetLevel, Nuke, Register };

using AccountIdBytes = std::array<std::uint8_t, 16>;

class AdminManagementBackend {
 public:
  virtual ~AdminManagementBackend() = default;
  // An empty password asks the backend to issue one.
  virtual rt::Awaitable<RegisterUserResult> register_user(std::string name, protocol::SecretBytes password,
                                                          std::uint8_t level) = 0;
  virtual rt::Awaitable<RegisteredUserOutcome> set_user_level(std::string user_name, std::uint8_t level) = 0;
  // `target` is "user!address"; no duration (or 0) leaves the length to the backend.
  virtual rt::Awaitable<AddBanOutcome> add_ban_entry(std::string target, std::optional<std::uint64_t> duration_secs,
                                                     std::string reason) = 0;
  virtual rt::Awaitable<RemoveBanOutcome> remove_ban_entry(std::string target, std::string reason) = 0;

  // The operator action on an online user, as the console user: NotFound when nobody of that
  // name is online here. The reason (empty: none) goes with a disconnect or a muzzle to the user.
  virtual rt::Awaitable<UserChangeOutcome> moderate_online_user(std::string name, OnlineModeration action,
                                                            std::uint8_t level, std::string reason) = 0;
  // The address an online user is banned by (none: the session has no usable address); NotFound
  // when not online, Unavailable when the registry cannot be read.
  virtual rt::Awaitable<std::expected<std::optional<std::string>, ManagementChangeResult>> online_user_address(
      std::string name) = 0;
  // Retires the account of the name (an online user stays connected, unregistered).
  virtual rt::Awaitable<RegisteredUserOutcome> unregister_user(std::string user_name) = 0;
  // Flips the muzzle of the registered user: the live one when online, else the stored bit. The
  // reason (empty: none) goes to an online user with the muzzle.
  virtual rt::Awaitable<UserChangeOutcome> toggle_muzzle(std::string user_name, std::string reason) = 0;
  virtual rt::Awaitable<UserChangeOutcome> toggle_registered_cloak(AccountIdBytes id) = 0;
  // Puts the account on the server's friend list or takes it off (NotFound, Unavailable or Done).
  virtual rt::Awaitable<ManagementChangeResult> set_registered_friend(AccountIdBytes id, bool mark,
                                                                      std::string actor) = 0;
  // The same operations made on the named console operator's request: the records of their
  // notices name that operator. None: this backend names no one, and is used as it is.
  virtual std::shared_ptr<AdminManagementBackend> for_operator(std::string /*operator_name*/) const { return nullptr; }
};

// The backend acting for `operator_name` (the backend itself where it names no one); none stays none.
inline std::shared_ptr<AdminManagementBackend> backend_for_operator(const std::shared_ptr<AdminManagementBackend>& backend,
                                                                    std::string operator_name) {
  if (!backend) return nullptr;
  auto named = backend->for_operator(std::move(operator_name));
  return named ? named : backend;
}

}  // namespace korvane::admin_management
