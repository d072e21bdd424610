#pragma once
// Signing in to an existing account (the credentials are checked by asking for the account's
// hosts, then stored with the password sealed), the host list itself, and the choice of the
// primary host among the stored ones. Blocking; the service is asked before the state lock is
// taken, and the signals are given after it is released.

#include <expected>
#include <string_view>

#include "network/dynvale_link/account/credentials.hpp"
#include "network/dynvale_link/account/dynvale_link.hpp"
#include "network/dynvale_link/client/dynvale_error.hpp"
#include "storage/dynvale/dynvale_records.hpp"

namespace korvane::dynvale_account {

inline constexpr std::size_t kLongestPassword = 512;

[[nodiscard]] std::expected<dynvale_store::HostList, dynvale_client::DynvaleError> list_remote_hosts(
    const DynvaleLink& link, const AccountCredentials& credentials);

// Invalid before any request for an e-mail that fails its check or a password of 0 or more than
// 512 bytes; the service's refusal (BadCredentials for a wrong password) stores nothing.
[[nodiscard]] std::expected<dynvale_store::HostList, dynvale_client::DynvaleError> link_account(
    const DynvaleLink& link, std::string_view email, const protocol::SecretBytes& password);

// The stored host of that name (normalised) becomes the primary one; NotLinked without an
// account or hosts, Invalid for a name the account does not hold. Gives the hosts signal.
[[nodiscard]] std::expected<void, dynvale_client::DynvaleError> set_primary_host(const DynvaleLink& link,
                                                                                std::string_view host);

}  // namespace korvane::dynvale_account
