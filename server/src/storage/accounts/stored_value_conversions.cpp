#include "storage/accounts/stored_value_conversions.hpp"

#include "storage/accounts/account_lookups.hpp"
#include "storage/db/utc_time_text.hpp"

namespace korvane::accounts {

std::expected<std::optional<std::string>, db::StoreError> last_seen_address_text(
    const std::optional<std::string>& last_ipv6, std::optional<std::int64_t> last_ipv4) {
  auto decoded = last_address_texts(last_ipv4, last_ipv6);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (decoded->ipv4 && decoded->ipv6) {
    return std::optional<std::string>(*decoded->ipv4 + " / " + *decoded->ipv6);
  }
  return decoded->ipv4 ? std::move(decoded->ipv4) : std::move(decoded->ipv6);
}

std::optional<std::string> format_stored_utc_seconds(std::uint64_t seconds) {
  if (seconds == 0 || seconds > static_cast<std::uint64_t>(db::kLatestUtcSeconds)) return std::nullopt;
  auto text = db::format_utc_seconds(static_cast<std::int64_t>(seconds));
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace korvane::accounts
