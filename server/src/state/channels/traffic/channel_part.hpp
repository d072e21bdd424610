#pragma once
// Leaving a channel: one session parts (client command, console, a linked server's part), or
// every local member is taken out at once (a clear; a drop also removes the channel). Each
// decides and builds every frame under one hold of the registry lock and hands the frames back;
// the caller delivers them after the lock is released.
//
// A removal never fails for lack of an encoding: a recipient whose 401 or 407 has no form in
// its encoding is skipped and counted, and the member goes all the same, so one CP932 member
// can never keep a leaver in a channel.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "state/channels/membership/channel_join.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"

namespace korvane::channel_membership {

// The session leaves the channel named by `name` (in the leaver's encoding). The outcome's
// frames hold the 401 when `acknowledge`; its notices the 407 for the members that saw the user
// go (none while another session of the user stays). Nothing to remove (bad name, no channel,
// not a member): the unchanged outcome. Only LockPoisoned fails.
[[nodiscard]] std::expected<MembershipOutcome, ChannelMembershipError> part_channel(
    const ChannelRegistry& registry, const SessionHandle& session, std::string_view name, bool utf8,
    bool acknowledge);

struct ClearOutcome {
  std::string channel;  // display name
  // One entry per (recipient, frame), in the order built: a 401 to each removed member and a
  // 407 to each member that saw a user go.
  std::vector<channel_notifications::ChannelNotification> notices;
  std::vector<std::string> departed;  // nicknames with no session left in the channel
  std::uint64_t skipped = 0;          // recipients left out for their encoding
};

// Takes every local member out of the channel (`name` is text) and forgets the linked counts;
// `drop` also removes the channel. InvalidChannel for a bad or unknown name, LockPoisoned.
[[nodiscard]] std::expected<ClearOutcome, ChannelMembershipError> clear_or_drop_channel(
    const ChannelRegistry& registry, std::string_view name, bool drop);

}  // namespace korvane::channel_membership
