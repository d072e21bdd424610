#pragma once
// The link's stored state as its operations load and store it: the "dynvale" document (an
// unreadable text is reported once and is a Storage error, never overwritten) and the
// "dynvale_ipv6" document (an unreadable text is reported and read as the defaults), the account
// replacement, the halt reason, the update-due test and the primary host for the import.
// Callers that change a document hold the link's state lock from the load to the store.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "network/dynvale_link/account/dynvale_link.hpp"
#include "network/dynvale_link/client/dynvale_error.hpp"
#include "storage/dynvale/dynvale_records.hpp"

namespace korvane::dynvale_account {

using dynvale_client::DynvaleError;
using dynvale_client::DynvaleErrorKind;
using dynvale_store::StoredIpv6;
using dynvale_store::StoredLink;

std::string_view update_word(UpdateCode code);
// Exact, case-sensitive; none for a word outside the eleven.
std::optional<UpdateCode> update_code_of(std::string_view word);

[[nodiscard]] std::expected<StoredLink, DynvaleError> load_link_state(const DynvaleLink& link);
// On success the stored state's halt reason becomes the link's.
[[nodiscard]] std::expected<void, DynvaleError> store_link_state(const DynvaleLink& link, const StoredLink& state);

// A new account; another e-mail address (ASCII case aside) clears the hosts, the primary host,
// the last success and the last result; the link-wide halt is cleared in every case.
void set_link_account(StoredLink& state, std::string email, std::string sealed_password);

// The link's `halted`, else the first host's `halted`, as an update code.
std::optional<UpdateCode> halt_reason(const StoredLink& state);

// Whether an update must be sent: unless the last success is for this IPv4 text, at most 86399
// seconds old, and (with a current IPv6 address) the last IPv6 sent reads as that address.
bool update_due(const std::optional<dynvale_store::StoredSuccess>& last_success, std::string_view ipv4,
                const std::optional<std::array<std::uint8_t, 16>>& ipv6,
                const std::optional<std::string>& last_sent_ipv6, std::int64_t now);

// The primary host while an account is stored.
[[nodiscard]] std::expected<std::optional<std::string>, DynvaleError> linked_primary_host(const DynvaleLink& link);

[[nodiscard]] std::expected<StoredIpv6, DynvaleError> load_ipv6_state(const DynvaleLink& link);
[[nodiscard]] std::expected<void, DynvaleError> store_ipv6_state(const DynvaleLink& link, const StoredIpv6& state);
// Under the state lock: the address and the time recorded as last sent, while the account of
// that e-mail is still stored and no release runs (otherwise nothing is recorded).
[[nodiscard]] std::expected<void, DynvaleError> record_ipv6_sent(const DynvaleLink& link, std::string_view email,
                                                                 std::string_view address, std::int64_t now);

}  // namespace korvane::dynvale_account
