#pragma once
// The share-threshold gate over the running service: the requester's profile from the session
// registry, accounts and friend marks from the main database, and share totals, which answer
// "unavailable" until share storage is wired in. Blocking (database reads): blocking pool only.

#include <memory>
#include <optional>
#include <string_view>

#include "points/point_rules.hpp"
#include "points/share_threshold.hpp"
#include "session_registry/session_registry.hpp"

namespace korvane::points {

class RegistryShareGateSources final : public ShareGateSources {
 public:
  RegistryShareGateSources(const PointRuleContext& context, std::shared_ptr<const session_registry::SessionRegistry> registry,
                           session_registry::SessionHandle requester);

  std::expected<std::optional<ShareGateRequester>, SourceFailure> requester() override;
  std::expected<std::optional<accounts::AccountId>, SourceFailure> registered_account(std::string_view name) override;
  std::expected<bool, SourceFailure> is_friend_account(const accounts::AccountId& id) override;
  std::expected<ShareTotals, SourceFailure> share_totals(std::string_view name) override;

 private:
  const PointRuleContext& context_;
  std::shared_ptr<const session_registry::SessionRegistry> registry_;
  session_registry::SessionHandle requester_;
};

// Reads the settings (logged on failure) and runs the gate for the session.
ShareThresholdVerdict check_session_share_threshold(const PointRuleContext& context,
                                                    std::shared_ptr<const session_registry::SessionRegistry> registry,
                                                    const session_registry::SessionHandle& requester,
                                                    std::optional<std::string_view> target,
                                                    ShareRestriction restriction);

}  // namespace korvane::points
