#include "settings/access_rules/access_rule_match.hpp"

#include <algorithm>
#include <array>

#include "settings/access_rules/access_rule_value.hpp"
#include "storage/bans/ban_target_match.hpp"

namespace korvane::access_rules {
namespace {

constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool rule_matches(const AccessRule& rule, const PeerAddress& peer,
                  const HostAddressResolver& resolver) {
  const auto value = parse_access_rule_value(rule.value);
  if (!value) return false;
  if (value->kind != AccessRuleKind::hostname) {
    return address_matches_rule_value(peer, value->text);
  }
  const std::vector<PeerAddress> known = resolver ? resolver(rule.id) : std::vector<PeerAddress>{};
  return std::any_of(known.begin(), known.end(), [&peer](const PeerAddress& address) {
    return address == peer || unmapped_address(address) == peer;
  });
}

void set_flag(AccessVerdict& verdict, std::uint8_t action) {
  switch (action) {
    case static_cast<std::uint8_t>(AccessAction::deny_bad_auth): verdict.deny_bad_auth = true; break;
    case static_cast<std::uint8_t>(AccessAction::clear_consent): verdict.clear_consent = true; break;
    case static_cast<std::uint8_t>(AccessAction::reflect_ban): verdict.reflect_ban = true; break;
    default: verdict.deny_always = true; break;
  }
}

}  // namespace

bool address_matches_rule_value(const PeerAddress& peer, std::string_view normalized) {
  return bans::address_matches_pattern(peer, normalized) == bans::AddressMatch::Matches;
}

PeerAddress unmapped_address(const PeerAddress& address) {
  if (address.family != PeerAddress::Family::V6 ||
      !std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.bytes.begin())) {
    return address;
  }
  PeerAddress v4;
  v4.family = PeerAddress::Family::V4;
  std::copy_n(address.bytes.begin() + 12, 4, v4.bytes.begin());
  return v4;
}

AccessVerdict match_access_rules(std::span<const AccessRule> rules, const PeerAddress& peer,
                                 const HostAddressResolver& resolver) {
  const PeerAddress unmapped = unmapped_address(peer);
  AccessVerdict verdict;
  for (const AccessRule& rule : rules) {
    if (!rule.enabled) continue;
    const bool matches = rule_matches(rule, peer, resolver) ||
                         (unmapped != peer && rule_matches(rule, unmapped, resolver));
    if (matches) set_flag(verdict, rule.action);
  }
  return verdict;
}

}  // namespace korvane::access_rules
