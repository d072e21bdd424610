#include "storage/points/registry_share_gate.hpp"

#include "storage/accounts/friend_accounts.hpp"
#include "storage/points/point_settings_store.hpp"

namespace korvane::points {

RegistryShareGateSources::RegistryShareGateSources(const PointRuleContext& context,
                                                   std::shared_ptr<const session_registry::SessionRegistry> registry,
                                                   session_registry::SessionHandle requester,
                                                   RequesterShareTotals totals)
    : context_(context), registry_(std::move(registry)), requester_(std::move(requester)), totals_(std::move(totals)) {}

std::expected<std::optional<ShareGateRequester>, SourceFailure> RegistryShareGateSources::requester() {
  if (!registry_) return std::unexpected(SourceFailure{});
  auto profile = registry_->read_session_profile(requester_);
  if (!profile) return std::unexpected(SourceFailure{});
  if (!profile->has_value()) return std::nullopt;
  return ShareGateRequester{(*profile)->display_name, (*profile)->level};
}

std::expected<std::optional<accounts::AccountId>, SourceFailure> RegistryShareGateSources::registered_account(
    std::string_view name) {
  if (!context_.store) return std::unexpected(SourceFailure{});
  auto account = find_registered_account_by_name(context_.store->database, name);
  if (!account) return std::unexpected(SourceFailure{});
  return *account;
}

std::expected<bool, SourceFailure> RegistryShareGateSources::is_friend_account(const accounts::AccountId& id) {
  if (!context_.store) return std::unexpected(SourceFailure{});
  auto friendly = accounts::is_friend_account(context_.store->database, id);
  if (!friendly) return std::unexpected(SourceFailure{});
  return *friendly;
}

std::expected<ShareTotals, SourceFailure> RegistryShareGateSources::share_totals(std::string_view) {
  if (!totals_) return std::unexpected(SourceFailure{});
  return totals_();
}

ShareThresholdVerdict check_session_share_threshold(const PointRuleContext& context,
                                                    std::shared_ptr<const session_registry::SessionRegistry> registry,
                                                    const session_registry::SessionHandle& requester,
                                                    std::optional<std::string_view> target,
                                                    ShareRestriction restriction, RequesterShareTotals totals) {
  return check_session_share_threshold(context, read_point_settings_logged(context), std::move(registry), requester,
                                       target, restriction, std::move(totals));
}

ShareThresholdVerdict check_session_share_threshold(const PointRuleContext& context,
                                                    const std::optional<open_nap_settings::PointSettings>& settings,
                                                    std::shared_ptr<const session_registry::SessionRegistry> registry,
                                                    const session_registry::SessionHandle& requester,
                                                    std::optional<std::string_view> target,
                                                    ShareRestriction restriction, RequesterShareTotals totals) {
  RegistryShareGateSources sources(context, std::move(registry), requester, std::move(totals));
  return check_share_threshold(context.store.has_value(), settings, sources, target, restriction);
}

ShareThresholdVerdict check_remote_search_points(const PointRuleContext& context, const RemoteSearcher& searcher) {
  if (!context.store) return ShareThresholdVerdict{};
  RegistryShareGateSources sources(context, nullptr, {});
  return check_remote_search_points(read_point_settings_logged(context), sources, searcher);
}

std::optional<ShareThresholdVerdict> remote_search_points_without_lookup(const PointRuleContext& context,
                                                                         const RemoteSearcher& searcher) {
  if (!context.store) return ShareThresholdVerdict{};
  auto held = peek_point_settings(context.store->database);
  if (held && !remote_searcher_short_of_files(held->settings, searcher)) return ShareThresholdVerdict{};
  return std::nullopt;
}

}  // namespace korvane::points
