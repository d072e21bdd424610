#pragma once
// Which access-rule actions apply to a connecting peer: each enabled rule's value is parsed
// again and matched against the peer's address, host-name rules through the addresses a
// resolver currently knows for them. Pure; login admission calls it with the stored rule list.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/bans/ban_target_address.hpp"

namespace korvane::access_rules {

// A family tag and 16 bytes (IPv4 in the first four).
using PeerAddress = bans::IpAddress;

// The stored action bytes; any byte above 3 acts as deny_always.
enum class AccessAction : std::uint8_t { deny_always, deny_bad_auth, clear_consent, reflect_ban };

// One row of the rules table as evaluated.
struct AccessRule {
  std::int64_t id = 0;
  std::string value;  // as stored
  bool enabled = false;
  std::uint8_t action = 0;
  // The stored kind; matching takes the kind from the value, only host resolution uses this.
  std::uint8_t kind = 0;
};

// One flag per action: set when at least one enabled rule with that action matches.
struct AccessVerdict {
  bool deny_always = false;
  bool deny_bad_auth = false;
  bool clear_consent = false;
  bool reflect_ban = false;
  friend bool operator==(const AccessVerdict&, const AccessVerdict&) = default;
};

// The addresses currently known for the host name of the rule with this id.
using HostAddressResolver = std::function<std::vector<PeerAddress>(std::int64_t rule_id)>;

// Whether the peer is the address, or lies inside the network, of a normal address text or
// address "/" prefix text ("+" allowed before the prefix; prefix 0 takes the whole family).
// Families never mix; a text of neither form gives false.
bool address_matches_rule_value(const PeerAddress& peer, std::string_view normalized);

// The IPv4 address of an IPv4-mapped IPv6 address (::ffff:a.b.c.d); every other address as it
// is.
PeerAddress unmapped_address(const PeerAddress& address);

// Looks at every rule: disabled ones and values that no longer parse are passed over. An
// IPv4-mapped IPv6 peer is the IPv4 host it stands for (a dual-stack socket reports IPv4
// clients that way), so it is matched in both forms; other IPv6 addresses that embed an IPv4
// address are not.
AccessVerdict match_access_rules(std::span<const AccessRule> rules, const PeerAddress& peer,
                                 const HostAddressResolver& resolver);

}  // namespace korvane::access_rules
