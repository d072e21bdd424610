#pragma once
// LinkSyncSource: the one interface through which the link layer reads local state for a link
// (accounts, bans, online and remote users, channels, shares, points, credentials). The service
// start-up installs the store-backed implementation; every operation blocks and runs on the
// blocking pool. Failures are static kebab-case error ids.

#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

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
  // The registered accounts whose level or password an ordered change set, each with the orders
  // the store kept (nothing is touched); none where the source keeps no orders.
  [[nodiscard]] virtual std::expected<std::vector<OrderedAccountNotice>, LinkSyncErrorId> read_ordered_accounts() {
    return std::vector<OrderedAccountNotice>{};
  }
};

inline constexpr LinkSyncErrorId kSyncSourceUnavailable = "initial-sync-source-unavailable";
// The state moved while the snapshot was read (a login, a part, a share or an account changed
// between its first and last readings), or a share change was half made: read again, it may hold.
inline constexpr LinkSyncErrorId kSyncRevisionChanged = "initial-sync-revision-changed";
inline constexpr LinkSyncErrorId kSyncShareMutationInProgress = "share-mutation-in-progress";

// Whether a snapshot refused with `id` may be read again: only when it was refused for a change
// made while it was read, not for a state that cannot be sent.
inline bool sync_snapshot_may_retry(LinkSyncErrorId id) {
  return id == kSyncRevisionChanged || id == kSyncShareMutationInProgress;
}

// The source of a runtime that was given none (the running registries were not there to read):
// every read fails with kSyncSourceUnavailable, so a link's initial synchronisation fails.
class UnavailableLinkSyncSource final : public LinkSyncSource {
 public:
  std::expected<InitialSyncSnapshot, LinkSyncErrorId> build_initial_sync_snapshot() override;
  std::expected<std::optional<OnlineUserRecord>, LinkSyncErrorId> read_online_user(std::string_view name) override;
  std::expected<std::optional<PointBalance>, LinkSyncErrorId> read_registered_balance(
      std::string_view name, std::string_view presented_credential) override;
  std::expected<PointBalances, LinkSyncErrorId> read_point_balances() override;
  std::expected<std::optional<RegisteredNotice>, LinkSyncErrorId> read_registered_notice(
      std::string_view name) override;
  std::expected<OnlineNameListing, LinkSyncErrorId> list_online_names() override;
};

std::shared_ptr<LinkSyncSource> new_unavailable_link_sync_source();

}  // namespace korvane::server_link
