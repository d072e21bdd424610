#pragma once
// The management backend as the console's account and ban handlers see it: the four operations
// that write accounts and bans (and tell linked servers, and issue passwords), each completing
// with success or one of its failure outcomes. Implemented by the management service; while
// none is attached the handlers answer their "unavailable" statuses.

#include <cstdint>
#include <optional>
#include <string>

#include "rt/awaitable.hpp"
#include "secret.hpp"

namespace korvane::admin_management {

// Of registering a user and of setting a registered user's level.
enum class RegisteredUserOutcome : std::uint8_t { Success, Unavailable, NotFound, Rejected, Refused };

struct RegisterUserResult {
  RegisteredUserOutcome outcome = RegisteredUserOutcome::Unavailable;
  // The password the backend issued for an empty one; none when the given one was used.
  std::optional<protocol::SecretBytes> issued_password;
};

enum class AddBanOutcome : std::uint8_t { Success, DurationRefused, BanExists, Unavailable };
enum class RemoveBanOutcome : std::uint8_t { Success, NotFound, Unavailable };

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
};

}  // namespace korvane::admin_management
