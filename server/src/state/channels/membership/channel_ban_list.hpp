#pragma once
// A channel's ban entries, as the operators stored them, with the form the join's ban check reads:
// laid out once whenever the list is replaced, so a join does a few hash lookups and walks only
// the wildcard patterns whose literal head begins the nick or the address. Callers that read or replace a record's list hold the registry lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "state/channels/membership/registry/seeded_hash.hpp"

namespace korvane::channel_membership {

// Single-backtrack wildcard match over bytes, ASCII letters compared case-blind: '*' any run,
// '?' one byte, the whole text consumed.
bool ban_pattern_matches(std::string_view pattern, std::string_view text);

class ChannelBanList {
 public:
  ChannelBanList() = default;
  // Implicit: a list is its entries, and every replacement of a record's list goes through here.
  ChannelBanList(std::vector<std::string> entries);  // NOLINT(google-explicit-constructor)

  const std::vector<std::string>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

  // The same answer as is_banned_from_channel over entries(): a nick side other than "*" that
  // matches the nick, or a host side other than "*" that matches the dotted IPv4 address.
  bool bans_user(std::string_view nick, std::optional<std::uint32_t> address) const;

 private:
  using FoldedTextSet = std::unordered_set<std::string, SeededStringHash, std::equal_to<>>;

  // Wildcard patterns by their literal head (the bytes before the first '*' or '?'): a pattern
  // matches only a text that begins with its head, so a check looks up the text's prefix of each
  // head length present and walks only the patterns found there.
  struct WildcardPatterns {
    std::unordered_map<std::string, std::vector<std::string>, SeededStringHash, std::equal_to<>> by_head;
    std::vector<std::size_t> head_lengths;  // distinct, ascending

    void add(std::string pattern);
    bool any_matches(std::string_view text) const;
    bool empty() const { return by_head.empty(); }
  };

  std::vector<std::string> entries_;
  // Each side of every entry, ASCII letters folded to lower case; a side "*" constrains nothing
  // and is left out. Sides without '*' or '?' match only the same folded text.
  FoldedTextSet exact_nicks_;
  FoldedTextSet exact_hosts_;
  WildcardPatterns nick_patterns_;
  WildcardPatterns host_patterns_;
};

}  // namespace korvane::channel_membership
