#pragma once
// The user messages of a synchronized link: user records (8012, 8013) checked against the local
// bans and the local and remote names before they are accepted and passed on, removals of users
// (8014) and server notice texts (8015). Each ends with the frame loop's outcome; the hook's
// work runs on the blocking pool with no link lock held.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "links/sessions/frame_loop/live_link_context.hpp"
#include "links/sessions/intake/initial_state_intake.hpp"
#include "links/sync/link_sync_hook.hpp"
#include "rt/awaitable.hpp"

namespace korvane::server_link {

// How the check of one user record ended.
enum class RemoteUserCheck : std::uint8_t {
  Banned = 0,    // a local ban matched; the ban went to the network and the record stops here
  Accepted = 1,  // the record goes on
  Refused = 2,   // the local state refused it or a step failed: the link ends
};

// A user's removal from the network: a logout elsewhere, or a name taken from its holder.
inline constexpr std::uint16_t kUserRemovalType = 8014;

// Rounds of the name check after which a record that keeps coming back stale ends the link.
inline constexpr int kRemoteUserCollisionRounds = 8;

// A user record that reached this server over the link: projected when the link already owns
// the user, else checked against the local bans (users and leeches only) and then against the
// names held here, round by round while the answer comes back stale.
rt::Awaitable<RemoteUserCheck> check_remote_user(const LiveLinkContext& context,
                                                 server_link_transport::UserRecordMessage record);

// The user-sync lock, held by a commit that settles the names of a preview finding any held here
// or elsewhere, from before the hook applies it until the removals it sends are queued. This
// server's own user publications read a user's record and queue it under this lock, so a record
// read before a collision ended its session never follows the removal onto a link (the servers
// beyond would then list a user nobody holds). Taken once: a hold already taken is kept.
using UserSyncHold = std::optional<rt::AsyncMutex<std::monostate>::Guard>;
rt::Awaitable<void> hold_user_sync_for(LinkRuntime& runtime, const CollisionPreview& preview, UserSyncHold& hold);

// The removal (8014) of a name two holders claimed, sent once the clash is settled; the name
// goes as it is, in UTF-8, whatever the link's text.
[[nodiscard]] LinkFrame collision_removal_frame(const std::string& name);

// The balance a user record carried, kept for the user's account when the link owns the user.
rt::Awaitable<void> apply_linked_balance_owner(LinkRuntime& runtime, LinkGeneration generation, IntakeBalanceRow row,
                                               const server_link_transport::LinkLogSink& log);

// 8012 and 8013 once the peer is synchronized. `known_link_ids` are the servers known at the
// commit; a server the topology routes through the peer since then counts as known too.
rt::Awaitable<LinkFrameOutcome> handle_live_user_record(const LiveLinkContext& context,
                                                        const std::set<std::int32_t>& known_link_ids,
                                                        const LinkFrame& frame, const LinkFrameTag& tag);

// 8014: the user is removed from the network view here, and local sessions of that name end.
rt::Awaitable<LinkFrameOutcome> handle_live_user_removal(const LiveLinkContext& context, const LinkFrame& frame,
                                                         const LinkFrameTag& tag);

// 8015: the text goes to the local sessions of its category's user mode.
rt::Awaitable<LinkFrameOutcome> handle_relayed_notice(const LiveLinkContext& context, const LinkFrame& frame);

}  // namespace korvane::server_link
