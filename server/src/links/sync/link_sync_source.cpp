#include "links/sync/link_sync_source.hpp"

namespace korvane::server_link {

std::expected<InitialSyncSnapshot, LinkSyncErrorId> UnavailableLinkSyncSource::build_initial_sync_snapshot() {
  return std::unexpected(kSyncSourceUnavailable);
}

std::expected<std::optional<OnlineUserRecord>, LinkSyncErrorId> UnavailableLinkSyncSource::read_online_user(
    std::string_view) {
  return std::unexpected(kSyncSourceUnavailable);
}

std::expected<std::optional<PointBalance>, LinkSyncErrorId> UnavailableLinkSyncSource::read_registered_balance(
    std::string_view, std::string_view) {
  return std::unexpected(kSyncSourceUnavailable);
}

std::expected<PointBalances, LinkSyncErrorId> UnavailableLinkSyncSource::read_point_balances() {
  return std::unexpected(kSyncSourceUnavailable);
}

std::expected<std::optional<RegisteredNotice>, LinkSyncErrorId> UnavailableLinkSyncSource::read_registered_notice(
    std::string_view) {
  return std::unexpected(kSyncSourceUnavailable);
}

std::expected<OnlineNameListing, LinkSyncErrorId> UnavailableLinkSyncSource::list_online_names() {
  return std::unexpected(kSyncSourceUnavailable);
}

std::shared_ptr<LinkSyncSource> new_unavailable_link_sync_source() {
  return std::make_shared<UnavailableLinkSyncSource>();
}

}  // namespace korvane::server_link
