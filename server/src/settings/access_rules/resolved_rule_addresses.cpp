#include "settings/access_rules/resolved_rule_addresses.hpp"

#include <iterator>
#include <utility>

namespace korvane::access_rules {

void ResolvedRuleAddresses::store_resolved_rule_addresses(std::int64_t rule_id, std::vector<PeerAddress> addresses) {
  if (addresses.empty()) return;
  (void)lists_.with([&](auto& lists) { lists[rule_id] = std::move(addresses); });
}

void ResolvedRuleAddresses::retain_resolved_rules(const std::set<std::int64_t>& seen) {
  (void)lists_.with([&](auto& lists) { std::erase_if(lists, [&](const auto& entry) { return !seen.contains(entry.first); }); });
}

std::vector<PeerAddress> ResolvedRuleAddresses::addresses_of_rule(std::int64_t rule_id) const {
  auto found = lists_.with([&](auto& lists) {
    auto it = lists.find(rule_id);
    return it == lists.end() ? std::vector<PeerAddress>{} : it->second;
  });
  return found ? std::move(*found) : std::vector<PeerAddress>{};
}

}  // namespace korvane::access_rules
