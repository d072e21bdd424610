#pragma once
// Ban targets in normal form: the parser that splits a target text into its user and address
// patterns, the field normaliser, the ban key and the tests that tell an address pattern from a
// user name. Pure; the ban store, link synchronisation, the import and login admission use it.

#include <optional>
#include <string>
#include <string_view>

namespace korvane::bans {

// The pattern that leaves one side of a ban unconstrained.
inline constexpr std::string_view kAnyPattern = "*";

// The two patterns of a ban, both in normal form. ("*", "*") is never a valid ban.
struct BanTargetPair {
  std::string username;
  std::string ip_address;

  friend bool operator==(const BanTargetPair&, const BanTargetPair&) = default;
};

// One field in normal form: absent, empty or "*" gives "*"; otherwise the trimmed text under
// the full lower-case mapping. An address field also turns "*.*", "*.*.*" and "*.*.*.*" into
// "*" and an IPv6 address or network into its canonical text; other addresses stay as written.
std::string normalize_ban_field(std::optional<std::string_view> value, bool is_address);

// The target trimmed of white space and then of every double quote at either end, the form in
// which targets that arrive quoted are examined.
std::string_view unquote_ban_target(std::string_view target);

// Whether the target (trimmed, without surrounding double quotes, and without everything up to
// the first '!') is an IPv6 address or network.
bool is_ipv6_ban_target(std::string_view target);

// True for a text that contains '.' and only ASCII digits and * ? . -, or that is an IPv6
// address or network. An IPv4 network such as "10.0.0.0/8" is not an IP pattern.
bool is_ip_pattern(std::string_view text);

// The two sides of a target as written, before normalisation.
struct BanTargetParts {
  std::string_view username;
  std::string_view ip_address;
  friend bool operator==(const BanTargetParts&, const BanTargetParts&) = default;
};

// "user!address" split at the first '!' (later ones stay in the address part); without one, a
// bare address pattern is ("*", text) and anything else (text, "*"). The parts view `target`
// (or kAnyPattern).
BanTargetParts split_ban_target(std::string_view target);

// The target trimmed and lower-cased, split as split_ban_target does, each side in normal form.
BanTargetPair parse_ban_target(std::string_view target);

// "user!address" of the two normal patterns of parse_ban_target: the one written form of a ban
// target that commands show and relay.
std::string normalize_ban_target(std::string_view target);

// The normal user pattern, '!', and the normal address pattern; an absent side counts as "*".
std::string ban_target_key(std::optional<std::string_view> username,
                           std::optional<std::string_view> address);

// A ban-list filter as the right operand of "COALESCE(username, '') GLOB ?1": lower-cased,
// '[' written "[[]" and ']' written "[]]", '*' and '?' kept as wildcards; absent gives "*".
std::string escape_glob_filter(std::optional<std::string_view> filter);

}  // namespace korvane::bans
