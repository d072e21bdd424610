#include "links/sync/link_sync_rows.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace korvane::server_link {
namespace {

std::int64_t held_counter(std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(value > kMax ? kMax : value);
}

}  // namespace

server_link_persistence::LinkBanRecord to_link_ban_row(const server_link_transport::LinkBanRecord& row) {
  return server_link_persistence::LinkBanRecord{
      .admin = row.admin,
      .using_value = row.using_value,
      .reason = row.reason,
      .username = row.target.user,
      .ip_address = row.target.address,
      .banned_at = row.banned_at,
      .expires_at = row.expires_at,
      .last_attempt = row.last_attempt,
      .tries = row.tries,
  };
}

accounts::LinkAccountRecord to_link_account_row(server_link_transport::LinkAccountRecord row) {
  accounts::LinkAccountRecord record;
  record.level = row.level;
  record.username = std::move(row.name);
  record.downloads = held_counter(row.downloads);
  record.uploads = held_counter(row.uploads);
  // The wire carries the address as a signed 32-bit number; it is stored as its unsigned value.
  record.last_ipv4 = static_cast<std::uint32_t>(row.last_ipv4);
  record.last_seen = row.last_seen;
  record.state_bits = static_cast<std::int64_t>(row.state_bits);
  record.created = row.created;
  record.created_by = std::move(row.created_by);
  record.last_set_by = std::move(row.last_set_by);
  if (row.points) record.points = *row.points;
  record.credential = std::move(row.credential);
  record.credential_is_slavanap = row.from_link == 1;
  record.has_origin = row.full_form == 1;
  return record;
}

server_link_transport::LinkAccountRecord to_wire_account_row(const accounts::LinkAccountRecord& record) {
  const auto counter = [](std::int64_t value) { return static_cast<std::uint64_t>(value < 0 ? 0 : value); };
  server_link_transport::LinkAccountRecord row;
  row.level = record.level;
  row.name = record.username;
  row.credential = record.credential;
  row.created_by = record.created_by;
  row.last_set_by = record.last_set_by;
  row.downloads = counter(record.downloads);
  row.uploads = counter(record.uploads);
  row.last_ipv4 = static_cast<std::int32_t>(static_cast<std::uint32_t>(record.last_ipv4));
  row.last_seen = record.last_seen;
  row.state_bits = static_cast<std::uint64_t>(record.state_bits);
  row.created = record.created;
  if (record.points) {
    constexpr auto kLeast = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMost = std::numeric_limits<std::int32_t>::max();
    row.points = static_cast<std::int32_t>(std::clamp<std::int64_t>(*record.points, kLeast, kMost));
  }
  return row;
}

server_link_transport::LinkAccountRecord wire_account_of(RegisteredNotice& notice) {
  const accounts::LinkSyncAccount& account = notice.account;
  server_link_transport::LinkAccountRecord record;
  record.level = account.level;
  record.name = account.username;
  record.credential = std::move(notice.credential);
  record.created_by = account.created_by;
  record.last_set_by = account.last_set_by;
  record.downloads = account.downloads;
  record.uploads = account.uploads;
  record.last_ipv4 = static_cast<std::int32_t>(static_cast<std::uint32_t>(account.last_ipv4));
  record.last_seen = static_cast<std::int64_t>(account.last_seen);
  record.state_bits = account.state_bits;
  record.created = static_cast<std::int64_t>(account.created);
  return record;
}

}  // namespace korvane::server_link
