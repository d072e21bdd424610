#include "storage/bans/timed_address_ban.hpp"

#include <limits>
#include <string>

#include "storage/bans/ban_store.hpp"
#include "storage/db/random_uuid.hpp"
#include "storage/db/utc_time_text.hpp"

namespace korvane::bans {
namespace {

std::string address_text(const IpAddress& address) {
  if (address.family == IpAddress::Family::V6) return format_ipv6_canonical(address);
  return std::to_string(address.bytes[0]) + '.' + std::to_string(address.bytes[1]) + '.' +
         std::to_string(address.bytes[2]) + '.' + std::to_string(address.bytes[3]);
}

}  // namespace

std::expected<bool, db::StoreError> insert_timed_address_ban(const db::MainDatabase& database,
                                                            const IpAddress& address, std::string_view reason,
                                                            std::string_view admin, std::int64_t now) {
  std::int64_t expires = 0;
  if (__builtin_add_overflow(now, kTimedAddressBanSeconds, &expires)) expires = std::numeric_limits<std::int64_t>::max();
  auto id = db::random_uuid_v4();
  if (!id) return std::unexpected(std::move(id.error()));
  auto banned_text = db::format_utc_seconds(now);
  if (!banned_text) return std::unexpected(std::move(banned_text.error()));
  auto expires_text = db::format_utc_seconds(expires);
  if (!expires_text) return std::unexpected(std::move(expires_text.error()));
  NewBan ban;
  ban.id = *id;
  ban.ip_address = address_text(address);
  ban.admin = std::string(admin);
  ban.reason = std::string(reason);
  ban.banned_at_utc = std::move(*banned_text);
  ban.expires_at_utc = std::move(*expires_text);
  ban.banned_at = now;
  ban.expires_at = expires;
  auto inserted = insert_ban(database, ban);
  if (inserted) return true;
  if (inserted.error().kind() == db::StoreErrorKind::BanAlreadyExists) return false;
  return std::unexpected(std::move(inserted.error()));
}

}  // namespace korvane::bans
