#pragma once
// Small operations on one channel record that the join, speak, notice, list and projection
// paths share: the channel-operator test, the folded name comparison, the head count that the
// member limit and the channel list use, the record of a newly created channel, the RTF check and
// the cut of a text to a byte limit. None of them locks: callers that read a record hold the
// registry lock.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/channels/membership/channel_registry.hpp"

namespace korvane::channel_membership {

// Levels above User: the level reaches the channel's minimum level (the operator list is not
// consulted). Leech and User: the folded name is in the operator list.
bool is_channel_operator(const ChannelRecord& channel, std::string_view name, std::uint64_t level);

// Equal after the name fold.
bool names_equal_folded(std::string_view a, std::string_view b);

// Whether a ban mask of the list bans the user: "nick!host" (no '!': a nick pattern with host
// "*"); the first mask that bans decides. A nick pattern other than "*" bans a matching nick;
// otherwise a host pattern other than "*" bans a matching IPv4 address (host order, written in
// dotted decimal). Sessions without an IPv4 address are banned by nick only. Patterns match
// bytes: '*' any run, '?' one byte, ASCII letters case-blind, the whole text consumed.
bool is_banned_from_channel(const std::vector<std::string>& bans, std::string_view nick,
                            std::optional<std::uint32_t> address);

// Distinct folded member nicks (several sessions of one user count once) plus every linked
// member count; Storage when the sum overflows.
[[nodiscard]] std::expected<std::uint64_t, ChannelMembershipError> channel_population(
    const ChannelRecord& channel);

// A channel nobody registered: level 1, limit 100, everything else empty or off.
ChannelRecord new_dynamic_channel(std::string_view name, std::uint64_t serial);

// True when RTF is allowed; otherwise whether the bytes decode in the session's encoding and do
// not hold "{\rtf" anywhere.
bool passes_rtf_check(std::string_view raw, bool utf8, bool rtf_allowed);

// The longest prefix of whole characters whose encoded length (UTF-8, or CP932 unless `utf8`)
// is at most `limit`; Encoding when a character has no CP932 form.
[[nodiscard]] std::expected<std::string, ChannelMembershipError> fit_text_to_wire_budget(
    std::string_view text, bool utf8, std::uint16_t limit);

}  // namespace korvane::channel_membership
