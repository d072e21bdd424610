#pragma once
// The share-threshold gate over the running service: the requester's profile from the session
// registry, accounts and friend marks from the main database, and the share totals of the
// requester's user from the given source (none: no share storage, the totals answer
// "unavailable"). Blocking (database reads): blocking pool only.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "storage/points/point_rules.hpp"
#include "storage/points/share_threshold.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::points {

// The files and bytes shared by every session of the requester's user; blocking.
using RequesterShareTotals = std::function<std::expected<ShareTotals, SourceFailure>()>;

class RegistryShareGateSources final : public ShareGateSources {
 public:
  RegistryShareGateSources(const PointRuleContext& context, std::shared_ptr<const session_registry::SessionRegistry> registry,
                           session_registry::SessionHandle requester, RequesterShareTotals totals = {});

  std::expected<std::optional<ShareGateRequester>, SourceFailure> requester() override;
  std::expected<std::optional<accounts::AccountId>, SourceFailure> registered_account(std::string_view name) override;
  std::expected<bool, SourceFailure> is_friend_account(const accounts::AccountId& id) override;
  std::expected<ShareTotals, SourceFailure> share_totals(std::string_view name) override;

 private:
  const PointRuleContext& context_;
  std::shared_ptr<const session_registry::SessionRegistry> registry_;
  session_registry::SessionHandle requester_;
  RequesterShareTotals totals_;
};

// Reads the settings (logged on failure) and runs the gate for the session.
ShareThresholdVerdict check_session_share_threshold(const PointRuleContext& context,
                                                    std::shared_ptr<const session_registry::SessionRegistry> registry,
                                                    const session_registry::SessionHandle& requester,
                                                    std::optional<std::string_view> target,
                                                    ShareRestriction restriction, RequesterShareTotals totals = {});
// The same with settings already read (none: unreadable or no main database).
ShareThresholdVerdict check_session_share_threshold(const PointRuleContext& context,
                                                    const std::optional<open_nap_settings::PointSettings>& settings,
                                                    std::shared_ptr<const session_registry::SessionRegistry> registry,
                                                    const session_registry::SessionHandle& requester,
                                                    std::optional<std::string_view> target,
                                                    ShareRestriction restriction, RequesterShareTotals totals = {});

// The point rule of a search from a linked server, over the stored settings (logged when they
// cannot be read) and the accounts and friend marks of the main database.
ShareThresholdVerdict check_remote_search_points(const PointRuleContext& context, const RemoteSearcher& searcher);
// Its answer when the settings kept in memory already let the searcher through (no main
// database, the point system off, no file count required, enough files, a Moderator or above),
// so nothing need be read; none when the rule must run. Never blocks.
std::optional<ShareThresholdVerdict> remote_search_points_without_lookup(const PointRuleContext& context,
                                                                         const RemoteSearcher& searcher);

}  // namespace korvane::points
