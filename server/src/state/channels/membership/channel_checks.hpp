#pragma once
// Small operations on one channel record that the join, speak, notice, list and projection
// paths share: the channel-operator test, the folded name comparison, the head count that the
// member limit and the channel list use, the record of a newly created channel, the RTF check and
// the cut of a text to a byte limit, the ban match and the ban-text comparison. None of them locks: callers that read a record hold the
// registry lock.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/channels/membership/registry/channel_registry.hpp"

namespace korvane::channel_membership {

// Levels above User: the level reaches the channel's minimum level (the operator list is not
// consulted). Leech and User: the folded name is in the operator list.
bool is_channel_operator(const ChannelRecord& channel, std::string_view name, std::uint64_t level);
// Whether an actor may kick a member: one of a lower level always; a User may also kick another
// User who is not an operator of the channel. Never one of a higher level.
bool may_kick_member(std::uint64_t actor_level, std::uint64_t target_level, bool target_is_operator);

// Equal after the name fold.
bool names_equal_folded(std::string_view a, std::string_view b);
// Whether the list holds the channel's name, compared as names_equal_folded does.
bool lists_channel_folded(const std::vector<std::string>& channels, std::string_view channel);
// A member limit: ASCII digits only (leading zeros allowed), at most 65535, at least 2.
std::optional<std::uint16_t> parse_member_limit(std::string_view text);

// Whether a ban mask of the list bans the user: "nick!host" (no '!': a nick pattern with host
// "*"); the first mask that bans decides. A nick pattern other than "*" bans a matching nick;
// otherwise a host pattern other than "*" bans a matching IPv4 address (host order, written in
// dotted decimal). Sessions without an IPv4 address are banned by nick only. Patterns match
// bytes: '*' any run, '?' one byte, ASCII letters case-blind, the whole text consumed. This is
// the plain walk over the entries; a join asks the record's ChannelBanList, which answers the same.
bool is_banned_from_channel(const std::vector<std::string>& bans, std::string_view nick,
                            std::optional<std::uint32_t> address);

// The stored form of a ban a user typed: "user!address" split at the first '!'; without one, an
// address pattern bans that address for any user and anything else that user at any address. An
// empty side, and an address that constrains nothing ("*.*", "*.*.*", "*.*.*.*"), is "*". Both a
// ban and its lifting go through it, so "bob" lifts a stored "bob!*". The letters keep their case.
std::string channel_ban_entry(std::string_view typed);

// Ban texts are equal when they have the same bytes after mapping A to Z to a to z (other bytes,
// multi-byte characters among them, must be identical): whether the list holds such an entry,
// and the index of the first one.
bool contains_ignoring_ascii_case(const std::vector<std::string>& list, std::string_view text);
std::optional<std::size_t> position_ignoring_ascii_case(const std::vector<std::string>& list, std::string_view text);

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
