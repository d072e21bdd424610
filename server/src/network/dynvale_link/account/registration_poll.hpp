#pragma once
// The pending registration until it ends: one poll of the service (the link task runs them one
// at a time, waiting the delay each gives), the completion that opens the sealed password and
// stores the account, the recording of how the registration ended, and its cancellation.
// Blocking; the state lock is held only while the outcome is stored.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "network/dynvale_link/account/dynvale_link.hpp"
#include "network/dynvale_link/client/dynvale_error.hpp"
#include "network/dynvale_link/client/sealed_password.hpp"
#include "storage/dynvale/dynvale_records.hpp"

namespace korvane::dynvale_account {

// Done (no registration pending any more), or poll again after `delay` seconds.
struct PollResult {
  bool done = true;
  std::uint64_t delay = 0;
  friend bool operator==(const PollResult&, const PollResult&) = default;
};

[[nodiscard]] std::expected<PollResult, dynvale_client::DynvaleError> poll_registration(const DynvaleLink& link,
                                                                                       std::int64_t now);

// Opens the delivered password with the registration's private key and stores the account
// (outcome "completed"), or records "unreadable" when the envelope does not open.
[[nodiscard]] std::expected<void, dynvale_client::DynvaleError> complete_registration(
    const DynvaleLink& link, const dynvale_store::StoredRegistration& registration,
    const dynvale_client::SealedPassword& sealed, const std::optional<std::string>& reply_email);

// Logs the outcome; under the state lock, ends the registration `id` with it (and stores the
// account given) while that registration is still the pending one.
[[nodiscard]] std::expected<void, dynvale_client::DynvaleError> finish_registration(
    const DynvaleLink& link, std::string_view id, std::string_view outcome,
    std::optional<dynvale_store::StoredAccount> account = std::nullopt);

// Drops a pending registration and the last outcome; stores nothing when there is neither.
[[nodiscard]] std::expected<void, dynvale_client::DynvaleError> cancel_registration(const DynvaleLink& link);

}  // namespace korvane::dynvale_account
