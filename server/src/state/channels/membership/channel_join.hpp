#pragma once
// Joining a channel: the one operation through which a local session enters a channel, and
// through which an ad hoc channel comes into being. Under one hold of the registry lock it brings
// the registered channels up to date, resolves the name, decides whether the session may enter,
// creates the channel when allowed, and builds every frame the join causes: the joiner's reply
// (405, the 408 member list, 409, 410, the message of the day, the operator notice) and the
// members' notices (406 and the "Server" operator notice). It sends nothing; the caller delivers
// after the lock is released.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "state/channels/store/channel_runtime_policy.hpp"
#include "state/channels/store/channel_store.hpp"
#include "state/channels/store/registered_channel.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"

namespace korvane::channel_membership {

struct JoinChannelRequest {
  std::string_view name;  // as received, in the joiner's encoding (member.utf8)
  ChannelMember member;   // moved into the channel on success
  bool announce_staff_operators = false;  // a joiner of level 2 or more who is channel operator is announced
  std::string_view server_alias;
  bool may_create = true;   // a missing channel may be created by this join
  bool prefix_hash = false;  // a missing name without '#' is tried, and created, with '#' in front
};

// The result of a join; `changed` false (and nothing else set) when the session was already in
// the channel.
struct MembershipOutcome {
  std::uint8_t level = 0;
  std::vector<protocol::Bytes> frames;  // for the joiner, in order
  std::vector<channel_notifications::ChannelNotification> notices;  // one per member told, member order
  std::optional<std::string> channel;   // display name
  bool changed = false;
  bool sole_session = false;  // no other session of the same nickname was in the channel
  bool created = false;       // the join made the channel
  // Frames left out because their text has no form in a recipient's encoding: members not told,
  // and rows, topic or notice missing from the joiner's reply. The caller logs the count.
  std::uint64_t skipped = 0;
  // Where rows of members the registry does not hold (linked servers') go in `frames`: before
  // the joiner's own 408.
  std::optional<std::size_t> member_rows_end;
};

// `registered`: the stored registered channels as the caller last read them (none: not synced).
// Refusals: InvalidChannel (name undecodable, empty, over 32 bytes, NUL/CR/LF, only "#"),
// DynamicCreateDenied, TooManyChannels (server or per-user cap), ChannelFull, PermissionDenied
// (level below the channel's, or a Leech or User banned), StaleSession (the session is not in the
// channel index), Encoding (a frame for the joiner cannot be built), LockPoisoned, Storage.
// Only the joiner's 405 is fatal to encoding; a member that cannot be shown the join, and a row,
// the topic or the operator notice the joiner cannot be shown, are skipped and counted instead.
[[nodiscard]] std::expected<MembershipOutcome, ChannelMembershipError> join_channel(
    const ChannelRegistry& registry, const channel::RegisteredChannelList* registered,
    const channel::ChannelRuntimePolicy& policy, JoinChannelRequest request);

// join_channel over the registered channels and the policy that one store read returned.
[[nodiscard]] std::expected<MembershipOutcome, ChannelMembershipError> join_channel_with_state(
    const ChannelRegistry& registry, const channel::LoadedChannelState& loaded, JoinChannelRequest request);

}  // namespace korvane::channel_membership
