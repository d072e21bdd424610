#include "links/sync/inbound_ban_lookup.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "storage/bans/ban_store.hpp"
#include "storage/bans/ban_target.hpp"
#include "storage/bans/ban_text_rules.hpp"

namespace korvane::server_link {
namespace {

constexpr std::uint64_t kLargestSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::uint64_t held(std::uint64_t value) { return std::min(value, kLargestSigned); }
std::uint64_t held(std::int64_t value) { return held(static_cast<std::uint64_t>(value)); }

std::string or_default(std::string text, std::string_view fallback) {
  return text.empty() ? std::string(fallback) : std::move(text);
}

InboundBan from_received(bans::BanMatch match) {
  return InboundBan{
      .ban_id = std::nullopt,
      .user_pattern = std::move(match.username),
      .address_pattern = std::move(match.ip_address),
      .admin = std::move(match.admin),
      .reason = std::move(match.reason),
      .banned_at = held(match.banned_at),
      .expires_at = held(match.expires_at),
      .last_attempt = held(match.last_attempt),
      .tries = held(match.tries),
  };
}

InboundBan from_stored(bans::BanRecord record) {
  return InboundBan{
      .ban_id = record.id,
      .user_pattern = or_default(std::move(record.username), bans::kAnyPattern),
      .address_pattern = or_default(std::move(record.ip_address), bans::kAnyPattern),
      .admin = or_default(std::move(record.admin), bans::kUnknownBanAdmin),
      .reason = or_default(std::move(record.reason), bans::kNoBanReason),
      .banned_at = held(record.banned_at),
      .expires_at = held(record.expires_at),
      .last_attempt = held(record.last_attempt),
      .tries = held(record.tries),
  };
}

}  // namespace

HookResult<std::optional<InboundBan>> find_inbound_ban_in(
    const db::MainDatabase& database, std::string_view user, std::string_view address, std::int64_t now,
    std::optional<std::span<const server_link_persistence::LinkBanRecord>> received) {
  if (received) {
    if (auto match = bans::find_matching_ban(*received, user, address, now)) return from_received(std::move(*match));
  }
  auto stored = bans::find_matching_active_ban(database, user, address, now);
  if (!stored) return std::unexpected(hook_error::kBanLookup);
  if (!*stored) return std::nullopt;
  return from_stored(std::move(**stored));
}

}  // namespace korvane::server_link
