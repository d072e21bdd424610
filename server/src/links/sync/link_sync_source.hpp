#pragma once
// LinkSyncSource: the one interface through which the link layer reads local state for a link
// (accounts, bans, online and remote users, channels, shares, points, credentials). The service
// start-up installs the store-backed implementation; every operation blocks and runs on the
// blocking pool. Failures are static kebab-case error ids.

#include <expected>
#include <optional>
#include <string_view>

#include "links/sync/link_sync_records.hpp"

namespace korvane::server_link {

using LinkSyncErrorId = std::string_view;

class LinkSyncSource {
 public:
  virtual ~LinkSyncSource() = default;

  [[nodiscard]] virtual std::expected<InitialSyncSnapshot, LinkSyncErrorId>
  build_initial_sync_snapshot() = 0;
  [[nodiscard]] virtual std::expected<std::optional<OnlineUserRecord>, LinkSyncErrorId>
  read_online_user(std::string_view name) = 0;
  [[nodiscard]] virtual std::expected<std::optional<PointBalance>, LinkSyncErrorId>
  read_registered_balance(std::string_view name, std::string_view presented_credential) = 0;
  [[nodiscard]] virtual std::expected<PointBalances, LinkSyncErrorId> read_point_balances() = 0;
  [[nodiscard]] virtual std::expected<std::optional<RegisteredNotice>, LinkSyncErrorId>
  read_registered_notice(std::string_view name) = 0;
  [[nodiscard]] virtual std::expected<OnlineNameListing, LinkSyncErrorId> list_online_names() = 0;
};

}  // namespace korvane::server_link
