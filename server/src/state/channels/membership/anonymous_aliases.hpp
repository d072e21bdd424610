#pragma once
// The alias numbers of anonymous channels: an alias is "[" + number + "]" + the channel's
// anonymous label, with numbers 1 to 9999. Member sessions get a number when they join (or when
// the channel becomes anonymous), users known only by nick get one when they are shown; sessions
// of one user share theirs. Every operation works on one record while the caller holds the
// registry lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/channels/membership/registry/channel_registry.hpp"

namespace korvane::channel_membership {

inline constexpr std::uint16_t kMaxAnonymousNumber = 9999;

// "[7]" + label.
std::string anonymous_alias(std::uint16_t number, std::string_view label);

// A number not in the set, the first free one at or after a random start (cyclically), added
// to the set; none when all 9999 are used.
std::optional<std::uint16_t> allocate_anonymous_number(AnonymousNumberSet& used);
// The same from a given start (0 to 9998): the candidates are start + 1 upwards, 9999 wrapping
// to 1.
std::optional<std::uint16_t> allocate_anonymous_number_from(AnonymousNumberSet& used, std::uint16_t start);

// Gives the session a number in an anonymous channel: the number of another member session with
// the same folded nick, else a new one ("KORVANE_ANONYMOUS_CHANNEL_DEGRADED numbers-exhausted"
// when none is left). Does nothing outside anonymous channels.
void assign_member_number(ChannelRecord& channel, const SessionHandle& session, std::string_view nick);

// Removes the session's number; the number is freed when no other session holds it.
void release_member_number(ChannelRecord& channel, const SessionHandle& session);

// Frees the numbers of sessions that are no longer members.
void prune_anonymous_numbers(ChannelRecord& channel);

// The name a member is shown under in this channel.
std::string member_display_nick(const ChannelRecord& channel, const ChannelMember& member,
                                bool anonymous_leech_identity);

// The name shown for a user known by nick, recording a nick number when it has none.
std::string assign_anonymous_number(ChannelRecord& channel, std::string_view nick, std::uint64_t level,
                                    bool anonymous_leech_identity);

// The text shown for a name: a member's display nick, else the alias of its nick number, else
// the fallback (the name itself outside anonymous channels).
std::string channel_display_name(const ChannelRecord& channel, std::string_view name,
                                 std::string_view fallback, bool anonymous_leech_identity);

}  // namespace korvane::channel_membership
