#pragma once
// Channel joins the server makes for a session rather than the client's own join message:
// keyword autojoin after a share, re-entry into a forced channel the user just left
// (confinement), and the forced entry after login. One join serves them all; it applies the same
// channel rules as a client's join (level, bans, member limit, per-user cap, creation rules:
// only a channel password would be bypassed) and tells the joiner and the members exactly as a
// client's join does, then shows the joiner's share count to the channel and, for the user's
// first session in the channel, tells the guild peers and the linked servers through the
// runtime's link broadcaster slot.
//
// The join takes the session registry's lifecycle lock (which a session's end takes to leave its
// channels) around the liveness check and the registry change, so a join never outlives its
// session; it runs on the blocking pool. Lock order: lifecycle lock, then the channel registry.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "state/channels/membership/channel_join.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"
#include "links/privileged_broadcast/link_handover.hpp"
#include "rt/awaitable.hpp"
#include "state/context/session_runtime_context.hpp"
#include "state/session_registry/session_id.hpp"
#include "state/session_registry/snapshots.hpp"

namespace korvane::channel_joins {

// Who asked for the join; the names appear in diagnostics.
enum class JoinOrigin : std::uint8_t { Client = 0, ForceEnter = 1, Confinement = 2 };
std::string_view join_origin_name(JoinOrigin origin);

// Where diagnostic lines go; empty: standard error.
using JoinLineWriter = std::function<void(std::string_view)>;
void write_join_line(const JoinLineWriter& write_line, std::string_view line);

struct OnBehalfJoin {
  std::string channel;  // the channel's name as text
  JoinOrigin origin = JoinOrigin::Client;
};

// joined: the session joined or was a member already; also a quiet end (a forced join for a
// session that has gone). refused: with the reason, or none when the name has no form in the
// session's encoding (nothing is sent or logged then).
struct OnBehalfResult {
  bool refused = false;
  std::optional<channel_membership::ChannelMembershipError> reason;
};

// Refused joins of origin ForceEnter or Confinement write "KORVANE_FORCE_ENTER_SKIPPED user=<nick>
// ip=<address> join-refused origin=<origin> reason=<reason>"; a Client join is not logged here.
// The session gets the prebuilt refusal frame of InvalidChannel, DynamicCreateDenied,
// TooManyChannels, ChannelFull and PermissionDenied. A ForceEnter or Confinement refusal is told
// (frame and line) only when it is news for the session and channel: the refusal told last since
// a join there succeeded was another one, or none. Without a channel service every join is
// refused with Storage.
rt::Awaitable<OnBehalfResult> join_channel_on_behalf(runtime_bootstrap::SessionRuntimeContext context,
                                                     session_registry::SessionHandle session,
                                                     session_registry::SessionSnapshot snapshot, OnBehalfJoin join,
                                                     JoinLineWriter write_line = {});

// What a join for a session gives the caller: the outcome with the joiner's frames still to
// send (the members' notices are delivered and the share count shown already); none when the
// session has gone meanwhile (nothing happened).
struct SessionJoin {
  std::optional<channel_membership::MembershipOutcome> outcome;
};

// The join every origin shares: the channel state read on the blocking pool, the registry join
// under the lifecycle lock, skipped recipients counted in one
// "KORVANE_CHANNEL_TEXT_ENCODING_SKIPPED command=channel-join recipients=<n>" line. `name` is in
// the session's encoding. A failed store read is Storage.
rt::Awaitable<std::expected<SessionJoin, channel_membership::ChannelMembershipError>> join_session_channel(
    runtime_bootstrap::SessionRuntimeContext context, session_registry::SessionHandle session,
    session_registry::SessionSnapshot snapshot, std::string name, JoinLineWriter write_line = {});

// A local user's join of a channel (with its two speak answers there: channel operator, voiced
// in a moderated channel) or part, handed to every linked server. The caller hands over only a
// change of the user's presence: a join that was its first session in the channel, a part that
// was its last ("OPENNAP_CHANNEL_LINK_BROADCAST_DEGRADED error=<name>" on a refusal; nothing
// without a broadcaster). A join that `created` the channel goes behind the channel's definition,
// so that a linked server that makes the channel for it makes it with its topic and settings.
rt::Awaitable<void> announce_channel_membership_to_links(privileged_link_broadcast::LinkHandoverContext links,
                                                         std::shared_ptr<channel_list::ChannelListService> channels,
                                                         std::string channel, std::string nick, std::uint64_t level,
                                                         bool joined, bool created = false);

// A local user's join (or part) told the guild peers through `tell` (the session context's
// guild hook; nothing when it is empty). The guild's side reads the user's share count from the
// share store, so the hook runs on the blocking pool; the caller goes on once it has run.
rt::Awaitable<void> tell_guild_channel_membership(
    std::function<void(std::string_view, std::string_view, bool)> tell, std::string nick, std::string channel,
    bool joined);

// The index of the prebuilt refusal frame of a join error; none for the errors without one.
std::optional<std::size_t> join_refusal_frame_index(channel_membership::ChannelMembershipError reason);

// After the session left a channel: when forced entry and its confinement are on, the session's
// level is named by the first rule of that channel (the name compared byte for byte) and its
// shares have settled, the session is joined again (origin Confinement). Otherwise nothing.
rt::Awaitable<void> rejoin_confined_channel(runtime_bootstrap::SessionRuntimeContext context,
                                            session_registry::SessionHandle session, std::string left_channel,
                                            JoinLineWriter write_line = {});

}  // namespace korvane::channel_joins
