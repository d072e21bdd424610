#pragma once
// Conversions from stored account values to the texts that account listings, exports and
// lookups show, beside those of the account lookups (last_address_texts) and the ban time text
// (format_utc_seconds). Pure; the account stores and their callers use them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "storage/db/store_error.hpp"

namespace korvane::accounts {

// The account's last addresses as one text: "<IPv4> / <IPv6>" when both are known, the one that
// is known, or none. The stored values are decoded as last_address_texts does (a negative IPv4
// number is InvalidSchema, one above 32 bits InvalidStoredAccount, a blank IPv6 text none).
[[nodiscard]] std::expected<std::optional<std::string>, db::StoreError> last_seen_address_text(
    const std::optional<std::string>& last_ipv6, std::optional<std::int64_t> last_ipv4);

// Unsigned Unix seconds from 1 to db::kLatestUtcSeconds as "YYYY-MM-DDTHH:MM:SSZ"; 0 (never) and
// later instants give none. Named apart from the signed formatter of db/utc_time_text on purpose: as
// overloads, calls with literals would be ambiguous.
std::optional<std::string> format_stored_utc_seconds(std::uint64_t seconds);

}  // namespace korvane::accounts
